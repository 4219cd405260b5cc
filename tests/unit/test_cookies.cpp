// The cookie store: RFC 6265's own examples, the dates it reads, which
// Set-Cookie it refuses (public suffixes among them), its bounds, and the
// Netscape cookie file it writes and reads. The names are never looked up.
#include "QrelCookie.h"
#include "bounds.h"
#include "cookies.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#ifdef _WIN32
#include <process.h>
// The Windows runtime spells this call with an underscore, so the macro lets the one ::getpid()
// call below compile on both platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

using qrel::CookieOrigin;
using qrel::CookieStore;

// Every direct CookieStore call takes the time as an argument, so expiry here depends on this
// constant and not on the machine's clock.
constexpr std::int64_t kNow = 1623233894 - 86400; // a day before the RFC's expiry date

// With the defaults this is a plain http request for the root path. Passing true as the third
// argument makes it an https one.
CookieOrigin at(const char* host, const char* path = "/", bool secure = false) {
    return {host, path, secure};
}

TEST(Cookies, TheRfcsExamples) {
    CookieStore s;
    // 3.1: a host-only cookie, then one for the domain.
    EXPECT_TRUE(s.take(at("example.test"), "SID=31d4d96e407aad42", kNow));
    EXPECT_EQ(s.header(at("example.test"), kNow), "SID=31d4d96e407aad42");
    // No Domain attribute was given, so the cookie belongs to the exact host and a subdomain gets
    // an empty header.
    EXPECT_EQ(s.header(at("www.example.test"), kNow), "");
    EXPECT_TRUE(s.take(at("example.test"), "lang=en-US; Path=/; Domain=example.test", kNow));
    EXPECT_EQ(s.header(at("example.test"), kNow), "SID=31d4d96e407aad42; lang=en-US");
    EXPECT_EQ(s.header(at("www.example.test"), kNow), "lang=en-US");
    // The host ends in the same letters as the cookie's domain, but not after a dot, so it does
    // not match.
    EXPECT_EQ(s.header(at("notexample.test"), kNow), "");
    // Secure and HttpOnly: only over https.
    EXPECT_TRUE(
        s.take(at("example.test", "/", true), "SID=31d4d96e407aad42; Path=/; Secure; HttpOnly", kNow));
    // The Secure SID has the same name, host and path as the first one and so replaced it. Over
    // http neither is left to send.
    EXPECT_EQ(s.header(at("example.test"), kNow), "lang=en-US");
    EXPECT_EQ(s.header(at("example.test", "/", true), kNow), "SID=31d4d96e407aad42; lang=en-US");
    // Same name, domain and path: the host-only one with an expiry replaces
    // the domain's, kept until then; one in the past deletes it.
    EXPECT_TRUE(s.take(at("example.test"), "lang=en-US; Expires=Wed, 09 Jun 2021 10:18:14 GMT", kNow));
    EXPECT_EQ(s.header(at("example.test"), kNow), "lang=en-US");
    // Whether a cookie is host-only is not part of its identity. Had the earlier domain cookie
    // survived beside the new one, the subdomain would still get lang here.
    EXPECT_EQ(s.header(at("www.example.test"), kNow), "");
    // A cookie is already gone in the second its expiry names: it is sent only while the time is
    // below that value.
    EXPECT_EQ(s.header(at("example.test"), 1623233894), "");
    // Deleting through a past date still counts as accepted, so take returns true although nothing
    // is stored.
    EXPECT_TRUE(s.take(at("example.test"), "lang=; Expires=Sun, 06 Nov 1994 08:49:37 GMT", kNow));
    EXPECT_EQ(s.header(at("example.test", "/", true), kNow), "SID=31d4d96e407aad42");
    EXPECT_EQ(s.count(kNow), 1u);
}

TEST(Cookies, DomainPathSecureAndExpiryMatching) {
    const struct {
        const char* name;
        CookieOrigin from;
        // In the control byte row the literal is split in two because a hex escape takes every hex
        // digit that follows: written in one piece, \x01b would be the single byte 0x1b.
        const char* set_cookie;
        CookieOrigin to;
        // False covers both a cookie that was refused and one that was stored but does not match
        // the request. The rows do not tell these apart.
        bool sent;
    } rows[] = {
        {"host-only not to a subdomain", at("a.example.test"), "x=1", at("b.a.example.test"), false},
        {"host-only to its host", at("a.example.test"), "x=1", at("a.example.test"), true},
        {"domain with a leading dot", at("a.example.test"), "x=1; Domain=.EXAMPLE.test", at("b.example.test"),
         true},
        {"domain of another site refused", at("a.example.test"), "x=1; Domain=example.invalid",
         at("example.invalid"), false},
        {"domain below the host refused", at("example.test"), "x=1; Domain=a.example.test",
         at("a.example.test"), false},
        {"an address domain-matches only itself", at("127.0.0.1"), "x=1; Domain=0.0.1", at("127.0.0.1"),
         false},
        {"an address for itself", at("127.0.0.1"), "x=1; Domain=127.0.0.1", at("127.0.0.1"), true},
        {"path prefix at a slash", at("h.example"), "x=1; Path=/docs", at("h.example", "/docs/web"), true},
        {"path exact", at("h.example"), "x=1; Path=/docs", at("h.example", "/docs"), true},
        {"path prefix not at a slash", at("h.example"), "x=1; Path=/docs", at("h.example", "/docsweb"),
         false},
        {"path with its query", at("h.example"), "x=1; Path=/docs", at("h.example", "/docs?q=1"), true},
        {"default path: the directory", at("h.example", "/a/b/page"), "x=1", at("h.example", "/a/b/other"),
         true},
        {"default path not above it", at("h.example", "/a/b/page"), "x=1", at("h.example", "/a/"), false},
        {"relative Path is the default", at("h.example", "/a/page"), "x=1; Path=docs",
         at("h.example", "/a/x"), true},
        {"Secure not over http", at("h.example", "/", true), "x=1; Secure", at("h.example"), false},
        {"Secure set over http refused", at("h.example"), "x=1; Secure", at("h.example", "/", true), false},
        {"Max-Age over Expires", at("h.example"), "x=1; Max-Age=60; Expires=Sun, 06 Nov 1994 08:49:37 GMT",
         at("h.example"), true},
        {"Max-Age over a later Expires", at("h.example"),
         "x=1; Expires=Wed, 09 Jun 2021 10:18:14 GMT; Max-Age=0", at("h.example"), false},
        {"negative Max-Age", at("h.example"), "x=1; Max-Age=-5", at("h.example"), false},
        {"bad Max-Age ignored", at("h.example"), "x=1; Max-Age=5x", at("h.example"), true},
        {"no equals sign", at("h.example"), "novalue", at("h.example"), false},
        {"empty name", at("h.example"), "=v", at("h.example"), false},
        {"control byte in the value", at("h.example"),
         "x=a\x01"
         "b",
         at("h.example"), false},
    };
    const struct {
        const char* set_cookie;
        bool kept;
    } prefixed[] = {
        {"__Secure-x=1; Secure", true},
        {"__Secure-x=1", false},
        {"__Host-x=1; Secure; Path=/", true},
        {"__Host-x=1; Secure", false}, // the default path here is /a
        {"__Host-x=1; Secure; Path=/; Domain=h.example", false},
    };
    for (const auto& p : prefixed) {
        SCOPED_TRACE(p.set_cookie);
        CookieStore s;
        // The origin is https with the path /a/page, so a refusal comes from the prefix rules and
        // not from a missing secure connection.
        EXPECT_EQ(s.take(at("h.example", "/a/page", true), p.set_cookie, kNow), p.kept);
    }
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        CookieStore s;
        // The result is not checked, as some rows expect a refusal here and others a stored
        // cookie; the header below decides both.
        s.take(r.from, r.set_cookie, kNow);
        // Asking one second later leaves Max-Age=60 alive, while Max-Age=0 and -5 have run out.
        EXPECT_EQ(s.header(r.to, kNow + 1), r.sent ? "x=1" : "");
    }
}

TEST(Cookies, PublicSuffixesAreRefusedAsDomains) {
    const struct {
        const char* host;
        const char* domain;
        bool kept;
        bool host_only;
    } rows[] = {
        {"shop.example.test", "test", false, false},
        {"shop.example.co.uk", "co.uk", false, false},
        {"shop.example.co.uk", "uk", false, false},
        {"shop.example.co.uk", "example.co.uk", true, false},
        {"someone.github.io", "github.io", false, false},
        {"localhost", "localhost", true, true}, // the host itself: host-only
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::string(r.host) + " Domain=" + r.domain);
        CookieStore s;
        std::string line = std::string("x=1; Domain=") + r.domain;
        EXPECT_EQ(s.take(at(r.host), line, kNow), r.kept);
        // A refused cookie leaves no line in the text, so host_only means nothing for those rows.
        if (r.kept) {
            // A cookie for a whole domain is written with a leading dot, a host-only one without.
            // For example.co.uk the text holds a line starting with ".example.co.uk"; for
            // localhost the line starts with the bare name, so the search finds nothing.
            EXPECT_EQ(s.netscape_text(kNow).find(std::string("\n.") + r.domain) == std::string::npos,
                      r.host_only);
        }
    }
    EXPECT_TRUE(qrel::is_public_suffix("test"));
    EXPECT_FALSE(qrel::is_public_suffix("example.test"));
}

TEST(Cookies, CookieDates) {
    const struct {
        const char* text;
        // The value needs 64 bits: the 2070 row is 36525 days of 86400 seconds, 3155760000, beyond
        // a signed 32-bit integer. Zero is a real date, the 1970 row, so it cannot mark a failure.
        std::int64_t when; // -1: not a date
    } rows[] = {
        {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
        {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
        {"Wed Jun  9 10:18:14 2021", 1623233894},
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Thu, 01 Jan 70 00:00:00 GMT", 0},
        {"01 Jan 2070 00:00:00", 3155760000LL},
        {"Wed, 30 Feb 2021 10:18:14 GMT", -1},
        {"Wed, 09 Jun 1600 10:18:14 GMT", -1},
        {"Wed, 09 Jun 2021 24:00:00 GMT", -1},
        {"Wed, 09 Jun 2021", -1},
        {"", -1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        std::optional<std::int64_t> t = qrel::parse_cookie_date(r.text);
        EXPECT_EQ(t.value_or(-1), r.when);
    }
}

TEST(Cookies, BoundsDropTheOldest) {
    CookieStore s;
    // One Set-Cookie of more than 4096 bytes is refused; of 4096 kept.
    std::string big = "b=" + std::string(qrel::kMaxCookieBytes - 2, 'v');
    // The name and equals sign take 2 bytes and the value fills the rest, so the line is exactly
    // at the limit. The next call adds one byte.
    EXPECT_TRUE(s.take(at("h.example"), big, kNow));
    EXPECT_FALSE(s.take(at("h.example"), big + "v", kNow));
    // A domain keeps 50: the 51st pushes out its oldest.
    CookieStore d;
    // The loop runs to the limit inclusive, adding c0 to c50. All are taken at the same time, so
    // the passed time cannot tell which is oldest; the order of arrival does.
    for (std::size_t i = 0; i <= qrel::kMaxCookiesPerDomain; ++i)
        d.take(at("h.example"), "c" + std::to_string(i) + "=1", kNow);
    EXPECT_EQ(d.count(kNow), qrel::kMaxCookiesPerDomain);
    std::string sent = d.header(at("h.example"), kNow);
    EXPECT_EQ(sent.find("c0="), std::string::npos);
    // rfind with position 0 looks only at the start, so this asks that c1 is now the first cookie
    // sent.
    EXPECT_EQ(sent.rfind("c1=1; ", 0), 0u);
    // A replacement keeps its place among the oldest.
    d.take(at("h.example"), "c1=2", kNow);
    d.take(at("h.example"), "new=1", kNow);
    // The store was full again, so new pushed one out. It was c1, although its value had just been
    // replaced, which leaves c2 in front.
    EXPECT_EQ(d.header(at("h.example"), kNow).rfind("c2=1; ", 0), 0u);
    // 3000 in all, across domains: the oldest of all goes.
    CookieStore all;
    // Dividing by 10 puts ten cookies on each host, well under the limit for one domain, so only
    // the total can force a cookie out. The last one, c3000, is alone on h300.example.
    for (std::size_t i = 0; i <= qrel::kMaxCookies; ++i)
        all.take(at(("h" + std::to_string(i / 10) + ".example").c_str()), "c" + std::to_string(i) + "=1",
                 kNow);
    EXPECT_EQ(all.count(kNow), qrel::kMaxCookies);
    EXPECT_EQ(all.header(at("h0.example"), kNow).find("c0="), std::string::npos);
    // Only one cookie was over the limit, so c0's neighbour on the same host must still be there.
    EXPECT_NE(all.header(at("h0.example"), kNow).find("c1=1"), std::string::npos);
}

TEST(Cookies, NetscapeFileRoundTripAndMode) {
    QrelCookies* jar = Qrel_Cookies_Create();
    ASSERT_TRUE(jar);
    EXPECT_EQ(Qrel_Cookies_Take(jar, "http://h.example/a/page", "s=1"), 1);
    EXPECT_EQ(
        Qrel_Cookies_Take(jar, "https://h.example/", "d=2; Domain=h.example; Secure; HttpOnly; Max-Age=3600"),
        1);
    // The host h.example does not lie under com, so the cookie is refused and the call returns 0.
    EXPECT_EQ(Qrel_Cookies_Take(jar, "http://h.example/", "p=3; Domain=com"), 0);
    EXPECT_EQ(Qrel_Cookies_Take(jar, "ftp://h.example/", "f=1"), 0);
    std::string dir = ::testing::TempDir();
    // The process id keeps test runs going on at the same time from sharing one file.
    std::string path = dir + "/qrel-cookies-" + std::to_string(::getpid()) + ".txt";
    // A file left from an earlier run could carry its own mode, so it goes first and the checks
    // below see a newly created one.
    std::remove(path.c_str());
    ASSERT_EQ(Qrel_Cookies_Write_File(jar, path.c_str()), 0) << Qrel_Last_Error();
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
#ifndef _WIN32
    // The mask drops the file type bits. What is left must be read and write for the owner and
    // nothing for anyone else, as the file holds cookie values.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string written = text.str();
    EXPECT_EQ(written.rfind("# Netscape HTTP Cookie File\n", 0), 0u);
    // The fields are domain, whether subdomains match, path, secure, expiry, name and value. The
    // expiry 0 stands for a cookie without one, and /a is the default path taken from /a/page.
    EXPECT_NE(written.find("h.example\tFALSE\t/a\tFALSE\t0\ts\t1\n"), std::string::npos) << written;
    // The match stops before the expiry, which is worked out from Max-Age and so changes with the
    // time of the run.
    EXPECT_NE(written.find("#HttpOnly_.h.example\tTRUE\t/\tTRUE\t"), std::string::npos) << written;

    QrelCookies* back = Qrel_Cookies_Create();
    // Both cookies come back, so a line starting with #HttpOnly_ must be read as a cookie although
    // other lines starting with # are comments.
    EXPECT_EQ(Qrel_Cookies_Read_File(back, path.c_str()), 2);
    // On a subdomain only d matches, since s came back as host-only.
    char* h = Qrel_Cookies_Header(back, "https://x.h.example/a/b");
    ASSERT_TRUE(h);
    EXPECT_STREQ(h, "d=2");
    // The header is a C string the caller owns and releases with free.
    std::free(h);
    h = Qrel_Cookies_Header(back, "https://h.example/a/b");
    EXPECT_STREQ(h, "s=1; d=2");
    std::free(h);
    // With nothing to send the result is null, not an empty string, so there is nothing to free.
    EXPECT_EQ(Qrel_Cookies_Header(back, "http://other.example/"), nullptr);
    Qrel_Cookies_Free(back);
    Qrel_Cookies_Free(jar);
    std::remove(path.c_str());
}

TEST(Cookies, AFileIsTrustedNoMoreThanAServer) {
    CookieStore s;
    // The ok line ends in a carriage return, which must not become part of the value. The last
    // line has an empty value but still all seven fields, unlike the one that stops after five. An
    // expiry of 0 does not count as past, while 100 does.
    std::string file = "# Netscape HTTP Cookie File\n"
                       ".test\tTRUE\t/\tFALSE\t0\tsuffix\t1\n"        // a public suffix
                       "h.example\tFALSE\t/\tFALSE\t100\told\t1\n"    // expired
                       "h.example\tFALSE\tnopath\tFALSE\t0\tbad\t1\n" // not a path
                       "h.example\tFALSE\t/\tFALSE\t0\n"              // too few fields
                       "h.example\tFALSE\t/\tFALSE\t0\tok\t1\r\n"
                       "h.example\tFALSE\t/\tFALSE\t0\tempty\t\n";
    // The result counts the cookies kept, not the lines read, and a bad line does not stop those
    // after it.
    EXPECT_EQ(s.read_netscape(file, kNow), 2);
    EXPECT_EQ(s.header(at("h.example"), kNow), "ok=1; empty=");
}

} // namespace
