// Where an exchange's bytes come from and go to. Every engine reads and
// writes through a Wire, so tests and fuzzers drive the very same code from
// a script; the library's wires run over a Connection.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

struct Qrel;

namespace qrel {

class Connection;

class Wire {
public:
    virtual ~Wire() = default;
    // >0 bytes read, 0 at an orderly close, -1 on error or timeout.
    virtual ssize_t read(char* buf, std::size_t n, int timeout_ms) = 0;
    virtual bool write(const char* data, std::size_t n, int timeout_ms) = 0;
    // The last read or write failed because its timeout passed.
    virtual bool timed_out() const { return false; }
    // The next reads are a long body (a hint): a read that has to wait may
    // wait for `bytes` to arrive, a moment at most. 1 undoes it.
    virtual void set_low_water(std::size_t bytes) { (void)bytes; }
    // The peer has this many replies queued for us (a hint): a read about
    // to wait may let them gather a moment before acknowledging.
    virtual void set_replies_due(std::size_t n) { (void)n; }
    // Ends the connection now; what the peer still sends is not read.
    virtual void close() {}
    // Between requests: still open, with nothing waiting to be read (a
    // connection the peer closed or spoke on unasked is fit for nothing).
    virtual bool idle_and_open() { return false; }
    // A data connection to `port` at the control connection's peer (FTP).
    virtual std::unique_ptr<Wire> open_data(int port, int connect_timeout_ms);
    // TLS from here on (FTP's AUTH TLS, its protected data connections),
    // the certificate verified against `host`; with `resume`, offering that
    // wire's TLS session. False with the reason in *err.
    virtual bool start_tls(const std::string& host, int timeout_ms, const Wire* resume, std::string* err);
    // The connection underneath, when there is one.
    virtual const Connection* connection() const { return nullptr; }
};

// Wire over the handle's connection (which stays the handle's).
std::unique_ptr<Wire> connection_wire(Qrel& q);

// Wire that owns c (a handle's connection handed to the exchange).
std::unique_ptr<Wire> owned_wire(std::unique_ptr<Connection> c);

// Wire over a new connection of its own (Connection::open); nullptr with
// the reason in *err.
std::unique_ptr<Wire> open_wire(const std::string& host, int port, bool tls, int connect_timeout_ms,
                                std::string* err);

} // namespace qrel
