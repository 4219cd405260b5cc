// The HTTP engine's request side, reachable by tests.
#pragma once

#include <string>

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

} // namespace qrel
