// The HTTP/1.1 engine. A redirect is followed only when the program asked
// for it, only to http or https, and at most kMaxRedirects times in a row.
#include "http.h"

#include "QrelURL.h"
#include "abort.h"
#include "bounds.h"
#include "debug.h"
#include "handle.h"
#include "http_reader.h"
#include "last_error.h"
#include "pool.h"
#include "protocols.h"
#include "text.h"
#include "url.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrel {
namespace {

std::string unbracket(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string authority(const HttpTarget& t) {
    bool v6 = t.host.find(':') != std::string::npos;
    std::string a;
    if (v6) a += '[';
    a += t.host;
    if (v6) a += ']';
    const Protocol* p = find_protocol(t.protocol);
    if (!p || t.port != p->default_port) {
        a += ':';
        a += std::to_string(t.port);
    }
    return a;
}

bool is_redirect(int code) {
    return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// Headers that carry credentials: sent only to the origin (scheme, host and
// port) the handle was made for, never to one a redirect names, and never
// shown in debug output.
bool is_credential(std::string_view name) {
    return iequals(name, "Authorization") || iequals(name, "Proxy-Authorization") || iequals(name, "Cookie");
}

// Request lines go to the debug output one by one; credentials stay out.
void debug_request(const std::string& req) {
    if (!debug_enabled()) return;
    std::size_t from = 0;
    while (from < req.size()) {
        std::size_t end = req.find("\r\n", from);
        if (end == std::string::npos) end = req.size();
        std::string_view line(req.data() + from, end - from);
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && is_credential(line.substr(0, colon))) {
            std::string masked = std::string(line.substr(0, colon)) + ": (hidden)";
            debug_line("> ", masked.data(), masked.size());
        } else if (!line.empty()) {
            debug_line("> ", line.data(), line.size());
        }
        from = end + 2;
    }
}

} // namespace

// Hands what the reader finds to the handle's handlers and keeps the first
// Location for the redirect decision.
// Once a handler has asked to disconnect, nothing more reaches the handlers,
// not even what is left of the bytes already read.
class Dispatch : public HttpSink {
public:
    Dispatch(Qrel& q, const bool& stopped) : q_(q), stopped_(stopped) {}
    std::optional<std::string> location;

    void on_status(int code) override {
        if (q_.on_status && !stopped_) q_.on_status(&q_, code);
    }
    void on_header(std::string_view name, std::string_view value) override {
        if (!location && iequals(name, "Location")) location = std::string(value);
        if (!q_.on_header || stopped_) return;
        std::string n(name), v(value); // NUL-terminated, and the handler may write to them
        q_.on_header(&q_, n.data(), v.data());
    }
    void on_body(char* data, std::size_t n) override {
        if (q_.on_data && !stopped_) q_.on_data(&q_, data, n);
    }
    void on_line(std::string_view line) override { debug_line("< ", line.data(), line.size()); }

private:
    Qrel& q_;
    const bool& stopped_;
};

std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t, bool keep) {
    // A Host or credentials the caller set are meant for the origin it
    // created the handle for; host names compare without case.
    bool first_origin = iequals(t.host, unbracket(q.host)) && t.port == q.port && t.tls == q.tls;
    std::string host_line = "Host: " + authority(t) + "\r\n";
    std::string own;
    for (const auto& [name, value] : q.headers) {
        if (iequals(name, "Host")) {
            if (first_origin) host_line = name + ": " + value + "\r\n";
            continue;
        }
        if (!first_origin && is_credential(name)) continue;
        own += name + ": " + value + "\r\n";
    }
    return method + " " + t.path + " HTTP/1.1\r\n" + host_line + own + (keep ? "" : "Connection: close\r\n") + "\r\n";
}

namespace {

std::optional<HttpTarget> redirect_target(const HttpTarget& from, const std::string& location) {
    std::string base = from.protocol + "://" + authority(from) + from.path;
    std::optional<std::string> next = resolve_url(base, location);
    if (!next) {
        debug_note("redirect not followed: cannot resolve " + location);
        return std::nullopt;
    }
    QrelURL* u = parse_url(next->c_str());
    if (!u) {
        debug_note("redirect not followed: cannot parse " + *next);
        return std::nullopt;
    }
    HttpTarget t;
    t.protocol = u->protocol;
    t.host = unbracket(u->host);
    t.port = u->port;
    t.path = u->path;
    Qrel_Free_URL(u);
    const Protocol* p = find_protocol(t.protocol);
    t.tls = p && p->tls;
    if (!p || p->engine != EngineKind::Http) {
        debug_note("redirect not followed: not HTTP: " + *next);
        return std::nullopt;
    }
    return t;
}

} // namespace

// Sends one request on `w` and reads its response to the end; false, with
// the reason kept, when the exchange could not run to its end.
bool HttpEngine::exchange(Qrel& q, Wire& w, const std::string& method, const HttpTarget& t, Dispatch& d,
                          int* status, bool keep) {
    replied_ = reusable_ = false;
    keep_ms_ = -1;
    std::string req = http_request_head(q, method, t, keep);
    debug_request(req);
    if (!w.write(req.data(), req.size(), q.idle_timeout_ms)) {
        fail_with("sending the request failed");
        return false;
    }
    HttpReader reader(d, method == "HEAD");
    const int idle = q.idle_timeout_ms;
    // Where a long stretch of body is sure to come, a read need not wake
    // for less than kBulkLowWater; near its end it wakes for any byte, as
    // a wait for more than is left would only run out its time.
    std::size_t low_water = 1;
    HttpReader::Result r = read_response(
        reader,
        [&](char* b, std::size_t n) -> ssize_t {
            if (stopped_) return -1;
            std::size_t want = reader.body_ahead() >= kBulkLowWater ? kBulkLowWater : 1;
            if (want != low_water) w.set_low_water(low_water = want);
            ssize_t got = w.read(b, n, idle);
            if (got > 0) replied_ = true;
            return got;
        },
        buf_.data(), buf_.size());
    if (low_water != 1) w.set_low_water(1);
    *status = reader.status();
    if (r == HttpReader::Result::Done && !stopped_) {
        keep_ms_ = reader.keep_alive_timeout_ms();
        reusable_ = keep && reader.connection_reusable() && keep_ms_ != 0;
    }
    if (r == HttpReader::Result::Done || stopped_) return true;
    if (reader.result() == HttpReader::Result::Error) fail_with("response refused: " + reader.error());
    else if (w.timed_out()) fail_with("nothing received for " + std::to_string(idle) + " ms");
    else fail_with("reading the response failed");
    return false;
}

namespace {

// The caller's wire, lent to run_links (which never closes what it is lent
// unless the exchange is over with it).
class LentWire : public Wire {
public:
    explicit LentWire(Wire& w) : w_(w) {}
    ssize_t read(char* buf, std::size_t n, int timeout_ms) override { return w_.read(buf, n, timeout_ms); }
    bool write(const char* data, std::size_t n, int timeout_ms) override { return w_.write(data, n, timeout_ms); }
    bool timed_out() const override { return w_.timed_out(); }
    void set_low_water(std::size_t bytes) override { w_.set_low_water(bytes); }
    void close() override { w_.close(); }
    bool idle_and_open() override { return w_.idle_and_open(); }

private:
    Wire& w_;
};

// Methods that carry no body and may be sent again when the connection
// failed before their reply began.
bool safe_to_repeat(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE";
}

} // namespace

int HttpEngine::run(Qrel& q) {
    HttpLinks links;
    if (q.kept_wire) {
        links.first = std::move(q.kept_wire);
        links.first_kept = true;
    } else if (q.conn) {
        links.first = owned_wire(std::move(q.conn));
    }
    links.dial = [](const HttpTarget& t, int connect_timeout_ms, std::string* err) {
        return open_wire(t.host, t.port, t.tls, connect_timeout_ms, err);
    };
    if (q.keep_connection) links.pool = &shared_pool();
    return run_links(q, links);
}

int HttpEngine::run_on(Qrel& q, Wire& first, const HttpDial& dial) {
    HttpLinks links;
    links.first = std::make_unique<LentWire>(first);
    links.dial = dial;
    return run_links(q, links);
}

int HttpEngine::run_links(Qrel& q, HttpLinks& links) {
    stopped_ = false;
    std::string method = q.method.empty() ? "GET" : q.method;
    bool unsafe = breaks_line(method) || breaks_line(q.path);
    for (const auto& [name, value] : q.headers) unsafe = unsafe || breaks_line(name) || breaks_line(value);
    if (unsafe) return fail_with("request not sent: CR, LF or NUL in its method, path or headers");
    if (buf_.empty()) buf_.resize(kReadChunk);

    const bool keep = links.pool != nullptr;
    auto key_of = [&](const HttpTarget& x) {
        PoolKey k = pool_key(x.protocol, x.host, x.port, x.tls);
        k.proxy = links.proxy;
        return k;
    };
    std::unique_ptr<Wire> w = std::move(links.first);
    bool kept = w && links.first_kept; // w came from the pool
    // A kept connection for x, else a new one (always new when fresh).
    auto connect = [&](const HttpTarget& x, bool fresh, std::string* err) {
        kept = false;
        if (keep && !fresh)
            if (std::unique_ptr<Wire> k = links.pool->take(key_of(x))) {
                kept = true;
                return k;
            }
        return links.dial(x, q.connect_timeout_ms, err);
    };
    // The exchange is over with w: kept when fit, else closed.
    auto release = [&](const HttpTarget& x) {
        if (keep && reusable_) links.pool->keep(key_of(x), std::move(w), static_cast<int>(std::min<long long>(keep_ms_, kPoolIdleMs)));
        else if (w) w->close();
        w.reset();
    };

    HttpTarget t{q.protocol, unbracket(q.host), q.port, q.tls, q.path};
    if (!w) {
        std::string err;
        w = connect(t, false, &err);
        if (!w) return fail_with("connecting to " + t.host + " failed: " + err);
    }
    bool retried = false;
    for (int redirects = 0;;) {
        Dispatch d(q, stopped_);
        int status = 0;
        if (!exchange(q, *w, method, t, d, &status, keep)) {
            // A kept connection the server closed meanwhile: nothing of the
            // reply came, so nothing reached the handlers.
            if (!kept || replied_ || retried || w->timed_out() || !safe_to_repeat(method) || abort_requested())
                return -1;
            debug_note("kept connection failed before the reply; once more on a new one");
            retried = true;
            w->close();
            std::string err;
            w = connect(t, true, &err);
            if (!w) return fail_with("connecting to " + t.host + " failed: " + err);
            set_last_error("");
            continue;
        }
        retried = false;
        if (stopped_) {
            w->close(); // what the server still sends is not read
            return 0;
        }
        std::optional<HttpTarget> next;
        if (q.follow_redirects && is_redirect(status) && d.location) {
            if (redirects == kMaxRedirects)
                return fail_with("redirect not followed: " + std::to_string(kMaxRedirects) + " in a row");
            next = redirect_target(t, *d.location);
        }
        if (!next) {
            if (keep) release(t);
            return 0;
        }
        ++redirects;
        if (keep && reusable_ && key_of(*next) == key_of(t) && w->idle_and_open()) {
            kept = true; // the same connection serves the same origin
        } else {
            release(t);
            std::string err;
            w = connect(*next, false, &err);
            if (!w) return fail_with("redirect to " + next->host + " failed: " + err);
        }
        t = std::move(*next);
    }
}

std::unique_ptr<Engine> make_http_engine() { return std::make_unique<HttpEngine>(); }

} // namespace qrel
