// The terminal column table of the programs (Example/common/char_widths.h):
// the code points a current terminal draws two columns wide that an older
// table had as one, combining marks, ASCII and CJK, and the edges of ranges.
#include "../../Example/common/char_widths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

namespace {

// One expected width for a run of code points, both ends included; `what` serves only the failure
// message.
struct Span {
    uint32_t first, last;
    int columns;
    const char* what;
};

// Each row is checked on its own, so order does not matter (0x1160 stands before 0x1100). Code
// points between rows are not asserted: 0x1AFF4 lies between two kana rows and may have any width
// here.
const Span kSpans[] = {
    {0x0020, 0x007E, 1, "ASCII"},
    {0x00A0, 0x00AC, 1, "Latin-1"},
    {0x00AD, 0x00AD, 1, "soft hyphen, drawn"},
    {0x0300, 0x036F, 0, "combining diacritical marks"},
    {0x0483, 0x0489, 0, "Cyrillic combining marks, enclosing ones too"},
    {0x0600, 0x0605, 1, "Arabic number signs, drawn"},
    {0x0903, 0x0903, 1, "a spacing combining mark"},
    {0x1160, 0x11FF, 0, "Hangul medial vowels and final consonants"},
    {0x1100, 0x115F, 2, "Hangul initial consonants"},
    {0x1AB0, 0x1ABD, 0, "combining diacritical marks extended"},
    {0x200B, 0x200F, 0, "zero-width space, joiners, direction marks"},
    {0x202A, 0x202E, 0, "bidi embeddings (format characters)"},
    {0x20D0, 0x20F0, 0, "combining marks for symbols"},
    {0x2E80, 0x2E99, 2, "CJK radicals"},
    {0x3000, 0x3000, 2, "ideographic space"},
    {0x3041, 0x3096, 2, "Hiragana"},
    {0x3099, 0x309A, 0, "combining kana voicing marks, wide yet zero"},
    {0x3248, 0x324F, 2, "circled numbers on black squares"},
    {0x3400, 0x4DBF, 2, "CJK extension A"},
    {0x4DC0, 0x4DFF, 2, "Yijing hexagrams"},
    {0x4E00, 0x9FFF, 2, "CJK unified ideographs"},
    {0xAC00, 0xD7A3, 2, "Hangul syllables"},
    {0xD7B0, 0xD7FF, 0, "Hangul jamo extended B"},
    {0xFE00, 0xFE0F, 0, "variation selectors"},
    {0xFE10, 0xFE19, 2, "vertical forms"},
    {0xFEFF, 0xFEFF, 0, "zero-width no-break space"},
    {0xFF01, 0xFF60, 2, "fullwidth forms"},
    {0xFF61, 0xFF9F, 1, "halfwidth forms"},
    {0x1AFF0, 0x1AFF3, 2, "kana extended B"},
    {0x1AFF5, 0x1AFFB, 2, "kana extended B"},
    {0x1AFFD, 0x1AFFE, 2, "kana extended B"},
    {0x1F1E6, 0x1F1FF, 1, "a lone regional indicator"},
    {0x1F300, 0x1F320, 2, "emoji"},
    {0x1F600, 0x1F64F, 2, "emoticons"},
    {0x1F6DD, 0x1F6DF, 2, "transport emoji of Unicode 14"},
    {0x1FAF0, 0x1FAF8, 2, "hand emoji of Unicode 15"},
    {0x20000, 0x2FFFD, 2, "plane 2, assigned or not"},
    {0x30000, 0x3FFFD, 2, "plane 3, assigned or not"},
    {0xE0100, 0xE01EF, 0, "variation selectors supplement"},
    {0xE0001, 0xE0001, 0, "language tag"},
    {0x10FFFF, 0x10FFFF, 1, "the last code point"},
};

TEST(CharWidths, TerminalColumnsOfSampleCodePoints) {
    // Every code point of a row is tried, not just its ends, and ASSERT_EQ stops the test at the
    // first wrong one, so a bad range gives one message instead of thousands. A row whose first
    // exceeds its last would check nothing.
    for (const Span& s : kSpans)
        for (uint32_t cp = s.first; cp <= s.last; ++cp)
            ASSERT_EQ(char_columns(cp), s.columns) << std::hex << "U+" << cp << ": " << s.what;
    // Ties the samples to one Unicode version: a table made from another fails here even if every
    // width above still holds.
    EXPECT_STREQ(char_widths::kUnicodeVersion, "15.0.0");
}

// The ranges are sorted and apart, so the binary search finds every one.
template <std::size_t N>
void expect_sorted(const char_widths::Range (&ranges)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_LE(ranges[i].first, ranges[i].last);
        // Strictly greater than last + 1 also rejects ranges that merely touch: after one ending
        // at 0x1F, a start of 0x20 fails and 0x21 passes, so neighbours must be merged into one
        // entry. The first range has no predecessor to compare with.
        if (i) { EXPECT_GT(ranges[i].first, ranges[i - 1].last + 1) << i; }
    }
}

TEST(CharWidths, RangesAreSortedAndApart) {
    expect_sorted(char_widths::kZero);
    expect_sorted(char_widths::kWide);
    // Both ends of each zero-width range go through the lookup itself, where an off-by-one in the
    // search would show; kWide gets only the order check here.
    for (const auto& r : char_widths::kZero) {
        EXPECT_EQ(char_columns(r.first), 0);
        EXPECT_EQ(char_columns(r.last), 0);
    }
}

} // namespace
