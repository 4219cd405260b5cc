// Finished HTTP/1.1 connections kept for the next request to the same
// origin: Qrel_Create and redirects take one instead of connecting. Shared by
// every handle of the process, so it is guarded by a mutex; a handle itself
// is used from one thread.
#pragma once

#include "wire.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct Qrel;

namespace qrel {

// What a kept connection must match to serve a request.
struct PoolKey {
    std::string scheme; // lower case
    std::string host;   // lower case, without brackets
    int port = 0;
    bool tls = false;
    // What shapes the TLS handshake beyond the host name. Every handle shares
    // one TLS context today (system trust store, TLS 1.2 and up).
    std::string tls_settings;
    // The route the connection was made over (ProxyRoute::key(): the proxy
    // and its credentials), "" for none: a connection to a proxy, plain or
    // a CONNECT tunnel, serves no direct request and none of another route.
    std::string proxy;

    bool operator==(const PoolKey&) const = default;
};

// The key of a direct connection to scheme, host and port (set proxy for
// one over a proxy).
PoolKey pool_key(const std::string& scheme, const std::string& host, int port, bool tls);

class ConnectionPool {
public:
    using Clock = std::chrono::steady_clock;

    ConnectionPool(std::size_t per_origin, std::size_t total) : per_origin_(per_origin), total_(total) {}

    // The most recently kept connection for key that is still open with
    // nothing waiting to be read (Wire::idle_and_open); the ones found closed,
    // spoken to or past their time are closed on the way. nullptr when none.
    std::unique_ptr<Wire> take(const PoolKey& key, Clock::time_point now = Clock::now());

    // Keeps w for idle_ms (at most kPoolIdleMs), the oldest of its origin or
    // of all closed to make room.
    void keep(const PoolKey& key, std::unique_ptr<Wire> w, int idle_ms, Clock::time_point now = Clock::now());

    std::size_t size() const;
    void clear();

private:
    struct Entry {
        PoolKey key;
        std::unique_ptr<Wire> wire;
        Clock::time_point until;
    };

    mutable std::mutex mu_;
    std::vector<Entry> entries_; // oldest first
    std::size_t per_origin_, total_;
};

// The process's pool (kPoolPerOrigin, kPoolTotal).
ConnectionPool& shared_pool();

// False when QREL_NO_CONNECTION_POOL is set to anything but "" or "0":
// handles start with keeping off.
bool pool_enabled_by_environment();

// Qrel_Create's side: an HTTP handle whose keeping is on takes a kept
// connection for its origin and the route its choice of proxy gives into
// q.kept_wire (and that route into q.http_options.conn_route). True when it
// did; else the handle connects as usual.
bool take_kept_connection(Qrel& q);

} // namespace qrel
