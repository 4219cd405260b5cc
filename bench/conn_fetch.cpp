// Fetches one path with a bare HTTP/1.0 GET over the connection layer and
// throws the bytes away: the floor under the HTTP engine's own benchmark.
//   bench_conn_fetch HOST PORT plain|tls PATH
#include "bounds.h"
#include "connection.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "%s: usage: %s host port plain|tls path\n", argv[0], argv[0]);
        return 1;
    }
    std::string err;
    auto c = qrel::Connection::open(argv[1], std::atoi(argv[2]), std::string(argv[3]) == "tls",
                                    qrel::kConnectTimeoutMs, &err);
    if (!c) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::string req = std::string("GET ") + argv[4] + " HTTP/1.0\r\nHost: " + argv[1] + "\r\n\r\n";
    if (!c->write_all(req.data(), req.size(), qrel::kIdleTimeoutMs)) return 1;
    // The reply runs to the close: read it as the engine reads a long body.
    c->set_low_water(qrel::kBulkLowWater);
    std::vector<char> buf(qrel::kReadChunk);
    unsigned long long total = 0;
    ssize_t n;
    while ((n = c->read_some(buf.data(), buf.size(), qrel::kIdleTimeoutMs)) > 0)
        total += static_cast<size_t>(n);
    std::fprintf(stderr, "%llu bytes\n", total);
    return n == 0 ? 0 : 1;
}
