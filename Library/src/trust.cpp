#ifdef _WIN32
// wincrypt.h before OpenSSL: OpenSSL undefines the names of wincrypt's that
// clash with its own (X509_NAME and others).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <wincrypt.h>
#endif

#include "trust.h"

#include <openssl/x509.h>

namespace qrel {

#ifdef _WIN32

void add_system_roots(SSL_CTX* ctx) {
    HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
    if (!store) return;
    X509_STORE* into = SSL_CTX_get_cert_store(ctx);
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
         c = CertEnumCertificatesInStore(store, c)) {
        const unsigned char* der = c->pbCertEncoded;
        if (X509* cert = d2i_X509(nullptr, &der, static_cast<long>(c->cbCertEncoded))) {
            X509_STORE_add_cert(into, cert); // a duplicate is refused, harmlessly
            X509_free(cert);
        }
    }
    CertCloseStore(store, 0);
}

#else

void add_system_roots(SSL_CTX*) {}

#endif

} // namespace qrel
