// Proxies for HTTP: which one a request goes through (a handle's own choice,
// or the environment's http_proxy, https_proxy and no_proxy), and the
// connection through it (as it is for http, a CONNECT tunnel for https).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qrel {

class Connection;

// How a request reaches its origin.
struct ProxyRoute {
    bool via_proxy = false;
    std::string host; // the proxy's, without brackets
    int port = 0;
    std::string authorization; // "Basic ..." from the proxy URL's user and password, or ""
    // "" when direct, else what tells this proxy (and its credentials) from
    // another: connections made over different routes are not the same.
    std::string key() const;
};

// A handle's choice: the environment's proxy, none, or one it was given.
struct ProxyChoice {
    enum class Mode { Environment, None, Given } mode = Mode::Environment;
    ProxyRoute given;
};

// "http://[user[:password]@]host[:port][/]", or the same without "http://";
// the port defaults to 80. Other schemes are refused. nullopt with the
// reason in *err.
std::optional<ProxyRoute> parse_proxy_url(std::string_view text, std::string* err);

// Whether a no_proxy list bypasses the proxy for `host` (lower case,
// without brackets): entries are separated by commas and blanks; "*" is
// every host; "example.test" is that host and every host below it, as are
// ".example.test" and "*.example.test"; an IP address matches itself, and an
// address with a prefix length ("10.0.0.0/8") the addresses it covers.
bool no_proxy_matches(std::string_view list, std::string_view host);

// Reads one environment variable; nullptr when unset.
using EnvLookup = std::function<const char*(const char*)>;

// The route the environment gives a request to `scheme` ("http" or
// "https") at `host`: http_proxy for http (never HTTP_PROXY, which a CGI
// program's environment takes from a request's "Proxy:" header),
// https_proxy or HTTPS_PROXY for https, bypassed by no_proxy or NO_PROXY;
// the lower-case name first. Empty or unset: direct. nullopt, with the reason in *err, when a proxy URL
// cannot be used.
std::optional<ProxyRoute> environment_route(const std::string& scheme, const std::string& host,
                                            const EnvLookup& env, std::string* err);

// The route for a request to `scheme` at `host` under a handle's choice.
std::optional<ProxyRoute> choose_route(const ProxyChoice& choice, const std::string& scheme,
                                       const std::string& host, std::string* err);

// The CONNECT request asking a proxy for a tunnel to host:port.
std::string connect_request(const std::string& host, int port, const ProxyRoute& route);

// The proxy's answer to CONNECT, read from its head: true for 2xx; else
// false and the reason (its status and text) in *err. Bytes after the head
// are refused: the origin speaks only after the TLS client has.
using ReadSome = std::function<long(char* buf, std::size_t n)>;
bool read_connect_reply(const ReadSome& read, std::string* err);

// A connection to host:port (tls: verified against host) over `route`.
std::unique_ptr<Connection> open_route(const ProxyRoute& route, const std::string& host, int port, bool tls,
                                       int connect_timeout_ms, int idle_timeout_ms, std::string* err);

} // namespace qrel
