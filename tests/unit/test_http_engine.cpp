// The HTTP engine over scripted wires: redirects across connections, interim
// replies, bodies by length, by chunks and to the close, and the reason each
// kind of failure leaves in Qrel_Last_Error.
#include "QrelHTTP.h"
#include "bounds.h"
#include "handle.h"
#include "http.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

// What one connection was sent, kept after the engine has let go of it.
struct Served {
    // The bytes of successive writes are joined, so a test compares the whole request however the
    // engine cuts it up.
    std::string request;
    bool closed = false;
};

// Plays one server's side of one connection in reads of at most `piece`
// bytes, then ends as `end` says.
class PlayWire : public qrel::Wire {
public:
    // This decides what read does once the reply is used up: Close returns 0, Error returns -1,
    // and Timeout returns -1 with timed_out() true.
    enum End { Close, Error, Timeout };
    explicit PlayWire(std::string reply, std::size_t piece = 4096, End end = Close)
        : reply_(std::move(reply)), piece_(piece), end_(end) {}
    // The unnamed last argument is ignored. Nothing here ever waits, so even the timeout cases
    // finish at once.
    ssize_t read(char* buf, std::size_t n, int) override {
        if (at_ == reply_.size()) {
            // The flag is set at the end of the reply and not before, because the engine has to
            // tell the two kinds of -1 apart after the read has returned.
            timed_out_ = end_ == Timeout;
            return end_ == Close ? 0 : -1;
        }
        // The mark each read ran under, a run of equal ones written once.
        std::string m = mark == 1 ? "1" : mark == qrel::kBulkLowWater ? "B" : std::to_string(mark);
        // The read that finds the reply used up has returned above and leaves no mark. The list
        // therefore covers just the reads that delivered bytes.
        if (marks.empty() || marks.back() != m) marks.push_back(m);
        // The smallest of three limits wins: the caller's buffer, the piece size and what is left.
        // With pieces of 3 and 2 bytes left, the read returns 2 and the next one meets the end.
        std::size_t k = std::min({n, piece_, reply_.size() - at_});
        reply_.copy(buf, k, at_);
        at_ += k;
        return static_cast<ssize_t>(k);
    }
    bool write(const char* d, std::size_t n, int) override {
        // A refused write records nothing, so the request stays empty in that case.
        if (refuse_writes) return false;
        served->request.append(d, n);
        return true;
    }
    bool timed_out() const override { return timed_out_; }
    // Closing is just noted. Reads would still work afterwards, so a test has to look at the flag
    // or the trace to see that the engine stopped.
    void close() override { served->closed = true; }
    // This stands in for the socket setting that keeps a reader asleep until so many bytes have
    // arrived. It does not change what read returns; it is kept so that tests can see which mark
    // was in force.
    void set_low_water(std::size_t bytes) override { mark = bytes; }

    std::size_t mark = 1;
    std::vector<std::string> marks;
    // The record is shared because the engine owns and destroys the wires of redirects.
    // Exchange::used holds a second reference, and moving a wire moves its pointer, so the record
    // stays the same one.
    std::shared_ptr<Served> served = std::make_shared<Served>();
    bool refuse_writes = false;

private:
    std::string reply_;
    std::size_t at_ = 0, piece_;
    End end_;
    bool timed_out_ = false;
};

// Events as "S<code>|", "H<name>=<value>|", "D:<bytes>|"; data in a row is
// joined: how a body is cut into reads is not its content. Each handle's
// trace is its user data.
struct Trace {
    std::string events;
    bool in_data = false;
    // Closes a run of body data with a bar and does nothing if none is open, so it can be called
    // before each event and again at the end.
    void end_data() {
        if (in_data) events += '|';
        in_data = false;
    }
};

// The cast is valid just for handles whose user data is a Trace, which Exchange sets in its
// constructor. The handlers below must not be put on any other handle.
Trace& trace_of(Qrel* q) { return *static_cast<Trace*>(Qrel_Get_User_Data(q)); }

void on_status(Qrel* q, int code) {
    Trace& t = trace_of(q);
    t.end_data();
    t.events += "S" + std::to_string(code) + "|";
}
void on_header(Qrel* q, char* name, char* value) {
    Trace& t = trace_of(q);
    t.end_data();
    t.events += std::string("H") + name + "=" + value + "|";
}
void on_data(Qrel* q, char* p, std::size_t n) {
    Trace& t = trace_of(q);
    // The prefix is written for the first piece of a run. Pieces "he" and "llo" give "D:hello",
    // and the closing bar comes later from end_data.
    if (!t.in_data) t.events += "D:";
    t.events.append(p, n);
    t.in_data = true;
}

// A handle on the HTTP engine whose redirects are served by further wires,
// one per connection the engine asks for.
struct Exchange {
    // The handle is a plain member, not the result of Qrel_Create, so no socket is opened. The
    // first connection is the wire passed to run.
    Qrel q;
    // Wires are taken from the front, so tests add them in the order in which the engine will
    // connect.
    std::deque<PlayWire> later;
    std::vector<std::string> dialed;           // "host:port tls?" per redirect connection
    std::vector<std::shared_ptr<Served>> used; // one per connection, in order

    // The handle keeps a pointer to this member, so an Exchange has to stay where it was built.
    Trace seen;

    explicit Exchange(bool follow = true) {
        Qrel_Set_User_Data(&q, &seen);
        // The concrete engine type matters: run casts back to it without a check in order to call
        // run_on with a scripted wire.
        q.engine = std::make_unique<qrel::HttpEngine>();
        q.protocol = "http";
        q.host = "127.0.0.1";
        // A port other than 80 makes the port show up in the Host header and in the URL, where the
        // tests can see whether it is carried over.
        q.port = 8080;
        q.follow_redirects = follow;
        q.on_status = on_status;
        q.on_header = on_header;
        q.on_data = on_data;
    }
    std::string trace() {
        seen.end_data();
        return seen.events;
    }
    // The URL the handle says its last request ended at.
    std::string url() {
        char* u = Qrel_Get_URL(&q);
        // Qrel_Get_URL returns null before the first request, and building a string from null is
        // undefined, so a visible placeholder takes its place.
        std::string s = u ? u : "(none)";
        std::free(u);
        return s;
    }
    int run(PlayWire& first) {
        // The reason belongs to the thread, not to the handle. Without the reset, one left by an
        // earlier exchange would make a successful run look as if it had failed.
        qrel::set_last_error(""); // as Qrel_Send_Request does
        // The first wire stays the caller's, but its record goes in as entry 0, so that used[1] is
        // the connection made for the first redirect.
        used.push_back(first.served);
        auto& engine = static_cast<qrel::HttpEngine&>(*q.engine);
        // The engine starts on the given wire and calls this function for each further connection.
        // A null wire with the error text filled in is how a failed connect is reported back.
        return engine.run_on(q, first, [this](const qrel::HttpTarget& t, int, std::string* err) {
            // The attempt is noted before it can fail, so a refused connection is listed in dialed
            // but not in used.
            dialed.push_back(t.host + ":" + std::to_string(t.port) + (t.tls ? " tls" : ""));
            std::unique_ptr<qrel::Wire> w;
            if (later.empty()) {
                *err = "Connection refused";
                return w;
            }
            // The wire keeps its own type until its record has been taken, since the pointer
            // returned to the engine is to the base class.
            auto own = std::make_unique<PlayWire>(std::move(later.front()));
            later.pop_front();
            used.push_back(own->served);
            w = std::move(own);
            return w;
        });
    }
};

std::string redirect(const std::string& code, const std::string& location) {
    // The explicit zero length ends the reply at its headers. Without it the body would run to the
    // close of the connection.
    return "HTTP/1.1 " + code + "\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

TEST(HttpEngine, FollowsARedirectChainAcrossConnections) {
    Exchange x;
    PlayWire first(redirect("302 Found", "/next"));
    x.later.emplace_back(redirect("301 Moved", "http://127.0.0.2:8081/far?q=1"));
    x.later.emplace_back(redirect("307 Again", "https://localhost/secure"));
    x.later.emplace_back("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndone");
    EXPECT_EQ(x.url(), "(none)");
    EXPECT_EQ(x.run(first), 0);
    EXPECT_EQ(x.url(), "https://localhost/secure");
    EXPECT_STREQ(Qrel_Last_Error(), "");
    // The relative "/next" goes back to the same host and port but on a new connection, because
    // each request asks for the old one to be closed. The https address names no port and gets 443
    // with TLS.
    EXPECT_EQ(x.dialed, (std::vector<std::string>{"127.0.0.1:8080", "127.0.0.2:8081", "localhost:443 tls"}));
    ASSERT_EQ(x.used.size(), 4u);
    EXPECT_EQ(x.used[0]->request, "GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(x.used[1]->request, "GET /next HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(x.used[2]->request,
              "GET /far?q=1 HTTP/1.1\r\nHost: 127.0.0.2:8081\r\nConnection: close\r\n\r\n");
    // The Host header has no port here because 443 is the default for https, whereas 8080 and 8081
    // above are spelled out.
    EXPECT_EQ(x.used[3]->request, "GET /secure HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(x.used[0]->closed && x.used[1]->closed && x.used[2]->closed);
    // The redirect replies are reported to the handlers like the final one, with status and
    // headers. An application that follows redirects must expect more than one status for one
    // request.
    EXPECT_EQ(x.trace(),
              "S302|HLocation=/next|HContent-Length=0|S301|HLocation=http://127.0.0.2:8081/far?q=1|"
              "HContent-Length=0|S307|HLocation=https://localhost/secure|HContent-Length=0|"
              "S200|HContent-Length=4|D:done|");
}

TEST(HttpEngine, RedirectsInARowEndAtTheLimitAsAFailure) {
    // The two values lie on either side of the limit: with exactly kMaxRedirects the 200 is
    // reached, with one more the last redirect is refused.
    for (int redirects : {qrel::kMaxRedirects, qrel::kMaxRedirects + 1}) {
        SCOPED_TRACE(redirects);
        Exchange x;
        PlayWire first(redirect("302 Found", "/again"));
        // The count starts at 1 because the first wire already carries one redirect.
        for (int i = 1; i < redirects; ++i) x.later.emplace_back(redirect("302 Found", "/again"));
        x.later.emplace_back("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
        bool over = redirects > qrel::kMaxRedirects;
        EXPECT_EQ(x.run(first), over ? -1 : 0);
        EXPECT_EQ(std::string(Qrel_Last_Error()),
                  over ? "redirect not followed: " + std::to_string(qrel::kMaxRedirects) + " in a row" : "");
        // Both cases send the same number of requests. With a limit of N, the passing run makes N
        // for the redirects and one for the 200; the failing run makes N + 1 that are all answered
        // by redirects, and the last of those is not followed.
        EXPECT_EQ(x.used.size(), static_cast<std::size_t>(qrel::kMaxRedirects + 1)); // requests sent
    }
}

TEST(HttpEngine, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttp) {
    {
        // With following switched off a 302 is an ordinary reply: the run succeeds and the
        // application can read Location itself.
        Exchange x(false);
        PlayWire first(redirect("302 Found", "/next"));
        EXPECT_EQ(x.run(first), 0);
        EXPECT_TRUE(x.dialed.empty());
    }
    // A target that the engine cannot go to is not an error. The redirect reply itself becomes the
    // result, with no reason set and no connection tried. The last entry is http but has no host.
    for (const char* location : {"ftp://127.0.0.1/pub/", "news:misc.test", "http://"}) {
        SCOPED_TRACE(location);
        Exchange x;
        PlayWire first(redirect("301 Moved", location));
        EXPECT_EQ(x.run(first), 0);
        EXPECT_STREQ(Qrel_Last_Error(), "");
        EXPECT_TRUE(x.dialed.empty());
    }
}

// Where the last request ended: the first Location of a reply is the one
// followed, however many follow it, and a redirect not followed leaves the
// URL of the reply that named it.
TEST(HttpEngine, TheUrlAfterRedirectsFollowsTheFirstLocation) {
    const struct {
        const char* what;
        std::string reply;
        // An empty list means that the redirect must not be followed.
        std::vector<std::string> dialed;
        const char* request; // the second connection's request line, or ""
        const char* url;
    } rows[] = {
        {"two Location headers",
         "HTTP/1.1 302 Found\r\nLocation: /genuine\r\nLocation: http://127.0.0.2:81/phish\r\n"
         "Content-Length: 0\r\n\r\n",
         {"127.0.0.1:8080"},
         "GET /genuine HTTP/1.1",
         "http://127.0.0.1:8080/genuine"},
        {"the second in another case",
         "HTTP/1.1 301 Moved\r\nlocation: https://127.0.0.2/a?b=1#f\r\n"
         "LOCATION: /other\r\nContent-Length: 0\r\n\r\n",
         {"127.0.0.2:443 tls"},
         "GET /a?b=1 HTTP/1.1",
         "https://127.0.0.2/a?b=1"},
        {"a first that cannot be followed does not fall back on the second",
         "HTTP/1.1 302 Found\r\nLocation: http://[x/\r\nLocation: /second\r\nContent-Length: 0\r\n\r\n",
         {},
         "",
         "http://127.0.0.1:8080/start"},
        {"not HTTP", redirect("302 Found", "ftp://127.0.0.2/pub"), {}, "", "http://127.0.0.1:8080/start"},
        {"relative, with dot segments",
         redirect("308 Again", "../b/./c"),
         {"127.0.0.1:8080"},
         "GET /b/c HTTP/1.1",
         "http://127.0.0.1:8080/b/c"},
        {"an IPv6 host and another port",
         redirect("307 Again", "http://[::1]:8081/x"),
         {"::1:8081"},
         "GET /x HTTP/1.1",
         "http://[::1]:8081/x"},
        {"user information is not kept",
         redirect("302 Found", "http://u:pw@127.0.0.2/p"),
         {"127.0.0.2:80"},
         "GET /p HTTP/1.1",
         "http://127.0.0.2/p"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Exchange x;
        // The starting path shows up in the URL when a redirect is not followed. It is also the
        // base for "../b/./c": the climb stops at the root, which gives "/b/c".
        x.q.path = "/start";
        PlayWire first(row.reply);
        // The second wire is there for every row, so a redirect followed by mistake connects and
        // shows in dialed instead of ending in a refused connection.
        x.later.emplace_back("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        EXPECT_EQ(x.run(first), 0);
        EXPECT_STREQ(Qrel_Last_Error(), "");
        EXPECT_EQ(x.dialed, row.dialed);
        if (*row.request) {
            ASSERT_EQ(x.used.size(), 2u);
            // Cutting at the first CR leaves the request line, so the rows need not repeat the
            // headers.
            EXPECT_EQ(x.used[1]->request.substr(0, x.used[1]->request.find('\r')), row.request);
        }
        // The fragment "#f" and the "u:pw@" part are both missing from the URLs expected here,
        // while the query stays.
        EXPECT_EQ(x.url(), row.url);
    }
    // A redirect whose connection fails: the reply that named it is where
    // the request ended.
    Exchange x;
    // No further wire is queued, so the connect to port 9 fails. The URL moves on after a
    // connection is made, not when a Location is read.
    PlayWire first(redirect("302 Found", "http://127.0.0.2:9/gone"));
    EXPECT_EQ(x.run(first), -1);
    EXPECT_EQ(x.url(), "http://127.0.0.1:8080/");
}

TEST(HttpEngine, InterimRepliesAreNotReported) {
    Exchange x;
    // Reads of 3 bytes put the ends of the interim heads in the middle of reads, so the engine has
    // to carry on with the next response inside the same buffer.
    PlayWire first("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s.css>\r\n\r\n"
                   "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
                   3);
    EXPECT_EQ(x.run(first), 0);
    // The Link header of the 103 is dropped together with its status.
    EXPECT_EQ(x.trace(), "S200|HContent-Length=2|D:ok|");
}

TEST(HttpEngine, BodiesByLengthChunksAndClose) {
    // The first row has bytes after the five that were announced, and they must not reach the
    // application. The last row delivers "half" and then fails: data is handed on as it arrives,
    // so a failed run may already have reported part of a body.
    const struct {
        const char* name;
        std::string reply;
        int result;
        std::string want;
    } rows[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloNOT THIS", 0,
         "S200|HContent-Length=5|D:hello|"},
        {"chunked with trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n1\r\n "
         "\r\n5\r\nworld\r\n0\r\n"
         "Expires: never\r\nX-Sum: 1\r\n\r\n",
         0, "S200|HTransfer-Encoding=chunked|D:hello world|"},
        {"to the close", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nall of it", 0,
         "S200|HContent-Type=text/plain|D:all of it|"},
        {"length cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf", -1,
         "S200|HContent-Length=10|D:half|"},
    };
    // Pieces of 1, 2 and 7 bytes cut through status lines, chunk sizes and CR LF pairs, while 4096
    // holds each of these replies in a single read. The events must be the same for all of them.
    for (const auto& row : rows)
        for (std::size_t piece : {1, 2, 7, 4096}) {
            SCOPED_TRACE(std::string(row.name) + " in pieces of " + std::to_string(piece));
            Exchange x;
            PlayWire first(row.reply, piece);
            EXPECT_EQ(x.run(first), row.result);
            EXPECT_EQ(x.trace(), row.want);
        }
}

// A read may wait for a good part of a long body, never for more of it than
// is sure to come, and the connection is left waking for any byte.
TEST(HttpEngine, LongBodiesAreReadUnderALowWaterMark) {
    const std::string big(300000, 'x');
    // Its length, 200000, is 30d40 in hex, the chunk size written in the row below. The two have
    // to be changed together.
    const std::string chunk(200000, 'y');
    const struct {
        const char* name;
        const char* method;
        std::string reply;
        // The head is read with mark 1, as its length is unknown. A long body then raises the mark
        // to B, and its tail goes back to 1, because waiting for more bytes than are still due
        // would hang. In the row cut short, 900000 bytes are promised and 300000 come, so the tail
        // is never reached and the list ends with B.
        std::string want; // the marks of the reads in turn
    } rows[] = {
        {"length", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + big, "1 B 1"},
        {"one long chunk, then short ones", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n30d40\r\n" + chunk +
             "\r\na\r\n0123456789\r\n0\r\n\r\n",
         "1 B 1"},
        {"to the close", "GET", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big, "1 B"},
        {"short", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", "1"},
        {"head of a long one", "HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n", "1"},
        {"cut short", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 900000\r\n\r\n" + big, "1 B"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Exchange x;
        // A HEAD reply announces a length but has no body, so waiting for a bulk read would be
        // waiting for bytes that do not come.
        x.q.method = row.method;
        PlayWire first(row.reply, 65536);
        // The result is not checked because the row that is cut short fails by design, and its
        // marks count all the same.
        x.run(first);
        std::string got;
        for (const auto& m : first.marks) got += (got.empty() ? "" : " ") + m;
        EXPECT_EQ(got, row.want);
        // This must hold even where the last read ran under B. A wire left with a high mark would
        // stall its next short reply.
        EXPECT_EQ(first.mark, 1u) << "left with a mark";
    }
}

TEST(HttpEngine, EachFailureLeavesItsReason) {
    // The last two rows send the same bytes and both end in -1. What separates their reasons is
    // timed_out().
    const struct {
        const char* name;
        std::string reply;
        PlayWire::End end;
        const char* reason;
    } rows[] = {
        {"closed before a response", "", PlayWire::Close,
         "response refused: connection closed before a response"},
        {"not HTTP", "SSH-2.0-x\r\n", PlayWire::Close, "response refused: not an HTTP/1 status line"},
        {"cut inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\na", PlayWire::Close,
         "response refused: connection closed before the end of the body"},
        {"read error", "HTTP/1.1 200 OK\r\n", PlayWire::Error, "reading the response failed"},
        {"silence", "HTTP/1.1 200 OK\r\n", PlayWire::Timeout, "nothing received for 700 ms"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Exchange x;
        // The value is there to appear in the reason of the last row. The scripted wire does not
        // sleep, so no time passes.
        x.q.idle_timeout_ms = 700;
        PlayWire first(row.reply, 4096, row.end);
        EXPECT_EQ(x.run(first), -1);
        EXPECT_STREQ(Qrel_Last_Error(), row.reason);
    }
    {
        Exchange x;
        PlayWire first("");
        first.refuse_writes = true;
        EXPECT_EQ(x.run(first), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "sending the request failed");
    }
    {
        Exchange x;
        // A CR LF inside a value would end the header line early and send the rest as a header of
        // its own.
        x.q.headers = {{"X-Bad", "a\r\nInjected: 1"}};
        PlayWire first("");
        EXPECT_EQ(x.run(first), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "request not sent: CR, LF or NUL in its method, path or headers");
        // The check has to come before the first write: nothing may be sent, not even the request
        // line.
        EXPECT_EQ(first.served->request, "");
    }
    {
        Exchange x; // no wire left for the redirect's connection
        PlayWire first(redirect("302 Found", "http://127.0.0.2:9/"));
        // Following was asked for and the target was usable, so a failed connect fails the run,
        // unlike a target that is not HTTP.
        EXPECT_EQ(x.run(first), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "redirect to 127.0.0.2 failed: Connection refused");
    }
    {
        // Through the exported call: a handle without its connection makes
        // one (as after a kept one went back to the pool), here in vain.
        Qrel q;
        q.engine = qrel::make_http_engine();
        EXPECT_EQ(Qrel_Send_Request(&q), -1);
        // The host was left empty, which is why two spaces stand together in the reason. The
        // refusal comes before any connect is tried.
        EXPECT_STREQ(Qrel_Last_Error(), "connecting to  failed: bad host or port");
    }
}

TEST(HttpEngine, DisconnectFromAHandlerEndsTheExchangeAtOnce) {
    Exchange x;
    // The shared handler runs first so that the status is in the trace before the connection goes
    // away. The disconnect then happens while the engine is still working through the bytes of
    // that read.
    x.q.on_status = [](Qrel* q, int code) {
        on_status(q, code);
        Qrel_Disconnect(q);
    };
    PlayWire first(redirect("302 Found", "/next") + "more bytes that are never read");
    // An exchange that its own handler ends counts as a success, with no reason set.
    EXPECT_EQ(x.run(first), 0);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    EXPECT_TRUE(first.served->closed);
    EXPECT_TRUE(x.dialed.empty());
    // The Location header came in the same read as the status, yet it is not reported: after a
    // disconnect no further handler may run, and so the redirect is not followed.
    EXPECT_EQ(x.trace(), "S302|");
}

} // namespace
