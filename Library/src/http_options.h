// What a handle adds to its HTTP requests beyond method, path and headers:
// a body, a cookie store and the choice of proxy. Each is off until its
// call (QrelHTTP.h) sets it; with all off a request is what it always was.
#pragma once

#include "proxy.h"

#include <memory>
#include <optional>
#include <string>

struct Qrel;
struct QrelCookies;

namespace qrel {

// What Qrel_HTTP_Set_Default_Proxy last set: the choice a new handle starts with.
ProxyChoice default_proxy_choice();

struct HttpOptions {
    std::optional<std::string> body;      // sent with Content-Length
    std::optional<std::string> body_type; // its Content-Type
    QrelCookies* cookies = nullptr;       // the caller's; outlives the handle's use of it
    ProxyChoice proxy = default_proxy_choice();
    // The route the handle's connection was made over (ProxyRoute::key()),
    // or the one it was kept under when taken from the pool: a choice of
    // proxy made after Qrel_Create that changes it means another connection.
    std::string conn_route;
};

// The handle's connection as Qrel_Create makes it for http and https: over
// the route its choice of proxy gives (the environment's at first);
// nullptr with the reason in *err.
std::unique_ptr<Connection> open_http_connection(Qrel& q, std::string* err);

struct HttpTarget;
class Wire;
// A connection for a redirect's target over the route the handle's choice
// gives it; nullptr with the reason in *err.
std::unique_ptr<Wire> open_http_wire(const Qrel& q, const HttpTarget& t, int connect_timeout_ms,
                                     std::string* err);

} // namespace qrel
