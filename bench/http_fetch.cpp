// Fetches one URL through the library's public interface and writes the body
// to /dev/null, as `curl -s -o /dev/null URL` does: the library's side of
// bench/http_fetch.sh.
//   bench_http_fetch URL
#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelURL.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

int g_out = -1;
unsigned long long g_bytes = 0;
bool g_write_failed = false;

void on_data(Qrel*, char* bytes, size_t n) {
    g_bytes += n;
    while (n > 0) {
        ssize_t w = write(g_out, bytes, n);
        if (w <= 0) {
            g_write_failed = true;
            return;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "%s: usage: %s url\n", argv[0], argv[0]);
        return 1;
    }
    Qrel_Library_Init();
    QrelURL* u = Qrel_Parse_URL(argv[1]);
    if (!u) {
        std::fprintf(stderr, "Failed to parse\n");
        return 1;
    }
    Qrel* q = Qrel_Create(u->protocol, u->host, u->port);
    if (!q) {
        std::fprintf(stderr, "Failed to connect\n");
        return 1;
    }
    g_out = open("/dev/null", O_WRONLY);
    Qrel_Set_Method(q, "GET");
    Qrel_Set_Path(q, u->path);
    Qrel_HTTP_Enable_Redirect(q);
    Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
    int r = Qrel_Send_Request(q);
    Qrel_Free(q);
    Qrel_Free_URL(u);
    close(g_out);
    std::fprintf(stderr, "%llu bytes\n", g_bytes);
    return r == 0 && !g_write_failed ? 0 : 1;
}
