// What the engine sends with a body, a cookie store or a proxy, over
// scripted wires: methods and bodies across redirects, cookies taken from
// every reply and sent where they match, requests to an http proxy, and
// what debug output shows of it all.
#include "QrelCookie.h"
#include "QrelHTTP.h"
#include "cookies.h"
#include "debug.h"
#include "handle.h"
#include "http.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// One connection: the reply is read back, what is written is kept.
class Script : public qrel::Wire {
public:
    explicit Script(std::string reply) : reply_(std::move(reply)) {}
    ssize_t read(char* buf, std::size_t n, int) override {
        std::size_t k = std::min(n, reply_.size() - at_);
        reply_.copy(buf, k, at_);
        at_ += k;
        return static_cast<ssize_t>(k);
    }
    bool write(const char* d, std::size_t n, int) override {
        sent->append(d, n);
        return true;
    }
    std::shared_ptr<std::string> sent = std::make_shared<std::string>();

private:
    std::string reply_;
    std::size_t at_ = 0;
};

int statuses = 0;
void count_status(Qrel*, int) { ++statuses; }

struct Trip {
    Qrel q;
    std::deque<std::string> replies; // after the first, one per redirect
    std::vector<std::shared_ptr<std::string>> sent;
    std::vector<std::string> dialed;

    Trip() {
        q.engine = std::make_unique<qrel::HttpEngine>();
        q.protocol = "http";
        q.host = "127.0.0.1";
        q.port = 8080;
        q.follow_redirects = true;
        q.http_options.proxy.mode = qrel::ProxyChoice::Mode::None;
        statuses = 0;
        q.on_status = count_status;
    }
    int go(const std::string& first_reply) {
        qrel::set_last_error("");
        Script first(first_reply);
        sent.push_back(first.sent);
        auto& engine = static_cast<qrel::HttpEngine&>(*q.engine);
        return engine.run_on(q, first, [this](const qrel::HttpTarget& t, int, std::string* err) {
            dialed.push_back(t.host + ":" + std::to_string(t.port));
            std::unique_ptr<qrel::Wire> w;
            if (replies.empty()) {
                *err = "refused";
                return w;
            }
            auto s = std::make_unique<Script>(replies.front());
            replies.pop_front();
            sent.push_back(s->sent);
            w = std::move(s);
            return w;
        });
    }
};

std::string moved(int code, const std::string& to) {
    return "HTTP/1.1 " + std::to_string(code) + " Moved\r\nLocation: " + to + "\r\nContent-Length: 0\r\n\r\n";
}
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

TEST(HttpWeb, ABodyIsSentWithItsLengthAndType) {
    Trip r;
    ASSERT_EQ(Qrel_HTTP_Set_Body(&r.q, "application/x-www-form-urlencoded", "a=1&b=%C3%A9", 12), 0);
    EXPECT_EQ(r.go(kOk), 0);
    EXPECT_EQ(*r.sent[0],
              "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 12\r\nConnection: close\r\n\r\na=1&b=%C3%A9");
    // The caller's own length goes, its type stays unless the body has one.
    Trip own;
    Qrel_Set_Header(&own.q, "Content-Length", "99");
    Qrel_Set_Header(&own.q, "Content-Type", "text/csv");
    Qrel_HTTP_Set_Body(&own.q, nullptr, "x", 1);
    own.go(kOk);
    EXPECT_EQ(*own.sent[0],
              "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: text/csv\r\n"
              "Content-Length: 1\r\nConnection: close\r\n\r\nx");
    // An empty body still says so; no type, no Content-Type; the method set is the method.
    Trip e;
    Qrel_Set_Method(&e.q, "PUT");
    Qrel_HTTP_Set_Body(&e.q, nullptr, "", 0);
    e.go(kOk);
    EXPECT_EQ(*e.sent[0],
              "PUT / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    // Taken away again: the request is as it was without.
    Qrel_HTTP_Set_Body(&e.q, "text/plain", nullptr, 0);
    Qrel_Set_Method(&e.q, "");
    e.sent.clear();
    e.go(kOk);
    EXPECT_EQ(*e.sent[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(Qrel_HTTP_Set_Body(&e.q, "text/plain\r\nX: 1", "x", 1), -1);
}

TEST(HttpWeb, MethodAndBodyAcrossRedirects) {
    const struct {
        const char* method;
        int code;
        const char* then; // the method the redirect goes on with
        bool body;
    } rows[] = {
        {"POST", 301, "GET", false}, {"POST", 302, "GET", false},  {"POST", 303, "GET", false},
        {"POST", 307, "POST", true}, {"POST", 308, "POST", true},  {"PUT", 301, "PUT", true},
        {"PUT", 303, "GET", false},  {"HEAD", 303, "HEAD", false}, {"DELETE", 307, "DELETE", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.code));
        Trip r;
        Qrel_Set_Method(&r.q, row.method);
        Qrel_Set_Header(&r.q, "Authorization", "Basic dTpw");
        Qrel_HTTP_Set_Body(&r.q, "text/plain", "data", 4);
        // To another origin: the caller's credentials stay behind, the body does not.
        r.replies.push_back(std::string(row.method) == "HEAD" ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n"
                                                              : kOk);
        EXPECT_EQ(r.go(moved(row.code, "http://127.0.0.2:8081/next")), 0);
        ASSERT_EQ(r.sent.size(), 2u);
        std::string second = std::string(row.then) + " /next HTTP/1.1\r\nHost: 127.0.0.2:8081\r\n" +
            (row.body ? "Content-Type: text/plain\r\nContent-Length: 4\r\n" : "") +
            "Connection: close\r\n\r\n" + (row.body ? "data" : "");
        EXPECT_EQ(*r.sent[1], second);
        EXPECT_NE(r.sent[0]->find("Authorization: Basic dTpw\r\n"), std::string::npos);
    }
}

TEST(HttpWeb, CookiesFromEveryReplyGoWhereTheyMatch) {
    Trip r;
    QrelCookies* jar = Qrel_Cookies_Create();
    Qrel_HTTP_Set_Cookies(&r.q, jar);
    Qrel_Cookies_Take(jar, "http://127.0.0.1/", "early=0");
    Qrel_Set_Header(&r.q, "Cookie", "mine=1"); // the first origin's only, joined with the store's
    r.replies.push_back("HTTP/1.1 302 Found\r\nSet-Cookie: second=2; Path=/a\r\nLocation: /a/page\r\n"
                        "Content-Length: 0\r\n\r\n");
    r.replies.push_back(moved(302, "http://127.0.0.2:8081/a/page"));
    r.replies.push_back(kOk);
    qrel::set_debug(true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(
        r.go("HTTP/1.1 302 Found\r\nSet-Cookie: sid=s3cr3t; HttpOnly\r\nSet-Cookie: bad=1; Domain=com\r\n"
             "Location: /b\r\nContent-Length: 0\r\n\r\n"),
        0);
    std::string debug = testing::internal::GetCapturedStderr();
    qrel::set_debug(false);
    ASSERT_EQ(r.sent.size(), 4u);
    EXPECT_EQ(r.sent[3]->find("Cookie"), std::string::npos) << *r.sent[3]; // another host: neither
    EXPECT_NE(r.sent[0]->find("\r\nCookie: mine=1; early=0\r\n"), std::string::npos) << *r.sent[0];
    EXPECT_NE(r.sent[1]->find("\r\nCookie: mine=1; early=0; sid=s3cr3t\r\n"), std::string::npos)
        << *r.sent[1];
    EXPECT_NE(r.sent[2]->find("\r\nCookie: mine=1; second=2; early=0; sid=s3cr3t\r\n"), std::string::npos)
        << *r.sent[2];
    EXPECT_EQ(debug.find("s3cr3t"), std::string::npos) << debug;
    EXPECT_NE(debug.find("< Set-Cookie: sid=(hidden); HttpOnly"), std::string::npos) << debug;
    EXPECT_NE(debug.find("> Cookie: (hidden)"), std::string::npos) << debug;
    EXPECT_EQ(Qrel_Cookies_Count(jar), 3u);
    Qrel_Cookies_Free(jar);
}

TEST(HttpWeb, ThroughAnHttpProxy) {
    Trip r;
    ASSERT_EQ(Qrel_HTTP_Set_Proxy(&r.q, "http://u:p@127.0.0.2:3128"), 0);
    Qrel_Set_Path(&r.q, "/a?b=1");
    r.replies.push_back(kOk);
    EXPECT_EQ(r.go(moved(302, "https://127.0.0.1:8443/s")), 0);
    ASSERT_EQ(r.sent.size(), 2u);
    // The whole URL and the proxy's credentials to the proxy; through a
    // tunnel (https), the request as the origin takes it, without them.
    EXPECT_EQ(*r.sent[0],
              "GET http://127.0.0.1:8080/a?b=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
              "Proxy-Authorization: Basic dTpw\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(*r.sent[1], "GET /s HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nConnection: close\r\n\r\n");

    // Its own refusal is a failure, not the page.
    Trip refused;
    Qrel_HTTP_Set_Proxy(&refused.q, "127.0.0.2:3128");
    EXPECT_EQ(refused.go("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
                         "Content-Length: 4\r\n\r\nnope"),
              -1);
    EXPECT_STREQ(Qrel_Last_Error(), "proxy refused: 407 Proxy Authentication Required");
    EXPECT_EQ(statuses, 0);
    // Without a proxy a 407 is just a reply.
    Trip direct;
    EXPECT_EQ(direct.go("HTTP/1.1 407 Who\r\nContent-Length: 0\r\n\r\n"), 0);
    EXPECT_EQ(statuses, 1);
    EXPECT_EQ(Qrel_HTTP_Set_Proxy(&direct.q, "socks5://127.0.0.2:1080"), -1);
    EXPECT_NE(std::string(Qrel_Last_Error()).find("only http:// proxies"), std::string::npos);
    Qrel ftp;
    ftp.protocol = "ftp";
    ftp.engine = qrel::make_ftp_engine();
    EXPECT_EQ(Qrel_HTTP_Set_Proxy(&ftp, "127.0.0.2:3128"), -1);
    EXPECT_STREQ(Qrel_Last_Error(), "not an HTTP handle");
}

} // namespace
