// TLS with the test CA not trusted: its own process, since the library makes
// one TLS context per process from the trust store it finds at first use.
#include "connection.h"

#include <gtest/gtest.h>

#include "sockets.h"

#include <cstdlib>
#include <string>

TEST(TlsUntrusted, CertificateFromUnknownAuthorityIsRefused) {
    const char* port = std::getenv("QREL_NGINX_HTTPS_PORT");
    if (!port) {
        const char* req = std::getenv("QREL_REQUIRE_PEERS");
        if (req && std::string(req) == "1") FAIL() << "nginx env missing (tests/peers/nginx.sh)";
        GTEST_SKIP() << "nginx not started (tests/peers/nginx.sh start DIR)";
    }
    const int port_number = std::atoi(port); // before the environment changes under `port`
    testnet::unset_env("SSL_CERT_FILE");     // the system store only, which lacks the test CA
    std::string err;
    EXPECT_EQ(qrel::Connection::open("127.0.0.1", port_number, true, 5000, &err), nullptr);
    EXPECT_NE(err.find("certificate"), std::string::npos) << err;
}
