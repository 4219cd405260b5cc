// Fetches each URL given with a handle of its own, one after another, as the
// browser fetches pages, the bodies to nowhere: the library's side of
// bench/pages.sh (curl's is one command with every URL).
//   bench_pages_fetch URL...
#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelURL.h"

#include <cstdio>

namespace {

unsigned long long g_bytes = 0;
void on_data(Qrel*, char*, size_t n) { g_bytes += n; }

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "%s: usage: %s url...\n", argv[0], argv[0]);
        return 1;
    }
    Qrel_Library_Init();
    int failed = 0;
    for (int i = 1; i < argc; ++i) {
        QrelURL* u = Qrel_Parse_URL(argv[i]);
        Qrel* q = u ? Qrel_Create(u->protocol, u->host, u->port) : nullptr;
        if (!q) {
            std::fprintf(stderr, "%s: %s\n", argv[i], u ? Qrel_Last_Error() : "cannot parse");
            ++failed;
        } else {
            Qrel_Set_Method(q, "GET");
            Qrel_Set_Path(q, u->path);
            Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
            if (Qrel_Send_Request(q) != 0) {
                std::fprintf(stderr, "%s: %s\n", argv[i], Qrel_Last_Error());
                ++failed;
            }
            Qrel_Free(q);
        }
        if (u) Qrel_Free_URL(u);
    }
    std::fprintf(stderr, "%llu bytes\n", g_bytes);
    return failed ? 1 : 0;
}
