// Drives one HTTP exchange through the public interface and prints each event
// on a line of its own, for the integration tests:
//   qrel_http_probe [--redirect] [--compressed] [--why] [--method M] [--path P] [--header Name:Value]...
//                   [--idle-ms N] [--body FILE] [--no-data-lines] [--stop-after N]
//                   [--url] [--debug] URL
// --stop-after N: the data handler calls Qrel_Disconnect once N body bytes came.
// stdout: "status N", "header Name: value", "data N" in order, then "result R"
// (what Qrel_Send_Request returned), and with --url "url U" (what
// Qrel_Get_URL gives after it), with --why "why W" (Qrel_Last_Error) after a
// result other than 0; --compressed calls Qrel_HTTP_Accept_Compressed. Body
// bytes go to FILE.
// Exit status: 0 after the exchange, 2 for a bad command line or URL,
// 3 when Qrel_Create gave NULL.
#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelURL.h"

#include <cstdio>
#ifdef _WIN32
#include <fcntl.h> // _setmode: binary standard output and error
#include <io.h>
#endif
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

FILE* g_body = nullptr;
bool g_data_lines = true;
unsigned long long g_body_bytes = 0;
unsigned long long g_stop_after = 0; // 0: never

void on_status(Qrel*, int code) { std::printf("status %d\n", code); }

void on_header(Qrel*, char* name, char* value) { std::printf("header %s: %s\n", name, value); }

void on_data(Qrel* q, char* bytes, size_t n) {
    g_body_bytes += n;
    if (g_data_lines) std::printf("data %zu\n", n);
    if (g_body) std::fwrite(bytes, 1, n, g_body);
    if (g_stop_after && g_body_bytes >= g_stop_after) Qrel_Disconnect(q);
}

int usage() {
    std::fprintf(stderr,
                 "usage: qrel_http_probe [--redirect] [--compressed] [--why] [--method M] [--path P] "
                 "[--header Name:Value]... [--idle-ms N] [--body FILE] "
                 "[--no-data-lines] [--stop-after N] [--url] [--debug] URL\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY); // LF stays LF, as on POSIX
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    bool redirect = false, debug = false, print_url = false, compressed = false, why = false;
    const char* method = "GET";
    const char* path = nullptr;
    const char* body = nullptr;
    const char* url = nullptr;
    int idle_ms = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--redirect")
            redirect = true;
        else if (a == "--compressed")
            compressed = true;
        else if (a == "--why")
            why = true;
        else if (a == "--debug")
            debug = true;
        else if (a == "--url")
            print_url = true;
        else if (a == "--no-data-lines")
            g_data_lines = false;
        else if (a == "--method" && has_value)
            method = argv[++i];
        else if (a == "--path" && has_value)
            path = argv[++i];
        else if (a == "--body" && has_value)
            body = argv[++i];
        else if (a == "--idle-ms" && has_value)
            idle_ms = std::atoi(argv[++i]);
        else if (a == "--stop-after" && has_value)
            g_stop_after = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--header" && has_value) {
            std::string h = argv[++i];
            std::size_t colon = h.find(':');
            if (colon == std::string::npos) return usage();
            headers.emplace_back(h.substr(0, colon), h.substr(colon + 1));
        } else if (a.rfind("--", 0) != 0 && !url)
            url = argv[i];
        else
            return usage();
    }
    if (!url) return usage();

    Qrel_Library_Init();
    Qrel_Do_Debug(debug);
    QrelURL* u = Qrel_Parse_URL(url);
    if (!u) {
        std::fprintf(stderr, "cannot parse %s\n", url);
        return 2;
    }
    Qrel* q = Qrel_Create(u->protocol, u->host, u->port);
    if (!q) {
        std::printf("create failed\n");
        Qrel_Free_URL(u);
        return 3;
    }
    if (body && !(g_body = std::fopen(body, "wb"))) {
        std::perror(body);
        return 2;
    }
    Qrel_Set_Method(q, method);
    Qrel_Set_Path(q, path ? path : u->path);
    for (auto& [name, value] : headers) Qrel_Set_Header(q, name.c_str(), value.c_str());
    if (redirect) Qrel_HTTP_Enable_Redirect(q);
    if (compressed) Qrel_HTTP_Accept_Compressed(q);
    if (idle_ms > 0) Qrel_Set_Timeouts(q, 0, idle_ms);
    Qrel_On(q, "status", reinterpret_cast<void*>(on_status));
    Qrel_On(q, "header", reinterpret_cast<void*>(on_header));
    Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
    int r = Qrel_Send_Request(q);
    if (!g_data_lines) std::printf("body %llu\n", g_body_bytes);
    std::printf("result %d\n", r);
    if (why && r != 0) std::printf("why %s\n", Qrel_Last_Error() ? Qrel_Last_Error() : "(none)");
    if (print_url) {
        char* at = Qrel_Get_URL(q);
        std::printf("url %s\n", at ? at : "(none)");
        std::free(at);
    }
    Qrel_Free(q);
    Qrel_Free_URL(u);
    if (g_body) std::fclose(g_body);
    return 0;
}
