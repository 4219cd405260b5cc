// The string helpers: fresh malloc'ed copies, arguments untouched.
#include "QrelUtil.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Takes ownership of s: the text is copied out before the free, so callers can compare a result
// inline without leaking it. A null fails the expectation but still yields "".
std::string take(char* s) {
    EXPECT_NE(s, nullptr);
    std::string r = s ? s : "";
    std::free(s);
    return r;
}

TEST(Util, StrdupIsAFreshCopy) {
    char src[] = "hello \xc3\xa9";
    char* copy = __Qrel_Strdup(src);
    // Must be fatal: if copy were src, the later free would hit a stack array.
    ASSERT_NE(copy, src);
    src[0] = 'J';
    EXPECT_STREQ(copy, "hello \xc3\xa9");
    std::free(copy);
    EXPECT_EQ(take(__Qrel_Strdup("")), "");
}

TEST(Util, ConcatJoinsInOrder) {
    struct {
        const char *a, *b, *c, *two, *three;
    } rows[] = {
        {"ab", "cd", "ef", "abcd", "abcdef"},
        {"", "x", "", "x", "x"},
        {"", "", "", "", ""},
        {"page", "\n----", "", "page\n----", "page\n----"},
    };
    for (const auto& r : rows) {
        // The std::string from take makes this compare text, not pointers.
        EXPECT_EQ(take(__Qrel_Concat(r.a, r.b)), r.two);
        EXPECT_EQ(take(__Qrel_Concat3(r.a, r.b, r.c)), r.three);
    }
}

TEST(Util, NullArgumentsCountAsEmpty) {
    EXPECT_EQ(take(__Qrel_Strdup(nullptr)), "");
    EXPECT_EQ(take(__Qrel_Concat(nullptr, "b")), "b");
    EXPECT_EQ(take(__Qrel_Concat3("a", nullptr, "c")), "ac");
}

TEST(Util, GrowingAStringByConcatKeepsEveryPiece) {
    // The programs grow a page this way: new string, old one released.
    char* page = __Qrel_Strdup("");
    std::string want;
    for (int i = 0; i < 1000; ++i) {
        std::string piece = std::to_string(i) + ",";
        // Build next before freeing page, since the call still reads page.
        char* next = __Qrel_Concat(page, piece.c_str());
        std::free(page);
        page = next;
        want += piece;
    }
    EXPECT_EQ(take(page), want);
    std::string big(1 << 20, 'z');
    // Two 1048576-byte runs plus the dash give 2097153.
    EXPECT_EQ(take(__Qrel_Concat3(big.c_str(), "-", big.c_str())).size(), 2 * big.size() + 1);
}

} // namespace
