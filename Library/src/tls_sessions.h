// TLS sessions kept for resumption: the tickets and session ids servers hand
// out (TLS 1.2 and 1.3), per host and port, offered on the next connection.
// Bounded (bounds.h), in memory only, shared by the process behind a mutex.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <string>

namespace qrel {

// Once, on the shared client context: new sessions come to this store.
void tls_sessions_attach(SSL_CTX* ctx);

// Before the handshake on ssl to host (as connected to, without brackets)
// and port: notes the peer on ssl, so that the sessions the server sends
// are kept under it, and offers the newest kept one. A TLS 1.3 ticket is
// offered once only (it would let the connections be linked). A tunnel
// through a proxy gives its route (ProxyRoute::key()): its sessions are
// kept apart from those of direct connections and other routes, which they
// would link too.
void tls_sessions_offer(SSL* ssl, const std::string& host, int port, const std::string& route = "");

// After a handshake: when it resumed, the certificate the session came with
// is checked for host as a full handshake checks it (verified chain, name or
// address). False with the reason in *why; the peer's sessions are dropped.
bool tls_sessions_check_resumed(SSL* ssl, const std::string& host, std::string* why);

// False when QREL_NO_TLS_RESUMPTION is set to anything but "" or "0":
// nothing is kept or offered.
bool tls_resumption_enabled();

// For tests: the sessions kept, all peers together; all dropped; the one
// that would be offered to a peer (the caller's reference, or nullptr); one
// kept under a peer of the test's choosing (a reference is taken).
std::size_t tls_sessions_count();
void tls_sessions_clear();
SSL_SESSION* tls_sessions_take(const std::string& host, int port, const std::string& route = "");
void tls_sessions_put(const std::string& host, int port, SSL_SESSION* s);

} // namespace qrel
