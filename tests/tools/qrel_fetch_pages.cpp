// Fetches each URL with a handle of its own, one after another in one
// process, as the browser fetches pages, for the integration tests of kept
// connections and resumed TLS sessions:
//   qrel_fetch_pages [--no-keep] [--redirect] URL...
// --no-keep: Qrel_HTTP_Keep_Connection(q, false) on every handle.
// stdout: "URL STATUS BYTES RESULT" per URL. Exit status: 0 when every fetch
// gave 0, 1 otherwise, 2 for a bad command line.
#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelURL.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

int g_status = 0;
unsigned long long g_bytes = 0;

void on_status(Qrel*, int code) { g_status = code; }
void on_data(Qrel*, char*, size_t n) { g_bytes += n; }

} // namespace

int main(int argc, char** argv) {
    bool keep = true, redirect = false;
    std::vector<const char*> urls;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-keep")
            keep = false;
        else if (a == "--redirect")
            redirect = true;
        else if (a.rfind("--", 0) == 0)
            urls.clear(), i = argc;
        else
            urls.push_back(argv[i]);
    }
    if (urls.empty()) {
        std::fprintf(stderr, "usage: qrel_fetch_pages [--no-keep] [--redirect] URL...\n");
        return 2;
    }
    Qrel_Library_Init();
    int status = 0;
    for (const char* url : urls) {
        g_status = 0;
        g_bytes = 0;
        int r = -1;
        if (QrelURL* u = Qrel_Parse_URL(url)) {
            if (Qrel* q = Qrel_Create(u->protocol, u->host, u->port)) {
                if (!keep) Qrel_HTTP_Keep_Connection(q, false);
                Qrel_Set_Method(q, "GET");
                Qrel_Set_Path(q, u->path);
                if (redirect) Qrel_HTTP_Enable_Redirect(q);
                Qrel_On(q, "status", reinterpret_cast<void*>(on_status));
                Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
                r = Qrel_Send_Request(q);
                if (r != 0) std::fprintf(stderr, "%s: %s\n", url, Qrel_Last_Error());
                Qrel_Free(q);
            } else {
                std::fprintf(stderr, "%s: %s\n", url, Qrel_Last_Error());
            }
            Qrel_Free_URL(u);
        }
        std::printf("%s %d %llu %d\n", url, g_status, g_bytes, r);
        if (r != 0) status = 1;
    }
    return status;
}
