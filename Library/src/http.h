// The HTTP/1.1 engine: the response read through HttpReader, redirects
// followed; a connection fit for another request is kept in the pool (unless
// the handle keeps none: then every request says Connection: close). It reads
// and writes through Wires, so a script drives it in tests.
#pragma once

#include "engine.h"
#include "wire.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct Qrel;

namespace qrel {

// Where one request of a redirect chain goes.
struct HttpTarget {
    std::string protocol;
    std::string host; // without brackets
    int port = 0;
    bool tls = false;
    std::string path;
};

// The request head for `t`: request line, Host (with the port when it is not
// the scheme's default), the handle's headers in order, Connection: close.
std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t);

// What a request may carry beyond that, each before Connection: close in
// this order: the whole URL as its target and Proxy-Authorization (to an
// http proxy), Cookie (from the handle's store), Content-Type and
// Content-Length (of a body). Empty parts add nothing. With keep, no
// Connection: close (the connection is to be kept).
struct RequestExtras {
    bool absolute_form = false;
    std::string proxy_authorization;
    std::string cookie;
    const std::string* body = nullptr;
    const std::string* body_type = nullptr;
    bool keep = false;
};
std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t,
                              const RequestExtras& x);

// The method and body a redirect by `status` goes on with: no body and GET
// (HEAD stays HEAD) for 303, and for 301 and 302 of a POST; else the same.
void redirected_method(int status, std::string* method, const std::string** body);

// Opens the connection of a redirect's target; nullptr with the reason in *err.
using HttpDial =
    std::function<std::unique_ptr<Wire>(const HttpTarget& t, int connect_timeout_ms, std::string* err)>;

class ConnectionPool;

// Where an exchange's connections come from, and where the ones fit for
// another request go.
struct HttpLinks {
    std::unique_ptr<Wire> first;    // for the first request; nullptr: taken from the pool or dialed
    bool first_kept = false;        // first comes from the pool
    HttpDial dial;                  // a new connection
    ConnectionPool* pool = nullptr; // nullptr: nothing kept, nothing taken
    // The route first was made over (ProxyRoute::key(), "" direct): part of
    // its key in the pool. Later connections take the route the handle's
    // choice of proxy gives their target.
    std::string first_route;
};

class HttpEngine : public Engine {
public:
    // Over the handle's connection (or, when it has none, a kept or new one),
    // with the process's pool unless the handle keeps none.
    int run(Qrel& q) override;
    void disconnect(Qrel&) override { stopped_ = true; }

    // The exchange over any wires: `first` carries the first request, `dial`
    // gives one wire per redirect followed. 0 when it ran to its end (or the
    // program ended it), -1 with the reason in Qrel_Last_Error otherwise.
    int run_on(Qrel& q, Wire& first, const HttpDial& dial);

    // The exchange with connections kept and reused: a request that fails on
    // a kept connection before any byte of its reply is sent once more on a
    // new one when its method is safe to repeat (GET, HEAD, OPTIONS, TRACE)
    // and it carries no body.
    int run_links(Qrel& q, HttpLinks& links);

private:
    bool exchange(Qrel& q, Wire& w, const std::string& method, const HttpTarget& t, class Dispatch& d,
                  int* status, const std::string* body, bool keep);

    std::vector<char> buf_;
    bool stopped_ = false;
    // Of the last exchange: a reply byte came; the connection may serve
    // another request, for keep_ms_ (-1: the pool's own time).
    bool replied_ = false;
    bool reusable_ = false;
    long long keep_ms_ = -1;
};

} // namespace qrel
