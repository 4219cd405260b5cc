// Qrel_Abort: an exchange ends when its handle is aborted, from a signal
// handler, another thread or a handler, while the server is silent or while
// it streams; Qrel_Send_Request then returns -1 with "interrupted".
// Qrel_Abort_Connects: the connect and TLS handshake of Qrel_Create end the
// same way, and Qrel_Create returns NULL with "interrupted".
// The idle timeout is set far beyond the test's time limit, so an exchange
// that returns at all was ended by the abort.
#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelNNTP.h"
#include "bounds.h"

#include <gtest/gtest.h>

#include "sockets.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kNoIdleEnd = 3600 * 1000;

// The peers here answer and then wait for the client's close, which a
// connection kept for reuse would never give them.
struct NoKeptConnections : ::testing::Environment {
    void SetUp() override { testnet::set_env("QREL_NO_CONNECTION_POOL", "1"); }
};
const auto* const kNoKept = ::testing::AddGlobalTestEnvironment(new NoKeptConnections);

// Accepts one connection on 127.0.0.1 and runs `script` on it in a thread.
class Peer {
public:
    explicit Peer(std::function<void(testnet::Socket)> script) {
        lfd_ = testnet::tcp_socket(AF_INET);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(lfd_, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::listen(lfd_, 4);
        socklen_t len = sizeof in;
        getsockname(lfd_, reinterpret_cast<sockaddr*>(&in), &len);
        port = ntohs(in.sin_port);
        addr_ = in;
        thread_ = std::thread([this, script] {
            testnet::Socket c = testnet::accept_one(lfd_);
            accepted_ = true;
            if (c == testnet::kNoSocket) return;
            script(c);
            testnet::close(c);
        });
    }
    ~Peer() {
        // A client of our own, closed at once, ends an accept that never got
        // the test's client; after one, it waits unseen in the queue.
        testnet::Socket wake = testnet::kNoSocket;
        if (!accepted_) {
            wake = testnet::tcp_socket(AF_INET);
            ::connect(wake, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
            testnet::shutdown_write(wake);
        }
        thread_.join();
        if (wake != testnet::kNoSocket) testnet::close(wake);
        testnet::close(lfd_);
    }
    int port = 0;

private:
    testnet::Socket lfd_;
    sockaddr_in addr_{};
    std::atomic<bool> accepted_{false};
    std::thread thread_;
};

void send_text(testnet::Socket fd, const std::string& s) { qrel::net::send(fd, s.data(), s.size()); }

// Reads until `mark` has arrived (or the client has gone); what was read.
std::string read_until(testnet::Socket fd, const std::string& mark) {
    std::string got;
    char buf[4096];
    while (got.find(mark) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

// Waits until the client closes: the end of the exchange as the server sees it.
void read_to_end(testnet::Socket fd) {
    char buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {}
}

// Headers and a first piece of the body, then silence (the body is longer).
void silent_http(testnet::Socket fd, std::atomic<bool>* waiting) {
    read_until(fd, "\r\n\r\n");
    send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nfirst");
    *waiting = true;
    read_to_end(fd);
}

// A greeting and the group, then no answer to HEAD.
void silent_nntp(testnet::Socket fd, std::atomic<bool>* waiting) {
    send_text(fd, "200 ready\r\n");
    read_until(fd, "GROUP g\r\n");
    send_text(fd, "211 1 1 1 g\r\n");
    read_until(fd, "HEAD\r\n");
    *waiting = true;
    read_to_end(fd);
}

std::string g_seen;
Qrel* g_target = nullptr;

void on_data(Qrel*, char* p, size_t n) { g_seen.append(p, n); }
void on_reply(Qrel* q, int code, char*) {
    g_seen += std::to_string(code) + ";";
    Qrel_Set_Method(q, code == 200 ? "GROUP" : "HEAD");
    Qrel_Set_Path(q, "g");
    Qrel_NNTP_Send_Request(q);
}
#ifndef _WIN32
void on_signal(int) { Qrel_Abort(g_target); }
void on_interrupt(int) { Qrel_Abort_Connects(); }
#endif

enum class From { Signal, Thread };

TEST(Abort, EndsAWaitOnASilentServer) {
    struct Case {
        const char* protocol;
        void (*server)(testnet::Socket, std::atomic<bool>*);
        From from;
        const char* seen; // what the handlers got before the silence
    } cases[] = {
#ifndef _WIN32 // Windows has no signal that interrupts a thread (Ctrl-C comes on a thread of its own)
        {"http", silent_http, From::Signal, "first"},
        {"nntp", silent_nntp, From::Signal, "200;211;"},
#endif
        {"http", silent_http, From::Thread, "first"},
        {"nntp", silent_nntp, From::Thread, "200;211;"},
    };
#ifndef _WIN32
    // Without SA_RESTART, as a program's interrupt handler usually is.
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.protocol) + (c.from == From::Signal ? " signal" : " thread"));
        std::atomic<bool> waiting{false};
        Peer peer([&](testnet::Socket fd) { c.server(fd, &waiting); });
        Qrel* q = Qrel_Create(c.protocol, "127.0.0.1", peer.port);
        ASSERT_NE(q, nullptr);
        Qrel_Set_Timeouts(q, 0, kNoIdleEnd);
        Qrel_Set_Method(q, "GET");
        Qrel_On(q, "data", reinterpret_cast<void*>(on_data));
        Qrel_On(q, "nntpresp", reinterpret_cast<void*>(on_reply));
        g_seen.clear();
        g_target = q;
#ifndef _WIN32
        pthread_t self = pthread_self();
#endif
        std::thread aborter([&] {
            while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the client is in poll by now
#ifndef _WIN32
            if (c.from == From::Signal)
                pthread_kill(self, SIGUSR1);
            else
#endif
                Qrel_Abort(q);
        });
        EXPECT_EQ(Qrel_Send_Request(q), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
        aborter.join();
        EXPECT_EQ(g_seen, c.seen);
        // The handle stays aborted.
        EXPECT_EQ(Qrel_Send_Request(q), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
        g_target = nullptr;
        Qrel_Free(q);
    }
#ifndef _WIN32
    sigaction(SIGUSR1, &old, nullptr);
#endif
}

// A listening socket whose accept queue is full: a connect to it hangs, as
// to an address that drops every packet.
struct SilentAddress {
    SilentAddress() {
        fd = testnet::tcp_socket(AF_INET);
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&in), sizeof in);
        ::listen(fd, 0);
        socklen_t len = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
        port = ntohs(in.sin_port);
        for (int i = 0; i < 3; ++i) {
            testnet::Socket c = qrel::net::stream_socket(AF_INET);
            ::connect(c, reinterpret_cast<sockaddr*>(&in), sizeof in);
            fillers[i] = c;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ~SilentAddress() {
        for (testnet::Socket c : fillers) testnet::close(c);
        testnet::close(fd);
    }
    testnet::Socket fd;
    int port;
    testnet::Socket fillers[3];
};

TEST(Abort, EndsTheConnectOfARedirect) {
    SilentAddress nowhere;
    std::atomic<bool> waiting{false};
    Peer peer([&](testnet::Socket fd) {
        read_until(fd, "\r\n\r\n");
        send_text(fd,
                  "HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:" + std::to_string(nowhere.port) +
                      "/\r\nContent-Length: 0\r\n\r\n");
        waiting = true;
        read_to_end(fd);
    });
    Qrel* q = Qrel_Create("http", "127.0.0.1", peer.port);
    ASSERT_NE(q, nullptr);
    Qrel_Set_Timeouts(q, kNoIdleEnd, kNoIdleEnd);
    Qrel_HTTP_Enable_Redirect(q);
    std::thread aborter([&] {
        while (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // connecting by now
        Qrel_Abort(q);
    });
    EXPECT_EQ(Qrel_Send_Request(q), -1);
    EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
    aborter.join();
    Qrel_Free(q);
}

// A body that never ends gives the client no reason to wait: the abort is
// seen by the next read all the same.
std::size_t g_bytes = 0;
void abort_after_a_megabyte(Qrel* q, char*, size_t n) {
    g_bytes += n;
    if (g_bytes >= 1024 * 1024) Qrel_Abort(q);
}

TEST(Abort, EndsABodyThatStreams) {
    std::atomic<bool> stop{false};
    Peer peer([&](testnet::Socket fd) {
        read_until(fd, "\r\n\r\n");
        send_text(fd, "HTTP/1.1 200 OK\r\n\r\n"); // no length: the body runs to the close
        std::string block(64 * 1024, 'x');
        while (!stop && qrel::net::send(fd, block.data(), block.size()) > 0) {}
    });
    Qrel* q = Qrel_Create("http", "127.0.0.1", peer.port);
    ASSERT_NE(q, nullptr);
    Qrel_Set_Timeouts(q, 0, kNoIdleEnd);
    Qrel_On(q, "data", reinterpret_cast<void*>(abort_after_a_megabyte));
    g_bytes = 0;
    EXPECT_EQ(Qrel_Send_Request(q), -1);
    EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
    EXPECT_GE(g_bytes, 1024u * 1024u);
    stop = true;
    Qrel_Free(q); // closes: the server's send fails and its loop ends
}

TEST(Abort, BeforeTheSendNothingIsSent) {
    std::string got = "unread";
    {
        Peer peer([&](testnet::Socket fd) {
            got.clear();
            char buf[256];
            for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
                got.append(buf, static_cast<std::size_t>(n));
        });
        Qrel* q = Qrel_Create("http", "127.0.0.1", peer.port);
        ASSERT_NE(q, nullptr);
        Qrel_Abort(q);
        Qrel_Abort(q); // twice is once
        EXPECT_EQ(Qrel_Send_Request(q), -1);
        EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
        Qrel_Free(q);
    }
    EXPECT_EQ(got, "");
    Qrel_Abort(nullptr);
}

TEST(Abort, OtherHandlesAreNotTouched) {
    std::atomic<bool> waiting{false};
    Peer first([&](testnet::Socket fd) { silent_http(fd, &waiting); });
    Peer second([&](testnet::Socket fd) {
        read_until(fd, "\r\n\r\n");
        send_text(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
        read_to_end(fd);
    });
    Qrel* aborted = Qrel_Create("http", "127.0.0.1", first.port);
    Qrel* other = Qrel_Create("http", "127.0.0.1", second.port);
    ASSERT_NE(aborted, nullptr);
    ASSERT_NE(other, nullptr);
    Qrel_Abort(aborted);
    Qrel_On(other, "data", reinterpret_cast<void*>(on_data));
    g_seen.clear();
    EXPECT_EQ(Qrel_Send_Request(other), 0);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    EXPECT_EQ(g_seen, "ok");
    Qrel_Free(aborted);
    Qrel_Free(other);
}

// The connects of Qrel_Create: a TLS server that accepts and never answers
// the ClientHello, and an address whose accept queue is full (the TCP connect
// hangs). The connect timeout is far beyond the test's limit, so a
// Qrel_Create that returns at all was ended by the abort; how soon after it
// is printed, and must be within a few of the 100 ms slices of a wait.
TEST(Abort, ConnectsOfCreateEndOnAbortConnects) {
    Qrel_Set_Default_Timeouts(kNoIdleEnd, 0);
#ifndef _WIN32
    struct sigaction sa {
    }, old{};
    sa.sa_handler = on_interrupt; // without SA_RESTART, as an interrupt handler usually is
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
#endif
    for (const char* protocol : {"https", "http"})
        for (From from : {From::Thread, From::Signal}) {
#ifdef _WIN32
            if (from == From::Signal) continue; // no signal interrupts a thread there
#endif
            const bool tls = std::string(protocol) == "https";
            SCOPED_TRACE(std::string(tls ? "TLS handshake" : "TCP connect") +
                         (from == From::Signal ? " signal" : " thread"));
            std::atomic<bool> accepted{false};
            SilentAddress nowhere;
            std::unique_ptr<Peer> mute;
            if (tls)
                mute = std::make_unique<Peer>([&](testnet::Socket fd) {
                    accepted = true;
                    read_to_end(fd); // the ClientHello, never answered
                });
            int port = tls ? mute->port : nowhere.port;
            Qrel_Clear_Abort_Connects();
            std::chrono::steady_clock::time_point aborted_at;
#ifndef _WIN32
            pthread_t self = pthread_self();
#endif
            std::thread aborter([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(350)); // in its wait by now, mid-slice
                if (tls) { EXPECT_TRUE(accepted); }
                aborted_at = std::chrono::steady_clock::now();
#ifndef _WIN32
                if (from == From::Signal)
                    pthread_kill(self, SIGUSR1);
                else
#endif
                    Qrel_Abort_Connects();
            });
            Qrel* q = Qrel_Create(protocol, "127.0.0.1", port);
            auto ended = std::chrono::steady_clock::now();
            aborter.join();
            EXPECT_EQ(q, nullptr);
            EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
            auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ended - aborted_at).count();
            std::printf("Qrel_Create (%s, %s) ended %lld ms after the abort\n", protocol,
                        from == From::Signal ? "signal" : "thread", static_cast<long long>(ms));
            EXPECT_LT(ms, 1000);
            Qrel_Free(q);
        }
#ifndef _WIN32
    sigaction(SIGUSR1, &old, nullptr);
#endif
    // Until cleared, every Qrel_Create fails at once; then they connect again.
    Peer peer([](testnet::Socket fd) { read_to_end(fd); });
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", peer.port), nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "interrupted");
    Qrel_Clear_Abort_Connects();
    Qrel* q = Qrel_Create("http", "127.0.0.1", peer.port);
    EXPECT_NE(q, nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    Qrel_Free(q);
    Qrel_Set_Default_Timeouts(qrel::kConnectTimeoutMs, 0);
}

} // namespace
