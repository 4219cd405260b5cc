// Qrel_Create: connects before returning, for every protocol name, and
// refuses what it cannot connect or verify.
#include "QrelCore.h"
#include "QrelURL.h"

#include <gtest/gtest.h>

#include "sockets.h"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Read once by the library at its first call, so set before any test runs.
struct Settings : ::testing::Environment {
    void SetUp() override {
        testnet::set_env("QREL_CONNECT_TIMEOUT_MS", "300");
        if (const char* ca = std::getenv("QREL_NGINX_CA")) testnet::set_env("SSL_CERT_FILE", ca);
    }
};
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new Settings);

struct Listener {
    explicit Listener(int backlog = 8) {
        fd = testnet::tcp_socket(AF_INET);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::listen(fd, backlog);
        socklen_t len = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
        port = ntohs(in.sin_port);
        addr = in;
    }
    ~Listener() {
        for (testnet::Socket c : fillers) testnet::close(c);
        testnet::close(fd);
    }
    // Fills the accept queue: later connects hang as on a silent address.
    void fill() {
        for (int i = 0; i < 3; ++i) {
            testnet::Socket c = qrel::net::stream_socket(AF_INET);
            ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
            fillers.push_back(c);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    testnet::Socket fd;
    int port;
    sockaddr_in addr;
    std::vector<testnet::Socket> fillers;
};

TEST(Handle, CreateConnectsForEveryPlainProtocol) {
    EXPECT_EQ(Qrel_Library_Init(), 0);
    EXPECT_EQ(Qrel_Library_Init(), 0); // safe to call again
    Listener l;
    for (const char* proto : {"http", "HTTP", "ftp", "nntp", "news"}) {
        Qrel* q = Qrel_Create(proto, "127.0.0.1", l.port);
        EXPECT_NE(q, nullptr) << proto;
        Qrel_Free(q);
    }
}

TEST(Handle, CreateRefusesWhatItCannotUse) {
    Listener l;
    EXPECT_EQ(Qrel_Create("gopher", "127.0.0.1", l.port), nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "unknown protocol: gopher");
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", 0), nullptr);
    EXPECT_EQ(Qrel_Create(nullptr, "127.0.0.1", l.port), nullptr);
    EXPECT_EQ(Qrel_Create("http", nullptr, l.port), nullptr);
    int closed = l.port;
    { Listener gone; closed = gone.port; }
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", closed), nullptr);
    EXPECT_NE(std::string(Qrel_Last_Error()).find("refused"), std::string::npos) << Qrel_Last_Error();
    EXPECT_EQ(Qrel_Create("http", "host.invalid", l.port), nullptr);
    EXPECT_NE(std::string(Qrel_Last_Error()).find("cannot resolve host.invalid"), std::string::npos)
        << Qrel_Last_Error();

    // A call that succeeds clears the reason; one that fails sets its own.
    Qrel* q = Qrel_Create("http", "127.0.0.1", l.port);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    Qrel_Free(q);
    EXPECT_EQ(Qrel_Parse_URL("no scheme"), nullptr);
    EXPECT_STRNE(Qrel_Last_Error(), "");
    QrelURL* u = Qrel_Parse_URL("http://127.0.0.1/");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    Qrel_Free_URL(u);
}

TEST(Handle, LastErrorIsPerThread) {
    EXPECT_EQ(Qrel_Create("gopher", "127.0.0.1", 1), nullptr);
    std::string other;
    std::thread([&] { other = Qrel_Last_Error(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(Qrel_Last_Error(), "unknown protocol: gopher");
}

TEST(Handle, ConnectTimeoutComesFromTheEnvironment) {
    Listener l(0);
    l.fill();
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", l.port), nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(Handle, HttpsVerifiesTheServer) {
    const char* port = std::getenv("QREL_NGINX_HTTPS_PORT");
    const char* wrong = std::getenv("QREL_NGINX_HTTPS_WRONG_PORT");
    if (!port || !wrong) {
        const char* req = std::getenv("QREL_REQUIRE_PEERS");
        if (req && std::string(req) == "1") FAIL() << "nginx env missing (tests/peers/nginx.sh)";
        GTEST_SKIP() << "nginx not started (tests/peers/nginx.sh start DIR)";
    }
    Qrel* q = Qrel_Create("https", "localhost", std::atoi(port));
    EXPECT_NE(q, nullptr);
    Qrel_Free(q);
    EXPECT_EQ(Qrel_Create("https", "127.0.0.1", std::atoi(wrong)), nullptr);
    EXPECT_NE(std::string(Qrel_Last_Error()).find("certificate"), std::string::npos) << Qrel_Last_Error();
}

} // namespace
