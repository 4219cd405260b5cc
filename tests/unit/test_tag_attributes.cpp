// Where a tag ends when its attributes are unusual: "=" after a blank, a
// "/" or a quote, "=" as a name's first byte, quotes inside names and
// unquoted values, a value's quote at the edge of a 16-byte block, NUL in
// and after a tag. The usual shapes are read by a quick path that hands the
// rest to the general reader; both must give these events wherever the tag
// falls against the blocks and however near the end of the input.
#include "QrelTag.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using V = std::vector<std::string>;

V events;

void on_tag(char* name, char* attr) { events.push_back("tag " + std::string(name) + "|" + attr); }
void on_text(char* piece) { events.push_back("text " + std::string(piece)); }

V parse(const std::string& input) {
    events.clear();
    std::vector<char> buf(input.begin(), input.end()); // no terminator
    Qrel_Tag_Parse(buf.data(), buf.size(), on_tag, on_text);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), input) << "input changed";
    return events;
}

struct Case {
    const char* what;
    std::string input; // starts with a tag
    V expected;
};

const std::string kFffd = "\xEF\xBF\xBD";

const Case kCases[] = {
    {"= right after a closing quote starts a name", "<a b=\"x\"=\"y>\" c>",
     V{"tag a| b=\"x\"=\"y", "text \" c>"}},
    {"= as a name's first byte", "<a ='x>y'>", V{"tag a| ='x", "text y'>"}},
    {"= after a stray slash starts a name", "<a b/=\"x>y\">", V{"tag a| b/=\"x", "text y\">"}},
    {"== : the value starts at the second", "<a b==\"x>y\">", V{"tag a| b==\"x", "text y\">"}},
    {"blanks before =", "<a b =\"x>y\">", V{"tag a| b =\"x>y\""}},
    {"blanks after =", "<a b= \"x>y\">", V{"tag a| b= \"x>y\""}},
    {"a quote inside a name", "<a b\"=\"x>y\">", V{"tag a| b\"=\"x>y\""}},
    {"a vertical tab is a name byte", "<a b\v=\"x>y\">", V{"tag a| b\v=\"x>y\""}},
    {"and a byte of an unquoted value", "<a b=x\vy>", V{"tag a| b=x\vy"}},
    {"quotes and = inside an unquoted value", "<a b=x\"y=z c=\"d>\">", V{"tag a| b=x\"y=z c=\"d>\""}},
    {"the other quote inside a value", "<a b=\"it's>\" c='say \"hi>\"'>",
     V{"tag a| b=\"it's>\" c='say \"hi>\"'"}},
    {"a name right after a closing quote", "<a b=\"x\"c=\"y>z\">", V{"tag a| b=\"x\"c=\"y>z\""}},
    {"empty quoted values", "<a b=\"\" c=''>", V{"tag a| b=\"\" c=''"}},
    {"the opening quote 16 bytes after the name", "<a abcdefghijklmno=\"x>y\">",
     V{"tag a| abcdefghijklmno=\"x>y\""}},
    {"the opening quote 15 bytes after the name", "<a abcdefghijklmn='x>y'>",
     V{"tag a| abcdefghijklmn='x>y'"}},
    {"a quoted value over three blocks", "<a href=\"/a/long/path/that/runs/past/two/blocks?q=1>2\" t='x'>",
     V{"tag a| href=\"/a/long/path/that/runs/past/two/blocks?q=1>2\" t='x'"}},
    {"an unquoted value over two blocks", "<a b=an-unquoted-value-longer-than-a-block c=\"d>\">",
     V{"tag a| b=an-unquoted-value-longer-than-a-block c=\"d>\""}},
    {"other blanks between attributes", "<a\tb=\"x>y\"\nc='z'>", V{"tag a|\tb=\"x>y\"\nc='z'"}},
    {"self-closing right after a quoted value", "<a b=\"x\"/>", V{"tag a| b=\"x\""}},
    {"self-closing after an unquoted value and a blank", "<a b=x />", V{"tag a| b=x "}},
    {"a slash and a blank before > close nothing", "<a b='x' / >", V{"tag a| b='x' / "}},
    {"two slashes", "<a //>", V{"tag a| /"}},
    {"NUL in a quoted value", std::string("<a b=\"x\0y\">", 11), V{"tag a| b=\"x" + kFffd + "y\""}},
    {"NUL in a name", std::string("<a b\0=\"x>y\">", 12), V{"tag a| b" + kFffd + "=\"x>y\""}},
    {"NUL in an unquoted value", std::string("<a b=x\0y>", 9), V{"tag a| b=x" + kFffd + "y"}},
    {"NUL right after the tag", std::string("<a b=\"x\">\0u", 11),
     V{"tag a| b=\"x\"", "text " + kFffd + "u"}},
};

TEST(TagAttributes, TheTagEndsWhereTheGeneralReaderSays) {
    for (const Case& c : kCases) EXPECT_EQ(parse(c.input), c.expected) << c.what;
}

// Text before moves the tag against the blocks; "<p>" and text after it
// move the end of the input up to it.
TEST(TagAttributes, WhereverTheTagFalls) {
    for (const Case& c : kCases) {
        for (std::size_t before = 0; before <= 40; ++before) {
            for (std::size_t after : {0, 1, 2, 15, 16, 17, 18, 40}) {
                V expected;
                if (before) expected.push_back("text " + std::string(before, 'x'));
                expected.insert(expected.end(), c.expected.begin(), c.expected.end());
                expected.push_back("tag p|");
                if (after) expected.push_back("text " + std::string(after, 'y'));
                EXPECT_EQ(parse(std::string(before, 'x') + c.input + "<p>" + std::string(after, 'y')),
                          expected)
                    << c.what << " after " << before << " bytes, before " << after;
            }
        }
    }
}

} // namespace
