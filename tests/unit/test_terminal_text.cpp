// Text on its way to a terminal: UTF-8 characters one at a time, and the
// listers' defanging, which must not depend on where the stream is cut.
#include "../../Example/common/lister_output.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The end pointer comes from the string's size, so "\xe2\x82" runs out of bytes and gives
// UTF8_CUT, while "\xe2\x82x" gives 0.
int decode(const std::string& s, uint32_t* cp) {
    const unsigned char* p = (const unsigned char*)s.data();
    return utf8_char(p, p + s.size(), cp);
}

// Sends the string in two pieces; out_held carries an unfinished sequence from the first call to
// the second.
std::string defanged(const std::string& s, size_t cut) {
    std::string shown;
    out_defang(shown, s.data(), cut);
    out_defang(shown, s.data() + cut, s.size() - cut);
    // No more bytes will come, so what is still held is judged byte by byte.
    for (unsigned char c : out_held) shown += c == '\r' || is_c1(c) ? '?' : (char)c;
    // out_held outlives this call; leftovers would leak into the next cut's result.
    out_held.clear();
    return shown;
}

} // namespace

TEST(TerminalText, Utf8CharactersOneAtATime) {
    struct decode_case {
        std::string bytes;
        int taken;
        uint32_t cp;
    };
    const decode_case cases[] = {
        {"a", 1, 'a'},
        {"\xc3\xa9x", 2, 0xe9},
        {"\xe2\x82\xac", 3, 0x20ac},
        {"\xf0\x9f\x98\x80", 4, 0x1f600},
        {"\xf4\x8f\xbf\xbf", 4, 0x10ffff},
        {"\xc2\x9b", 2, 0x9b},
        {"\x9b", 0, 0},             // a continuation byte alone
        {"\xc0\xaf", 0, 0},         // overlong
        {"\xe0\x80\xaf", 0, 0},     // overlong
        {"\xed\xa0\x80", 0, 0},     // a surrogate
        {"\xf4\x90\x80\x80", 0, 0}, // beyond U+10FFFF
        {"\xf5\x80\x80\x80", 0, 0},
        {"\xe2\x82x", 0, 0},
        {"\xe2\x82", UTF8_CUT, 0}, // more may come
        {"\xf0", UTF8_CUT, 0},
    };
    for (const decode_case& c : cases) {
        uint32_t cp = 0;
        int n = decode(c.bytes, &cp);
        EXPECT_EQ(n, c.taken) << c.bytes;
        // Rows that decode nothing list cp as 0 only to fill the field.
        if (n > 0) { EXPECT_EQ(cp, c.cp) << c.bytes; }
    }
    EXPECT_TRUE(is_terminal_control(0x1b));
    EXPECT_TRUE(is_terminal_control(0x7f));
    EXPECT_TRUE(is_terminal_control(0x9b));
    EXPECT_FALSE(is_terminal_control(0xa0));
    // Both ends of the two ranges of bidirectional controls; the next loop tries their neighbours.
    for (uint32_t cp : {0x202au, 0x202eu, 0x2066u, 0x2069u}) EXPECT_TRUE(is_terminal_control(cp)) << cp;
    for (uint32_t cp : {0x2029u, 0x202fu, 0x2065u, 0x206au, 0x200fu})
        EXPECT_FALSE(is_terminal_control(cp)) << cp;
}

TEST(TerminalText, ListerOutputIsTheSameWhereverTheStreamIsCut) {
    // The literal is split after \x9b because the hex escape would otherwise take in the "1".
    const std::string sent = "a\x1b[2J\tb\r\nc\rd \x9b"
                             "1m \xc2\x9d \xe2\x82\xac \xe9t\xe2\x9b \xf0\x9f\x98\x80 \xe2\x80\xae\r";
    // A whole control character becomes one "?", so \xc2\x9d shrinks to one byte; in \xe2\x9b only
    // the second byte is replaced.
    const std::string shown = "a?[2J\tb\r\nc?d ?1m ? \xe2\x82\xac \xe9t\xe2? \xf0\x9f\x98\x80 ??";
    // Cuts at 0 and at the full size leave one piece empty.
    for (size_t cut = 0; cut <= sent.size(); ++cut) EXPECT_EQ(defanged(sent, cut), shown) << "cut at " << cut;
}
