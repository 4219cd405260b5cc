// Where a row may end inside a word and what is never parted: hand-picked
// cases, then the cases of Unicode's own line breaking test file.
#include "line_breaks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One letter for what lies before each character: '.' a new cluster where
// no row may end, '|' a place to end one, '+' the cluster goes on, '^' the
// blank before it is taken back.
std::string marks(const std::string& text) {
    std::vector<int> out(text.size() + 1);
    word_breaks_of(text.data(), text.size(), out.data());
    std::string m;
    const unsigned char* u = (const unsigned char*)text.data();
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++n) {
        m.push_back(".|+^"[out[n] == BEFORE_CLUSTER      ? 0
                               : out[n] == BEFORE_BREAK  ? 1
                               : out[n] == BEFORE_INSIDE ? 2
                                                         : 3]);
        // The next character: a lead byte and its continuation bytes.
        ++i;
        while (i < text.size() && (u[i] & 0xc0) == 0x80) ++i;
    }
    return m;
}

void put_utf8(std::string& s, uint32_t c) {
    if (c < 0x80) {
        s += (char)c;
    } else if (c < 0x800) {
        s += (char)(0xc0 | c >> 6);
        s += (char)(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        s += (char)(0xe0 | c >> 12);
        s += (char)(0x80 | ((c >> 6) & 0x3f));
        s += (char)(0x80 | (c & 0x3f));
    } else {
        s += (char)(0xf0 | c >> 18);
        s += (char)(0x80 | ((c >> 12) & 0x3f));
        s += (char)(0x80 | ((c >> 6) & 0x3f));
        s += (char)(0x80 | (c & 0x3f));
    }
}

} // namespace

TEST(QrelbLineBreaks, HandPickedCases) {
    struct break_case {
        const char* name;
        const char* text;
        const char* want;
    };
    const break_case cases[] = {
        {"between ideographs", "日本語", ".||"},
        {"between kana", "ひらがなカタカナ", ".|||||||"},
        {"not before a closing mark", "日本。語、", ".|.|."},
        {"not after an opening mark, not before its closing one", "「日本」", "..|."},
        {"fullwidth brackets", "（注）です", "...||"},
        {"not before small kana or the prolonged sound mark", "マニュアルとキー", ".|.||||."},
        {"between ideographs and Latin letters, not inside the Latin word", "日本w3mの", ".||..|"},
        {"Hangul syllables", "한국어", ".||"},
        {"after a hyphen", "well\xe2\x80\x90known", ".....|...."},
        {"after an ASCII hyphen before a letter, not before a digit", "ab-cd-12", "...|...."},
        {"on either side of an em dash",
         "a\xe2\x80\x94"
         "b",
         ".||"},
        {"a number and its fullwidth percent sign stay together", "100％", "...."},
        {"a letter with its combining marks", "e\xcc\x81\xcc\x82x", ".++."},
        {"an emoji with its skin tone", "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", ".+"},
        {"an emoji family joined by ZWJ",
         "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", ".++++"},
        {"two flags, each a pair of regional indicators",
         "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\xf0\x9f\x87\xba\xf0\x9f\x87\xb8", ".+|+"},
        {"a word joiner holds", "日\xe2\x81\xa0本", "..."},
        {"after a zero width space",
         "ab\xe2\x80\x8b"
         "cd",
         "...|."},
        {"a blank before a closing mark is taken back", "8 ．", "..^"},
        {"and after an opening one", "（ 日", "..^"},
        {"a blank before an ideograph stays", "日 本", "..|"},
        {"bytes that are no UTF-8 are characters of their own",
         "a\xff"
         "b",
         "..."},
    };
    for (const break_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(marks(c.text), c.want) << c.text;
    }
}

TEST(QrelbLineBreaks, ALongRunOfMarksStaysOneCluster) {
    // More marks than the rules' context holds: none of them is parted, and
    // the next letter is a new cluster.
    std::string text = "a";
    for (int i = 0; i < 100; ++i) text += "\xcc\x81";
    text += "b";
    EXPECT_EQ(marks(text), "." + std::string(100, '+') + ".");
}

// Unicode's own test of the line breaking rules. Cases the layout cannot
// meet as the file states them are left out, each kind for its reason:
// - a mandatory break (BK, CR, LF, NL): a page's line ends are its markup's
//   to say, and white space in text is a blank;
// - a blank at either end or two in a row: white space runs one blank, and
//   none begins or ends a row;
// - U+FFFC (CB): what an object allows is the application's (LB20);
// - a mark right after a blank: it has no letter to go on (LB10 reads it as
//   a letter, grapheme clusters keep it on the blank).
// And places where the answer differs, each kind for its reason:
// - an emoji modifier after a character that is no emoji base: the rules let
//   a row end there (LB30b), grapheme clusters (GB9) keep it on its character;
// - numbers: the file follows the tailoring of Example 7 (LB25 as a regular
//   expression), libunistring the plain pairs of LB25, which keep
//   (CL|CP)(PO|PR), (PO|PR)OP and (HY|IS|SY)NU together;
// - IS before a letter (LB29), regional indicators with a mark between them
//   (LB30a), a blank between a closing mark and a nonstarter (LB16):
//   libunistring 1.0 lets a row end there.
TEST(QrelbLineBreaks, UnicodeLineBreakTest) {
#ifdef _WIN32
    const char* path = "Z:/usr/share/unicode/auxiliary/LineBreakTest.txt";
#else
    const char* path = "/usr/share/unicode/auxiliary/LineBreakTest.txt";
#endif
    std::ifstream f(path);
    if (!f) GTEST_SKIP() << path << " missing (Debian's unicode-data)";
    std::string line;
    int used = 0, wrong = 0;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t hash = line.find('#');
        std::string data = line.substr(0, hash), comment = hash == std::string::npos ? "" : line.substr(hash);
        // "× 0023 ÷ 2014 ÷": the code points, and before each whether a
        // break is allowed.
        std::vector<uint32_t> cps;
        std::vector<bool> may;
        for (size_t i = 0; i < data.size();) {
            if (data.compare(i, 2, "\xc3\xb7") == 0) { // ÷
                may.push_back(true);
                i += 2;
            } else if (data.compare(i, 2, "\xc3\x97") == 0) { // ×
                may.push_back(false);
                i += 2;
            } else if (isxdigit((unsigned char)data[i])) {
                char* end;
                cps.push_back((uint32_t)strtoul(data.c_str() + i, &end, 16));
                i = (size_t)(end - data.c_str());
            } else {
                ++i;
            }
        }
        // The comment: "× [0.3] NUMBER SIGN (AL) ÷ [999.0] EM DASH (B2) ÷ [0.3]",
        // the rule at each place and the class of each character (the last
        // parenthesis before the next place: names may hold some too).
        std::vector<std::string> cls, rule;
        std::vector<size_t> at;
        for (size_t i = 0; i + 3 < comment.size(); ++i)
            if ((comment.compare(i, 3, "\xc3\xb7 ") == 0 || comment.compare(i, 3, "\xc3\x97 ") == 0) &&
                comment[i + 3] == '[')
                at.push_back(i + 3);
        for (size_t k = 0; k < at.size(); ++k) {
            size_t close = comment.find(']', at[k]);
            rule.push_back(comment.substr(at[k] + 1, close - at[k] - 1));
            if (k + 1 == at.size()) break;
            size_t r = comment.rfind(')', at[k + 1]), l = comment.rfind('(', r);
            std::string c = comment.substr(l + 1, r - l - 1);
            // "CM1_CM", "AI_AL", "OP_OP30": the class, then the test's name for a variant.
            c = c.substr(0, c.find('_'));
            cls.push_back(c == "CM1" ? "CM" : c);
        }
        ASSERT_EQ(may.size(), cps.size() + 1) << line;
        ASSERT_EQ(cls.size(), cps.size()) << line;
        ASSERT_EQ(rule.size(), cps.size() + 1) << line;
        bool left_out = false;
        for (size_t i = 0; i < cps.size(); ++i) {
            const std::string& c = cls[i];
            if (c == "BK" || c == "CR" || c == "LF" || c == "NL" || c == "CB") left_out = true;
            if (cps[i] == ' ' && (i == 0 || i + 1 == cps.size() || cps[i + 1] == ' ')) left_out = true;
            if (i > 0 && cps[i - 1] == ' ' && (c == "CM" || c == "ZWJ")) left_out = true;
        }
        if (left_out) continue;
        std::string text;
        for (uint32_t c : cps) put_utf8(text, c);
        std::vector<int> out(cps.size());
        word_breaks_of(text.data(), text.size(), out.data());
        ++used;
        for (size_t i = 1; i < cps.size(); ++i) {
            // The class of what the place follows: a mark goes with its base.
            size_t b = i - 1;
            while (b > 0 && (cls[b] == "CM" || cls[b] == "ZWJ")) --b;
            const std::string &before = cls[b], &after = cls[i];
            bool want = may[i];
            bool have = out[i] == BEFORE_BREAK;
            if (cps[i - 1] == ' ') have = out[i] != BEFORE_HELD; // the blank's own place, after it
            if (have == want) continue;
            if (after == "EM" && out[i] == BEFORE_INSIDE) continue;
            bool numbers = ((before == "CL" || before == "CP") && (after == "PO" || after == "PR")) ||
                ((before == "PO" || before == "PR") && after == "OP") ||
                ((before == "HY" || before == "IS" || before == "SY") && after == "NU");
            if (numbers && want && rule[i] == "999.0") continue;
            if (rule[i] == "29.0" || rule[i].rfind("30.1", 0) == 0) continue;
            if (rule[i] == "16.0" && cps[i - 1] == ' ') continue;
            ++wrong;
            ADD_FAILURE() << line << "\n  at character " << i << ": "
                          << (want ? "a break is allowed" : "no break") << ", have " << out[i];
        }
    }
    EXPECT_GT(used, 1000) << "the file held fewer cases than it should";
    EXPECT_EQ(wrong, 0);
}
