// The request head: Host with the port only when it is not the default,
// IPv6 literals bracketed, the caller's headers in order, its Host and
// credentials only for the origin the handle was made for.
#include "handle.h"
#include "http.h"

#include <gtest/gtest.h>

namespace {

// The default port goes by the scheme, 80 for http and 443 for https, so the same number is bare
// in one row and written out in another: port 80 gives "localhost" over http but "localhost:80"
// with TLS.
TEST(HttpRequest, HostCarriesThePortOnlyWhenItIsNotTheDefault) {
    const struct {
        const char* host;
        int port;
        bool tls;
        const char* field;
    } cases[] = {
        {"localhost", 80, false, "localhost"},
        {"localhost", 8080, false, "localhost:8080"},
        {"localhost", 443, true, "localhost"},
        {"localhost", 80, true, "localhost:80"},
        {"localhost", 443, false, "localhost:443"},
        {"127.0.0.1", 8443, true, "127.0.0.1:8443"},
        {"::1", 80, false, "[::1]"},
        {"::1", 8080, false, "[::1]:8080"},
    };
    for (const auto& c : cases) {
        Qrel q;
        q.host = c.host;
        q.port = c.port;
        q.tls = c.tls;
        // The target repeats the handle's own host, port and TLS flag, so each row asks for the
        // handle's own origin. With no caller headers, the head is just Host and Connection.
        qrel::HttpTarget t{c.tls ? "https" : "http", c.host, c.port, c.tls, "/"};
        EXPECT_EQ(qrel::http_request_head(q, "GET", t),
                  std::string("GET / HTTP/1.1\r\nHost: ") + c.field + "\r\nConnection: close\r\n\r\n");
    }
}

TEST(HttpRequest, HeadersInOrderAndHostAndCredentialsOfTheCallersOwnOnlyForItsOrigin) {
    Qrel q;
    q.host = "localhost";
    q.port = 8080;
    q.headers = {{"User-Agent", "probe/1"},
                 {"host", "alias:1"},
                 {"Authorization", "Basic dTpw"},
                 {"cookie", "s=1"},
                 {"PROXY-AUTHORIZATION", "Basic cDpw"},
                 {"Accept", ""}};
    // The caller's host entry is second in the list yet comes first in the head, in its own
    // spelling and in place of a generated Host. The rest keep their order, and Accept stays
    // though its value is empty.
    const std::string mine = "host: alias:1\r\nUser-Agent: probe/1\r\nAuthorization: Basic dTpw\r\n"
                             "cookie: s=1\r\nPROXY-AUTHORIZATION: Basic cDpw\r\nAccept: \r\n";
    const struct {
        const char* name;
        qrel::HttpTarget target;
        std::string fields;
    } rows[] = {
        {"same origin, another path", {"http", "localhost", 8080, false, "/a?b"}, mine},
        {"same origin, host in capitals", {"http", "LocalHost", 8080, false, "/a?b"}, mine},
        {"another host",
         {"http", "127.0.0.2", 8080, false, "/a?b"},
         "Host: 127.0.0.2:8080\r\nUser-Agent: probe/1\r\nAccept: \r\n"},
        {"another port",
         {"http", "localhost", 8081, false, "/a?b"},
         "Host: localhost:8081\r\nUser-Agent: probe/1\r\nAccept: \r\n"},
        {"another scheme",
         {"https", "localhost", 8080, true, "/a?b"},
         "Host: localhost:8080\r\nUser-Agent: probe/1\r\nAccept: \r\n"},
    };
    // The handle stays the same and only the target changes, as on a redirect. Where host, port or
    // scheme differs, Host is built from the target and the credential headers drop out whatever
    // their letter case.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qrel::http_request_head(q, "HEAD", row.target),
                  "HEAD /a?b HTTP/1.1\r\n" + row.fields + "Connection: close\r\n\r\n");
    }
    // From https, a redirect to plain http on the same host and port drops them too.
    Qrel tls;
    tls.host = "localhost";
    tls.port = 8443;
    tls.tls = true;
    tls.headers = {{"Authorization", "Basic dTpw"}, {"Cookie", "s=1"}};
    EXPECT_EQ(qrel::http_request_head(tls, "GET", {"http", "localhost", 8443, false, "/"}),
              "GET / HTTP/1.1\r\nHost: localhost:8443\r\nConnection: close\r\n\r\n");
    // Asked for its own https origin, the same handle sends both fields, so the call above left
    // them out because of the target.
    EXPECT_EQ(qrel::http_request_head(tls, "GET", {"https", "localhost", 8443, true, "/"}),
              "GET / HTTP/1.1\r\nHost: localhost:8443\r\nAuthorization: Basic dTpw\r\nCookie: s=1\r\n"
              "Connection: close\r\n\r\n");
}

} // namespace
