// Connections between requests (idle and open, or not) on real sockets, and
// TLS sessions resumed per host and port against TLS servers made here with
// the test CA of tests/peers/nginx.sh (QREL_NGINX_CA).
#include "bounds.h"
#include "connection.h"
#include "tls_sessions.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "sockets.h"
#include "trust_test_ca.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using qrel::Connection;
using testnet::kNoSocket;
using testnet::Listener;
using testnet::Socket;

namespace {

const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new testnet::TrustTestCa);

// Waits until idle_and_open gives `want` (what the peer sent takes a moment
// to arrive), at most a second.
bool becomes(Connection& c, bool want) {
    for (int i = 0; i < 100; ++i) {
        if (c.idle_and_open() == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(Reuse, IdleAndOpenSeesWaitingBytesAndTheClose) {
    Listener l;
    ASSERT_TRUE(l.ok);
    auto c = Connection::open("127.0.0.1", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    Socket s = testnet::accept_one(l.fd);
    EXPECT_TRUE(c->idle_and_open());
    ASSERT_EQ(::send(s, "x", 1, 0), 1); // a byte nobody asked for
    EXPECT_TRUE(becomes(*c, false));
    char b;
    ASSERT_EQ(c->read_some(&b, 1, 1000), 1);
    EXPECT_TRUE(c->idle_and_open());
    testnet::close(s); // the server's idle close
    EXPECT_TRUE(becomes(*c, false));
    c->close();
    EXPECT_FALSE(c->idle_and_open());
}

// A TLS server with the test certificate for 127.0.0.1 and localhost that
// serves `count` connections in turn: the handshake, then `serve`, then it
// reads until the client goes. Whether each handshake resumed is noted.
class TlsServer {
public:
    TlsServer(SSL_CTX* ctx, unsigned long addr, int count, std::function<void(SSL*)> serve)
        : l_(AF_INET, true, addr) {
        if (!l_.ok) return;
        thread_ = std::thread([this, ctx, count, serve] {
            for (int i = 0; i < count; ++i) {
                Socket s = testnet::accept_one(l_.fd);
                if (s == kNoSocket) return;
                SSL* ssl = SSL_new(ctx);
                SSL_set_fd(ssl, static_cast<int>(s));
                if (SSL_accept(ssl) == 1) {
                    resumed.push_back(SSL_session_reused(ssl) == 1);
                    serve(ssl);
                    char buf[256];
                    while (SSL_read(ssl, buf, sizeof buf) > 0) {}
                } else {
                    resumed.push_back(false);
                }
                SSL_free(ssl);
                testnet::close(s);
            }
        });
    }
    ~TlsServer() { join(); }
    void join() {
        if (thread_.joinable()) thread_.join();
    }
    bool ok() const { return l_.ok; }
    int port() const { return l_.port; }
    std::vector<bool> resumed;

private:
    Listener l_;
    std::thread thread_;
};

class TlsSessions : public ::testing::Test {
protected:
    void SetUp() override {
        const char* ca = std::getenv("QREL_NGINX_CA");
        if (!ca) {
            const char* req = std::getenv("QREL_REQUIRE_PEERS");
            if (req && std::string(req) == "1") FAIL() << "QREL_NGINX_CA missing (tests/peers/nginx.sh)";
            GTEST_SKIP() << "no test CA (tests/peers/nginx.sh start DIR)";
        }
        testnet::ignore_sigpipe(); // the servers here write with SSL_write on plain sockets
        std::string certs = ca;
        certs = certs.substr(0, certs.rfind('/'));
        ctx_ = SSL_CTX_new(TLS_server_method());
        ASSERT_EQ(SSL_CTX_use_certificate_file(ctx_, (certs + "/server.pem").c_str(), SSL_FILETYPE_PEM), 1);
        ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx_, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM), 1);
        qrel::tls_sessions_clear();
    }
    void TearDown() override {
        qrel::tls_sessions_clear();
        if (ctx_) SSL_CTX_free(ctx_);
    }
    // Opens, reads the server's greeting (the session tickets come with it)
    // and closes; whether the handshake resumed, or the reason it failed.
    std::string visit(const std::string& host, int port) {
        std::string err;
        auto c = Connection::open(host, port, true, 5000, &err);
        if (!c) return "failed: " + err;
        char buf[8];
        ssize_t n = c->read_some(buf, sizeof buf, 5000);
        if (n != 2) return "no greeting";
        bool idle = c->idle_and_open();
        return std::string(c->tls_resumed() ? "resumed" : "full") + (idle ? "" : " (not idle)");
    }
    static void greet(SSL* ssl) { SSL_write(ssl, "hi", 2); }
    SSL_CTX* ctx_ = nullptr;
};

TEST_F(TlsSessions, ResumedForTheSameHostAndPortOnly) {
    for (long version : {TLS1_2_VERSION, TLS1_3_VERSION}) {
        SCOPED_TRACE(version == TLS1_2_VERSION ? "TLS 1.2" : "TLS 1.3");
        qrel::tls_sessions_clear();
        SSL_CTX_set_min_proto_version(ctx_, version);
        SSL_CTX_set_max_proto_version(ctx_, version);
        TlsServer server(ctx_, INADDR_LOOPBACK, 4, greet);
        ASSERT_TRUE(server.ok());
        EXPECT_EQ(visit("localhost", server.port()), "full");
        EXPECT_GE(qrel::tls_sessions_count(), 1u);
        EXPECT_LE(qrel::tls_sessions_count(), qrel::kTlsSessionsPerPeer);
        EXPECT_EQ(visit("localhost", server.port()), "resumed");
        EXPECT_EQ(visit("127.0.0.1", server.port()), "full") << "another name is another peer";
        EXPECT_EQ(visit("127.0.0.1", server.port()), "resumed");
    }
}

TEST_F(TlsSessions, AResumedSessionMustNameTheHostAsAFullHandshakeChecks) {
    // A session from a server whose certificate names 127.0.0.1 and
    // localhost, offered to the same server under an address it does not name.
    TlsServer named(ctx_, INADDR_LOOPBACK, 1, greet);
    TlsServer other(ctx_, INADDR_LOOPBACK + 1, 1, greet); // 127.0.0.2
    if (!other.ok()) GTEST_SKIP() << "127.0.0.2 cannot be bound here";
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(visit("localhost", named.port()), "full");
    SSL_SESSION* s = qrel::tls_sessions_take("localhost", named.port());
    ASSERT_NE(s, nullptr);
    qrel::tls_sessions_put("127.0.0.2", other.port(), s);
    SSL_SESSION_free(s);

    std::string r = visit("127.0.0.2", other.port());
    EXPECT_NE(r.find("certificate refused"), std::string::npos) << r;
    EXPECT_NE(r.find("127.0.0.2"), std::string::npos) << r;
    EXPECT_EQ(qrel::tls_sessions_take("127.0.0.2", other.port()), nullptr)
        << "the peer's sessions are dropped";
    other.join();
    ASSERT_EQ(other.resumed.size(), 1u);
    EXPECT_TRUE(other.resumed[0]) << "the server resumed: only the check refused the connection";
}

TEST(TlsSessionStore, Bounded) {
    qrel::tls_sessions_clear();
    for (std::size_t i = 0; i < qrel::kTlsSessionsPerPeer + 3; ++i) {
        SSL_SESSION* s = SSL_SESSION_new();
        qrel::tls_sessions_put("127.0.0.2", 443, s);
        SSL_SESSION_free(s);
    }
    EXPECT_EQ(qrel::tls_sessions_count(), qrel::kTlsSessionsPerPeer);
    for (std::size_t i = 0; i < qrel::kTlsSessionPeers + 5; ++i) {
        SSL_SESSION* s = SSL_SESSION_new();
        qrel::tls_sessions_put("127.0.0.2", 1000 + static_cast<int>(i), s);
        SSL_SESSION_free(s);
    }
    EXPECT_EQ(qrel::tls_sessions_count(), qrel::kTlsSessionPeers);
    qrel::tls_sessions_clear();
    EXPECT_EQ(qrel::tls_sessions_count(), 0u);
}

} // namespace
