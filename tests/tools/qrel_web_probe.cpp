// One HTTP exchange with a body, a cookie store or a proxy, for the
// integration tests:
//   qrel_web_probe [--redirect] [--debug] [--method M] [--body TYPE DATA]
//                  [--cookies FILE] [--proxy URL] [--default-proxy URL] [--no-body] URL
// --cookies FILE: the store is read from FILE when it exists and written
// back to it after the exchange. --proxy URL: Qrel_HTTP_Set_Proxy(URL), ""
// for none; --default-proxy URL: Qrel_HTTP_Set_Default_Proxy(URL) before
// Qrel_Create. --no-body: the body is not kept (for timings).
// stdout: "proxy P" (Qrel_HTTP_Proxy, "-" for none), "status N" per reply,
// "body TEXT" (the bytes of all bodies), "result R", "error TEXT"
// (Qrel_Last_Error), "cookies N" (the store's count) with --cookies.
// Exit status: 0 after the exchange, 2 for a bad command line or URL,
// 3 when Qrel_Create gave NULL ("create failed: REASON" on stdout).
#include "QrelCookie.h"
#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelURL.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

std::string g_body;
bool g_keep_body = true;

void on_status(Qrel*, int code) { std::printf("status %d\n", code); }
void on_data(Qrel*, char* bytes, size_t n) {
    if (g_keep_body) g_body.append(bytes, n);
}

int usage() {
    std::fprintf(stderr,
                 "usage: qrel_web_probe [--redirect] [--debug] [--method M] [--body TYPE DATA] "
                 "[--cookies FILE] [--proxy URL] [--default-proxy URL] [--no-body] URL\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    bool redirect = false, debug = false;
    const char *method = nullptr, *type = nullptr, *data = nullptr, *cookies = nullptr, *proxy = nullptr;
    const char* url = nullptr;
    const char* default_proxy = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--redirect")
            redirect = true;
        else if (a == "--debug")
            debug = true;
        else if (a == "--no-body")
            g_keep_body = false;
        else if (a == "--method" && i + 1 < argc)
            method = argv[++i];
        else if (a == "--body" && i + 2 < argc)
            type = argv[++i], data = argv[++i];
        else if (a == "--cookies" && i + 1 < argc)
            cookies = argv[++i];
        else if (a == "--proxy" && i + 1 < argc)
            proxy = argv[++i];
        else if (a == "--default-proxy" && i + 1 < argc)
            default_proxy = argv[++i];
        else if (a.rfind("--", 0) != 0 && !url)
            url = argv[i];
        else
            return usage();
    }
    if (!url) return usage();
    Qrel_Library_Init();
    Qrel_Do_Debug(debug);
    if (default_proxy && Qrel_HTTP_Set_Default_Proxy(default_proxy) != 0)
        std::printf("default proxy refused: %s\n", Qrel_Last_Error());
    QrelURL* u = Qrel_Parse_URL(url);
    if (!u) return 2;
    Qrel* q = Qrel_Create(u->protocol, u->host, u->port);
    if (!q) {
        std::printf("create failed: %s\n", Qrel_Last_Error());
        Qrel_Free_URL(u);
        return 3;
    }
    QrelCookies* jar = nullptr;
    if (cookies) {
        jar = Qrel_Cookies_Create();
        if (std::FILE* f = std::fopen(cookies, "rb")) {
            std::fclose(f);
            std::printf("read %d\n", Qrel_Cookies_Read_File(jar, cookies));
        }
        Qrel_HTTP_Set_Cookies(q, jar);
    }
    if (proxy && Qrel_HTTP_Set_Proxy(q, proxy) != 0) std::printf("proxy refused: %s\n", Qrel_Last_Error());
    char* via = Qrel_HTTP_Proxy(q);
    std::printf("proxy %s\n", via ? via : "-");
    std::free(via);
    Qrel_Set_Path(q, u->path);
    if (method) Qrel_Set_Method(q, method);
    if (data) Qrel_HTTP_Set_Body(q, *type ? type : nullptr, data, std::strlen(data));
    if (redirect) Qrel_HTTP_Enable_Redirect(q);
    Qrel_On(q, "status", reinterpret_cast<void*>(on_status));
    Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
    int r = Qrel_Send_Request(q);
    std::string error = Qrel_Last_Error();
    std::printf("body %s\n", g_body.c_str());
    std::printf("result %d\n", r);
    std::printf("error %s\n", error.c_str());
    if (jar) {
        std::printf("cookies %zu\n", Qrel_Cookies_Count(jar));
        if (Qrel_Cookies_Write_File(jar, cookies) != 0) std::printf("write failed: %s\n", Qrel_Last_Error());
        Qrel_Cookies_Free(jar);
    }
    Qrel_Free(q);
    Qrel_Free_URL(u);
    return 0;
}
