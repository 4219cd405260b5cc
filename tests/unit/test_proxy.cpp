// Proxy selection: no_proxy's forms, which environment variables count (and
// the upper-case HTTP_PROXY that never does), proxy URLs, and the CONNECT
// exchange's request and answers.
#include "proxy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

TEST(Proxy, NoProxyForms) {
    const struct {
        const char* list;
        const char* host;
        bool bypass;
    } rows[] = {
        {"*", "anything.test", true},
        {"h.test", "h.test", true},
        {"h.test", "www.h.test", true},
        {"h.test", "xh.test", false},
        {".h.test", "www.h.test", true},
        {".h.test", "h.test", true},
        {"*.h.test", "a.b.h.test", true},
        {"H.Test.", "h.test", true},
        {"other.test, h.test", "h.test", true},
        {"other.test,,  h.test", "h.test", true},
        {"other.test", "h.test", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.0/8", "127.0.0.2", true},
        {"127.0.0.0/8", "128.0.0.1", false},
        {"0.0.1", "127.0.0.1", false}, // an address has no parent domains
        {"::1", "::1", true},
        {"[::1]", "::1", true},
        {"fe80::/10", "fe80::1", true},
        {"127.0.0.0/40", "127.0.0.1", false},
        {"", "h.test", false},
        {"*x", "h.test", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.list) + " ~ " + r.host);
        EXPECT_EQ(qrel::no_proxy_matches(r.list, r.host), r.bypass);
    }
}

TEST(Proxy, WhichVariablesCount) {
    using Env = std::map<std::string, std::string>;
    const struct {
        const char* name;
        Env env;
        const char* scheme;
        const char* proxy; // "host:port", "" for direct
    } rows[] = {
        {"nothing set", {}, "http", ""},
        {"http_proxy", {{"http_proxy", "127.0.0.2:3128"}}, "http", "127.0.0.2:3128"},
        {"HTTP_PROXY never", {{"HTTP_PROXY", "127.0.0.2:3128"}}, "http", ""},
        {"http_proxy not for https", {{"http_proxy", "127.0.0.2:3128"}}, "https", ""},
        {"https_proxy", {{"https_proxy", "http://127.0.0.2:3129/"}}, "https", "127.0.0.2:3129"},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "127.0.0.2:3130"}}, "https", "127.0.0.2:3130"},
        {"lower case first",
         {{"https_proxy", "127.0.0.2:1"}, {"HTTPS_PROXY", "127.0.0.2:2"}},
         "https",
         "127.0.0.2:1"},
        {"set and empty: direct", {{"https_proxy", ""}, {"HTTPS_PROXY", "127.0.0.2:2"}}, "https", ""},
        {"no_proxy", {{"http_proxy", "127.0.0.2:1"}, {"no_proxy", "h.test"}}, "http", ""},
        {"NO_PROXY", {{"http_proxy", "127.0.0.2:1"}, {"NO_PROXY", ".h.test"}}, "http", ""},
        {"no_proxy before NO_PROXY",
         {{"http_proxy", "127.0.0.2:1"}, {"no_proxy", "other.test"}, {"NO_PROXY", "h.test"}},
         "http",
         "127.0.0.2:1"},
        {"default port", {{"http_proxy", "http://127.0.0.2"}}, "http", "127.0.0.2:80"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::string err;
        auto route = qrel::environment_route(
            r.scheme, "www.h.test",
            [&](const char* n) -> const char* {
                auto it = r.env.find(n);
                return it == r.env.end() ? nullptr : it->second.c_str();
            },
            &err);
        ASSERT_TRUE(route) << err;
        EXPECT_EQ(route->via_proxy ? route->host + ":" + std::to_string(route->port) : "", r.proxy);
    }
}

TEST(Proxy, ProxyUrls) {
    std::string err;
    auto r = qrel::parse_proxy_url("http://us%40er:p%3Ass@127.0.0.2:3128", &err);
    ASSERT_TRUE(r) << err;
    EXPECT_EQ(r->authorization, "Basic dXNAZXI6cDpzcw=="); // "us@er:p:ss"
    EXPECT_EQ(r->key(), "127.0.0.2:3128 Basic dXNAZXI6cDpzcw==");
    r = qrel::parse_proxy_url("[::1]:8080", &err);
    ASSERT_TRUE(r) << err;
    EXPECT_EQ(r->host, "::1");
    EXPECT_EQ(r->authorization, "");
    EXPECT_EQ(qrel::connect_request("::1", 443, *r), "CONNECT [::1]:443 HTTP/1.1\r\nHost: [::1]:443\r\n\r\n");
    for (const char* bad : {"https://127.0.0.2:3128", "socks5://127.0.0.2:1080", "http://"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(qrel::parse_proxy_url(bad, &err));
        EXPECT_FALSE(err.empty());
    }
    // A proxy variable that cannot be used is an error, not a way round the proxy.
    auto env = [](const char* n) -> const char* {
        return std::string(n) == "https_proxy" ? "ftp://x" : nullptr;
    };
    EXPECT_FALSE(qrel::environment_route("https", "h.test", env, &err));
    EXPECT_EQ(err.rfind("https_proxy: ", 0), 0u) << err;
}

TEST(Proxy, AnswersToConnect) {
    const struct {
        std::vector<std::string> pieces;
        const char* error; // "" when the tunnel is open
    } rows[] = {
        {{"HTTP/1.1 200 Connection established\r\n\r\n"}, ""},
        {{"HTTP/1.0 200 OK\r\nProxy-agent: t\r\n", "\r\n"}, ""},
        {{"HTTP/1.1 2", "00 OK\n\n"}, ""},
        {{"HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"},
         "proxy refused: 407 Proxy Authentication Required"},
        {{"HTTP/1.1 502 Bad Gateway\r\n\r\n"}, "proxy refused: 502 Bad Gateway"},
        {{"HTTP/1.1 403 \x1b[31mno\r\n\r\n"}, "proxy refused: 403 \\x1b[31mno"},
        {{"HTTP/1.1 200 OK\r\n\r\n\x16\x03"}, "proxy sent bytes after its answer to CONNECT"},
        {{"SSH-2.0-x\r\n\r\n"}, "proxy's answer to CONNECT is not HTTP: SSH-2.0-x"},
        {{"HTTP/1.1 200 OK\r\n"}, "proxy closed the connection before answering CONNECT"},
        {{"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x')}, "proxy's answer to CONNECT too long"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pieces[0].substr(0, 40));
        std::size_t next = 0;
        std::string err;
        bool ok = qrel::read_connect_reply(
            [&](char* b, std::size_t n) -> long {
                if (next == r.pieces.size()) return 0;
                std::string& p = const_cast<std::string&>(r.pieces[next]);
                std::size_t k = std::min(n, p.size());
                p.copy(b, k);
                if (k == p.size())
                    ++next;
                else
                    p.erase(0, k);
                return static_cast<long>(k);
            },
            &err);
        EXPECT_EQ(ok, *r.error == 0);
        EXPECT_EQ(err, r.error);
    }
}

} // namespace
