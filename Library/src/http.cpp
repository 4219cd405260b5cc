// The HTTP/1.1 engine. A redirect is followed only when the program asked
// for it, only to http or https, and at most kMaxRedirects times in a row.
#include "http.h"

#include "QrelURL.h"
#include "abort.h"
#include "bounds.h"
#include "content_decoding.h"
#include "cookies.h"
#include "debug.h"
#include "handle.h"
#include "http_reader.h"
#include "last_error.h"
#include "pool.h"
#include "protocols.h"
#include "proxy.h"
#include "text.h"
#include "url.h"

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrel {
namespace {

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

bool is_redirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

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
    // Where the reply comes from, for its cookies (with a store).
    const CookieOrigin* origin = nullptr;
    // Through an http proxy: its own refusal (407) is not the reply.
    bool via_proxy = false;
    std::string proxy_refusal; // the status line of that refusal

    void on_status(int code) override {
        if (via_proxy && code == 407) proxy_refusal = status_line_.empty() ? "407" : status_line_;
        if (q_.on_status && !silent()) q_.on_status(&q_, code);
    }
    void on_header(std::string_view name, std::string_view value) override {
        if (!location && iequals(name, "Location")) location = std::string(value);
        // Kept until the head is whole: a reply refused halfway sets nothing.
        if (origin && q_.http_options.cookies && iequals(name, "Set-Cookie") && proxy_refusal.empty())
            set_cookies_.emplace_back(value);
        if (q_.accept_compressed && iequals(name, "Content-Encoding") && proxy_refusal.empty())
            decoding_for(value);
        if (!q_.on_header || silent()) return;
        std::string n(name), v(value); // NUL-terminated, and the handler may write to them
        q_.on_header(&q_, n.data(), v.data());
    }
    void on_head_end() override {
        if (set_cookies_.empty()) return;
        CookieStore& store = q_.http_options.cookies->store;
        std::lock_guard<std::mutex> hold(store.lock);
        for (const std::string& c : set_cookies_)
            if (!store.take(*origin, c, static_cast<std::int64_t>(std::time(nullptr))))
                debug_note("cookie refused");
        set_cookies_.clear();
    }
    void on_body(char* data, std::size_t n) override {
        if (silent() || decode_error) return;
        if (decoder_) {
            if (!decoder_->feed(data, n, [this](char* p, std::size_t k) { return hand_on(p, k); }))
                decode_error = decoder_->error();
            return;
        }
        hand_on(data, n);
    }
    // The body ended where the response said: a compressed one must end there too.
    void body_end() {
        if (decoder_ && !silent() && !decode_error && !decoder_->finish()) decode_error = decoder_->error();
    }
    std::optional<std::string> decode_error; // the exchange ends with this reason
    void on_line(std::string_view line) override {
        if (line.substr(0, 5) == "HTTP/")
            status_line_ = debug_text(line.data(), std::min<std::size_t>(line.size(), 200));
        // A cookie's value is as secret as a password: its name and
        // attributes are shown, not its value.
        constexpr std::string_view kSetCookie = "set-cookie:";
        if (line.size() >= kSetCookie.size() && iequals(line.substr(0, kSetCookie.size()), kSetCookie)) {
            std::string_view rest = line.substr(kSetCookie.size());
            std::size_t eq = rest.find('='), semi = rest.find(';');
            std::string shown(line.substr(0, kSetCookie.size()));
            shown += rest.substr(0, std::min(eq, semi));
            if (eq < semi) shown += "=(hidden)";
            if (semi != std::string_view::npos) shown += rest.substr(semi);
            debug_line("< ", shown.data(), shown.size());
            return;
        }
        debug_line("< ", line.data(), line.size());
    }

private:
    bool silent() const { return stopped_ || !proxy_refusal.empty(); }
    bool hand_on(char* data, std::size_t n) {
        if (q_.on_data && !silent()) q_.on_data(&q_, data, n);
        return !silent();
    }
    void decoding_for(std::string_view value) {
        bool unknown = false;
        decoder_ = ContentDecoder::for_encoding(value, &unknown);
        if (unknown) decode_error = "compressed body not decoded: Content-Encoding " + std::string(value);
    }
    std::string status_line_;
    std::vector<std::string> set_cookies_; // of the head being read
    Qrel& q_;
    const bool& stopped_;
    std::unique_ptr<ContentDecoder> decoder_;
};

std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t) {
    return http_request_head(q, method, t, RequestExtras{});
}

void redirected_method(int status, std::string* method, const std::string** body) {
    // 303 names another resource to fetch: never with the body.
    if (status == 303 || ((status == 301 || status == 302) && *method == "POST")) {
        if (*method != "HEAD") *method = "GET";
        *body = nullptr;
    }
}

std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t,
                              const RequestExtras& x) {
    // A Host or credentials the caller set are meant for the origin it
    // created the handle for; host names compare without case.
    bool first_origin = iequals(t.host, unbracket(q.host)) && t.port == q.port && t.tls == q.tls;
    std::string host_line = "Host: " + authority(t) + "\r\n";
    std::string own;
    bool cookie_sent = false;
    for (const auto& [name, value] : q.headers) {
        if (iequals(name, "Host")) {
            if (first_origin) host_line = name + ": " + value + "\r\n";
            continue;
        }
        if (!first_origin && is_credential(name)) continue;
        // A body's own length and type stand in for the caller's.
        if (x.body && (iequals(name, "Content-Length") || (x.body_type && iequals(name, "Content-Type"))))
            continue;
        // One Cookie line: the store's cookies after the caller's own.
        if (!x.cookie.empty() && iequals(name, "Cookie")) {
            own += name + ": " + value + "; " + x.cookie + "\r\n";
            cookie_sent = true;
            continue;
        }
        own += name + ": " + value + "\r\n";
    }
    if (!x.proxy_authorization.empty()) own += "Proxy-Authorization: " + x.proxy_authorization + "\r\n";
    if (!x.cookie.empty() && !cookie_sent) own += "Cookie: " + x.cookie + "\r\n";
    if (x.body) {
        if (x.body_type) own += "Content-Type: " + *x.body_type + "\r\n";
        own += "Content-Length: " + std::to_string(x.body->size()) + "\r\n";
    }
    if (q.accept_compressed) {
        bool own_accept = false;
        for (const auto& h : q.headers) own_accept = own_accept || iequals(h.first, "Accept-Encoding");
        if (!own_accept) own += std::string("Accept-Encoding: ") + kAcceptEncoding + "\r\n";
    }
    std::string target = x.absolute_form ? t.protocol + "://" + authority(t) + t.path : t.path;
    return method + " " + target + " HTTP/1.1\r\n" + host_line + own +
        (x.keep ? "" : "Connection: close\r\n") + "\r\n";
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
                          int* status, const std::string* body, bool keep) {
    replied_ = reusable_ = false;
    keep_ms_ = -1;
    RequestExtras x;
    std::string why;
    std::optional<ProxyRoute> route = choose_route(q.http_options.proxy, t.protocol, t.host, &why);
    if (!route) {
        fail_with(why);
        return false;
    }
    if (route->via_proxy && !t.tls) { // https goes through a tunnel, as to the origin
        x.absolute_form = true;
        x.proxy_authorization = route->authorization;
        d.via_proxy = true;
    }
    CookieOrigin origin{ascii_lower(t.host), t.path, t.tls};
    if (QrelCookies* jar = q.http_options.cookies) {
        std::lock_guard<std::mutex> hold(jar->store.lock);
        x.cookie = jar->store.header(origin, static_cast<std::int64_t>(std::time(nullptr)));
        d.origin = &origin;
    }
    x.body = body;
    if (body && q.http_options.body_type) x.body_type = &*q.http_options.body_type;
    x.keep = keep;
    std::string req = http_request_head(q, method, t, x);
    debug_request(req);
    if (body) {
        debug_note("request body: " + std::to_string(body->size()) + " bytes");
        req += *body;
    }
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
            if (stopped_ || d.decode_error) return -1; // nothing more is read of a body that failed
            std::size_t want = reader.body_ahead() >= kBulkLowWater ? kBulkLowWater : 1;
            if (want != low_water) w.set_low_water(low_water = want);
            ssize_t got = w.read(b, n, idle);
            if (got > 0) replied_ = true;
            return got;
        },
        buf_.data(), buf_.size());
    if (low_water != 1) w.set_low_water(1);
    *status = reader.status();
    if (!d.proxy_refusal.empty()) {
        fail_with("proxy refused: " +
                  (d.proxy_refusal.size() > 9 ? d.proxy_refusal.substr(9) : d.proxy_refusal));
        return false;
    }
    if (r == HttpReader::Result::Done) d.body_end();
    if (d.decode_error) { // the connection is not kept: its body was left unread or did not decode
        fail_with(*d.decode_error);
        return false;
    }
    if (r == HttpReader::Result::Done && !stopped_) {
        keep_ms_ = reader.keep_alive_timeout_ms();
        reusable_ = keep && reader.connection_reusable() && keep_ms_ != 0;
    }
    if (r == HttpReader::Result::Done || stopped_) return true;
    if (reader.result() == HttpReader::Result::Error)
        fail_with("response refused: " + reader.error());
    else if (w.timed_out())
        fail_with("nothing received for " + std::to_string(idle) + " ms");
    else
        fail_with("reading the response failed");
    return false;
}

namespace {

// The caller's wire, lent to run_links (which never closes what it is lent
// unless the exchange is over with it).
class LentWire : public Wire {
public:
    explicit LentWire(Wire& w) : w_(w) {}
    ssize_t read(char* buf, std::size_t n, int timeout_ms) override { return w_.read(buf, n, timeout_ms); }
    bool write(const char* data, std::size_t n, int timeout_ms) override {
        return w_.write(data, n, timeout_ms);
    }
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
    HttpTarget t{q.protocol, unbracket(q.host), q.port, q.tls, q.path};
    std::string route;
    if (q.kept_wire || q.conn) {
        // The handle's connection serves only the route its choice of proxy
        // gives now (Qrel_HTTP_Set_Proxy may have changed it since Qrel_Create).
        std::string why;
        std::optional<ProxyRoute> now = choose_route(q.http_options.proxy, t.protocol, t.host, &why);
        route = now ? now->key() : "";
        if (!now || route != q.http_options.conn_route) {
            q.kept_wire.reset();
            q.conn.reset();
        }
    }
    if (q.kept_wire) {
        links.first = std::move(q.kept_wire);
        links.first_kept = true;
    } else if (q.conn) {
        links.first = owned_wire(std::move(q.conn));
    }
    links.first_route = route;
    links.dial = [&q](const HttpTarget& x, int connect_timeout_ms, std::string* err) {
        return open_http_wire(q, x, connect_timeout_ms, err);
    };
    if (q.keep_connection) links.pool = &shared_pool();
    return run_links(q, links);
}

int HttpEngine::run_on(Qrel& q, Wire& first, const HttpDial& dial) {
    HttpLinks links;
    links.first = std::make_unique<LentWire>(first);
    std::string why;
    if (std::optional<ProxyRoute> r = choose_route(q.http_options.proxy, q.protocol, unbracket(q.host), &why))
        links.first_route = r->key();
    links.dial = dial;
    return run_links(q, links);
}

int HttpEngine::run_links(Qrel& q, HttpLinks& links) {
    stopped_ = false;
    const std::string* body = q.http_options.body ? &*q.http_options.body : nullptr;
    std::string method = !q.method.empty() ? q.method : body ? "POST" : "GET";
    bool unsafe = breaks_line(method) || breaks_line(q.path);
    for (const auto& [name, value] : q.headers) unsafe = unsafe || breaks_line(name) || breaks_line(value);
    if (unsafe) return fail_with("request not sent: CR, LF or NUL in its method, path or headers");
    if (buf_.empty()) buf_.resize(kReadChunk);

    const bool keep = links.pool != nullptr;
    // The pool's key for a connection to x over the route the handle's
    // choice of proxy gives x; nullopt when that choice cannot be used (the
    // exchange then fails with the reason).
    auto key_for = [&](const HttpTarget& x) -> std::optional<PoolKey> {
        std::string why;
        std::optional<ProxyRoute> r = choose_route(q.http_options.proxy, x.protocol, x.host, &why);
        if (!r) return std::nullopt;
        PoolKey k = pool_key(x.protocol, x.host, x.port, x.tls);
        k.proxy = r->key();
        return k;
    };
    std::unique_ptr<Wire> w = std::move(links.first);
    bool kept = w && links.first_kept; // w came from the pool
    // The key w is kept under when it is fit for another request: its own
    // origin and the route it was made over.
    std::optional<PoolKey> w_key;
    HttpTarget t{q.protocol, unbracket(q.host), q.port, q.tls, q.path};
    if (w) {
        w_key = pool_key(t.protocol, t.host, t.port, t.tls);
        w_key->proxy = links.first_route;
    }
    // A kept connection for x, else a new one (always new when fresh).
    auto connect = [&](const HttpTarget& x, bool fresh, std::string* err) {
        kept = false;
        w_key = key_for(x);
        if (keep && !fresh && w_key)
            if (std::unique_ptr<Wire> k = links.pool->take(*w_key)) {
                kept = true;
                return k;
            }
        return links.dial(x, q.connect_timeout_ms, err);
    };
    // The exchange is over with w: kept when fit, else closed.
    auto release = [&]() {
        if (keep && reusable_ && w_key)
            links.pool->keep(*w_key, std::move(w),
                             static_cast<int>(std::min<long long>(keep_ms_, kPoolIdleMs)));
        else if (w)
            w->close();
        w.reset();
    };

    q.last_url = absolute_url(t.protocol, t.host, t.port, t.path);
    if (!w) {
        std::string err;
        w = connect(t, false, &err);
        if (!w) return fail_with("connecting to " + t.host + " failed: " + err);
    }
    bool retried = false;
    for (int redirects = 0;;) {
        Dispatch d(q, stopped_);
        int status = 0;
        if (!exchange(q, *w, method, t, d, &status, body, keep)) {
            // A kept connection the server closed meanwhile: nothing of the
            // reply came, so nothing reached the handlers. A body is never
            // sent twice: the server may have acted on the first.
            if (!kept || replied_ || retried || w->timed_out() || body || !safe_to_repeat(method) ||
                abort_requested())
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
            if (keep) release();
            return 0;
        }
        ++redirects;
        redirected_method(status, &method, &body);
        std::optional<PoolKey> next_key = key_for(*next);
        if (keep && reusable_ && next_key && w_key && *next_key == *w_key && w->idle_and_open()) {
            kept = true; // the same connection serves the same origin over the same route
        } else {
            release();
            std::string err;
            w = connect(*next, false, &err);
            if (!w) return fail_with("redirect to " + next->host + " failed: " + err);
        }
        t = std::move(*next);
        q.last_url = absolute_url(t.protocol, t.host, t.port, t.path);
    }
}

std::unique_ptr<Engine> make_http_engine() { return std::make_unique<HttpEngine>(); }

} // namespace qrel
