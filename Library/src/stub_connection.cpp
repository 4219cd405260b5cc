// Placeholder until the connection layer lands (delete this file then).
#include "connection.h"
namespace qrel {
struct Connection::Tls {};
// Fails on every call with a null pointer; the reason is written only when err is given.
std::unique_ptr<Connection> Connection::open(const std::string&, int, bool, int, std::string* err) {
    if (err) *err = "not built yet";
    return nullptr;
}
// Leaves the error string untouched, unlike open.
std::unique_ptr<Connection> Connection::open_to_peer(int, int, std::string*) const { return nullptr; }
Connection::~Connection() = default;
// Reports an error, not the end of the stream, which would be 0.
ssize_t Connection::read_some(char*, size_t, int) { return -1; }
bool Connection::write_all(const char*, size_t, int) { return false; }
void Connection::set_quick_ack(bool on) { quick_ack_ = on; }
void Connection::close() {}
} // namespace qrel
