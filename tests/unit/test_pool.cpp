// Kept HTTP connections over scripted wires: reuse, stale and expired ones
// replaced, the one retry of a request that failed on a kept connection
// before its reply, the responses that never leave a connection kept, and
// the pool's bounds.
#include "QrelCookie.h"
#include "QrelHTTP.h"
#include "bounds.h"
#include "handle.h"
#include "http.h"
#include "pool.h"
#include "proxy.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using qrel::ConnectionPool;

// What a connection saw, kept after the engine or the pool let go of it.
struct Seen {
    // One entry per request that reached its blank line; a write that was refused leaves no entry.
    std::vector<std::string> requests;
    bool closed = false;
    bool open = true; // what idle_and_open reports between requests
};

// One server connection that answers each request with the next turn's
// bytes, then ends the turn as it says: silence (the connection stays open),
// an orderly close, or a reset.
class TurnWire : public qrel::Wire {
public:
    // Stay and Reset both make read return -1 once the reply is used up; timed_out() is what tells
    // them apart. Close returns 0, the orderly end of the stream.
    enum End { Stay, Close, Reset };
    struct Turn {
        std::string reply;
        End end = Stay;
        bool refuse_write = false;
    };
    explicit TurnWire(std::vector<Turn> turns) : turns_(turns.begin(), turns.end()) {}
    ~TurnWire() override { seen->closed = true; } // a library wire closes its connection

    bool write(const char* d, std::size_t n, int) override {
        // A refused turn is not taken off the queue, so later writes fail as well. A wire whose
        // turns are used up refuses in the same way, which makes a request too many show as a
        // failed write.
        if (turns_.empty() || turns_.front().refuse_write) return false;
        pending_.append(d, n);
        // A request counts as complete at the write that brings the blank line, and only then does
        // the next turn begin. A body is recorded with its head only if it comes in that same
        // write; sent later, it would start a new pending request.
        if (pending_.find("\r\n\r\n") == std::string::npos) return true;
        seen->requests.push_back(pending_);
        pending_.clear();
        // The new turn replaces the old one and reading starts at its first byte, so whatever was
        // left unread of the previous reply is gone.
        current_ = turns_.front();
        turns_.pop_front();
        at_ = 0;
        return true;
    }
    ssize_t read(char* buf, std::size_t n, int) override {
        if (at_ < current_.reply.size()) {
            std::size_t k = std::min(n, current_.reply.size() - at_);
            current_.reply.copy(buf, k, at_);
            at_ += k;
            return static_cast<ssize_t>(k);
        }
        // Reached once the turn's reply is used up. With a reply of "" that is the first read, so
        // a Reset turn fails before any byte of a response. Before the first request the default
        // turn applies, an empty reply with Stay, and a read times out.
        timed_out_ = current_.end == Stay;
        return current_.end == Close ? 0 : -1;
    }
    bool timed_out() const override { return timed_out_; }
    void close() override { seen->closed = true; }
    // A test sets open to false to play a server that hung up while the connection was idle;
    // closed is set by this side, through close() or the destructor.
    bool idle_and_open() override { return seen->open && !seen->closed; }

    std::shared_ptr<Seen> seen = std::make_shared<Seen>();

private:
    std::deque<Turn> turns_;
    Turn current_;
    std::size_t at_ = 0;
    std::string pending_;
    bool timed_out_ = false;
};

const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// Global because the callbacks are plain functions. Each event ends in a bar, so a redirect
// followed by a page reads "S302|S200|D:ok|" and one comparison checks the codes, the data and
// their order. send() clears it first.
std::string g_events;
void on_status(Qrel*, int code) { g_events += "S" + std::to_string(code) + "|"; }
void on_data(Qrel*, char* p, std::size_t n) { g_events += "D:" + std::string(p, n) + "|"; }

// A handle for http://127.0.0.1:8080 whose exchanges keep connections in a
// pool of the test's own, with new connections dialed from `fresh`.
struct Client {
    Qrel q;
    // Separate from the process-wide pool, so what one test keeps cannot serve a request in
    // another.
    ConnectionPool pool{qrel::kPoolPerOrigin, qrel::kPoolTotal};
    std::deque<std::unique_ptr<TurnWire>> fresh;
    std::vector<std::shared_ptr<Seen>> dialed;

    Client() {
        q.engine = std::make_unique<qrel::HttpEngine>();
        q.protocol = "http";
        q.host = "127.0.0.1";
        q.port = 8080;
        q.follow_redirects = true;
        q.on_status = on_status;
        q.on_data = on_data;
    }
    qrel::PoolKey key(const std::string& host = "127.0.0.1", int port = 8080) const {
        return qrel::pool_key("http", host, port, false);
    }
    // Adds a connection the next dial gives; its record.
    std::shared_ptr<Seen> will_dial(std::vector<TurnWire::Turn> turns) {
        // Dials take from the front of the queue, so the order of will_dial calls is the order in
        // which connections are given out. The returned record stays valid after the wire has
        // moved on to the engine or the pool.
        fresh.push_back(std::make_unique<TurnWire>(std::move(turns)));
        return fresh.back()->seen;
    }
    // Puts a connection in the pool as an earlier exchange would have.
    std::shared_ptr<Seen> kept(std::vector<TurnWire::Turn> turns, const qrel::PoolKey& k) {
        auto w = std::make_unique<TurnWire>(std::move(turns));
        // The record is copied out before the wire is moved into the pool, since w is null
        // afterwards.
        auto seen = w->seen;
        pool.keep(k, std::move(w), -1);
        return seen;
    }
    // One Qrel_Send_Request: on `first` when given, else on what the pool or a dial gives.
    int send(const std::string& method = "GET", std::unique_ptr<TurnWire> first = nullptr, bool keep = true) {
        g_events.clear();
        qrel::set_last_error("");
        q.method = method;
        qrel::HttpLinks links;
        links.first = std::move(first);
        // A null pool means no keeping. The keep argument decides this here, not the handle's
        // keep_connection, so that flag has to be checked by itself.
        links.pool = keep ? &pool : nullptr;
        links.dial = [this](const qrel::HttpTarget&, int, std::string* err) -> std::unique_ptr<qrel::Wire> {
            // An empty queue refuses the connection, so a test that expects reuse fails with -1
            // when the engine dials instead.
            if (fresh.empty()) {
                *err = "Connection refused";
                return nullptr;
            }
            // The record goes into dialed before the wire leaves the queue. The size of dialed is
            // therefore the number of connections actually handed out, and refused dials are not
            // in it.
            dialed.push_back(fresh.front()->seen);
            auto w = std::move(fresh.front());
            fresh.pop_front();
            return w;
        };
        return static_cast<qrel::HttpEngine&>(*q.engine).run_links(q, links);
    }
};

TEST(Pool, AKeptConnectionServesTheNextRequest) {
    Client c;
    // One connection with two turns: the second request can be answered only if this same wire
    // comes back out of the pool.
    auto conn = c.will_dial({{kOk}, {kOk}});
    ASSERT_EQ(c.send(), 0);
    EXPECT_EQ(g_events, "S200|D:ok|");
    EXPECT_EQ(c.pool.size(), 1u);
    EXPECT_FALSE(conn->closed);
    ASSERT_EQ(conn->requests.size(), 1u);
    EXPECT_EQ(conn->requests[0], "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n") << "no Connection: close";

    ASSERT_EQ(c.send(), 0); // nothing left to dial: it must be the kept one
    EXPECT_EQ(g_events, "S200|D:ok|");
    EXPECT_EQ(c.dialed.size(), 1u);
    EXPECT_EQ(conn->requests.size(), 2u);
    EXPECT_EQ(c.pool.size(), 1u);
}

TEST(Pool, WithKeepingOffEveryRequestSaysCloseAndNothingIsKept) {
    Client c;
    auto conn = c.will_dial({{kOk}});
    ASSERT_EQ(c.send("GET", nullptr, false), 0);
    EXPECT_EQ(conn->requests.at(0), "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(c.pool.size(), 0u);

    // send() chose the pool by its own argument, so the handle's switch is tested apart from it:
    // on by default, off after the call.
    Qrel q;
    EXPECT_TRUE(q.keep_connection);
    Qrel_HTTP_Keep_Connection(&q, false);
    EXPECT_FALSE(q.keep_connection);
}

TEST(Pool, AConnectionClosedWhileIdleIsReplacedWithoutAnError) {
    Client c;
    // The stale wire has a turn ready and would answer if it were used. That its requests stay
    // empty shows the pool asked idle_and_open before anything was written, so this is a
    // replacement and not a retry.
    auto stale = c.kept({{kOk}}, c.key());
    stale->open = false; // the server closed it meanwhile
    auto fresh = c.will_dial({{kOk}});
    ASSERT_EQ(c.send(), 0);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    EXPECT_EQ(g_events, "S200|D:ok|");
    EXPECT_TRUE(stale->closed);
    EXPECT_TRUE(stale->requests.empty());
    EXPECT_EQ(fresh->requests.size(), 1u);
}

TEST(Pool, IdleConnectionsExpireAfterTheServersTimeoutOrTheLimit) {
    struct Case {
        const char* keep_alive; // header line, or ""
        int alive_s, gone_s;
    };
    // The shorter of the server's timeout and the pool's own limit decides. With timeout=5 a
    // connection is still there after 4 seconds and gone after 6; timeout=600 does not stretch the
    // limit. The second of margin on each side absorbs the time the test itself takes.
    for (const Case& k :
         {Case{"", qrel::kPoolIdleMs / 1000 - 1, qrel::kPoolIdleMs / 1000 + 1},
          Case{"Keep-Alive: timeout=5, max=100\r\n", 4, 6},
          Case{"Keep-Alive: timeout=600\r\n", qrel::kPoolIdleMs / 1000 - 1, qrel::kPoolIdleMs / 1000 + 1}}) {
        SCOPED_TRACE(k.keep_alive);
        // Each time needs a fresh client, because take removes the connection from the pool
        // whether it hands it out or finds it expired.
        for (int after : {k.alive_s, k.gone_s}) {
            Client c;
            c.will_dial(
                {{std::string("HTTP/1.1 200 OK\r\n") + k.keep_alive + "Content-Length: 2\r\n\r\nok"}});
            ASSERT_EQ(c.send(), 0);
            ASSERT_EQ(c.pool.size(), 1u);
            // take accepts the moment to judge by, so the test passes a time in the future instead
            // of sleeping.
            auto w = c.pool.take(c.key(), ConnectionPool::Clock::now() + std::chrono::seconds(after));
            EXPECT_EQ(w != nullptr, after == k.alive_s) << after << " s later";
            EXPECT_EQ(c.pool.size(), 0u);
        }
    }
}

TEST(Pool, ResponsesThatLeaveTheConnectionUnfitAreNeverKept) {
    struct Case {
        const char* what;
        std::string reply;
        TurnWire::End end;
        bool kept;
    };
    // A connection is fit only if the end of the response is known and nothing follows it. In the
    // row with bytes after the end, the length of 2 covers "ok" and the start of another response
    // is left over, which would be read as the answer to the next request. With both Keep-Alive
    // and close in one Connection field, close wins.
    const Case cases[] = {
        {"length", kOk, TurnWire::Stay, true},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
         TurnWire::Stay, true},
        {"HTTP/1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok",
         TurnWire::Stay, true},
        {"no body (204)", "HTTP/1.1 204 No Content\r\n\r\n", TurnWire::Stay, true},
        {"Connection: close",
         "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, close\r\nContent-Length: 2\r\n\r\nok", TurnWire::Stay,
         false},
        {"HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", TurnWire::Stay, false},
        {"body to the close", "HTTP/1.1 200 OK\r\n\r\nok", TurnWire::Close, false},
        {"bytes after the end", kOk + "HTTP/1.1 200 OK\r\n", TurnWire::Stay, false},
        {"Keep-Alive: timeout=0", "HTTP/1.1 200 OK\r\nKeep-Alive: timeout=0\r\nContent-Length: 2\r\n\r\nok",
         TurnWire::Stay, false},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nok", TurnWire::Reset, false},
        {"refused response", "HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\nok", TurnWire::Stay, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Client c;
        auto conn = c.will_dial({{k.reply, k.end}});
        // The result is left unchecked because the rows include broken responses; what counts here
        // is only where the connection ends up.
        c.send();
        EXPECT_EQ(c.pool.size(), k.kept ? 1u : 0u);
        EXPECT_EQ(conn->closed, !k.kept);
    }
    {
        // The program ended the exchange from a handler.
        Client c;
        // The reply is one that would otherwise be kept, so it is the disconnect from the handler
        // that closes the connection. The exchange still returns 0, since the program ended it
        // itself.
        c.q.on_status = [](Qrel* q, int) { Qrel_Disconnect(q); };
        auto conn = c.will_dial({{kOk}});
        EXPECT_EQ(c.send(), 0);
        EXPECT_EQ(c.pool.size(), 0u);
        EXPECT_TRUE(conn->closed);
    }
}

TEST(Pool, AFailureOnAKeptConnectionBeforeTheReplyIsRetriedOnceForSafeMethods) {
    struct Case {
        const char* method;
        TurnWire::Turn first; // on the kept connection
        bool retried;
    };
    const TurnWire::Turn reset{"", TurnWire::Reset}, closed{"", TurnWire::Close};
    const TurnWire::Turn refused{"", TurnWire::Stay, true};
    const TurnWire::Turn began{"HTTP/1.1 20", TurnWire::Reset};
    // Three conditions must hold for a retry: the connection came from the pool, no byte of a
    // reply has arrived, and the method is GET or HEAD. In the "began" row "HTTP/1.1 20" was
    // already read, so even a GET fails. A refused write counts like a reset or a close.
    const Case cases[] = {
        {"GET", reset, true},   {"GET", closed, true},     {"GET", refused, true}, {"HEAD", reset, true},
        {"POST", reset, false}, {"DELETE", closed, false}, {"GET", began, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.method) + " after '" + k.first.reply + "'");
        Client c;
        auto old = c.kept({k.first}, c.key());
        // The new connection is queued in the rows without a retry too, so an empty dialed list
        // means the engine chose not to dial, not that it had nothing to dial. The HEAD reply
        // names a length but carries no body.
        auto fresh = c.will_dial(
            {{k.method == std::string("HEAD") ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" : kOk}});
        int r = c.send(k.method);
        EXPECT_TRUE(old->closed);
        if (k.retried) {
            EXPECT_EQ(r, 0);
            EXPECT_STREQ(Qrel_Last_Error(), "");
            EXPECT_EQ(g_events, k.method == std::string("HEAD") ? "S200|" : "S200|D:ok|");
            EXPECT_EQ(fresh->requests.size(), 1u);
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_NE(std::string(Qrel_Last_Error()), "");
            EXPECT_TRUE(c.dialed.empty());
        }
    }
    {
        // Once only: the new connection failing as well ends the exchange.
        Client c;
        c.kept({reset}, c.key());
        // The kept connection fails first and the retry dials this one, which fails the same way.
        // The error reported is that of the second failure, and dialed stays at one.
        auto fresh = c.will_dial({reset});
        EXPECT_EQ(c.send(), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "reading the response failed");
        EXPECT_EQ(c.dialed.size(), 1u);
    }
    {
        // A new connection is never retried.
        Client c;
        c.will_dial({reset});
        // This second connection would answer, so a dialed count of one shows that the engine
        // never asked for it.
        c.will_dial({{kOk}});
        EXPECT_EQ(c.send(), -1);
        EXPECT_EQ(c.dialed.size(), 1u);
    }
}

TEST(Pool, RedirectsToTheSameOriginStayOnTheConnection) {
    Client c;
    auto conn = c.will_dial(
        {{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"},
         {"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.2:8080/x\r\nContent-Length: 0\r\n\r\n"}});
    auto other = c.will_dial({{kOk}});
    ASSERT_EQ(c.send(), 0);
    EXPECT_EQ(g_events, "S302|S301|S200|D:ok|");
    ASSERT_EQ(conn->requests.size(), 2u);
    EXPECT_EQ(conn->requests[1].rfind("GET /next HTTP/1.1\r\n", 0), 0u);
    EXPECT_FALSE(conn->closed);
    // Each origin's connection is kept under its own key.
    EXPECT_EQ(c.pool.size(), 2u);
    EXPECT_NE(c.pool.take(c.key("127.0.0.2")), nullptr);
    EXPECT_NE(c.pool.take(c.key("127.0.0.1")), nullptr);
}

TEST(Pool, AConnectionThroughAProxyServesOnlyItsOwnRoute) {
    // The route is part of the pool key: empty for a direct connection, else the proxy's host and
    // port, followed by its credentials if it has any. A connection opened without credentials is
    // therefore not used for a handle that has them, though the proxy is the same.
    const std::string direct = "", plain = "127.0.0.2:3128", with_user = "127.0.0.2:3128 Basic dTpw";
    struct Case {
        const char* proxy; // the handle's choice: "" for none
        std::string kept_route;
        bool taken;
    };
    const Case cases[] = {
        {"", direct, true},
        {"", plain, false},
        {"http://127.0.0.2:3128", plain, true},
        {"http://127.0.0.2:3128", direct, false},
        {"http://127.0.0.2:3129", plain, false},
        {"http://u:p@127.0.0.2:3128", plain, false},
        {"http://u:p@127.0.0.2:3128", with_user, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.proxy) + " with one kept over '" + k.kept_route + "'");
        Client c;
        ASSERT_EQ(Qrel_HTTP_Set_Proxy(&c.q, k.proxy), 0);
        qrel::PoolKey key = c.key();
        key.proxy = k.kept_route;
        auto old = c.kept({{kOk}}, key);
        auto fresh = c.will_dial({{kOk}});
        ASSERT_EQ(c.send(), 0);
        // Both connections could answer, so the counts show which one was chosen: on a match the
        // kept one gets the request and nothing is dialed, otherwise the kept one stays untouched.
        EXPECT_EQ(old->requests.size(), k.taken ? 1u : 0u);
        EXPECT_EQ(c.dialed.size(), k.taken ? 0u : 1u);
        // What was used is kept again under the handle's own route.
        qrel::PoolKey own = c.key();
        std::string error;
        own.proxy = qrel::choose_route(c.q.http_options.proxy, "http", "127.0.0.1", &error)->key();
        EXPECT_NE(c.pool.take(own), nullptr);
    }
    {
        // Through the proxy a redirect to the same origin stays on the
        // connection; one to another origin needs another, though the
        // proxy is the same.
        Client c;
        Qrel_HTTP_Set_Proxy(&c.q, "http://127.0.0.2:3128");
        auto conn =
            c.will_dial({{"HTTP/1.1 302 Found\r\nLocation: /next\r\nContent-Length: 0\r\n\r\n"},
                         {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.3/\r\nContent-Length: 0\r\n\r\n"}});
        auto other = c.will_dial({{kOk}});
        ASSERT_EQ(c.send(), 0);
        ASSERT_EQ(conn->requests.size(), 2u);
        EXPECT_EQ(conn->requests[1],
                  "GET http://127.0.0.1:8080/next HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n");
        EXPECT_EQ(other->requests.at(0), "GET http://127.0.0.3/ HTTP/1.1\r\nHost: 127.0.0.3\r\n\r\n");
        // The redirect's URL names no port, so the key uses 80, the default for http. The lookup
        // without a route must find nothing and leave the pool as it is, or the next one would
        // fail.
        qrel::PoolKey there = c.key("127.0.0.3", 80);
        EXPECT_EQ(c.pool.take(there), nullptr) << "not a direct connection";
        there.proxy = plain;
        EXPECT_NE(c.pool.take(there), nullptr);
    }
}

TEST(Pool, ARequestWithABodyIsNeverSentTwice) {
    const TurnWire::Turn reset{"", TurnWire::Reset}, closed{"", TurnWire::Close};
    // The body rules out a retry whatever the method, so even GET, which is retried when it has
    // none, fails here. One recorded request shows that the body did go out before the connection
    // failed.
    for (const char* method : {"", "GET", "PUT", "POST"}) { // "": POST, the body's own
        for (const TurnWire::Turn& first : {reset, closed}) {
            SCOPED_TRACE(std::string(method) +
                         (first.end == TurnWire::Reset ? " after a reset" : " after a close"));
            Client c;
            Qrel_HTTP_Set_Body(&c.q, "text/plain", "data", 4);
            auto old = c.kept({first}, c.key());
            c.will_dial({{kOk}});
            EXPECT_EQ(c.send(method), -1);
            EXPECT_NE(std::string(Qrel_Last_Error()), "");
            ASSERT_EQ(old->requests.size(), 1u);
            EXPECT_NE(old->requests[0].find("Content-Length: 4\r\n"), std::string::npos);
            EXPECT_TRUE(c.dialed.empty()) << "sent once only";
        }
    }
    {
        // Once a 303 has turned it into a GET without its body, the request
        // may be sent again like any other.
        Client c;
        Qrel_HTTP_Set_Body(&c.q, "text/plain", "data", 4);
        c.will_dial({{"HTTP/1.1 303 See Other\r\nLocation: http://127.0.0.2:8080/done\r\nContent-Length: "
                      "0\r\n\r\n"}});
        c.kept({reset}, c.key("127.0.0.2"));
        auto fresh = c.will_dial({{kOk}});
        EXPECT_EQ(c.send("POST"), 0);
        EXPECT_EQ(g_events, "S303|S200|D:ok|");
        EXPECT_EQ(fresh->requests.at(0), "GET /done HTTP/1.1\r\nHost: 127.0.0.2:8080\r\n\r\n");
    }
}

TEST(Pool, RedirectRulesHoldOnTheKeptConnection) {
    const struct {
        int code;
        const char* then; // the method of the second request
        bool body;
    } rows[] = {{301, "GET", false},
                {302, "GET", false},
                {303, "GET", false},
                {307, "POST", true},
                {308, "POST", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        Client c;
        QrelCookies* jar = Qrel_Cookies_Create();
        Qrel_HTTP_Set_Cookies(&c.q, jar);
        Qrel_Set_Header(&c.q, "Authorization", "Basic dTpw");
        Qrel_HTTP_Set_Body(&c.q, "text/plain", "data", 4);
        auto conn = c.will_dial({{"HTTP/1.1 " + std::to_string(row.code) +
                                  " Moved\r\nSet-Cookie: sid=1\r\n"
                                  "Location: /next\r\nContent-Length: 0\r\n\r\n"},
                                 {"HTTP/1.1 302 Found\r\nSet-Cookie: far=2\r\n"
                                  "Location: http://127.0.0.2:8080/away\r\nContent-Length: 0\r\n\r\n"}});
        auto other = c.will_dial({{kOk}});
        ASSERT_EQ(c.send("POST"), 0);
        ASSERT_EQ(conn->requests.size(), 2u) << "the same origin stays on the connection";
        EXPECT_EQ(conn->requests[1],
                  std::string(row.then) + " /next HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n" +
                      "Authorization: Basic dTpw\r\nCookie: sid=1\r\n" +
                      (row.body ? "Content-Type: text/plain\r\nContent-Length: 4\r\n\r\ndata" : "\r\n"));
        // Another origin: no credentials, and the cookies are the store's for it.
        ASSERT_EQ(other->requests.size(), 1u);
        // The handle still holds the Authorization header; it is left out for this request because
        // the origin differs.
        EXPECT_EQ(other->requests[0].find("Authorization"), std::string::npos);
        EXPECT_EQ(other->requests[0].find("Cookie"), std::string::npos);
        EXPECT_EQ(Qrel_Cookies_Count(jar), 2u) << "taken from every reply";
        Qrel_Cookies_Free(jar);
    }
}

// A wire that is only ever kept, open until closed.
class IdleWire : public qrel::Wire {
public:
    // The flag is shared with the test and set both by close() and by the destructor, so it turns
    // true however the pool lets go of the wire. Reads and writes fail, as no exchange is meant to
    // run on it.
    explicit IdleWire(std::shared_ptr<bool> closed) : closed_(std::move(closed)) {}
    ssize_t read(char*, std::size_t, int) override { return -1; }
    bool write(const char*, std::size_t, int) override { return false; }
    void close() override { *closed_ = true; }
    bool idle_and_open() override { return !*closed_; }
    ~IdleWire() override { *closed_ = true; }

private:
    std::shared_ptr<bool> closed_;
};

TEST(Pool, QrelCreateTakesAKeptConnectionOfItsRouteOnly) {
    // take_kept_connection works on the process-wide pool, so it is emptied first; something left
    // over from an earlier test would upset the counts below.
    qrel::shared_pool().clear();
    qrel::PoolKey proxied = qrel::pool_key("http", "127.0.0.2", 8080, false);
    proxied.proxy = "127.0.0.2:3128";
    auto closed = std::make_shared<bool>(false);
    qrel::shared_pool().keep(proxied, std::make_unique<IdleWire>(closed), -1);

    Qrel direct;
    direct.protocol = "http";
    direct.host = "127.0.0.2";
    direct.port = 8080;
    direct.http_options.proxy.mode = qrel::ProxyChoice::Mode::None;
    // Same origin but no proxy: the lookup must miss, and must leave the connection in the pool
    // for the second handle.
    EXPECT_FALSE(qrel::take_kept_connection(direct));

    Qrel through;
    through.protocol = "http";
    through.host = "127.0.0.2";
    through.port = 8080;
    ASSERT_EQ(Qrel_HTTP_Set_Proxy(&through, "127.0.0.2:3128"), 0);
    EXPECT_TRUE(qrel::take_kept_connection(through));
    // The wire moves from the pool into the handle, which now keeps it open; hence the empty pool
    // and the closed flag still false.
    EXPECT_NE(through.kept_wire, nullptr);
    EXPECT_EQ(through.http_options.conn_route, "127.0.0.2:3128");
    EXPECT_EQ(qrel::shared_pool().size(), 0u);
    EXPECT_FALSE(*closed);
}

TEST(Pool, KeysAndBoundsHold) {
    // At most two connections per key and three in all, small enough for a few keeps to reach both
    // bounds.
    ConnectionPool pool(2, 3);
    auto keep = [&](const qrel::PoolKey& k) {
        auto closed = std::make_shared<bool>(false);
        pool.keep(k, std::make_unique<IdleWire>(closed), -1);
        return closed;
    };
    qrel::PoolKey a = qrel::pool_key("http", "Example.Test", 80, false);
    qrel::PoolKey b = qrel::pool_key("https", "example.test", 80, true);
    qrel::PoolKey c = qrel::pool_key("http", "example.test", 81, false);
    qrel::PoolKey proxied = a;
    proxied.proxy = "http://127.0.0.2:3128";

    // The third keep under one key pushes out a1. Then b fills the pool to three, and c would make
    // four, so a2 goes as the oldest left; a3, b1 and c1 remain.
    auto a1 = keep(a), a2 = keep(a), a3 = keep(a);
    EXPECT_TRUE(*a1) << "the oldest of an origin goes beyond its share";
    EXPECT_EQ(pool.size(), 2u);
    auto b1 = keep(b), c1 = keep(c);
    EXPECT_TRUE(*a2) << "the oldest of all goes beyond the total";
    EXPECT_EQ(pool.size(), 3u);

    EXPECT_EQ(pool.take(proxied), nullptr) << "a proxy's connection is another key";
    EXPECT_EQ(pool.take(qrel::pool_key("http", "[example.test]", 82, false)), nullptr);
    // This takes a3, kept under "Example.Test" and "http", so scheme and host match in any letter
    // case. The same key finds nothing right after, because a3 was the last one under it.
    EXPECT_NE(pool.take(qrel::pool_key("HTTP", "EXAMPLE.test", 80, false)), nullptr)
        << "names compare without case";
    EXPECT_EQ(pool.take(a), nullptr);
    EXPECT_NE(pool.take(b), nullptr);
    EXPECT_NE(pool.take(c), nullptr);
    EXPECT_EQ(pool.size(), 0u);

    EXPECT_EQ(qrel::shared_pool().size(), 0u);
}

TEST(Pool, HandlesOnSeveralThreadsShareIt) {
    ConnectionPool pool(qrel::kPoolPerOrigin, qrel::kPoolTotal);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&pool, t] {
            // Four threads on two ports, so each key is shared by two threads and take and keep
            // really compete for the same entries.
            qrel::PoolKey k = qrel::pool_key("http", "127.0.0.2", 8000 + t % 2, false);
            for (int i = 0; i < 2000; ++i) {
                std::unique_ptr<qrel::Wire> w = pool.take(k);
                if (!w) w = std::make_unique<IdleWire>(std::make_shared<bool>(false));
                pool.keep(k, std::move(w), -1);
            }
        });
    for (auto& t : threads) t.join();
    // Two keys bound the size from above. At least one connection is left because every take is
    // followed by a keep, so the last call on the pool is a keep.
    EXPECT_LE(pool.size(), 2 * qrel::kPoolPerOrigin);
    EXPECT_GE(pool.size(), 1u);
}

} // namespace
