// The connection layer against sockets made here, and TLS against the nginx
// that tests/peers/nginx.sh starts.
#include "bounds.h"
#include "connection.h"
#include "debug.h"

#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include "sockets.h"
#include "trust_test_ca.h"

#include <unistd.h> // getpid, unlink (also on mingw)
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#endif

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using qrel::Connection;
using testnet::FullListener;
using testnet::kNoSocket;
using testnet::Listener;
using testnet::Socket;

namespace {

const auto* const kTrust = ::testing::AddGlobalTestEnvironment(new testnet::TrustTestCa);

// Reads to the end; *last is the final read_some result (0: orderly close).
std::string read_all(Connection& c, size_t chunk, ssize_t* last, int timeout_ms = 5000) {
    std::string out;
    std::string buf(chunk, '\0');
    for (;;) {
        ssize_t n = c.read_some(buf.data(), buf.size(), timeout_ms);
        *last = n;
        if (n <= 0) break;
        out.append(buf.data(), static_cast<size_t>(n));
    }
    return out;
}

TEST(Connection, ConnectsReadsAndWrites) {
    Listener l;
    ASSERT_TRUE(l.ok);
    auto c = Connection::open("127.0.0.1", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->peer_text(), "127.0.0.1:" + std::to_string(l.port));
    EXPECT_TRUE(testnet::close_on_exec(c->fd()));
    Socket s = l.accept_one();
    ASSERT_NE(s, kNoSocket);

    ASSERT_TRUE(c->write_all("ping\n", 5, 2000));
    char buf[16];
    ASSERT_EQ(::recv(s, buf, sizeof buf, 0), 5);
    ASSERT_EQ(::send(s, "pong\n", 5, 0), 5);
    ASSERT_EQ(c->read_some(buf, sizeof buf, 2000), 5);
    EXPECT_EQ(std::string(buf, 5), "pong\n");

    testnet::close(s); // orderly close reads as 0, not as an error
    EXPECT_EQ(c->read_some(buf, sizeof buf, 2000), 0);
    EXPECT_FALSE(c->timed_out());

    c->close();
    c->close();
    EXPECT_EQ(c->fd(), kNoSocket);
    EXPECT_EQ(c->read_some(buf, sizeof buf, 100), -1);
    EXPECT_FALSE(c->write_all("x", 1, 100));
}

TEST(Connection, BracketedIpv6Literal) {
    Listener l(AF_INET6);
    ASSERT_TRUE(l.ok);
    auto c = Connection::open("[::1]", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->peer_text(), "[::1]:" + std::to_string(l.port));
}

TEST(Connection, RefusedGivesNullWithReason) {
    Listener bound(AF_INET, false); // holds the port so nobody else listens on it
    std::string err;
    EXPECT_EQ(Connection::open("127.0.0.1", bound.port, false, 2000, &err), nullptr);
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
    EXPECT_EQ(Connection::open("127.0.0.1", 0, false, 2000, &err), nullptr);
    EXPECT_EQ(Connection::open("", 80, false, 2000, &err), nullptr);
}

TEST(Connection, TriesEveryAddressInOrder) {
    // What a name resolving to ::1 (closed) and then 127.0.0.1 (listening)
    // gives; "localhost" does so on some machines but not on all.
    Listener closed6(AF_INET6, false);
    Listener open4;
    ASSERT_TRUE(closed6.ok && open4.ok);
    addrinfo second{};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_addr = reinterpret_cast<sockaddr*>(&open4.addr);
    second.ai_addrlen = open4.addr_len;
    addrinfo first = second;
    first.ai_family = AF_INET6;
    first.ai_addr = reinterpret_cast<sockaddr*>(&closed6.addr);
    first.ai_addrlen = closed6.addr_len;
    first.ai_next = &second;

    auto c = Connection::open_first(&first, 2000);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->peer_text(), "127.0.0.1:" + std::to_string(open4.port));

    second.ai_addr = reinterpret_cast<sockaddr*>(&closed6.addr); // every address refuses
    second.ai_family = AF_INET6;
    second.ai_addrlen = closed6.addr_len;
    EXPECT_EQ(Connection::open_first(&first, 2000), nullptr);
}

TEST(Connection, LocalhostFallsBackFromIpv6ToIpv4) {
    // Only where "localhost" resolves to ::1 and then 127.0.0.1.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("localhost", "80", &hints, &list), 0);
    bool v6_first = list->ai_family == AF_INET6;
    bool has_v4 = false;
    for (addrinfo* a = list; a; a = a->ai_next) has_v4 |= a->ai_family == AF_INET;
    freeaddrinfo(list);
    if (!v6_first || !has_v4) GTEST_SKIP() << "localhost does not resolve to ::1 before 127.0.0.1 here";

    Listener open4;
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_addr = in6addr_loopback;
    in6.sin6_port = htons(static_cast<uint16_t>(open4.port));
    Socket hold6 = testnet::tcp_socket(AF_INET6); // bound, not listening: refuses
    if (::bind(hold6, reinterpret_cast<sockaddr*>(&in6), sizeof in6) != 0) {
        testnet::close(hold6);
        GTEST_SKIP() << "[::1] of that port is taken";
    }
    auto c = Connection::open("localhost", open4.port, false, 2000);
    testnet::close(hold6);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->peer_text(), "127.0.0.1:" + std::to_string(open4.port));
}

TEST(Connection, ConnectTimesOutPerAddress) {
    FullListener l;
    std::string err;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Connection::open("127.0.0.1", l.port, false, 200, &err), nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(err.find("timed out"), std::string::npos) << err;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

TEST(Connection, ReadTimesOutWhenNothingArrives) {
    Listener l;
    auto c = Connection::open("127.0.0.1", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    Socket s = l.accept_one();
    char buf[8];
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(c->read_some(buf, sizeof buf, 150), -1);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_TRUE(c->timed_out());
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    EXPECT_LT(waited, std::chrono::seconds(3));

    ASSERT_EQ(::send(s, "a", 1, 0), 1); // a later read that succeeds clears the flag
    EXPECT_EQ(c->read_some(buf, sizeof buf, 2000), 1);
    EXPECT_FALSE(c->timed_out());
    testnet::close(s);
}

TEST(Connection, WriteTimesOutWhenPeerStopsReading) {
    Listener l;
    auto c = Connection::open("127.0.0.1", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    Socket s = l.accept_one();
    std::string block(1 << 20, 'x');
    bool ok = true;
    for (int i = 0; i < 256 && ok; ++i) ok = c->write_all(block.data(), block.size(), 200);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(c->timed_out());
    testnet::close(s);
}

TEST(Connection, PeerResetOnWriteFailsWithoutSignal) {
    testnet::default_sigpipe(); // a SIGPIPE would end this test process
    Listener l;
    auto c = Connection::open("127.0.0.1", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    Socket s = l.accept_one();
    testnet::reset_on_close(s);
    testnet::close(s); // sends RST
    char buf[16];      // the read takes the reset; later sends see EPIPE
    EXPECT_EQ(c->read_some(buf, sizeof buf, 2000), -1);
    std::string block(64 * 1024, 'x');
    bool ok = true;
    for (int i = 0; i < 50 && ok; ++i) ok = c->write_all(block.data(), block.size(), 2000);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(c->timed_out());
}

TEST(Connection, OpenToPeerUsesThePeersAddress) {
    for (int family : {AF_INET, AF_INET6}) {
        Listener control(family), data(family);
        ASSERT_TRUE(control.ok && data.ok);
        auto c = Connection::open(family == AF_INET ? "127.0.0.1" : "::1", control.port, false, 2000);
        ASSERT_NE(c, nullptr);
        auto d = c->open_to_peer(data.port, 2000);
        ASSERT_NE(d, nullptr);
        std::string want = family == AF_INET ? "127.0.0.1:" : "[::1]:";
        EXPECT_EQ(d->peer_text(), want + std::to_string(data.port));
        Socket s = data.accept_one();
        EXPECT_NE(s, kNoSocket);
        testnet::close(s);
        Listener closed(family, false);
        EXPECT_EQ(c->open_to_peer(closed.port, 2000), nullptr);
        EXPECT_EQ(c->open_to_peer(70000, 2000), nullptr);
    }
}

#ifndef _WIN32
// Waits up to two seconds for a connection on the listener; -1 without one.
int accept_within(Listener& l) {
    pollfd p{l.fd, POLLIN, 0};
    return ::poll(&p, 1, 2000) == 1 ? l.accept_one() : -1;
}

// Everything the peer sends until it closes (or falls silent for a second).
std::string drain(int s) {
    std::string got;
    char buf[256];
    pollfd p{s, POLLIN, 0};
    while (::poll(&p, 1, 1000) == 1) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    return got;
}

TEST(Connection, SocketsStayOffTheStandardDescriptors) {
    // A process started with standard input, output and error closed: the
    // control and the data connection (and a TLS one, with nginx) land above
    // 2, close on exec, and what the process writes to descriptors 0-2 never
    // reaches a peer.
    const char* tls_port = std::getenv("QREL_NGINX_HTTPS_PORT");
    Listener control, data;
    ASSERT_TRUE(control.ok && data.ok);
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
        int seen[6] = {-1, -1, -1, 0, 0, 0}; // descriptors, then their close-on-exec flags
        auto c = Connection::open("127.0.0.1", control.port, false, 2000);
        std::unique_ptr<Connection> d = c ? c->open_to_peer(data.port, 2000) : nullptr;
        std::unique_ptr<Connection> t =
            tls_port ? Connection::open("127.0.0.1", std::atoi(tls_port), true, 5000) : nullptr;
        const Connection* made[3] = {c.get(), d.get(), t.get()};
        for (int i = 0; i < 3; ++i)
            if (made[i]) seen[i] = made[i]->fd(), seen[3 + i] = ::fcntl(made[i]->fd(), F_GETFD) & FD_CLOEXEC;
        static const char line[] = "DELE precious.txt\r\n";
        for (int fd = 0; fd <= 2; ++fd) (void)!::write(fd, line, sizeof line - 1);
        (void)!::write(report[1], seen, sizeof seen);
        _exit(0);
    }
    ::close(report[1]);
    int cs = accept_within(control), ds = accept_within(data);
    int seen[6] = {-1, -1, -1, 0, 0, 0};
    ssize_t got = ::read(report[0], seen, sizeof seen);
    ::close(report[0]);
    std::string to_control = cs >= 0 ? drain(cs) : "", to_data = ds >= 0 ? drain(ds) : "";
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (cs >= 0) ::close(cs);
    if (ds >= 0) ::close(ds);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof seen));
    EXPECT_GE(seen[0], 3);
    EXPECT_GE(seen[1], 3);
    EXPECT_TRUE(seen[3] && seen[4]);
    if (tls_port) {
        EXPECT_GE(seen[2], 3);
        EXPECT_TRUE(seen[5]);
    }
    EXPECT_EQ(to_control, "");
    EXPECT_EQ(to_data, "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
#else
// Windows sockets are handles, no C runtime descriptors: what a program writes
// to 0-2 cannot reach one.
TEST(Connection, SocketsStayOffTheStandardDescriptors) { GTEST_SKIP() << "POSIX descriptors only"; }
#endif

#ifdef TCP_QUICKACK
// A peer with Nagle on sends the second piece of a reply only once the
// first is acknowledged: a read about to wait acknowledges at once (or after
// the moment it lets replies gather), never after the kernel's delayed ACK
// (40 ms or more an exchange).
TEST(Connection, ANaglePeersHeldPieceNeverWaitsForADelayedAck) {
    for (int patience_us : {0, qrel::kAckPatienceUs}) {
        Listener l;
        auto c = Connection::open("127.0.0.1", l.port, false, 2000);
        ASSERT_NE(c, nullptr);
        Socket s = l.accept_one();
        c->set_quick_ack(true);
        c->set_ack_patience(patience_us);
        constexpr int kExchanges = 20;
        char buf[64];
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kExchanges; ++i) {
            ASSERT_TRUE(c->write_all("HEAD\r\n", 6, 2000));
            ASSERT_GT(::recv(s, buf, sizeof buf, 0), 0);
            ASSERT_EQ(::send(s, "221 x\r\n", 7, 0), 7);
            ASSERT_EQ(::send(s, "y\r\n.\r\n", 6, 0), 6);
            ssize_t got = 0;
            while (got < 13) {
                ssize_t r = c->read_some(buf, sizeof buf, 2000);
                ASSERT_GT(r, 0) << "exchange " << i;
                got += r;
            }
            ASSERT_EQ(got, 13);
        }
        auto took = std::chrono::steady_clock::now() - t0;
        EXPECT_LT(took, std::chrono::milliseconds(10 * kExchanges)) << "patience " << patience_us << " us";
        testnet::close(s);
    }
}
#endif

// Under a low-water mark a read still takes what there is when less comes,
// or the peer ends; the mark gone, the socket wakes for any byte again.
TEST(Connection, ALowWaterMarkNeverHoldsBackWhatArrived) {
    Listener l;
    auto c = Connection::open("127.0.0.1", l.port, false, 2000);
    ASSERT_NE(c, nullptr);
    Socket s = l.accept_one();
    ASSERT_NE(s, kNoSocket);
    c->set_low_water(qrel::kBulkLowWater);
    std::string buf(qrel::kReadChunk, '\0');
    for (const char* piece : {"ten bytes.", "five"}) {
        // Sent once the read waits: bytes already there are taken at once.
        const auto len = static_cast<ssize_t>(std::strlen(piece));
        std::thread later([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ::send(s, piece, static_cast<size_t>(len), 0);
        });
        ssize_t got = c->read_some(buf.data(), buf.size(), 3000);
        later.join();
        ASSERT_EQ(got, len) << piece;
        EXPECT_EQ(buf.compare(0, static_cast<size_t>(len), piece), 0);
        EXPECT_FALSE(c->timed_out());
    }

    // More than the mark, sent while the reader waits, then fewer and the end.
    std::string big(3 * qrel::kBulkLowWater + 5, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
    std::thread peer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::send(s, big.data(), big.size(), 0);
        testnet::close(s);
    });
    ssize_t last = 0;
    std::string got = read_all(*c, buf.size(), &last, 3000);
    peer.join();
    EXPECT_EQ(last, 0);
    EXPECT_TRUE(got == big) << got.size() << " bytes of " << big.size();

    c->set_low_water(1);
#if defined(__linux__) && defined(SO_RCVLOWAT)
    int v = 0;
    socklen_t vlen = sizeof v;
    ASSERT_EQ(getsockopt(c->fd(), SOL_SOCKET, SO_RCVLOWAT, &v, &vlen), 0);
    EXPECT_EQ(v, 1);
#endif
}

TEST(Connection, TlsHandshakeTimesOutOnASilentServer) {
    Listener l; // the kernel completes the connect; nobody ever answers
    std::string err;
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Connection::open("127.0.0.1", l.port, true, 200, &err), nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_NE(err.find("timed out"), std::string::npos) << err;
    EXPECT_GE(waited, std::chrono::milliseconds(190));
    EXPECT_LT(waited, std::chrono::seconds(3));
}

// TLS against nginx.
class Tls : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("QREL_NGINX_HTTPS_PORT");
        const char* wrong = std::getenv("QREL_NGINX_HTTPS_WRONG_PORT");
        root_ = std::getenv("QREL_NGINX_ROOT") ? std::getenv("QREL_NGINX_ROOT") : "";
        if (!port || !wrong || root_.empty()) {
            const char* req = std::getenv("QREL_REQUIRE_PEERS");
            if (req && std::string(req) == "1") FAIL() << "nginx env missing (tests/peers/nginx.sh)";
            GTEST_SKIP() << "nginx not started (tests/peers/nginx.sh start DIR)";
        }
        port_ = std::atoi(port);
        wrong_port_ = std::atoi(wrong);
    }
    std::string get(Connection& c, const std::string& path, size_t chunk = 4096) {
        std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (!c.write_all(req.data(), req.size(), 5000)) return "write failed";
        return read_all(c, chunk, &last_);
    }
    ssize_t last_ = 0;
    int port_ = 0, wrong_port_ = 0;
    std::string root_;
};

TEST_F(Tls, VerifiedByIpAndByName) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        std::string err;
        auto c = Connection::open(host, port_, true, 5000, &err);
        ASSERT_NE(c, nullptr) << host << ": " << err;
        std::string reply = get(*c, "/hello.txt");
        EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
        EXPECT_NE(reply.find("\r\n\r\nHello, world\n"), std::string::npos) << reply;
        EXPECT_EQ(last_, 0) << "close_notify reads as an orderly close";
    }
}

TEST_F(Tls, CertificateForAnotherNameIsRefused) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
        std::string err;
        EXPECT_EQ(Connection::open(host, wrong_port_, true, 5000, &err), nullptr) << host;
        EXPECT_NE(err.find("certificate"), std::string::npos) << err;
    }
}

TEST_F(Tls, SmallReadsDrainDecryptedBytes) {
    // Reads far smaller than a TLS record leave bytes inside OpenSSL; a read
    // that waited on the socket first would stall on them.
    std::string name = "conn-big-" + std::to_string(getpid()) + ".bin";
    std::string body(1 << 20, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 23);
    std::ofstream(root_ + "/" + name, std::ios::binary) << body;

    auto c = Connection::open("127.0.0.1", port_, true, 5000);
    ASSERT_NE(c, nullptr);
    std::string reply = get(*c, "/" + name, 1000);
    ::unlink((root_ + "/" + name).c_str());
    size_t head = reply.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_TRUE(reply.compare(head + 4, std::string::npos, body) == 0)
        << "body of " << reply.size() - head - 4;
}

TEST_F(Tls, ALowWaterMarkNeverHoldsBackTheEndOfABody) {
    // A body that ends short of the mark on a connection kept open: the
    // last record must come out of a wait that cannot be met.
    std::string name = "conn-mark-" + std::to_string(getpid()) + ".bin";
    std::string body(300000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 29);
    std::ofstream(root_ + "/" + name, std::ios::binary) << body;

    auto c = Connection::open("127.0.0.1", port_, true, 5000);
    ASSERT_NE(c, nullptr);
    std::string req = "GET /" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_TRUE(c->write_all(req.data(), req.size(), 5000));
    c->set_low_water(qrel::kBulkLowWater);
    std::string reply, buf(qrel::kReadChunk, '\0');
    size_t head = std::string::npos;
    while (head == std::string::npos || reply.size() < head + 4 + body.size()) {
        ssize_t n = c->read_some(buf.data(), buf.size(), 3000);
        ASSERT_GT(n, 0) << "after " << reply.size() << " bytes, timed out: " << c->timed_out();
        reply.append(buf.data(), static_cast<size_t>(n));
        head = reply.find("\r\n\r\n");
    }
    ::unlink((root_ + "/" + name).c_str());
    EXPECT_TRUE(reply.compare(head + 4, std::string::npos, body) == 0)
        << "body of " << reply.size() - head - 4;
    c->set_low_water(1);
}

} // namespace

namespace {

// A one-shot TLS server on 127.0.0.1 with nginx's certificate: it completes
// the handshake and then resets the connection.
TEST_F(Tls, PeerResetOnWriteFailsWithoutSignal) {
    testnet::default_sigpipe(); // a SIGPIPE would end this test process
    std::string certs = std::getenv("QREL_NGINX_CA");
    certs = certs.substr(0, certs.rfind('/'));
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(sctx, (certs + "/server.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM), 1);
    Listener l;
    std::thread server([&] {
        Socket s = l.accept_one();
        SSL* ssl = SSL_new(sctx);
        SSL_set_fd(ssl, s);
        if (SSL_accept(ssl) == 1) {
            char buf[16];
            SSL_read(ssl, buf, sizeof buf);
        }
        testnet::reset_on_close(s);
        testnet::close(s);
        SSL_free(ssl);
    });
    auto c = Connection::open("127.0.0.1", l.port, true, 5000);
    EXPECT_NE(c, nullptr);
    if (c) {
        EXPECT_TRUE(c->write_all("hello", 5, 5000));
        server.join();
        char buf[16]; // the read takes the reset; later sends see EPIPE
        EXPECT_EQ(c->read_some(buf, sizeof buf, 2000), -1);
        std::string block(64 * 1024, 'x');
        bool ok = true;
        for (int i = 0; i < 50 && ok; ++i) ok = c->write_all(block.data(), block.size(), 2000);
        EXPECT_FALSE(ok);
        c->close();
    } else {
        server.join();
    }
    SSL_CTX_free(sctx);
}

} // namespace

namespace {

// The name the client asked for in its hello, as the server saw it; "-" when
// it sent none.
std::string g_sni;

int note_server_name(SSL* ssl, int*, void*) {
    const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
    g_sni = name ? name : "-";
    return SSL_TLSEXT_ERR_OK;
}

TEST_F(Tls, ServerNameSentForANameAndNeverForAnAddress) {
    testnet::ignore_sigpipe(); // the server's side writes with plain send()
    std::string certs = std::getenv("QREL_NGINX_CA");
    certs = certs.substr(0, certs.rfind('/'));
    SSL_CTX* sctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(sctx, (certs + "/server.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(sctx, (certs + "/server.key").c_str(), SSL_FILETYPE_PEM), 1);
    SSL_CTX_set_tlsext_servername_callback(sctx, note_server_name);
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        g_sni = "-";
        Listener l;
        std::thread server([&] {
            Socket s = l.accept_one();
            SSL* ssl = SSL_new(sctx);
            SSL_set_fd(ssl, s);
            SSL_accept(ssl);
            SSL_free(ssl);
            testnet::close(s);
        });
        std::string err;
        auto c = Connection::open(host, l.port, true, 5000, &err);
        EXPECT_NE(c, nullptr) << err;
        c.reset();
        server.join();
        EXPECT_EQ(g_sni, std::string(host) == "localhost" ? "localhost" : "-");
    }
    SSL_CTX_free(sctx);
}

} // namespace

namespace {

// An address list as a resolver gives it, from listeners' addresses.
struct AddressList {
    explicit AddressList(std::initializer_list<const Listener*> ls) {
        nodes.resize(ls.size());
        std::size_t i = 0;
        for (const Listener* l : ls) {
            addrinfo& a = nodes[i];
            a.ai_family = l->addr.ss_family;
            a.ai_socktype = SOCK_STREAM;
            a.ai_addr = const_cast<sockaddr*>(reinterpret_cast<const sockaddr*>(&l->addr));
            a.ai_addrlen = l->addr_len;
            a.ai_next = ++i < nodes.size() ? &nodes[i] : nullptr;
        }
    }
    const addrinfo* list() const { return nodes.data(); }
    std::vector<addrinfo> nodes;
};

TEST(Connection, AnAddressThatNeverAnswersCostsOnlyTheAttemptDelay) {
    // The next address is tried while the first still waits: the whole
    // connect timeout is not spent on it.
    FullListener silent;
    Listener open4;
    ASSERT_TRUE(open4.ok);
    AddressList addresses({&silent, &open4});
    std::string err;
    auto t0 = std::chrono::steady_clock::now();
    auto c = Connection::open_first(addresses.list(), 10000, &err);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_NE(c, nullptr) << err;
    EXPECT_EQ(c->peer_text(), "127.0.0.1:" + std::to_string(open4.port));
    EXPECT_LT(took, std::chrono::seconds(1));
    // The winner is a working connection.
    int peer = open4.accept_one();
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(c->write_all("hi", 2, 2000));
    char buf[2];
    EXPECT_EQ(::recv(peer, buf, sizeof buf, MSG_WAITALL), 2);
    ::close(peer);
}

TEST(Connection, AddressFamiliesAlternateInTheResolversOrder) {
    Listener a6(AF_INET6, false), b6(AF_INET6, false), c4(AF_INET, false), d4(AF_INET, false);
    ASSERT_TRUE(a6.ok && b6.ok && c4.ok && d4.ok);
    AddressList addresses({&a6, &b6, &c4, &d4});
    qrel::set_debug(true);
    testing::internal::CaptureStderr();
    std::string err;
    EXPECT_EQ(Connection::open_first(addresses.list(), 2000, &err), nullptr);
    std::string notes = testing::internal::GetCapturedStderr();
    qrel::set_debug(false);
    auto note = [](const char* host, int port) {
        return std::string("* connect to ") + host + ":" + std::to_string(port) + ": Connection refused\n";
    };
    EXPECT_EQ(notes,
              note("[::1]", a6.port) + note("127.0.0.1", c4.port) + note("[::1]", b6.port) +
                  note("127.0.0.1", d4.port));
    EXPECT_EQ(err, "127.0.0.1:" + std::to_string(d4.port) + ": Connection refused");
}

} // namespace
