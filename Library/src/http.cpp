// The HTTP/1.1 engine. A redirect is followed only when the program asked
// for it, only to http or https, and at most kMaxRedirects times in a row.
#include "http.h"

#include "QrelURL.h"
#include "bounds.h"
#include "content_decoding.h"
#include "debug.h"
#include "handle.h"
#include "http_reader.h"
#include "last_error.h"
#include "protocols.h"
#include "text.h"
#include "url.h"

#include <memory>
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
        if (q_.accept_compressed && iequals(name, "Content-Encoding")) decoding_for(value);
        if (!q_.on_header || stopped_) return;
        std::string n(name), v(value); // NUL-terminated, and the handler may write to them
        q_.on_header(&q_, n.data(), v.data());
    }
    void on_body(char* data, std::size_t n) override {
        if (stopped_ || decode_error) return;
        if (decoder_) {
            if (!decoder_->feed(data, n, [this](char* p, std::size_t k) { return hand_on(p, k); }))
                decode_error = decoder_->error();
            return;
        }
        hand_on(data, n);
    }
    // The body ended where the response said: a compressed one must end there too.
    void body_end() {
        if (decoder_ && !stopped_ && !decode_error && !decoder_->finish()) decode_error = decoder_->error();
    }
    std::optional<std::string> decode_error; // the exchange ends with this reason
    void on_line(std::string_view line) override { debug_line("< ", line.data(), line.size()); }

private:
    bool hand_on(char* data, std::size_t n) {
        if (q_.on_data && !stopped_) q_.on_data(&q_, data, n);
        return !stopped_;
    }
    void decoding_for(std::string_view value) {
        bool unknown = false;
        decoder_ = ContentDecoder::for_encoding(value, &unknown);
        if (unknown) decode_error = "compressed body not decoded: Content-Encoding " + std::string(value);
    }

    Qrel& q_;
    const bool& stopped_;
    std::unique_ptr<ContentDecoder> decoder_;
};

std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t) {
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
    if (q.accept_compressed) {
        bool own_accept = false;
        for (const auto& h : q.headers) own_accept = own_accept || iequals(h.first, "Accept-Encoding");
        if (!own_accept) own += std::string("Accept-Encoding: ") + kAcceptEncoding + "\r\n";
    }
    return method + " " + t.path + " HTTP/1.1\r\n" + host_line + own + "Connection: close\r\n\r\n";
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
                          int* status) {
    std::string req = http_request_head(q, method, t);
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
            if (stopped_ || d.decode_error) return -1; // nothing more is read of a body that failed
            std::size_t want = reader.body_ahead() >= kBulkLowWater ? kBulkLowWater : 1;
            if (want != low_water) w.set_low_water(low_water = want);
            return w.read(b, n, idle);
        },
        buf_.data(), buf_.size());
    if (low_water != 1) w.set_low_water(1);
    *status = reader.status();
    if (r == HttpReader::Result::Done) d.body_end();
    if (d.decode_error) {
        fail_with(*d.decode_error);
        return false;
    }
    if (r == HttpReader::Result::Done || stopped_) return true;
    if (reader.result() == HttpReader::Result::Error) fail_with("response refused: " + reader.error());
    else if (w.timed_out()) fail_with("nothing received for " + std::to_string(idle) + " ms");
    else fail_with("reading the response failed");
    return false;
}

int HttpEngine::run(Qrel& q) {
    std::unique_ptr<Wire> first = connection_wire(q);
    if (!first) return fail_with("no connection to send on");
    return run_on(q, *first, [](const HttpTarget& t, int connect_timeout_ms, std::string* err) {
        return open_wire(t.host, t.port, t.tls, connect_timeout_ms, err);
    });
}

int HttpEngine::run_on(Qrel& q, Wire& first, const HttpDial& dial) {
    stopped_ = false;
    std::string method = q.method.empty() ? "GET" : q.method;
    bool unsafe = breaks_line(method) || breaks_line(q.path);
    for (const auto& [name, value] : q.headers) unsafe = unsafe || breaks_line(name) || breaks_line(value);
    if (unsafe) return fail_with("request not sent: CR, LF or NUL in its method, path or headers");
    if (buf_.empty()) buf_.resize(kReadChunk);

    HttpTarget t{q.protocol, unbracket(q.host), q.port, q.tls, q.path};
    q.last_url = absolute_url(t.protocol, t.host, t.port, t.path);
    Wire* w = &first;
    std::unique_ptr<Wire> redirected; // the connection of the redirect being followed
    for (int redirects = 0;; ++redirects) {
        Dispatch d(q, stopped_);
        int status = 0;
        if (!exchange(q, *w, method, t, d, &status)) return -1;
        if (stopped_) {
            w->close(); // what the server still sends is not read
            return 0;
        }
        if (!q.follow_redirects || !is_redirect(status) || !d.location) return 0;
        if (redirects == kMaxRedirects)
            return fail_with("redirect not followed: " + std::to_string(kMaxRedirects) + " in a row");
        std::optional<HttpTarget> next = redirect_target(t, *d.location);
        if (!next) return 0;
        w->close();
        std::string err;
        redirected = dial(*next, q.connect_timeout_ms, &err);
        if (!redirected) return fail_with("redirect to " + next->host + " failed: " + err);
        w = redirected.get();
        t = std::move(*next);
        q.last_url = absolute_url(t.protocol, t.host, t.port, t.path);
    }
}

std::unique_ptr<Engine> make_http_engine() { return std::make_unique<HttpEngine>(); }

} // namespace qrel
