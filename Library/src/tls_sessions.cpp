/*
 * Keeps client TLS sessions per peer, so a later connection to the same peer can resume instead of
 * doing a full handshake. tls_sessions_offer must run before the handshake: it ties a peer key to
 * the SSL object and offers a stored session. OpenSSL then calls on_new_session, which files new
 * sessions under that key. After the handshake, tls_sessions_check_resumed tests a resumed
 * session's certificate against the host and drops the peer's sessions if it fails. All of them
 * work on one process-wide store behind a mutex.
 */
#include "tls_sessions.h"

#include "bounds.h"
#include "debug.h"
#include "net.h"

#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <vector>

namespace qrel {
namespace {

struct Peer {
    std::string key;                   // "host:port"
    std::deque<SSL_SESSION*> sessions; // oldest first; one reference each
};

// Owns one reference for each session it lists. Methods that discard sessions collect them while
// holding mu_ and free them after it is released, so the lock covers only the list work.
class Store {
public:
    // Takes the caller's reference to s.
    void put(const std::string& key, SSL_SESSION* s) {
        std::vector<SSL_SESSION*> freed;
        {
            std::lock_guard<std::mutex> lock(mu_);
            Peer& p = peer(key, &freed);
            // OpenSSL may hand over a session already listed here. Keeping both entries would take
            // two places under the cap for one session.
            auto same = std::find(p.sessions.begin(), p.sessions.end(), s);
            if (same != p.sessions.end()) {
                freed.push_back(*same); // the newer reference stays
                p.sessions.erase(same);
            }
            p.sessions.push_back(s);
            while (p.sessions.size() > kTlsSessionsPerPeer) {
                freed.push_back(p.sessions.front());
                p.sessions.pop_front();
            }
        }
        for (SSL_SESSION* f : freed) SSL_SESSION_free(f);
    }

    // The newest live session for key with a reference for the caller, or
    // nullptr. TLS 1.3 tickets leave the store; TLS 1.2 sessions stay.
    SSL_SESSION* take(const std::string& key) {
        std::vector<SSL_SESSION*> freed;
        SSL_SESSION* got = nullptr;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = find(key);
            if (it == peers_.end()) return nullptr;
            auto now = static_cast<long>(std::time(nullptr));
            while (!it->sessions.empty() && !got) {
                SSL_SESSION* s = it->sessions.back();
                it->sessions.pop_back();
                // A session made at 1000 with a timeout of 300 is already dead when now is 1300.
                // Dead ones leave the store for good, and the loop goes on to the next older one.
                if (SSL_SESSION_get_time(s) + SSL_SESSION_get_timeout(s) <= now ||
                    !SSL_SESSION_is_resumable(s)) {
                    freed.push_back(s);
                    continue;
                }
                // The popped entry's reference goes to the caller. A session that stays needs a
                // second reference for the store, and returns to the back as the newest.
                if (SSL_SESSION_get_protocol_version(s) != TLS1_3_VERSION) {
                    SSL_SESSION_up_ref(s);
                    it->sessions.push_back(s);
                }
                got = s;
            }
            // An empty entry would still count towards kTlsSessionPeers and could push out a peer
            // that has sessions.
            if (it->sessions.empty()) peers_.erase(it);
        }
        for (SSL_SESSION* f : freed) SSL_SESSION_free(f);
        return got;
    }

    void drop(const std::string& key) {
        std::vector<SSL_SESSION*> freed;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = find(key);
            if (it == peers_.end()) return;
            freed.assign(it->sessions.begin(), it->sessions.end());
            peers_.erase(it);
        }
        for (SSL_SESSION* f : freed) SSL_SESSION_free(f);
    }

    void clear() {
        std::vector<Peer> gone;
        {
            std::lock_guard<std::mutex> lock(mu_);
            gone.swap(peers_);
        }
        for (Peer& p : gone)
            for (SSL_SESSION* s : p.sessions) SSL_SESSION_free(s);
    }

    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mu_);
        std::size_t n = 0;
        for (const Peer& p : peers_) n += p.sessions.size();
        return n;
    }

private:
    // Call with mu_ held; the iterator is good only until peers_ changes.
    std::vector<Peer>::iterator find(const std::string& key) {
        return std::find_if(peers_.begin(), peers_.end(), [&](const Peer& p) { return p.key == key; });
    }

    // The peer's entry, made (and moved to the newest place) as needed; the
    // least recently stored peer's sessions go when there are too many.
    Peer& peer(const std::string& key, std::vector<SSL_SESSION*>* freed) {
        // Call with mu_ held; the returned reference lasts until peers_ next changes. Only a new
        // key can evict a peer, since a known one is taken out and put back, leaving the count as
        // it was.
        auto it = find(key);
        Peer p;
        if (it != peers_.end()) {
            p = std::move(*it);
            peers_.erase(it);
        } else {
            p.key = key;
            if (peers_.size() >= kTlsSessionPeers) {
                freed->insert(freed->end(), peers_.front().sessions.begin(), peers_.front().sessions.end());
                peers_.erase(peers_.begin());
            }
        }
        peers_.push_back(std::move(p));
        return peers_.back();
    }

    mutable std::mutex mu_;
    std::vector<Peer> peers_; // least recently stored first
};

Store& store() {
    // Never destroyed: its sessions must not be freed after OpenSSL's own
    // clean-up at exit, which runs in no order we control.
    static Store* s = new Store;
    return *s;
}

// Host "a.test" and port 443 give "a.test:443"; with route "r" the key is "a.test:443 via r", so
// the two never share sessions.
std::string peer_key(const std::string& host, int port, const std::string& route = "") {
    return host + ":" + std::to_string(port) + (route.empty() ? "" : " via " + route);
}

// OpenSSL calls this when the SSL object is freed, which ends the life of the key string attached
// to it.
void free_key(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<std::string*>(ptr); }

int key_index() {
    static int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, free_key);
    return index;
}

// OpenSSL hands each new session here with a reference of its own: 1 keeps it.
int on_new_session(SSL* ssl, SSL_SESSION* s) {
    // There is no key when tls_sessions_offer did not attach one. Returning 0 leaves the reference
    // with OpenSSL, which releases it.
    auto* key = static_cast<std::string*>(SSL_get_ex_data(ssl, key_index()));
    if (!key || !tls_resumption_enabled()) return 0;
    // Only what came from a verified peer is offered again.
    if (SSL_get_verify_result(ssl) != X509_V_OK || !SSL_SESSION_is_resumable(s)) return 0;
    store().put(*key, s);
    return 1;
}

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

bool tls_resumption_enabled() {
    // Read once, at the first call; later changes to the environment have no effect.
    static const bool on = [] {
        const char* v = std::getenv("QREL_NO_TLS_RESUMPTION");
        return !v || !*v || std::string(v) == "0";
    }();
    return on;
}

void tls_sessions_attach(SSL_CTX* ctx) {
    // Client caching must be on for the callback to run; the other flag keeps OpenSSL from storing
    // the sessions in its own cache as well.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx, on_new_session);
}

void tls_sessions_offer(SSL* ssl, const std::string& host, int port, const std::string& route) {
    if (!tls_resumption_enabled() || key_index() < 0) return;
    auto* key = new std::string(peer_key(host, port, route));
    // Once this succeeds, ssl owns the key and free_key deletes it.
    if (!SSL_set_ex_data(ssl, key_index(), key)) {
        delete key;
        return;
    }
    if (SSL_SESSION* s = store().take(*key)) {
        SSL_set_session(ssl, s); // takes a reference of its own
        SSL_SESSION_free(s);
    }
}

bool tls_sessions_check_resumed(SSL* ssl, const std::string& host, std::string* why) {
    // Only a resumed handshake is checked here, as it brings no new certificate from the server.
    if (!SSL_session_reused(ssl)) return true;
    X509* cert = SSL_get0_peer_certificate(ssl);
    bool ok = cert && SSL_get_verify_result(ssl) == X509_V_OK;
    // An address is matched against the certificate's IP entries, any other host against its
    // names.
    if (ok && is_ip_literal(host))
        ok = X509_check_ip_asc(cert, host.c_str(), 0) == 1;
    else if (ok)
        ok = X509_check_host(cert, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS,
                             nullptr) == 1;
    if (ok) return true;
    if (auto* key = static_cast<std::string*>(SSL_get_ex_data(ssl, key_index()))) store().drop(*key);
    *why = "certificate refused: the resumed session's certificate does not name " + host;
    debug_note(*why);
    return false;
}

std::size_t tls_sessions_count() { return store().count(); }
void tls_sessions_clear() { store().clear(); }

SSL_SESSION* tls_sessions_take(const std::string& host, int port, const std::string& route) {
    return store().take(peer_key(host, port, route));
}

void tls_sessions_put(const std::string& host, int port, SSL_SESSION* s) {
    // put consumes a reference, so this extra one leaves the caller's own intact.
    SSL_SESSION_up_ref(s);
    store().put(peer_key(host, port), s);
}

} // namespace qrel
