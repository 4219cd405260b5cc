// The request head: Host with the port only when it is not the default,
// IPv6 literals bracketed, the caller's headers in order.
#include "handle.h"
#include "http.h"

#include <gtest/gtest.h>

namespace {

TEST(HttpRequest, HostCarriesThePortOnlyWhenItIsNotTheDefault) {
    const struct {
        const char* host;
        int port;
        bool tls;
        const char* field;
    } cases[] = {
        {"localhost", 80, false, "localhost"},   {"localhost", 8080, false, "localhost:8080"},
        {"localhost", 443, true, "localhost"},   {"localhost", 80, true, "localhost:80"},
        {"localhost", 443, false, "localhost:443"}, {"127.0.0.1", 8443, true, "127.0.0.1:8443"},
        {"::1", 80, false, "[::1]"},             {"::1", 8080, false, "[::1]:8080"},
    };
    for (const auto& c : cases) {
        Qrel q;
        q.host = c.host;
        q.port = c.port;
        q.tls = c.tls;
        qrel::HttpTarget t{c.tls ? "https" : "http", c.host, c.port, c.tls, "/"};
        EXPECT_EQ(qrel::http_request_head(q, "GET", t),
                  std::string("GET / HTTP/1.1\r\nHost: ") + c.field + "\r\nConnection: close\r\n\r\n");
    }
}

TEST(HttpRequest, HeadersInOrderAndAHostOfTheCallersOwnOnlyForItsHost) {
    Qrel q;
    q.host = "localhost";
    q.port = 8080;
    q.headers = {{"User-Agent", "probe/1"}, {"host", "alias:1"}, {"Accept", ""}};
    qrel::HttpTarget same{"http", "localhost", 8080, false, "/a?b"};
    EXPECT_EQ(qrel::http_request_head(q, "HEAD", same),
              "HEAD /a?b HTTP/1.1\r\nhost: alias:1\r\nUser-Agent: probe/1\r\nAccept: \r\n"
              "Connection: close\r\n\r\n");
    qrel::HttpTarget elsewhere{"http", "127.0.0.2", 8080, false, "/"};
    EXPECT_EQ(qrel::http_request_head(q, "GET", elsewhere),
              "GET / HTTP/1.1\r\nHost: 127.0.0.2:8080\r\nUser-Agent: probe/1\r\nAccept: \r\n"
              "Connection: close\r\n\r\n");
}

} // namespace
