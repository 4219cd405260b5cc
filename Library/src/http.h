// The HTTP/1.1 engine: one request per connection (Connection: close), the
// response read through HttpReader, redirects followed on new connections.
// It reads and writes through Wires, so a script drives it in tests.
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
// Content-Length (of a body). Empty parts add nothing.
struct RequestExtras {
    bool absolute_form = false;
    std::string proxy_authorization;
    std::string cookie;
    const std::string* body = nullptr;
    const std::string* body_type = nullptr;
};
std::string http_request_head(const Qrel& q, const std::string& method, const HttpTarget& t,
                              const RequestExtras& x);

// The method and body a redirect by `status` goes on with: no body and GET
// (HEAD stays HEAD) for 303, and for 301 and 302 of a POST; else the same.
void redirected_method(int status, std::string* method, const std::string** body);

// Opens the connection of a redirect's target; nullptr with the reason in *err.
using HttpDial = std::function<std::unique_ptr<Wire>(const HttpTarget& t, int connect_timeout_ms, std::string* err)>;

class HttpEngine : public Engine {
public:
    // Over the handle's connection; redirects open connections of their own.
    int run(Qrel& q) override;
    void disconnect(Qrel&) override { stopped_ = true; }

    // The exchange over any wires: `first` carries the first request, `dial`
    // gives one wire per redirect followed. 0 when it ran to its end (or the
    // program ended it), -1 with the reason in Qrel_Last_Error otherwise.
    int run_on(Qrel& q, Wire& first, const HttpDial& dial);

private:
    bool exchange(Qrel& q, Wire& w, const std::string& method, const HttpTarget& t,
                  class Dispatch& d, int* status, const std::string* body = nullptr);

    std::vector<char> buf_;
    bool stopped_ = false;
};

} // namespace qrel
