// Qrel_Create: connects before returning, for every protocol name, and
// refuses what it cannot connect or verify. Debug lines: what reaches the
// terminal of a server's bytes.
#include "QrelCore.h"
#include "QrelURL.h"
#include "handle.h"

#include <gtest/gtest.h>

#include "sockets.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

// Read once by the library at its first call, so set before any test runs.
struct Settings : ::testing::Environment {
    // Googletest runs this once, ahead of the first test, which is early enough for a value that
    // the library caches.
    void SetUp() override {
        // This one limit holds for the whole program. It is long enough for a connect on the
        // loopback interface and keeps the test that waits for the timeout short.
        testnet::set_env("QREL_CONNECT_TIMEOUT_MS", "300");
        // SSL_CERT_FILE is the variable from which OpenSSL takes its default trust store. When
        // QREL_NGINX_CA is not set, the variable is left as it was.
        if (const char* ca = std::getenv("QREL_NGINX_CA")) testnet::set_env("SSL_CERT_FILE", ca);
    }
};
// Registration happens while globals are initialised, so it is done before main starts the tests.
// Googletest takes ownership of the object and deletes it, so nothing here may.
const auto* const kSettings = ::testing::AddGlobalTestEnvironment(new Settings);

using testnet::FullListener;
using testnet::Listener;

TEST(Handle, CreateConnectsForEveryPlainProtocol) {
    EXPECT_EQ(Qrel_Library_Init(), 0);
    // The second call has to report success as well, not that the work was already done.
    EXPECT_EQ(Qrel_Library_Init(), 0); // safe to call again
    Listener l;
    for (const char* proto : {"http", "HTTP", "ftp", "nntp", "news"}) {
        // This test accepts no connection: the backlog of a listening socket completes the TCP
        // handshake, and that is enough for these protocols to get a handle. None of them may wait
        // here for a greeting from the server.
        Qrel* q = Qrel_Create(proto, "127.0.0.1", l.port);
        EXPECT_NE(q, nullptr) << proto;
        Qrel_Free(q);
    }
}

TEST(Handle, CreateRefusesWhatItCannotUse) {
    Listener l;
    // The port is one that would accept, so the refusal can come from nothing but the protocol
    // name.
    EXPECT_EQ(Qrel_Create("gopher", "127.0.0.1", l.port), nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "unknown protocol: gopher");
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", 0), nullptr);
    EXPECT_EQ(Qrel_Create(nullptr, "127.0.0.1", l.port), nullptr);
    EXPECT_EQ(Qrel_Create("http", nullptr, l.port), nullptr);
    int closed = l.port;
    {
        // The inner scope destroys this listener but keeps its number. A port that was bound a
        // moment ago and has no listener now answers a connect with a refusal instead of leaving
        // it to time out.
        Listener gone;
        closed = gone.port;
    }
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", closed), nullptr);
    EXPECT_NE(std::string(Qrel_Last_Error()).find("refused"), std::string::npos) << Qrel_Last_Error();
    // The .invalid top-level domain is reserved and never resolves, so this fails in name lookup
    // before any connect, and the port does not matter.
    EXPECT_EQ(Qrel_Create("http", "host.invalid", l.port), nullptr);
    EXPECT_NE(std::string(Qrel_Last_Error()).find("cannot resolve host.invalid"), std::string::npos)
        << Qrel_Last_Error();

    // A call that succeeds clears the reason; one that fails sets its own.
    Qrel* q = Qrel_Create("http", "127.0.0.1", l.port);
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    Qrel_Free(q);
    // The URL parser reports through the same per-thread reason as Qrel_Create. The exact text is
    // left open here; it just must not be empty.
    EXPECT_EQ(Qrel_Parse_URL("no scheme"), nullptr);
    EXPECT_STRNE(Qrel_Last_Error(), "");
    QrelURL* u = Qrel_Parse_URL("http://127.0.0.1/");
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(Qrel_Last_Error(), "");
    Qrel_Free_URL(u);
}

TEST(Handle, KeepsTheCallersPointerAndHasNoUrlBeforeARequest) {
    Listener l;
    Qrel* q = Qrel_Create("http", "127.0.0.1", l.port);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(Qrel_Get_User_Data(q), nullptr);
    // A handle that is connected but has sent no request has no URL yet, and null says so. Code
    // that copies the URL must check for that first.
    EXPECT_EQ(Qrel_Get_URL(q), nullptr);
    int mine = 0;
    Qrel_Set_User_Data(q, &mine);
    EXPECT_EQ(Qrel_Get_User_Data(q), &mine);
    Qrel_Set_User_Data(q, nullptr);
    EXPECT_EQ(Qrel_Get_User_Data(q), nullptr);
    Qrel_Free(q);
    // A null handle is accepted by the setter, which then does nothing, and by both getters, which
    // return null.
    Qrel_Set_User_Data(nullptr, &mine);
    EXPECT_EQ(Qrel_Get_User_Data(nullptr), nullptr);
    EXPECT_EQ(Qrel_Get_URL(nullptr), nullptr);
}

// Every protocol's handle names the URL of its request once one is sent:
// the port only when it is not the scheme's default, a "/" before the path.
TEST(Handle, UrlOfTheLastRequestForEveryProtocol) {
    // The rows differ in whether the path starts with a slash. The nntp one does not, and the URL
    // must gain one; the other two must not end up with two.
    const struct {
        const char* protocol;
        const char* path;
        const char* want; // with %d for the port
    } rows[] = {
        {"nntp", "comp.lang.c", "nntp://127.0.0.1:%d/comp.lang.c"},
        {"ftp", "/pub/x", "ftp://127.0.0.1:%d/pub/x"},
        {"http", "/a?b=1", "http://127.0.0.1:%d/a?b=1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.protocol);
        Listener l;
        // A server that closes at once: the request fails, and still it
        // is where the request went.
        std::thread server([&] { testnet::close(testnet::accept_one(l.fd)); });
        Qrel* q = Qrel_Create(row.protocol, "127.0.0.1", l.port);
        ASSERT_NE(q, nullptr);
        Qrel_Set_Path(q, row.path);
        // The result is ignored on purpose, since the server hangs up without a reply. The URL has
        // to be recorded by the attempt, not by its success.
        Qrel_Send_Request(q);
        // The thread uses the listener by reference and must end before the listener goes out of
        // scope; destroying a thread that is still joinable would end the program.
        server.join();
        char want[128];
        std::snprintf(want, sizeof want, row.want, l.port);
        char* got = Qrel_Get_URL(q);
        EXPECT_STREQ(got, want);
        // Qrel_Get_URL hands over a string that the caller releases with free.
        std::free(got);
        Qrel_Free(q);
    }
}

TEST(Handle, LastErrorIsPerThread) {
    EXPECT_EQ(Qrel_Create("gopher", "127.0.0.1", 1), nullptr);
    std::string other;
    // The new thread has made no failing call, so its own reason is empty although this thread's
    // is set. The join comes before the comparison, so the string is complete and not written to
    // at the same time.
    std::thread([&] { other = Qrel_Last_Error(); }).join();
    EXPECT_EQ(other, "");
    EXPECT_STREQ(Qrel_Last_Error(), "unknown protocol: gopher");
}

TEST(Handle, ConnectTimeoutComesFromTheEnvironment) {
    FullListener l;
    // The steady clock does not jump when the system time is adjusted, which would spoil the
    // measured wait.
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Qrel_Create("http", "127.0.0.1", l.port), nullptr);
    auto waited = std::chrono::steady_clock::now() - t0;
    // The lower bound sits 50 ms under the 300 ms set in Settings to leave room for timer
    // rounding. The upper bound tolerates a slow machine but still catches a connect that ignores
    // the setting.
    EXPECT_GE(waited, std::chrono::milliseconds(250));
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(Handle, HttpsVerifiesTheServer) {
    const char* port = std::getenv("QREL_NGINX_HTTPS_PORT");
    const char* wrong = std::getenv("QREL_NGINX_HTTPS_WRONG_PORT");
    // Both ports are needed, and both branches below leave the test, so atoi further down is never
    // given a null pointer.
    if (!port || !wrong) {
        const char* req = std::getenv("QREL_REQUIRE_PEERS");
        // With QREL_REQUIRE_PEERS set to 1 a missing server is a failure, so that a run meant to
        // cover TLS cannot pass by skipping it.
        if (req && std::string(req) == "1") FAIL() << "nginx env missing (tests/peers/nginx.sh)";
        GTEST_SKIP() << "nginx not started (tests/peers/nginx.sh start DIR)";
    }
    Qrel* q = Qrel_Create("https", "localhost", std::atoi(port));
    EXPECT_NE(q, nullptr);
    Qrel_Free(q);
    EXPECT_EQ(Qrel_Create("https", "127.0.0.1", std::atoi(wrong)), nullptr);
    // Checking for the word "certificate" tells a failed verification from a connection that
    // failed for some other reason, which would also return null.
    EXPECT_NE(std::string(Qrel_Last_Error()).find("certificate"), std::string::npos) << Qrel_Last_Error();
}

TEST(Debug, ControlBytesAndC1ControlsAreShownEscaped) {
    // Some literals are split in two because a hex escape takes in every hex digit that follows
    // it: written in one piece, the 2 of "2J" would become part of the escape before it.
    const struct {
        const char* name;
        std::string in;
        std::string shown;
    } rows[] = {
        {"plain text", "220 ready", "220 ready"},
        {"line ends dropped", "a\r\nb\n", "ab"},
        {"tab, escape and DEL", "a\tb\x1b]0;t\x07\x7f", "a\\x09b\\x1b]0;t\\x07\\x7f"},
        {"NUL", std::string("a\0b", 3), "a\\x00b"},
        {"UTF-8 letters kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"no-break space kept",
         "a\xc2\xa0"
         "b",
         "a\xc2\xa0"
         "b"},
        {"UTF-8 CSI",
         "\xc2\x9b"
         "2J",
         "\\xc2\\x9b"
         "2J"},
        {"UTF-8 C1 range ends", "\xc2\x80\xc2\x9f", "\\xc2\\x80\\xc2\\x9f"},
        {"UTF-8 OSC",
         "\xc2\x9d"
         "52;c;eA==\xc2\x9c",
         "\\xc2\\x9d"
         "52;c;eA==\\xc2\\x9c"},
        {"lone CSI byte",
         "\x9b"
         "31m",
         "\\x9b"
         "31m"},
        {"lone C1 after a letter", "a\x85\x90", "a\\x85\\x90"},
        {"Latin-1 letter, not UTF-8", "caf\xe9", "caf\\xe9"},
        {"sequence cut short", "\xe2\x82", "\\xe2\\x82"},
        {"overlong form of ESC", "\xc0\x9b", "\\xc0\\x9b"},
        {"encoded surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The length is passed separately, so the NUL row reaches the function with all three
        // bytes. Well-formed UTF-8 passes through, except for U+0080 to U+009F; bytes that do not
        // form a valid sequence are escaped one by one, so "caf" and a lone e9 byte give "caf" and
        // the four characters \xe9.
        EXPECT_EQ(qrel::debug_text(row.in.data(), row.in.size()), row.shown);
    }
    Qrel_Do_Debug(true);
    testing::internal::CaptureStderr();
    // The count of 15 is 10 for "Location: ", 1 for the control byte, 2 for "2J" and 2 for the
    // line end. That line end is dropped from the text and debug_line adds a single newline of its
    // own.
    qrel::debug_line("< ",
                     "Location: \x9b"
                     "2J\r\n",
                     15);
    qrel::debug_note("redirect not followed: \xc2\x9b"
                     "2J");
    std::string err = testing::internal::GetCapturedStderr();
    // The switch takes no handle, so it is turned off again to keep debug output out of the tests
    // that follow.
    Qrel_Do_Debug(false);
    EXPECT_EQ(err,
              "< Location: \\x9b"
              "2J\n* redirect not followed: \\xc2\\x9b"
              "2J\n");
}

} // namespace
