// One byte stream for every protocol: resolve, connect (the addresses raced,
// each with a timeout), optional TLS, reads and writes with deadlines.
#pragma once

#include "net.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

struct ssl_st;

namespace qrel {

class Connection {
public:
    // Resolves host and connects to one of its addresses (IPv6 and IPv4) as
    // open_first does, each attempt within connect_timeout_ms. With tls, runs the
    // handshake with SNI, certificate and host-name verification against the
    // system trust store (SSL_CERT_FILE honoured). nullptr on failure, with a
    // readable reason in *err when err is given.
    static std::unique_ptr<Connection> open(const std::string& host, int port, bool tls,
                                            int connect_timeout_ms, std::string* err = nullptr);

    // Connects to one address of a resolved list (what open does after
    // resolving); plain, no TLS. The resolver's order with the families
    // alternating; the next attempt starts kConnectAttemptDelayMs after the
    // last began (at once when it failed) while earlier ones stay in flight;
    // the first to connect wins. Tests give their own list here.
    static std::unique_ptr<Connection> open_first(const addrinfo* list, int connect_timeout_ms,
                                                  std::string* err = nullptr);

    // A plain connection to `port` on the address of this connection's peer
    // (FTP data connections go nowhere else).
    std::unique_ptr<Connection> open_to_peer(int port, int connect_timeout_ms,
                                             std::string* err = nullptr) const;

    // Runs the TLS handshake on this plain connection, as open does with tls:
    // SNI, certificate and host name verified against `host`. With `resume`,
    // that connection's TLS session is offered (FTP servers may require a
    // data connection to resume the control connection's). False with the
    // reason in *err.
    bool start_client_tls(const std::string& host, int timeout_ms, const Connection* resume,
                          std::string* err);

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Up to n bytes: >0 bytes read, 0 at an orderly close, -1 on error or
    // when nothing arrived within timeout_ms (timed_out() then says so).
    ssize_t read_some(char* buf, size_t n, int timeout_ms);
    // Writes all n bytes or fails (error, or no progress within timeout_ms).
    bool write_all(const char* data, size_t n, int timeout_ms);
    bool timed_out() const { return timed_out_; }

    // Acknowledge what arrived whenever a read is about to wait (Linux
    // TCP_QUICKACK, re-armed then since the kernel clears it); a no-op
    // elsewhere.
    void set_quick_ack(bool on);
    // While the peer has replies to send us queued behind ours, a read about
    // to wait lets them gather for up to `us` microseconds before it
    // acknowledges (Linux, plain TCP, with quick ACKs on); 0 does not wait.
    void set_ack_patience(int us) { ack_patience_us_ = us; }

    // The reads to come are a long body: a read that has to wait is woken
    // once `bytes` have arrived, or at most kBulkLowWaterWaitMs later with
    // what there is (Linux SO_RCVLOWAT; a no-op elsewhere). 1 wakes for any
    // byte again and takes effect at once.
    void set_low_water(std::size_t bytes);

    // Starts TLS on this plain connection, verified against `host` (what open
    // does with tls): for a tunnel a proxy opened to host and port. Sessions
    // are kept and offered as for open, apart from those of other routes
    // (`route`: ProxyRoute::key()). False with the reason in *err.
    bool upgrade_tls(const std::string& host, int port, const std::string& route, int timeout_ms,
                     std::string* err);

    // Open, with nothing to read: no byte, no close and no error waiting
    // (TLS records that carry no data, such as session tickets, are taken in
    // on the way). Does not wait.
    bool idle_and_open();
    // The TLS handshake resumed a kept session.
    bool tls_resumed() const;

    // Half-close for writing is not offered: every protocol here ends by
    // closing the whole connection.
    void close();
    net::Socket fd() const { return fd_; }
    const std::string& peer_text() const { return peer_text_; } // "addr:port", for debug lines

private:
    Connection() = default;
    static std::unique_ptr<Connection> from_socket(net::Socket fd, const sockaddr* sa, socklen_t len);
    bool rearm_quick_ack(); // false where there is none
    bool gather_replies();
    bool apply_low_water(std::size_t bytes);
    bool client_tls(const std::string& host, int timeout_ms, bool name_peer,
                    const std::function<void(ssl_st*)>& prime, std::string* err);
    struct Tls;
    net::Socket fd_ = net::kNoSocket;
    bool timed_out_ = false;
    bool quick_ack_ = false;
    int ack_patience_us_ = 0;
    std::size_t low_water_ = 1;         // what reads should wait for
    std::size_t applied_low_water_ = 1; // what the socket has
    sockaddr_storage peer_{};
    socklen_t peer_len_ = 0;
    std::string peer_text_;
    std::unique_ptr<Tls> tls_;
};

} // namespace qrel
