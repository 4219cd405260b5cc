// Which encoding a page is in, and its bytes as UTF-8.
#include "charset.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

TEST(QrelbCharset, LabelsAsTheEncodingStandardMapsThem) {
    const struct {
        const char* label;
        const char* encoding; // NULL: none
    } cases[] = {
        {"latin1", "windows-1252"},
        {"ISO-8859-1", "windows-1252"},
        {"ascii", "windows-1252"},
        {" us-ascii\t", "windows-1252"},
        {"sjis", "Shift_JIS"},
        {"windows-31j", "Shift_JIS"},
        {"UTF8", "UTF-8"},
        {"utf-16", "UTF-16LE"},
        {"iso-8859-9", "windows-1254"},
        {"tis-620", "windows-874"},
        {"gb2312", "GBK"},
        {"ks_c_5601-1987", "EUC-KR"},
        {"koi8-ru", "KOI8-U"},
        {"big5-hkscs", "Big5"},
        {"x-user-defined", nullptr},
        {"utf-7", nullptr},
        {"", nullptr},
        {"latin 1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const char* got = encoding_of_label(c.label);
        if (c.encoding == nullptr)
            EXPECT_EQ(got, nullptr);
        else
            EXPECT_STREQ(got, c.encoding);
    }
}

TEST(QrelbCharset, CharsetParameter) {
    EXPECT_EQ(charset_parameter(" charset=UTF-8"), "UTF-8");
    EXPECT_EQ(charset_parameter(" q=1; Charset = \"koi8-r\" "), "koi8-r");
    EXPECT_EQ(charset_parameter("xcharset=a"), "");
    EXPECT_EQ(charset_parameter(""), "");
}

TEST(QrelbCharset, SniffedInOrder) {
    auto sniff = [](const std::string& bytes, const char* header, bool html = true) {
        return std::string(sniff_encoding(bytes.data(), bytes.size(), header, html).encoding);
    };
    EXPECT_EQ(sniff("\xef\xbb\xbfx", "koi8-r"), "UTF-8"); // a mark first
    EXPECT_EQ(sniff_encoding("\xef\xbb\xbfx", 4, "", true).bom, 3u);
    EXPECT_EQ(sniff("\xfe\xff", ""), "UTF-16BE");
    EXPECT_EQ(sniff("<meta charset=koi8-r>", "latin1"), "windows-1252"); // the header
    EXPECT_EQ(sniff("<meta charset=koi8-r>", "bogus"), "KOI8-R");        // then the meta
    EXPECT_EQ(sniff("<meta http-equiv=content-type content='text/html; charset=sjis'>", ""), "Shift_JIS");
    EXPECT_EQ(sniff("<meta charset=utf-16>", ""), "UTF-8");
    EXPECT_EQ(sniff("<meta charset=koi8-r>", "", false), "UTF-8"); // not HTML: no meta
    EXPECT_EQ(sniff(std::string(SNIFF_BYTES, ' ') + "<meta charset=koi8-r>", ""), "UTF-8"); // too far
    EXPECT_EQ(sniff("caf\xc3\xa9", ""), "UTF-8");
    EXPECT_EQ(sniff("caf\xe9", ""), "windows-1252");
    EXPECT_EQ(sniff("\xed\xa0\x80", ""), "windows-1252"); // a surrogate is not UTF-8
}

TEST(QrelbCharset, DecodedWithUndecodableBytesAsQuestionMarks) {
    std::string out;
    ASSERT_TRUE(decode_to_utf8("caf\xe9 \x80", 6, "windows-1252", &out));
    EXPECT_EQ(out, "caf\xc3\xa9 \xe2\x82\xac");
    ASSERT_TRUE(decode_to_utf8("a\x81 b\x81", 5, "Shift_JIS", &out)); // a lead byte, then no trail
    EXPECT_EQ(out, "a? b?");
    ASSERT_TRUE(decode_to_utf8("h\0i\0\x3d\xd8", 6, "UTF-16LE", &out));
    EXPECT_EQ(out.substr(0, 2), std::string("hi"));
    EXPECT_NE(out.find('?'), std::string::npos); // a lone surrogate
    EXPECT_FALSE(decode_to_utf8("x", 1, "no such", &out));
}

// Bytes decoded as they arrive, in parts of every size: the text is the one
// the bytes make at once, and a character a part cuts waits for the next.
TEST(QrelbCharset, DecodedAsTheyArriveAsAtOnce) {
    const struct {
        const char* encoding;
        std::string bytes;
    } cases[] = {
        {"windows-1252", "caf\xe9 \x80 \x81 end"},
        {"Shift_JIS", "a\x93\xfa\x96\x7b\x8c\xea b\x81 \x82\xa0\x82"}, // a lead byte cut by the end
        {"EUC-JP", "x\xc6\xfc\xcb\xdc\xb8\xec y \xa4"},
        {"ISO-2022-JP", "a\x1b$B$3$s\x1b(Bb\x1b$B$K"}, // shifts, and a page left shifted
        {"gb18030", "h\xd6\xd0\xce\xc4\x81\x30\x81\x30 z"},
        {"UTF-16LE", std::string("h\0i\0\x3d\xd8\x00\xde!\0\x3d\xd8", 12)}, // a pair, a lone surrogate
        {"UTF-16BE", std::string("\0h\xd8\x3d\xde\x00\0!\0", 9)},           // an odd last byte
    };
    for (const auto& c : cases) {
#ifdef _WIN32
        if (strcmp(c.encoding, "ISO-2022-JP") == 0) { // its shifts last only within a piece there
            EXPECT_FALSE(decode_arriving_begin(c.encoding));
            continue;
        }
#endif
        std::string whole;
        if (!decode_to_utf8(c.bytes.data(), c.bytes.size(), c.encoding, &whole)) { // not on this platform
            EXPECT_FALSE(decode_arriving_begin(c.encoding)) << c.encoding;
            continue;
        }
        for (size_t part = 1; part <= c.bytes.size(); ++part) {
            ASSERT_TRUE(decode_arriving_begin(c.encoding));
            std::string out;
            size_t taken = 0;
            for (size_t have = part; have < c.bytes.size(); have += part) {
                std::vector<char> piece(c.bytes.begin() + (long)taken, c.bytes.begin() + (long)have);
                size_t got = decode_arriving(piece.data(), piece.size(), false, &out);
                ASSERT_LE(got, piece.size());
                taken += got;
            }
            std::vector<char> rest(c.bytes.begin() + (long)taken, c.bytes.end());
            EXPECT_EQ(decode_arriving(rest.data(), rest.size(), true, &out), rest.size());
            decode_arriving_end();
            EXPECT_EQ(out, whole) << c.encoding << " in parts of " << part;
        }
    }
    EXPECT_FALSE(decode_arriving_begin("no such"));
}
