// The test CA of tests/peers/nginx.sh (QREL_NGINX_CA) trusted through
// SSL_CERT_FILE, which must be set before the library's first TLS use in the
// process: register once per test program with
//   ::testing::AddGlobalTestEnvironment(new testnet::TrustTestCa)
#pragma once

#include <gtest/gtest.h>

#include "sockets.h"

#include <cstdlib>

namespace testnet {

struct TrustTestCa : ::testing::Environment {
    void SetUp() override {
        if (const char* ca = std::getenv("QREL_NGINX_CA")) set_env("SSL_CERT_FILE", ca);
    }
};

} // namespace testnet
