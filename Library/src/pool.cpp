#include "pool.h"

#include "QrelHTTP.h"
#include "bounds.h"
#include "debug.h"
#include "handle.h"
#include "protocols.h"
#include "proxy.h"
#include "text.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace qrel {

PoolKey pool_key(const std::string& scheme, const std::string& host, int port, bool tls) {
    PoolKey k;
    k.scheme = ascii_lower(scheme);
    k.host = ascii_lower(unbracket(host));
    k.port = port;
    k.tls = tls;
    k.tls_settings = tls ? "verify-peer,tls1.2+" : "";
    return k;
}

std::unique_ptr<Wire> ConnectionPool::take(const PoolKey& key, Clock::time_point now) {
    std::vector<std::unique_ptr<Wire>> closing; // closed outside the lock
    std::unique_ptr<Wire> found;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->until <= now) {
                closing.push_back(std::move(it->wire));
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
        // Newest first: the one most likely still open.
        for (std::size_t i = entries_.size(); i-- > 0 && !found;) {
            if (!(entries_[i].key == key)) continue;
            std::unique_ptr<Wire> w = std::move(entries_[i].wire);
            entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(i));
            if (w->idle_and_open())
                found = std::move(w);
            else
                closing.push_back(std::move(w)); // the server closed it, or spoke unasked
        }
    }
    if (!closing.empty()) debug_note("kept connections closed: " + std::to_string(closing.size()));
    return found;
}

void ConnectionPool::keep(const PoolKey& key, std::unique_ptr<Wire> w, int idle_ms, Clock::time_point now) {
    if (!w || per_origin_ == 0 || total_ == 0) return;
    if (idle_ms <= 0 || idle_ms > kPoolIdleMs) idle_ms = kPoolIdleMs;
    std::vector<std::unique_ptr<Wire>> closing;
    std::lock_guard<std::mutex> lock(mu_);
    std::size_t same = 0;
    for (const Entry& e : entries_) same += e.key == key;
    if (same >= per_origin_) {
        auto oldest =
            std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.key == key; });
        closing.push_back(std::move(oldest->wire));
        entries_.erase(oldest);
    }
    if (entries_.size() >= total_) {
        closing.push_back(std::move(entries_.front().wire));
        entries_.erase(entries_.begin());
    }
    entries_.push_back(Entry{key, std::move(w), now + std::chrono::milliseconds(idle_ms)});
    // `closing` goes out of scope after the lock is released (declared before it).
}

std::size_t ConnectionPool::size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return entries_.size();
}

void ConnectionPool::clear() {
    std::vector<Entry> gone;
    std::lock_guard<std::mutex> lock(mu_);
    gone.swap(entries_);
}

ConnectionPool& shared_pool() {
    // Never destroyed: a program's other threads and OpenSSL's own clean-up
    // at exit come in no order we control; the sockets end with the process.
    static ConnectionPool* pool = new ConnectionPool(kPoolPerOrigin, kPoolTotal);
    return *pool;
}

bool pool_enabled_by_environment() {
    const char* v = std::getenv("QREL_NO_CONNECTION_POOL");
    return !v || !*v || std::string(v) == "0";
}

bool take_kept_connection(Qrel& q) {
    const Protocol* p = find_protocol(q.protocol);
    if (!q.keep_connection || !p || p->engine != EngineKind::Http) return false;
    // Only one made over the route this handle's request would take.
    std::string err;
    std::optional<ProxyRoute> route = choose_route(q.http_options.proxy, q.protocol, unbracket(q.host), &err);
    if (!route) return false; // connecting says why
    PoolKey key = pool_key(q.protocol, q.host, q.port, q.tls);
    key.proxy = route->key();
    q.kept_wire = shared_pool().take(key);
    if (!q.kept_wire) return false;
    q.http_options.conn_route = key.proxy;
    debug_note("reusing a kept connection to " + q.host + ":" + std::to_string(q.port) +
               (route->via_proxy ? " through its proxy" : ""));
    return true;
}

} // namespace qrel

extern "C" void Qrel_HTTP_Keep_Connection(Qrel* qrel, bool keep) {
    if (qrel) qrel->keep_connection = keep;
}
