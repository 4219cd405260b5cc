// The connection layer. Sockets stay non-blocking from socket() on; every
// wait is a poll with a deadline, so no call here blocks past its timeout.
// TLS runs over our own BIO that writes with net::send (no SIGPIPE): a peer that
// resets must not raise SIGPIPE in the caller's process, and the process's
// signal disposition is not ours to change.
#include "connection.h"

#include "abort.h"
#include "bounds.h"
#include "debug.h"

#include "net.h"
#include "tls_sessions.h"
#include "trust.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

namespace qrel {

namespace {

using Clock = std::chrono::steady_clock;

// A point in time to wait until; a negative timeout waits without end.
struct Deadline {
    explicit Deadline(int timeout_ms)
        : forever(timeout_ms < 0),
          at(Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms)) {}
    int remaining_ms() const {
        if (forever) return -1;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    }
    bool forever;
    Clock::time_point at;
};

// Waits for the events asked of each of fds: how many are ready, 0 when the
// deadline passed, -1 on error or when the exchange was aborted (Qrel_Abort).
// The wait is cut in slices so that an abort is seen soon even when it came
// from another thread, or from a signal that arrived just before poll began.
int wait_any(net::PollFd* fds, unsigned long n, const Deadline& d) {
    for (;;) {
        if (abort_requested()) return -1;
        int left = d.remaining_ms();
        int r = net::poll(fds, n, left < 0 || left > kAbortCheckMs ? kAbortCheckMs : left);
        if (r > 0) return r;
        if (r == 0 && left <= kAbortCheckMs && left >= 0) return 0;
        if (r < 0 && net::last_error() != net::kInterrupted) return -1;
    }
}

// Waits for `events` on fd: 1 ready, 0 deadline passed, -1 error.
int wait_for(net::Socket fd, short events, const Deadline& d) {
    net::PollFd p{fd, events, 0};
    return wait_any(&p, 1, d);
}

std::string errno_text(int e) { return net::error_text(e); }

// "addr:port", with an IPv6 address in brackets.
std::string address_text(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = "?";
    char out[INET6_ADDRSTRLEN + 16];
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        std::snprintf(out, sizeof out, "%s:%u", host, ntohs(in->sin_port));
    } else {
        auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
        if (sa->sa_family == AF_INET6) inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
        std::snprintf(out, sizeof out, "[%s]:%u", host,
                      sa->sa_family == AF_INET6 ? ntohs(in6->sin6_port) : 0u);
    }
    return out;
}

bool is_ip_literal(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// One address to connect to.
struct Candidate {
    const sockaddr* sa;
    socklen_t len;
};

// A connect in flight.
struct Attempt {
    net::Socket fd;
    std::size_t index; // into the candidates
    Clock::time_point deadline;
};

// The candidates in the order they are tried: the resolver's order, the
// families alternating, the first address's family first.
std::vector<Candidate> interleaved(const addrinfo* list) {
    std::vector<Candidate> first, other;
    int first_family = AF_UNSPEC;
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
        if (first_family == AF_UNSPEC) first_family = ai->ai_family;
        (ai->ai_family == first_family ? first : other)
            .push_back({ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen)});
    }
    std::vector<Candidate> order;
    for (std::size_t i = 0; i < first.size() || i < other.size(); ++i) {
        if (i < first.size()) order.push_back(first[i]);
        if (i < other.size()) order.push_back(other[i]);
    }
    return order;
}

// Connects to one of the candidates, Happy Eyeballs style (RFC 8305): each
// attempt starts kConnectAttemptDelayMs after the one before it began (at
// once when that one failed), earlier ones stay in flight, the first to
// connect wins and the others are closed. Each attempt has timeout_ms. The
// socket and *winner, or kNoSocket with the last failure in *last.
net::Socket connect_any(const std::vector<Candidate>& order, int timeout_ms, std::size_t* winner,
                        std::string* last) {
    std::vector<Attempt> live;
    std::size_t next = 0;
    Clock::time_point next_start = Clock::now();
    auto failed = [&](std::size_t index, const std::string& why) {
        *last = address_text(order[index].sa) + ": " + why;
        debug_note("connect to " + *last);
        next_start = Clock::now(); // the next address need not wait
    };
    // The others still in flight are closed by the caller.
    auto won = [&](const Attempt& a) {
        // Requests and commands are small and answered at once; Nagle would
        // hold back the second piece of a request until the first is acknowledged.
        net::set_int_option(a.fd, IPPROTO_TCP, TCP_NODELAY, 1);
        *winner = a.index;
        return a.fd;
    };
    while (next < order.size() || !live.empty()) {
        if (abort_requested()) {
            // Qrel_Abort: nothing more is tried.
            for (const Attempt& a : live) net::close_socket(a.fd);
            *last = "interrupted";
            return net::kNoSocket;
        }
        Clock::time_point now = Clock::now();
        if (next < order.size() && (live.empty() || now >= next_start)) {
            std::size_t i = next++;
            net::Socket fd = net::stream_socket(order[i].sa->sa_family);
            if (fd == net::kNoSocket) {
                failed(i, errno_text(net::last_error()));
                continue;
            }
            Attempt a{fd, i, now + std::chrono::milliseconds(timeout_ms)};
            if (::connect(fd, order[i].sa, order[i].len) == 0) {
                for (const Attempt& other : live) net::close_socket(other.fd);
                return won(a);
            }
            if (net::last_error() != net::kInProgress) {
                failed(i, errno_text(net::last_error()));
                net::close_socket(fd);
                continue;
            }
            live.push_back(a);
            next_start = now + std::chrono::milliseconds(kConnectAttemptDelayMs);
            continue;
        }
        // Wait for an attempt to finish, the first deadline, or the next start.
        Clock::time_point until = live.front().deadline;
        for (const Attempt& a : live) until = std::min(until, a.deadline);
        if (next < order.size()) until = std::min(until, next_start);
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        std::vector<net::PollFd> fds;
        for (const Attempt& a : live) fds.push_back(net::PollFd{a.fd, POLLOUT, 0});
        int r = wait_any(fds.data(), static_cast<unsigned long>(fds.size()),
                         Deadline(wait > 0 ? static_cast<int>(wait) : 0));
        if (r < 0 && abort_requested()) continue; // ended at the top of the loop
        if (r < 0) {
            std::string why = errno_text(net::last_error());
            for (const Attempt& a : live) {
                failed(a.index, why);
                net::close_socket(a.fd);
            }
            live.clear();
            continue;
        }
        now = Clock::now();
        std::vector<Attempt> still;
        for (std::size_t k = 0; k < live.size(); ++k) {
            Attempt a = live[k];
            if (r > 0 && fds[k].revents) {
                int soerr = 0;
                if (!net::get_int_option(a.fd, SOL_SOCKET, SO_ERROR, &soerr)) soerr = net::last_error();
                if (soerr == 0) {
                    for (const Attempt& other : still) net::close_socket(other.fd);
                    for (std::size_t j = k + 1; j < live.size(); ++j) net::close_socket(live[j].fd);
                    return won(a);
                }
                failed(a.index, errno_text(soerr));
                net::close_socket(a.fd);
            } else if (now >= a.deadline) {
                failed(a.index, "connect timed out");
                net::close_socket(a.fd);
            } else {
                still.push_back(a);
            }
        }
        live.swap(still);
    }
    return net::kNoSocket;
}

// One TCP connect to one address within the timeout; the socket, or kNoSocket.
net::Socket connect_one(const sockaddr* sa, socklen_t len, int timeout_ms, std::string* why) {
    std::size_t winner = 0;
    return connect_any({Candidate{sa, len}}, timeout_ms, &winner, why);
}

// The socket BIO: plain recv/send on a non-blocking descriptor, send
// without SIGPIPE. The descriptor lives in the BIO's data pointer.
net::Socket bio_fd(BIO* b) { return static_cast<net::Socket>(reinterpret_cast<intptr_t>(BIO_get_data(b))); }

int bio_write(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    ssize_t r;
    do r = net::send(bio_fd(b), data, static_cast<size_t>(len));
    while (r < 0 && net::last_error() == net::kInterrupted);
    if (r < 0 && (net::last_error() == net::kAgain || net::last_error() == net::kWouldBlock))
        BIO_set_retry_write(b);
    return static_cast<int>(r);
}

int bio_read(BIO* b, char* data, int len) {
    BIO_clear_retry_flags(b);
    ssize_t r;
    do r = net::recv(bio_fd(b), data, static_cast<size_t>(len));
    while (r < 0 && net::last_error() == net::kInterrupted);
    if (r < 0 && (net::last_error() == net::kAgain || net::last_error() == net::kWouldBlock))
        BIO_set_retry_read(b);
    return static_cast<int>(r);
}

int bio_puts(BIO* b, const char* s) { return bio_write(b, s, static_cast<int>(std::strlen(s))); }

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socket_bio_method() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "qrel socket");
        if (!m) return m;
        BIO_meth_set_write(m, bio_write);
        BIO_meth_set_read(m, bio_read);
        BIO_meth_set_puts(m, bio_puts);
        BIO_meth_set_ctrl(m, bio_ctrl);
        BIO_meth_set_create(m, bio_create);
        return m;
    }();
    return method;
}

// One context for the whole process, made at the first TLS use so that
// SSL_CERT_FILE set before then is honoured.
SSL_CTX* shared_ctx() {
    static SSL_CTX* ctx = [] {
        OPENSSL_init_ssl(0, nullptr);
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c) return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_default_verify_paths(c);
        add_system_roots(c);
        SSL_CTX_set_mode(c, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        // Read whole socket buffers, not a record header and then its body:
        // half the system calls on a long body.
        SSL_CTX_set_read_ahead(c, 1);
        tls_sessions_attach(c);
        return c;
    }();
    return ctx;
}

std::string ssl_error_text() {
    unsigned long e = ERR_get_error();
    if (!e) return "TLS error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    ERR_clear_error();
    return buf;
}

} // namespace

struct Connection::Tls {
    SSL* ssl = nullptr;
    bool established = false;
    ~Tls() {
        if (ssl) SSL_free(ssl);
    }
};

namespace {

// Runs the handshake with SNI and host-name verification; false with a
// reason on any failure, including a certificate the trust store refuses.
bool start_tls(SSL* ssl, net::Socket fd, const std::string& host, int timeout_ms, std::string* why) {
    BIO* bio = BIO_new(socket_bio_method());
    if (!bio) {
        *why = "cannot make a TLS socket";
        return false;
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
    SSL_set_bio(ssl, bio, bio);

    bool ok;
    if (is_ip_literal(host)) {
        ok = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    } else {
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        ok = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
    }
    if (!ok) {
        *why = "cannot set the TLS host name";
        return false;
    }

    Deadline d(timeout_ms);
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl);
        if (r == 1) break;
        int e = SSL_get_error(ssl, r);
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (ev == 0) {
            long vr = SSL_get_verify_result(ssl);
            *why = vr != X509_V_OK
                ? std::string("certificate refused: ") + X509_verify_cert_error_string(vr) +
                    " (to trust its authority, set SSL_CERT_FILE to its PEM file)"
                : "TLS handshake failed: " + ssl_error_text();
            return false;
        }
        int w = wait_for(fd, ev, d);
        if (w <= 0) {
            *why =
                w == 0 ? "TLS handshake timed out" : "TLS handshake failed: " + errno_text(net::last_error());
            return false;
        }
    }
    if (SSL_get_verify_result(ssl) != X509_V_OK) {
        *why = "certificate refused";
        return false;
    }
    return tls_sessions_check_resumed(ssl, host, why);
}

} // namespace

std::unique_ptr<Connection> Connection::from_socket(net::Socket fd, const sockaddr* sa, socklen_t len) {
    std::unique_ptr<Connection> c(new Connection());
    c->fd_ = fd;
    std::memcpy(&c->peer_, sa, len);
    c->peer_len_ = len;
    c->peer_text_ = address_text(sa);
    return c;
}

std::unique_ptr<Connection> Connection::open_first(const addrinfo* list, int connect_timeout_ms,
                                                   std::string* err) {
    if (connect_timeout_ms <= 0) connect_timeout_ms = kConnectTimeoutMs;
    std::vector<Candidate> order = interleaved(list);
    std::string last = "no address";
    std::size_t winner = 0;
    net::Socket fd = connect_any(order, connect_timeout_ms, &winner, &last);
    if (fd != net::kNoSocket) return from_socket(fd, order[winner].sa, order[winner].len);
    if (err) *err = last;
    return nullptr;
}

std::unique_ptr<Connection> Connection::open(const std::string& host_in, int port, bool tls,
                                             int connect_timeout_ms, std::string* err) {
    if (connect_timeout_ms <= 0) connect_timeout_ms = kConnectTimeoutMs;
    // A bracketed IPv6 literal names the same address without its brackets.
    std::string host = host_in;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || host.find('\0') != std::string::npos || port < 1 || port > 65535) {
        if (err) *err = "bad host or port";
        return nullptr;
    }

    if (!net::start()) {
        if (err) *err = "cannot start the socket library";
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    std::string service = std::to_string(port);
    int gai = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
    if (gai != 0) {
        if (err) *err = "cannot resolve " + host + ": " + gai_strerror(gai);
        return nullptr;
    }
    std::unique_ptr<Connection> c = open_first(list, connect_timeout_ms, err);
    freeaddrinfo(list);
    if (!c || !tls) return c;

    if (!c->client_tls(
            host, connect_timeout_ms, true, [&](SSL* ssl) { tls_sessions_offer(ssl, host, port); }, err))
        return nullptr;
    return c;
}

std::unique_ptr<Connection> Connection::open_to_peer(int port, int connect_timeout_ms,
                                                     std::string* err) const {
    if (connect_timeout_ms <= 0) connect_timeout_ms = kConnectTimeoutMs;
    if (port < 1 || port > 65535 || peer_len_ == 0) {
        if (err) *err = "bad port";
        return nullptr;
    }
    sockaddr_storage sa = peer_;
    if (sa.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&sa)->sin_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port = htons(static_cast<uint16_t>(port));
    std::string why;
    auto* sap = reinterpret_cast<const sockaddr*>(&sa);
    net::Socket fd = connect_one(sap, peer_len_, connect_timeout_ms, &why);
    if (fd == net::kNoSocket) {
        if (err) *err = why;
        return nullptr;
    }
    return from_socket(fd, sap, peer_len_);
}

bool Connection::upgrade_tls(const std::string& host, int port, const std::string& route, int timeout_ms,
                             std::string* err) {
    return client_tls(
        host, timeout_ms, false, [&](SSL* ssl) { tls_sessions_offer(ssl, host, port, route); }, err);
}

// The one way TLS starts on a connection: `prime` may offer a session to
// resume before the handshake. On failure the connection is left plain and
// *err says why, naming the peer when name_peer.
bool Connection::client_tls(const std::string& host, int timeout_ms, bool name_peer,
                            const std::function<void(SSL*)>& prime, std::string* err) {
    if (timeout_ms <= 0) timeout_ms = kConnectTimeoutMs;
    SSL_CTX* ctx = shared_ctx();
    SSL* ssl = ctx ? SSL_new(ctx) : nullptr;
    if (!ssl) {
        if (err) *err = "cannot start TLS: " + ssl_error_text();
        return false;
    }
    tls_ = std::make_unique<Tls>();
    tls_->ssl = ssl;
    prime(ssl);
    std::string why;
    if (!start_tls(ssl, fd_, host, timeout_ms, &why)) {
        if (err) *err = name_peer ? peer_text_ + ": " + why : why;
        debug_note(peer_text_ + ": " + why);
        tls_.reset();
        return false;
    }
    tls_->established = true;
    return true;
}

Connection::~Connection() { close(); }

bool Connection::rearm_quick_ack() {
#ifdef TCP_QUICKACK
    if (!quick_ack_ || fd_ == net::kNoSocket || !net::set_int_option(fd_, IPPROTO_TCP, TCP_QUICKACK, 1))
        return false;
    // Back to delayed acknowledgements, so that the reads to come do not
    // acknowledge each piece they take: the next wait does, once.
    net::set_int_option(fd_, IPPROTO_TCP, TCP_QUICKACK, 0);
    return true;
#else
    return false;
#endif
}

// Waits up to the patience for bytes before acknowledging what was read:
// true when some came. A peer with Nagle on holds its next replies until
// then and sends them as one segment, so a reader that keeps up wakes once
// for them, not once for each.
bool Connection::gather_replies() {
#if defined(__linux__) && defined(TCP_QUICKACK)
    pollfd p{fd_, POLLIN, 0};
    timespec t{0, static_cast<long>(ack_patience_us_) * 1000L};
    return ::ppoll(&p, 1, &t, nullptr) > 0;
#else
    return false;
#endif
}

void Connection::set_low_water(std::size_t bytes) {
    low_water_ = std::clamp<std::size_t>(bytes, 1, INT_MAX);
    // A socket left with a mark would keep any other wait on it from waking.
    if (low_water_ == 1) apply_low_water(1);
}

// Puts the mark on the socket; false when it could not be set.
bool Connection::apply_low_water(std::size_t bytes) {
    if (bytes == applied_low_water_) return true;
#if defined(__linux__) && defined(SO_RCVLOWAT)
    if (fd_ == net::kNoSocket || !net::set_int_option(fd_, SOL_SOCKET, SO_RCVLOWAT, static_cast<int>(bytes)))
        return false;
    applied_low_water_ = bytes;
    return true;
#else
    return bytes == 1;
#endif
}

ssize_t Connection::read_some(char* buf, size_t n, int timeout_ms) {
    timed_out_ = false;
    if (fd_ == net::kNoSocket) return -1;
    if (n == 0) return 0;
    Deadline d(timeout_ms);
    bool bulk_waited = false;
    bool acked = false;    // what was read is acknowledged
    bool gathered = false; // replies were given their moment to gather
    for (;;) {
        if (abort_requested()) return -1; // a body that streams never waits
        short ev = POLLIN;
        if (tls_) {
            // SSL_read first: bytes already decrypted inside OpenSSL
            // (SSL_pending) never show on the socket, so polling first could
            // wait for nothing.
            ERR_clear_error();
            size_t got = 0;
            int r = SSL_read_ex(tls_->ssl, buf, n, &got);
            if (r == 1) return static_cast<ssize_t>(got);
            int e = SSL_get_error(tls_->ssl, r);
            if (e == SSL_ERROR_ZERO_RETURN) return 0;
            if (e == SSL_ERROR_WANT_WRITE)
                ev = POLLOUT;
            else if (e != SSL_ERROR_WANT_READ)
                return -1; // includes an end without close_notify
        } else {
            ssize_t r = net::recv(fd_, buf, n);
            if (r >= 0) return r;
            if (net::last_error() == net::kInterrupted) continue;
            if (net::last_error() != net::kAgain && net::last_error() != net::kWouldBlock) return -1;
        }
        if (ev == POLLIN && quick_ack_ && !acked) {
            // About to wait: acknowledge what was read, which releases what
            // a peer's Nagle holds back for it, then look again. Reads that
            // find bytes waiting leave the acknowledgement to our next
            // write or to this point, so a burst of replies costs one.
            if (ack_patience_us_ > 0 && !tls_ && !gathered) {
                gathered = true;
                if (gather_replies()) continue;
            }
            acked = true;
            if (rearm_quick_ack()) continue;
        }
        if (ev == POLLIN) {
            // Poll honours the mark, and does not wake at the end of a
            // body shorter than it: so one short wait with it, then the
            // usual wait for any byte.
            if (low_water_ > 1 && !bulk_waited && apply_low_water(low_water_)) {
                bulk_waited = true;
                net::PollFd p{fd_, POLLIN, 0};
                int left = d.remaining_ms();
                int r = net::poll(&p, 1, left < 0 || left > kBulkLowWaterWaitMs ? kBulkLowWaterWaitMs : left);
                if (r > 0) {
                    if (tls_) d = Deadline(timeout_ms);
                    continue;
                }
                if (r < 0 && net::last_error() != net::kInterrupted) return -1;
            }
            if (!apply_low_water(1)) return -1;
        }
        int w = wait_for(fd_, ev, d);
        if (w == 0) {
            timed_out_ = true;
            return -1;
        }
        if (w < 0) return -1;
        acked = false; // what woke the poll is unacknowledged
        // Bytes of a record still incomplete arrived: the peer is not silent,
        // though nothing can be decrypted yet.
        if (tls_ && ev == POLLIN) d = Deadline(timeout_ms);
    }
}

bool Connection::write_all(const char* data, size_t n, int timeout_ms) {
    timed_out_ = false;
    if (fd_ == net::kNoSocket) return false;
    Deadline d(timeout_ms);
    while (n > 0) {
        if (abort_requested()) return false;
        short ev = POLLOUT;
        size_t done = 0;
        if (tls_) {
            ERR_clear_error();
            int r = SSL_write_ex(tls_->ssl, data, n, &done);
            if (r != 1) {
                int e = SSL_get_error(tls_->ssl, r);
                if (e == SSL_ERROR_WANT_READ)
                    ev = POLLIN;
                else if (e != SSL_ERROR_WANT_WRITE)
                    return false;
                done = 0;
                if (ev == POLLIN && !apply_low_water(1)) return false;
            }
        } else {
            ssize_t r = net::send(fd_, data, n);
            if (r < 0) {
                if (net::last_error() == net::kInterrupted) continue;
                if (net::last_error() != net::kAgain && net::last_error() != net::kWouldBlock) return false;
            } else {
                done = static_cast<size_t>(r);
            }
        }
        if (done > 0) {
            data += done;
            n -= done;
            d = Deadline(timeout_ms); // the limit is on a stall, not on the whole write
            continue;
        }
        int w = wait_for(fd_, ev, d);
        if (w == 0) {
            timed_out_ = true;
            return false;
        }
        if (w < 0) return false;
    }
    return true;
}

void Connection::set_quick_ack(bool on) {
    quick_ack_ = on;
#ifdef TCP_QUICKACK
    if (fd_ != net::kNoSocket) net::set_int_option(fd_, IPPROTO_TCP, TCP_QUICKACK, on ? 1 : 0);
#endif
}

void Connection::close() {
    if (tls_) {
        // One try at close_notify, without waiting for the peer's.
        if (tls_->established && fd_ != net::kNoSocket) {
            ERR_clear_error();
            SSL_shutdown(tls_->ssl);
        }
        ERR_clear_error();
        tls_.reset();
    }
    if (fd_ != net::kNoSocket) {
        net::close_socket(fd_);
        fd_ = net::kNoSocket;
    }
}

bool Connection::idle_and_open() {
    if (fd_ == net::kNoSocket) return false;
    if (tls_ && SSL_pending(tls_->ssl) > 0) return false;
    net::PollFd p{fd_, POLLIN, 0};
    int r = net::poll(&p, 1, 0);
    if (r == 0) return true;
    if (r < 0 || !tls_ || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
        return false; // a byte, the close or an error
    // A record came: only one without data (a late session ticket) leaves
    // the connection fit; a peek takes such records in and reads no data.
    ERR_clear_error();
    char c;
    size_t got = 0;
    int k = SSL_peek_ex(tls_->ssl, &c, 1, &got);
    if (k == 1) return false;
    bool fit = SSL_get_error(tls_->ssl, k) == SSL_ERROR_WANT_READ && SSL_pending(tls_->ssl) == 0;
    ERR_clear_error();
    return fit;
}

bool Connection::tls_resumed() const { return tls_ && tls_->ssl && SSL_session_reused(tls_->ssl); }

} // namespace qrel

namespace qrel {

bool Connection::start_client_tls(const std::string& host, int timeout_ms, const Connection* resume,
                                  std::string* err) {
    if (tls_ || fd_ == net::kNoSocket) {
        *err = tls_ ? "TLS is already on" : "not connected";
        return false;
    }
    auto offer_resumed = [resume](SSL* ssl) {
        if (!resume || !resume->tls_) return;
        if (SSL_SESSION* sess = SSL_get1_session(resume->tls_->ssl)) {
            SSL_set_session(ssl, sess);
            SSL_SESSION_free(sess);
        }
    };
    if (!client_tls(host, timeout_ms, true, offer_resumed, err)) return false;
    if (resume)
        debug_note(peer_text_ +
                   (SSL_session_reused(tls_->ssl) ? ": TLS session resumed" : ": new TLS session"));
    return true;
}

} // namespace qrel
