// URL records: one row per fact, and the redirect resolver.
#include "QrelURL.h"
#include "url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

const char* kNone = nullptr; // username/password absent

struct Row {
    const char* url;
    const char* protocol;
    const char* host;
    int port;
    const char* path;
    const char* username;
    const char* password;
};

const Row kParsed[] = {
    // default ports, and the scheme in lower case
    {"http://example.test/", "http", "example.test", 80, "/", kNone, kNone},
    {"https://example.test/", "https", "example.test", 443, "/", kNone, kNone},
    {"ftp://example.test/", "ftp", "example.test", 21, "/", kNone, kNone},
    {"nntp://example.test/", "nntp", "example.test", 119, "/", kNone, kNone},
    {"news://example.test/comp.lang.c", "news", "example.test", 119, "/comp.lang.c", kNone, kNone},
    {"nntps://example.test/", "nntps", "example.test", 563, "/", kNone, kNone},
    {"snews://example.test/", "snews", "example.test", 563, "/", kNone, kNone},
    {"HTTP://Example.Test/", "http", "Example.Test", 80, "/", kNone, kNone},
    // given ports, an empty port text meaning the default
    {"http://127.0.0.1:8080/x", "http", "127.0.0.1", 8080, "/x", kNone, kNone},
    {"http://h:1/", "http", "h", 1, "/", kNone, kNone},
    {"http://h:65535/", "http", "h", 65535, "/", kNone, kNone},
    {"http://h:00080/", "http", "h", 80, "/", kNone, kNone},
    {"http://h:/", "http", "h", 80, "/", kNone, kNone},
    {"gopher://h:70/", "gopher", "h", 70, "/", kNone, kNone},
    // IPv6 literal keeps its brackets, as it is written in a Host header
    {"http://[::1]:8080/a", "http", "[::1]", 8080, "/a", kNone, kNone},
    {"https://[2001:db8::1]/", "https", "[2001:db8::1]", 443, "/", kNone, kNone},
    // path: "/" when empty, query kept, fragment dropped
    {"http://h", "http", "h", 80, "/", kNone, kNone},
    {"http://h?q=1", "http", "h", 80, "/?q=1", kNone, kNone},
    {"http://h/a/b?x=1&y=%20#frag", "http", "h", 80, "/a/b?x=1&y=%20", kNone, kNone},
    {"http://h/#top", "http", "h", 80, "/", kNone, kNone},
    {"http://h/a?#f", "http", "h", 80, "/a?", kNone, kNone},
    {"http://h//a", "http", "h", 80, "//a", kNone, kNone},
    // http paths keep their escapes; ftp and news paths are decoded
    {"http://h/a%20b%2Fc", "http", "h", 80, "/a%20b%2Fc", kNone, kNone},
    {"https://h/%7Euser", "https", "h", 443, "/%7Euser", kNone, kNone},
    {"ftp://h/my%20dir/sub", "ftp", "h", 21, "/my dir/sub", kNone, kNone},
    {"news://h/alt.%61ny", "news", "h", 119, "/alt.any", kNone, kNone},
    {"nntp://h/a%2Fb", "nntp", "h", 119, "/a/b", kNone, kNone},
    // credentials: absent, empty, decoded
    {"ftp://user:pw@h/", "ftp", "h", 21, "/", "user", "pw"},
    {"ftp://user@h/", "ftp", "h", 21, "/", "user", kNone},
    {"ftp://user:@h/", "ftp", "h", 21, "/", "user", ""},
    {"ftp://:pw@h/", "ftp", "h", 21, "/", "", "pw"},
    {"ftp://@h/", "ftp", "h", 21, "/", "", kNone},
    {"ftp://a%40b:p%3Aw%25@h/", "ftp", "h", 21, "/", "a@b", "p:w%"},
    {"ftp://u:a:b@h/", "ftp", "h", 21, "/", "u", "a:b"},
    {"http://u:p@[::1]:2121/x", "http", "[::1]", 2121, "/x", "u", "p"},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.url; }

class Parsed : public ::testing::TestWithParam<Row> {};

TEST_P(Parsed, Fields) {
    const Row& r = GetParam();
    std::unique_ptr<QrelURL, void (*)(QrelURL*)> u(Qrel_Parse_URL(r.url), Qrel_Free_URL);
    ASSERT_NE(u, nullptr) << r.url;
    EXPECT_STREQ(u->protocol, r.protocol);
    EXPECT_STREQ(u->host, r.host);
    EXPECT_EQ(u->port, r.port);
    EXPECT_STREQ(u->path, r.path);
    EXPECT_STREQ(u->username, r.username);
    EXPECT_STREQ(u->password, r.password);
}

INSTANTIATE_TEST_SUITE_P(Url, Parsed, ::testing::ValuesIn(kParsed));

const char* const kRejected[] = {
    "",
    "example.test/path", // no scheme
    "//example.test/",   // no scheme
    "/just/a/path",
    "mailto:someone@example.test", // no host
    "news:comp.lang.c",
    "http:///path", // empty host
    "http://",
    "http://h:0/", // port out of range
    "http://h:65536/",
    "http://h:99999999999999999999/",
    "http://h:-1/",
    "http://h:8o/",
    "gopher://h/",  // no port given and none by default
    "http://h/a b", // blank
    " http://h/",
    "http://h/\t",
    "http://h/a\r\nX: y", // control bytes
    "http://h/\x7f",
    "http://h/\x01",
    "http://h/%zz",            // malformed escape
    "http://[::1/",            // unclosed literal
    "http://[v1.x]/",          // future address form
    "http://h/\xc3\xa9",       // bytes outside the URL alphabet
    "ftp://h/a%0d%0aDELE%20x", // decoded CR LF in an ftp path
    "ftp://h/a%0Ab",
    "news://h/a%00b",             // decoded NUL
    "ftp://u%0d%0aPASS%20x:p@h/", // in credentials too: they are sent as commands
    "ftp://u:p%0a@h/",
    "ftp://u%00:p@h/",
};

TEST(Url, Rejected) {
    EXPECT_EQ(Qrel_Parse_URL(nullptr), nullptr);
    for (const char* text : kRejected) {
        QrelURL* u = Qrel_Parse_URL(text);
        EXPECT_EQ(u, nullptr) << "accepted: " << text;
        Qrel_Free_URL(u);
    }
    Qrel_Free_URL(nullptr);
}

TEST(Url, HttpPathKeepsEncodedLineBreakAsWritten) {
    // Escapes stay escapes in a request target, so nothing is injected.
    std::unique_ptr<QrelURL, void (*)(QrelURL*)> u(Qrel_Parse_URL("http://h/a%0d%0aX"), Qrel_Free_URL);
    ASSERT_NE(u, nullptr);
    EXPECT_STREQ(u->path, "/a%0d%0aX");
}

struct Resolve {
    const char* base;
    const char* ref;
    const char* want; // nullptr: not resolvable
};

const Resolve kResolve[] = {
    {"http://h/a/b", "http://other:81/x", "http://other:81/x"},
    {"http://h/a/b", "https://h/", "https://h/"},
    {"http://h/a/b", "/c", "http://h/c"},
    {"http://h/a/b", "c", "http://h/a/c"},
    {"http://h/a/b", "../c?q=1", "http://h/c?q=1"},
    {"http://h/a/b", "./", "http://h/a/"},
    {"http://h/a/b?x", "?y", "http://h/a/b?y"},
    {"http://h:8080/a", "//g/p", "http://g/p"},
    {"https://[::1]:8443/a/b", "c/d", "https://[::1]:8443/a/c/d"},
    {"http://h/a/b", "/../../x", "http://h/x"},
    {"http://u:p@h/a", "b", "http://u:p@h/b"},
    {"http://h/a", "", "http://h/a"},
    {"http://h/a", "/b c", nullptr},
    {"http://h/a", "/b\r\nX: y", nullptr},
    {"http://h/a", "http://[x/", nullptr},
    {"not a url", "/x", nullptr},
    {"/relative/base", "/x", nullptr},
};

TEST(Url, ResolvesRedirectTargets) {
    for (const Resolve& r : kResolve) {
        auto got = qrel::resolve_url(r.base, r.ref);
        if (!r.want) {
            EXPECT_FALSE(got.has_value()) << r.base << " + " << r.ref << " gave " << *got;
        } else {
            ASSERT_TRUE(got.has_value()) << r.base << " + " << r.ref;
            EXPECT_EQ(*got, r.want) << r.base << " + " << r.ref;
        }
    }
    EXPECT_FALSE(qrel::resolve_url("http://h/", std::string("/a\0b", 4)).has_value());
}

// RFC 3986 section 5.4: the normal examples, then the abnormal ones (the
// strict reading of "http:g").
struct Example {
    const char* ref;
    const char* want;
};

const Example kRfc3986[] = {
    {"g:h", "g:h"},
    {"g", "http://a/b/c/g"},
    {"./g", "http://a/b/c/g"},
    {"g/", "http://a/b/c/g/"},
    {"/g", "http://a/g"},
    {"//g", "http://g"},
    {"?y", "http://a/b/c/d;p?y"},
    {"g?y", "http://a/b/c/g?y"},
    {"#s", "http://a/b/c/d;p?q#s"},
    {"g#s", "http://a/b/c/g#s"},
    {"g?y#s", "http://a/b/c/g?y#s"},
    {";x", "http://a/b/c/;x"},
    {"g;x", "http://a/b/c/g;x"},
    {"g;x?y#s", "http://a/b/c/g;x?y#s"},
    {"", "http://a/b/c/d;p?q"},
    {".", "http://a/b/c/"},
    {"./", "http://a/b/c/"},
    {"..", "http://a/b/"},
    {"../", "http://a/b/"},
    {"../g", "http://a/b/g"},
    {"../..", "http://a/"},
    {"../../", "http://a/"},
    {"../../g", "http://a/g"},
    // abnormal
    {"../../../g", "http://a/g"},
    {"../../../../g", "http://a/g"},
    {"/./g", "http://a/g"},
    {"/../g", "http://a/g"},
    {"g.", "http://a/b/c/g."},
    {".g", "http://a/b/c/.g"},
    {"g..", "http://a/b/c/g.."},
    {"..g", "http://a/b/c/..g"},
    {"./../g", "http://a/b/g"},
    {"./g/.", "http://a/b/c/g/"},
    {"g/./h", "http://a/b/c/g/h"},
    {"g/../h", "http://a/b/c/h"},
    {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
    {"g;x=1/../y", "http://a/b/c/y"},
    {"g?y/./x", "http://a/b/c/g?y/./x"},
    {"g?y/../x", "http://a/b/c/g?y/../x"},
    {"g#s/./x", "http://a/b/c/g#s/./x"},
    {"g#s/../x", "http://a/b/c/g#s/../x"},
    {"http:g", "http:g"},
};

TEST(Url, ResolveUrlFollowsRfc3986Examples) {
    const char* base = "http://a/b/c/d;p?q";
    for (const Example& r : kRfc3986) {
        char* got = Qrel_Resolve_URL(base, r.ref);
        EXPECT_STREQ(got, r.want) << "\"" << r.ref << "\"";
        std::free(got);
    }
}

TEST(Url, ResolveUrlRefusesWhatItCannotResolve) {
    // A base that is no absolute URL, a reference with a blank or line
    // break, a malformed escape; NULL arguments.
    const Resolve refused[] = {
        {"/relative/base", "g", nullptr}, {"not a url", "g", nullptr},     {"", "g", nullptr},
        {"http://a/b", "g h", nullptr},   {"http://a/b", "g\nh", nullptr}, {"http://a/b", "%zz", nullptr},
    };
    for (const Resolve& r : refused) {
        char* got = Qrel_Resolve_URL(r.base, r.ref);
        EXPECT_EQ(got, nullptr) << r.base << " + " << r.ref << " gave " << got;
        std::free(got);
    }
    EXPECT_EQ(Qrel_Resolve_URL(nullptr, "g"), nullptr);
    EXPECT_EQ(Qrel_Resolve_URL("http://a/", nullptr), nullptr);
    // A base's fragment is not the result's; a reference's is.
    char* got = Qrel_Resolve_URL("http://a/b#frag", "c#d");
    EXPECT_STREQ(got, "http://a/c#d");
    std::free(got);
}

} // namespace
