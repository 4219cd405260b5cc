// The system's trust store beyond OpenSSL's default paths.
#pragma once

#include <openssl/ssl.h>

namespace qrel {

// Adds the system's root certificates to ctx's store: on Windows the "ROOT"
// system store (OpenSSL knows no Windows store of its own); elsewhere nothing,
// the default verify paths being the system's store.
void add_system_roots(SSL_CTX* ctx);

} // namespace qrel
