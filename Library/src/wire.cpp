/*
 * Adapts a Connection to the Wire interface that the protocol engines read and write through.
 * Calls on a wire pass straight to the Connection it refers to, so timeout and close state live
 * there, not in the wire. Borrowing and owning wires share that forwarding and differ only in who
 * destroys the Connection.
 */
#include "wire.h"

#include "bounds.h"
#include "connection.h"
#include "debug.h"
#include "handle.h"

namespace qrel {

std::unique_ptr<Wire> Wire::open_data(int, int) { return nullptr; }

bool Wire::start_tls(const std::string&, int, const Wire*, std::string* err) {
    *err = "TLS is not offered on this wire";
    return false;
}

namespace {

class ConnectionWire : public Wire {
public:
    explicit ConnectionWire(Connection& c) : c_(c) {}
    ssize_t read(char* buf, std::size_t n, int timeout_ms) override {
        return c_.read_some(buf, n, timeout_ms);
    }
    bool write(const char* data, std::size_t n, int timeout_ms) override {
        return c_.write_all(data, n, timeout_ms);
    }
    bool timed_out() const override { return c_.timed_out(); }
    void set_low_water(std::size_t bytes) override { c_.set_low_water(bytes); }
    void set_replies_due(std::size_t n) override {
        // Below kAckPatienceReplies the patience goes back to 0, so a shrinking queue undoes an
        // earlier hint.
        c_.set_ack_patience(n >= kAckPatienceReplies ? kAckPatienceUs : 0);
    }
    void close() override { c_.close(); }
    bool idle_and_open() override { return c_.idle_and_open(); }
    std::unique_ptr<Wire> open_data(int port, int connect_timeout_ms) override;
    bool start_tls(const std::string& host, int timeout_ms, const Wire* resume, std::string* err) override {
        // A null resume and a wire with no connection underneath both arrive as nullptr.
        return c_.start_client_tls(host, timeout_ms, resume ? resume->connection() : nullptr, err);
    }
    const Connection* connection() const override { return &c_; }

private:
    Connection& c_;
};

// A wire that owns its Connection (data connections, redirects).
class OwnedWire : public ConnectionWire {
public:
    // The base is initialised before own_, so *c is read before the move; moving the pointer
    // leaves the Connection at the same address, keeping c_ valid.
    explicit OwnedWire(std::unique_ptr<Connection> c) : ConnectionWire(*c), own_(std::move(c)) {}

private:
    std::unique_ptr<Connection> own_;
};

// Defined after OwnedWire, which it constructs.
std::unique_ptr<Wire> ConnectionWire::open_data(int port, int connect_timeout_ms) {
    std::string err;
    auto c = c_.open_to_peer(port, connect_timeout_ms, &err);
    if (!c) {
        // The interface returns no reason, so it goes to the debug notes and the caller sees only
        // nullptr.
        debug_note("data connection: " + err);
        return nullptr;
    }
    return std::make_unique<OwnedWire>(std::move(c));
}

} // namespace

std::unique_ptr<Wire> connection_wire(Qrel& q) {
    if (!q.conn) return nullptr;
    // Holds a reference into q.conn, so the wire must not be used once that Connection is
    // destroyed or replaced.
    return std::make_unique<ConnectionWire>(*q.conn);
}

std::unique_ptr<Wire> owned_wire(std::unique_ptr<Connection> c) {
    if (!c) return nullptr;
    return std::make_unique<OwnedWire>(std::move(c));
}

std::unique_ptr<Wire> open_wire(const std::string& host, int port, bool tls, int connect_timeout_ms,
                                std::string* err) {
    auto c = Connection::open(host, port, tls, connect_timeout_ms, err);
    if (!c) return nullptr;
    return std::make_unique<OwnedWire>(std::move(c));
}

} // namespace qrel
