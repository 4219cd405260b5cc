// Walks a news group through the library: GROUP, then HEAD, BODY, NEXT
// article by article, counting articles and block bytes.
//   bench_nntp_walk HOST PORT GROUP
// Prints "articles N bytes B seconds S".
#include "QrelCore.h"
#include "QrelNNTP.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
std::string group;
long articles = 0;
long long bytes = 0;

void on_reply(Qrel* q, int code, char*) {
    switch (code) {
    case 200:
    case 201:
        Qrel_Set_Method(q, "GROUP");
        Qrel_Set_Path(q, group.c_str());
        break;
    case 211:
    case 223:
        Qrel_Set_Method(q, "HEAD");
        break;
    case 221:
        Qrel_Set_Method(q, "BODY");
        break;
    case 222:
        ++articles;
        Qrel_Set_Method(q, "NEXT");
        break;
    default:
        Qrel_NNTP_Disconnect(q);
        return;
    }
    Qrel_NNTP_Send_Request(q);
}

void on_data(Qrel*, char*, size_t n) { bytes += static_cast<long long>(n); }
} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s HOST PORT GROUP\n", argv[0]);
        return 2;
    }
    group = argv[3];
    Qrel_Library_Init();
    auto start = std::chrono::steady_clock::now();
    Qrel* q = Qrel_Create("nntp", argv[1], std::atoi(argv[2]));
    if (!q) {
        std::fprintf(stderr, "%s: cannot connect\n", argv[0]);
        return 1;
    }
    Qrel_On(q, "nntpresp", reinterpret_cast<void*>(on_reply));
    Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
    Qrel_Send_Request(q);
    Qrel_Free(q);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("articles %ld bytes %lld seconds %.3f\n", articles, bytes, s);
    return 0;
}
