#include "proxy.h"

#include "QrelURL.h"
#include "bounds.h"
#include "connection.h"
#include "debug.h"
#include "text.h"
#include "url.h"

#include <openssl/evp.h>

#include <cstdlib>
#ifdef _WIN32
#include <stdlib.h> // _environ
#endif
#include <cstring>
#include <vector>

#include "net.h" // inet_pton

namespace qrel {
namespace {

std::string host_port(const std::string& host, int port) {
    bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string base64(const std::string& in) {
    std::vector<unsigned char> out(4 * ((in.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(in.data()),
                            static_cast<int>(in.size()));
    return std::string(reinterpret_cast<char*>(out.data()), n > 0 ? static_cast<std::size_t>(n) : 0);
}

// The address bytes of an IPv4 or IPv6 literal; 0 bytes for neither.
std::size_t address_bytes(const std::string& text, unsigned char* out) {
    if (inet_pton(AF_INET, text.c_str(), out) == 1) return 4;
    if (inet_pton(AF_INET6, text.c_str(), out) == 1) return 16;
    return 0;
}

// `entry` as an address, or an address with a prefix length, covering `host`.
bool address_covers(const std::string& entry, const std::string& host) {
    unsigned char h[16], e[16];
    std::size_t hn = address_bytes(host, h);
    if (hn == 0) return false;
    std::string addr = entry;
    int bits = -1;
    std::size_t slash = entry.find('/');
    if (slash != std::string::npos) {
        addr = entry.substr(0, slash);
        std::string b = entry.substr(slash + 1);
        if (b.empty() || b.size() > 3 || b.find_first_not_of("0123456789") != std::string::npos) return false;
        bits = std::atoi(b.c_str());
    }
    std::size_t en = address_bytes(unbracket(addr), e);
    if (en != hn) return false;
    if (bits < 0) bits = static_cast<int>(hn * 8);
    if (bits > static_cast<int>(hn * 8)) return false;
    for (int i = 0; i < bits; ++i) {
        int mask = 0x80 >> (i % 8);
        if ((h[i / 8] & mask) != (e[i / 8] & mask)) return false;
    }
    return true;
}

// The variable of exactly this name. Windows' getenv ignores case, and
// http_proxy must not be read from an HTTP_PROXY: there the environment is
// searched as it was given to the process, names with their case.
const char* exact_getenv(const char* name) {
#ifdef _WIN32
    std::size_t n = std::strlen(name);
    for (char** e = _environ; e && *e; ++e)
        if (std::strncmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
    return nullptr;
#else
    return std::getenv(name);
#endif
}

const char* first_set(const EnvLookup& env, const char* lower, const char* upper) {
    const char* v = env(lower);
    if (v) return v;
    return upper ? env(upper) : nullptr;
}

} // namespace

std::string ProxyRoute::key() const {
    if (!via_proxy) return "";
    return host_port(host, port) + (authorization.empty() ? "" : " " + authorization);
}

std::optional<ProxyRoute> parse_proxy_url(std::string_view text_in, std::string* err) {
    std::string rest(text_in), scheme = "http";
    if (std::size_t sep = rest.find("://"); sep != std::string::npos) {
        scheme = ascii_lower(rest.substr(0, sep));
        rest.erase(0, sep + 3);
    }
    while (!rest.empty() && (rest.back() == '/' || rest.back() == ' ')) rest.pop_back();
    std::string text = "http://" + rest;
    if (scheme != "http") {
        *err =
            "proxy not supported (only http:// proxies are): " + debug_text(text_in.data(), text_in.size());
        return std::nullopt;
    }
    QrelURL* u = parse_url(text.c_str());
    if (!u || rest.empty() || !u->host || !*u->host) {
        if (u) Qrel_Free_URL(u);
        *err = "proxy URL cannot be parsed: " + debug_text(text_in.data(), text_in.size());
        return std::nullopt;
    }
    ProxyRoute r;
    r.via_proxy = true;
    r.host = unbracket(u->host);
    r.port = u->port;
    if (u->username) {
        std::string credentials = std::string(u->username) + ":" + (u->password ? u->password : "");
        r.authorization = "Basic " + base64(credentials);
    }
    Qrel_Free_URL(u);
    return r;
}

bool no_proxy_matches(std::string_view list, std::string_view host_in) {
    std::string host = ascii_lower(host_in);
    while (!host.empty() && host.back() == '.') host.pop_back();
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find_first_of(", \t", at);
        if (end == std::string_view::npos) end = list.size();
        std::string entry = ascii_lower(list.substr(at, end - at));
        at = end + 1;
        if (entry.empty()) continue;
        if (entry == "*") return true;
        if (address_covers(entry, host)) return true;
        if (entry.rfind("*.", 0) == 0)
            entry.erase(0, 2);
        else if (entry.front() == '.')
            entry.erase(0, 1);
        while (!entry.empty() && entry.back() == '.') entry.pop_back();
        entry = unbracket(entry);
        if (entry.empty()) continue;
        if (host == entry) return true;
        unsigned char scratch[16];
        if (address_bytes(host, scratch)) continue; // an address has no parent domains
        if (host.size() > entry.size() &&
            host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
            host[host.size() - entry.size() - 1] == '.')
            return true;
    }
    return false;
}

std::optional<ProxyRoute> environment_route(const std::string& scheme, const std::string& host,
                                            const EnvLookup& env, std::string* err) {
    const char* name = scheme == "https" ? "https_proxy" : "http_proxy";
    const char* value = scheme == "https" ? first_set(env, "https_proxy", "HTTPS_PROXY")
                                          : first_set(env, "http_proxy", nullptr);
    if (!value || !*value) return ProxyRoute{};
    const char* bypass = first_set(env, "no_proxy", "NO_PROXY");
    if (bypass && no_proxy_matches(bypass, unbracket(host))) return ProxyRoute{};
    std::optional<ProxyRoute> r = parse_proxy_url(value, err);
    if (!r) *err = std::string(name) + ": " + *err;
    return r;
}

std::optional<ProxyRoute> choose_route(const ProxyChoice& choice, const std::string& scheme,
                                       const std::string& host, std::string* err) {
    switch (choice.mode) {
    case ProxyChoice::Mode::None:
        return ProxyRoute{};
    case ProxyChoice::Mode::Given:
        return choice.given;
    case ProxyChoice::Mode::Environment:
        break;
    }
    return environment_route(scheme, host, exact_getenv, err);
}

std::string connect_request(const std::string& host, int port, const ProxyRoute& route) {
    std::string target = host_port(host, port);
    std::string req = "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n";
    if (!route.authorization.empty()) req += "Proxy-Authorization: " + route.authorization + "\r\n";
    return req + "\r\n";
}

bool read_connect_reply(const ReadSome& read, std::string* err) {
    std::string head;
    char buf[4096];
    std::size_t end = std::string::npos;
    while (end == std::string::npos) {
        long n = read(buf, sizeof buf);
        if (n <= 0) {
            *err = n == 0 ? "proxy closed the connection before answering CONNECT"
                          : "no answer from the proxy to CONNECT";
            return false;
        }
        head.append(buf, static_cast<std::size_t>(n));
        std::size_t crlf = head.find("\r\n\r\n"), lf = head.find("\n\n");
        if (crlf != std::string::npos) end = crlf + 4;
        if (lf != std::string::npos && (end == std::string::npos || lf + 2 < end)) end = lf + 2;
        if (end == std::string::npos && head.size() > kMaxProxyReply) {
            *err = "proxy's answer to CONNECT too long";
            return false;
        }
    }
    std::size_t line_end = head.find('\n');
    std::string line = head.substr(0, line_end);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (std::size_t i = 0, n = head.find('\n'); i < end; i = n + 1, n = head.find('\n', i)) {
        std::string_view l(head.data() + i, (n == std::string::npos ? end : n) - i);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (!l.empty()) debug_line("< ", l.data(), l.size());
        if (n == std::string::npos || n + 1 >= end) break;
    }
    int code = 0;
    if (line.size() >= 12 && line.compare(0, 7, "HTTP/1.") == 0 && line[8] == ' ' && is_digit(line[9]) &&
        is_digit(line[10]) && is_digit(line[11]))
        code = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    std::string shown = debug_text(line.data(), std::min<std::size_t>(line.size(), 200));
    if (code == 0) {
        *err = "proxy's answer to CONNECT is not HTTP: " + shown;
        return false;
    }
    if (code < 200 || code > 299) {
        *err = "proxy refused: " + (line.size() > 9 ? shown.substr(9) : shown);
        return false;
    }
    if (head.size() > end) {
        *err = "proxy sent bytes after its answer to CONNECT";
        return false;
    }
    return true;
}

std::unique_ptr<Connection> open_route(const ProxyRoute& route, const std::string& host, int port, bool tls,
                                       int connect_timeout_ms, int idle_timeout_ms, std::string* err) {
    if (!route.via_proxy) return Connection::open(host, port, tls, connect_timeout_ms, err);
    std::string why;
    std::unique_ptr<Connection> c = Connection::open(route.host, route.port, false, connect_timeout_ms, &why);
    if (!c) {
        if (err) *err = "proxy " + host_port(route.host, route.port) + ": " + why;
        return nullptr;
    }
    if (!tls) return c; // requests go to the proxy as they are, with the whole URL
    std::string req = connect_request(host, port, route);
    for (std::size_t from = 0; from < req.size();) {
        std::size_t e = req.find("\r\n", from);
        std::string_view line(req.data() + from, e - from);
        if (line.rfind("Proxy-Authorization:", 0) == 0) line = "Proxy-Authorization: (hidden)";
        if (!line.empty()) debug_line("> ", line.data(), line.size());
        from = e + 2;
    }
    if (!c->write_all(req.data(), req.size(), idle_timeout_ms)) {
        if (err) *err = "proxy " + host_port(route.host, route.port) + ": sending CONNECT failed";
        return nullptr;
    }
    bool ok = read_connect_reply(
        [&](char* b, std::size_t n) -> long {
            return static_cast<long>(c->read_some(b, n, idle_timeout_ms));
        },
        &why);
    if (!ok || !c->upgrade_tls(unbracket(host), port, route.key(), connect_timeout_ms, &why)) {
        if (err) *err = "proxy " + host_port(route.host, route.port) + ": " + why;
        return nullptr;
    }
    return c;
}

} // namespace qrel
