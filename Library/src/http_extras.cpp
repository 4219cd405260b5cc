// The calls that set a handle's request body, cookie store and proxy, and
// the connection of an http or https handle over its route.
#include "QrelCookie.h"
#include "QrelHTTP.h"
#include "connection.h"
#include "handle.h"
#include "http.h"
#include "http_options.h"
#include "last_error.h"
#include "protocols.h"
#include "proxy.h"
#include "text.h"
#include "wire.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qrel {
namespace {

std::mutex g_default_lock;
ProxyChoice g_default_choice;

// A proxy URL as a choice: none for NULL or "", else the proxy it names.
std::optional<ProxyChoice> choice_of(const char* proxy_url, std::string* err) {
    ProxyChoice choice;
    if (!proxy_url || !*proxy_url) {
        choice.mode = ProxyChoice::Mode::None;
        return choice;
    }
    std::optional<ProxyRoute> r = parse_proxy_url(proxy_url, err);
    if (!r) return std::nullopt;
    choice.mode = ProxyChoice::Mode::Given;
    choice.given = *r;
    return choice;
}

} // namespace

ProxyChoice default_proxy_choice() {
    std::lock_guard<std::mutex> hold(g_default_lock);
    return g_default_choice;
}

std::unique_ptr<Connection> open_http_connection(Qrel& q, std::string* err) {
    std::optional<ProxyRoute> route = choose_route(q.http_options.proxy, q.protocol, unbracket(q.host), err);
    if (!route) return nullptr;
    std::unique_ptr<Connection> c =
        open_route(*route, q.host, q.port, q.tls, q.connect_timeout_ms, q.idle_timeout_ms, err);
    if (c) q.http_options.conn_route = route->key();
    return c;
}

std::unique_ptr<Wire> open_http_wire(const Qrel& q, const HttpTarget& t, int connect_timeout_ms,
                                     std::string* err) {
    std::optional<ProxyRoute> route = choose_route(q.http_options.proxy, t.protocol, t.host, err);
    if (!route) return nullptr;
    std::unique_ptr<Connection> c =
        open_route(*route, t.host, t.port, t.tls, connect_timeout_ms, q.idle_timeout_ms, err);
    if (!c) return nullptr;
    return owned_wire(std::move(c));
}

} // namespace qrel

extern "C" {

int Qrel_HTTP_Set_Body(Qrel* qrel, const char* type, const char* data, size_t n) {
    if (!qrel) return -1;
    if (type && qrel::breaks_line(type)) return -1;
    if (!data) {
        qrel->http_options.body.reset();
        qrel->http_options.body_type.reset();
        return 0;
    }
    qrel->http_options.body = std::string(data, n);
    if (type)
        qrel->http_options.body_type = std::string(type);
    else
        qrel->http_options.body_type.reset();
    return 0;
}

void Qrel_HTTP_Set_Cookies(Qrel* qrel, QrelCookies* cookies) {
    if (qrel) qrel->http_options.cookies = cookies;
}

int Qrel_HTTP_Set_Proxy(Qrel* qrel, const char* proxy_url) {
    qrel::set_last_error("");
    if (!qrel) return qrel::fail_with("no connection handle");
    const qrel::Protocol* p = qrel::find_protocol(qrel->protocol);
    if (qrel->engine && (!p || p->engine != qrel::EngineKind::Http))
        return qrel::fail_with("not an HTTP handle");
    std::string err;
    std::optional<qrel::ProxyChoice> chosen = qrel::choice_of(proxy_url, &err);
    if (!chosen) return qrel::fail_with(err);
    const qrel::ProxyChoice& choice = *chosen;
    // A connection Qrel_Create made or took over another route is dropped
    // by the next send (HttpEngine::run), which connects as this asks.
    qrel->http_options.proxy = choice;
    return 0;
}

int Qrel_HTTP_Set_Default_Proxy(const char* proxy_url) {
    qrel::set_last_error("");
    qrel::ProxyChoice choice; // NULL: the environment's
    if (proxy_url) {
        std::string err;
        std::optional<qrel::ProxyChoice> chosen = qrel::choice_of(proxy_url, &err);
        if (!chosen) return qrel::fail_with(err);
        choice = *chosen;
    }
    std::lock_guard<std::mutex> hold(qrel::g_default_lock);
    qrel::g_default_choice = choice;
    return 0;
}

char* Qrel_HTTP_Proxy(Qrel* qrel) {
    if (!qrel) return nullptr;
    std::string err;
    std::optional<qrel::ProxyRoute> r =
        qrel::choose_route(qrel->http_options.proxy, qrel->protocol, qrel::unbracket(qrel->host), &err);
    if (!r || !r->via_proxy) return nullptr;
    std::string text = (r->host.find(':') != std::string::npos ? "[" + r->host + "]" : r->host) + ":" +
        std::to_string(r->port);
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

} // extern "C"
