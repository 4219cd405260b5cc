// The HTML tokeniser: callback sequences, attribute values, and the promise
// never to read past n nor write into the caller's bytes.
#include "QrelTag.h"

#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Each callback becomes one line: "tag NAME|ATTR" or "text PIECE", in the
// list the context points to.
using Events = std::vector<std::string>;

void on_tag(void* events, char* name, char* attr) {
    static_cast<Events*>(events)->push_back("tag " + std::string(name) + "|" + attr);
}
void on_text(void* events, char* piece) {
    static_cast<Events*>(events)->push_back("text " + std::string(piece));
}

// The plain callbacks have nowhere else to keep what they see.
Events plain_events;
void on_plain_tag(char* name, char* attr) { on_tag(&plain_events, name, attr); }
void on_plain_text(char* piece) { on_text(&plain_events, piece); }

// Both calls are built from one tokeniser for each kind of callback: every
// input goes through both, and they must agree.
std::vector<std::string> parse_at(char* p, const std::string& input) {
    Events events;
    Qrel_Tag_Parse_Context(p, input.size(), on_tag, on_text, &events);
    EXPECT_EQ(std::string(p, input.size()), input) << "input changed";
    plain_events.clear();
    Qrel_Tag_Parse(p, input.size(), on_plain_tag, on_plain_text);
    EXPECT_EQ(std::string(p, input.size()), input) << "input changed";
    EXPECT_EQ(plain_events, events) << "the plain and context calls differ";
    return events;
}

std::vector<std::string> parse(const std::string& input) {
    std::vector<char> buf(input.begin(), input.end()); // no terminator
    return parse_at(buf.data(), input);
}

struct Case {
    const char* what;
    std::string input;
    std::vector<std::string> expected;
};

using V = std::vector<std::string>;

const Case kCases[] = {
    // tags and names
    {"names as written", "<Title>x</TITLE>", V{"tag Title|", "text x", "tag /TITLE|"}},
    {"attr is the raw text after the name", "<img src=a alt=\"x\">", V{"tag img| src=a alt=\"x\""}},
    {"end tag keeps its attr text", "</a x>", V{"tag /a| x"}},
    {"self-closing without attrs", "<br/>", V{"tag br|"}},
    {"self-closing drops only the slash", "<img src=a />", V{"tag img| src=a "}},
    {"slash inside an unquoted value is the value's", "<a href=x/>", V{"tag a| href=x/"}},
    {"stray slash separates", "<a / b>", V{"tag a| / b"}},
    {"> inside quotes ends nothing", "<a title='1>2' x=\"<>\">t", V{"tag a| title='1>2' x=\"<>\"", "text t"}},
    {"blanks end the name", "<p\tclass=c\n>", V{"tag p|\tclass=c\n"}},
    {"text around tags is one piece each", "a<b>c</b>d",
     V{"text a", "tag b|", "text c", "tag /b|", "text d"}},
    {"white space pieces are reported", "<p> </p>", V{"tag p|", "text  ", "tag /p|"}},
    // markup that reports nothing
    {"comment", "a<!-- x -->b", V{"text ab"}},
    {"comment holding -- and >", "<!-- a -- b > c --->x", V{"text x"}},
    {"comment ended by --!>", "<!-- a --!>x", V{"text x"}},
    {"empty comments", "<!---->a<!-->b<!--->c", V{"text abc"}},
    {"doctype", "<!DOCTYPE html><p>", V{"tag p|"}},
    {"processing instruction", "<?xml version=\"1.0\"?>x", V{"text x"}},
    {"bogus declaration", "<![CDATA[x]]>y", V{"text y"}},
    // "<" as text
    {"< before a blank or digit", "a < b <1 <", V{"text a < b <1 <"}},
    {"</ before a non-letter", "</ </1 </>x", V{"text </ </1 </>x"}},
    {"< before a non-ASCII byte", "<\xc3\xa9>", V{"text <\xc3\xa9>"}},
    // references in text
    {"named with ;", "&amp;&lt;&eacute;&CounterClockwiseContourIntegral;", V{"text &<\xc3\xa9\xe2\x88\xb3"}},
    {"two code points", "&nGt;", V{"text \xe2\x89\xab\xe2\x83\x92"}},
    {"legacy without ;", "&amp &copy2024 &notit;",
     V{"text & \xc2\xa9"
       "2024 \xc2\xacit;"}},
    {"longest name wins", "&notin;", V{"text \xe2\x88\x89"}},
    {"not legacy needs ;", "&hellip &Abreve", V{"text &hellip &Abreve"}},
    {"unknown kept as written", "&bogus; &; & &#; &#x; &#xg", V{"text &bogus; &; & &#; &#x; &#xg"}},
    {"decimal and hex", "&#65;&#x42;&#X43;&#x1F600;&#97",
     V{"text ABC\xf0\x9f\x98\x80"
       "a"}},
    {"Windows-1252 range", "&#128;&#x99;&#150;", V{"text \xe2\x82\xac\xe2\x84\xa2\xe2\x80\x93"}},
    {"0x81 has no Windows-1252 character", "&#129;", V{"text \xc2\x81"}},
    {"invalid numbers become U+FFFD", "&#0;&#xD800;&#x110000;&#99999999999999999999;",
     V{"text \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
    {"references do not cross a tag", "&am<b>p;", V{"text &am", "tag b|", "text p;"}},
    // raw text
    {"script holds markup", "<script>if (a<b) x='</p><b>';</script>t",
     V{"tag script|", "text if (a<b) x='</p><b>';", "tag /script|", "text t"}},
    {"end tag in any case", "<style>p{}</STYLE >", V{"tag style|", "text p{}", "tag /STYLE| "}},
    {"raw text keeps references", "<xmp>&amp;</xmp>", V{"tag xmp|", "text &amp;", "tag /xmp|"}},
    {"title decodes references", "<title>A &amp; <b>B</title>",
     V{"tag title|", "text A & <b>B", "tag /title|"}},
    {"textarea decodes references", "<textarea>&lt;/textarea></textarea>",
     V{"tag textarea|", "text </textarea>", "tag /textarea|"}},
    {"a longer name is no end tag", "<iframe></iframex></iframe>",
     V{"tag iframe|", "text </iframex>", "tag /iframe|"}},
    {"every raw element", "<noembed><b></noembed><noframes><b></noframes>",
     V{"tag noembed|", "text <b>", "tag /noembed|", "tag noframes|", "text <b>", "tag /noframes|"}},
    {"empty raw text", "<script></script>", V{"tag script|", "tag /script|"}},
    {"self-closing script still opens raw text", "<script/><b></script>y",
     V{"tag script|", "text <b>", "tag /script|", "text y"}},
    // the end of the input
    {"unterminated tag dropped", "a<b c=\"d", V{"text a"}},
    {"unterminated name dropped", "a<b", V{"text a"}},
    {"unterminated self-closing dropped", "a<br/", V{"text a"}},
    {"unterminated comment dropped", "a<!-- b", V{"text a"}},
    {"unterminated declaration dropped", "a<!DOCTYPE", V{"text a"}},
    {"unterminated raw text is its piece", "<script>x</scr", V{"tag script|", "text x</scr"}},
    {"raw end tag without its >", "<title>x</title", V{"tag title|", "text x</title"}},
    {"raw end tag cut in its attrs", "<style>x</style a", V{"tag style|", "text x"}},
    {"reference cut", "&#x41", V{"text A"}},
    // NUL
    {"NUL in text", std::string("a\0b", 3),
     V{"text a\xef\xbf\xbd"
       "b"}},
    {"NUL in a tag", std::string("<a\0 x='\0'>", 10), V{"tag a\xef\xbf\xbd| x='\xef\xbf\xbd'"}},
    {"NUL in raw text", std::string("<script>\0</script>", 18),
     V{"tag script|", "text \xef\xbf\xbd", "tag /script|"}},
    {"empty input", "", V{}},
};

TEST(TagParse, CallbackSequences) {
    for (const Case& c : kCases) EXPECT_EQ(parse(c.input), c.expected) << c.what;
}

TEST(TagParse, NullCallbacksAreSkipped) {
    char buf[] = "a<b>c";
    Qrel_Tag_Parse(buf, 5, nullptr, nullptr);
    Qrel_Tag_Parse_Context(buf, 5, nullptr, nullptr, nullptr);
    EXPECT_STREQ(buf, "a<b>c");
    Events events;
    Qrel_Tag_Parse_Context(buf, 5, nullptr, on_text, &events);
    EXPECT_EQ(events, (V{"text a", "text c"}));
    events.clear();
    Qrel_Tag_Parse_Context(buf, 5, on_tag, nullptr, &events);
    EXPECT_EQ(events, V{"tag b|"});
}

// The attribute text of the first tag of html, as the tokeniser hands it on.
std::string attr_of(const std::string& html) {
    auto ev = parse(html);
    EXPECT_FALSE(ev.empty());
    return ev.empty() ? "" : ev[0].substr(ev[0].find('|') + 1);
}

struct AttrCase {
    std::string tag;
    const char* name;
    const char* expected; // nullptr: absent
};

// Names match in any case, the first of two equal names wins, and an attribute without a value
// gives an empty string, which is distinct from the null for an absent one. References follow a
// stricter rule than in text: a legacy name without ";" stays as written before "=" or a letter,
// so "&copy=2" and "&copyx" are kept, while "&copy." is decoded.
const AttrCase kAttrCases[] = {
    {"<img src=a alt=\"x y\">", "alt", "x y"},
    {"<img src=a alt=\"x y\">", "src", "a"},
    {"<img ALT='Logo'>", "alt", "Logo"},
    {"<img alt='Logo'>", "ALT", "Logo"},
    {"<input disabled>", "disabled", ""},
    {"<input disabled value=1>", "disabled", ""},
    {"<input value=\"\">", "value", ""},
    {"<input value = 'spaced' >", "value", "spaced"},
    {"<img src=a>", "alt", nullptr},
    {"<img xalt=1 altx=2>", "alt", nullptr},
    {"<img alt=1 alt=2>", "alt", "1"},
    {"<a title='1>2'>", "title", "1>2"},
    {"<a href=x/>", "href", "x/"},
    {"<img src=a />", "src", "a"},
    {"<a b=\"it's\" c='say \"hi\"'>", "c", "say \"hi\""},
    {"<a t=\"&lt;&amp;&#65;&#x42;&eacute\">", "t", "<&AB\xc3\xa9"},
    {"<a href=\"?a=1&copy=2&amp;b=3&copyx\">", "href", "?a=1&copy=2&b=3&copyx"},
    {"<a t=\"&copy; &copy.\">", "t", "\xc2\xa9 \xc2\xa9."},
    {"<a t=\"&bogus;\">", "t", "&bogus;"},
    {"<a =b>", "=b", ""},
    {"<a x=1 / y=2>", "y", "2"},
};

TEST(TagAttr, Values) {
    for (const AttrCase& c : kAttrCases) {
        std::string attr = attr_of(c.tag);
        char* v = Qrel_Tag_Attr(attr.data(), c.name);
        if (!c.expected) {
            EXPECT_EQ(v, nullptr) << c.tag << " " << c.name;
        } else {
            ASSERT_NE(v, nullptr) << c.tag << " " << c.name;
            EXPECT_STREQ(v, c.expected) << c.tag << " " << c.name;
        }
        std::free(v);
    }
}

TEST(TagAttr, AttrTextLeftAsItWasAndOddInput) {
    char attr[] = " alt=\"&amp;\"";
    char* v = Qrel_Tag_Attr(attr, "alt");
    EXPECT_STREQ(v, "&");
    EXPECT_STREQ(attr, " alt=\"&amp;\"");
    std::free(v);

    char empty[] = "";
    EXPECT_EQ(Qrel_Tag_Attr(empty, "alt"), nullptr);
    EXPECT_EQ(Qrel_Tag_Attr(nullptr, "alt"), nullptr);
    EXPECT_EQ(Qrel_Tag_Attr(attr, ""), nullptr);
    char cut[] = " alt=\"unterminated"; // not from the tokeniser: runs to the end
    v = Qrel_Tag_Attr(cut, "alt");
    EXPECT_STREQ(v, "unterminated");
    std::free(v);
}

// Input placed so that its last byte is the last one before a PROT_NONE page:
// any read past n faults.
class GuardPage : public ::testing::Test {
protected:
#ifdef _WIN32
    void SetUp() override {
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        void* m = VirtualAlloc(nullptr, 2 * page_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        ASSERT_NE(m, nullptr);
        mem_ = static_cast<char*>(m);
        DWORD old;
        ASSERT_TRUE(VirtualProtect(mem_ + page_, page_, PAGE_NOACCESS, &old));
    }
    void TearDown() override { VirtualFree(mem_, 0, MEM_RELEASE); }
#else
    void SetUp() override {
        page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        void* m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(m, MAP_FAILED);
        mem_ = static_cast<char*>(m);
        ASSERT_EQ(mprotect(mem_ + page_, page_, PROT_NONE), 0);
    }
    void TearDown() override { munmap(mem_, 2 * page_); }
#endif

    char* place(const std::string& s) {
        char* p = mem_ + page_ - s.size();
        std::memcpy(p, s.data(), s.size());
        return p;
    }

    std::size_t page_ = 0;
    char* mem_ = nullptr;
};

TEST_F(GuardPage, TruncatedInputsStopAtN) {
    const char* inputs[] = {
        "x<",
        "x</",
        "x<!",
        "x<!-",
        "x<!--",
        "x<!-- a -",
        "x<!-- a --",
        "x<!-- a --!",
        "x<?pi",
        "x<a",
        "x<a ",
        "x<a b",
        "x<a b=",
        "x<a b= ",
        "x<a b='v",
        "x<a b=\"v",
        "x<a b=v",
        "x<a/",
        "x</a",
        "x&",
        "x&a",
        "x&am",
        "x&amp",
        "x&#",
        "x&#x",
        "x&#12",
        "x&#x1f",
        "x&CounterClockwiseContourIntegra",
        "<script>a",
        "<script>a<",
        "<script>a</",
        "<script>a</scrip",
        "<script>a</script",
        "<title>a&am",
        "<textarea>&#",
        "<style>a</style ",
    };
    std::vector<std::string> all(std::begin(inputs), std::end(inputs));
    for (std::size_t len = 14; len <= 40; ++len) { // text scanned in blocks up to the end
        all.push_back(std::string(len, 'a'));
        all.push_back("<style>" + std::string(len, 'b'));
        all.push_back("<title>" + std::string(len, 'c') + "&am");
    }
    for (const std::string& s : all) {
        const char* in = s.c_str();
        char* p = place(s);
        EXPECT_FALSE(parse_at(p, s).empty()) << in;
    }
}

TEST_F(GuardPage, AttrReadsStopAtTheTerminator) {
    for (std::string s : {" a", " a=", " a='x", " a=\"&am", " a=&#x", " a=x&"}) {
        char* p = place(s + '\0');
        std::free(Qrel_Tag_Attr(p, "a"));
        std::free(Qrel_Tag_Attr(p, "b"));
    }
}

void count_tag(void* calls, char*, char*) { ++*static_cast<std::size_t*>(calls); }
void count_text(void* calls, char*) { ++*static_cast<std::size_t*>(calls); }

std::size_t count_callbacks(std::string input) {
    std::size_t calls = 0;
    Qrel_Tag_Parse_Context(input.data(), input.size(), count_tag, count_text, &calls);
    return calls;
}

TEST(TagParse, LongInputsAreLinear) {
    // A huge piece, tag, comment and run of references: a tokeniser that
    // copied per byte or rescanned would not finish here under sanitizers.
    const std::size_t n = 2u << 20;
    EXPECT_EQ(count_callbacks(std::string(n, 'a')), 1u);
    EXPECT_EQ(count_callbacks("<a " + std::string(n, 'b') + ">"), 1u);
    EXPECT_EQ(count_callbacks("<!--" + std::string(n, '-')), 0u);
    EXPECT_EQ(count_callbacks("<script>" + std::string(n, '<')), 2u);
    std::string refs;
    for (std::size_t i = 0; i < n / 8; ++i) refs += "&amp;<a>";
    EXPECT_EQ(count_callbacks(refs), n / 4);
    std::string amps(n, '&');
    EXPECT_EQ(count_callbacks(amps), 1u);
}

// Text and tags are scanned in blocks of 16 and 64 bytes: the same markup
// must give the same events wherever it falls against them, and however near
// the end of the input. Each input starts and ends with a tag, so text put
// before and after it is a piece of its own.
TEST(TagParse, EventsDoNotDependOnWhereBlocksFall) {
    const std::string inputs[] = {
        "<p>a</p>",
        "<a href=\"/x?a=1&amp;b=2\" title='t &quot;q&quot;' data-x=1>link</a>",
        "<img src=a alt=\"x y\" /><br/><hr >",
        "<a =\"x\" b= c d=><e f=g/><h i= /><j k='>'>t</j><l m= 'n>o' p=\t\"q>r\">",
        "<div class=\"a class value long enough to run past a block\" id=n1>x</div>",
        std::string("<a\0b x='\0' y=\0>t</a\0>", 21),
        "<script>if (a<b && c) x='</p>';</script><style>&amp;</style>",
        "<title>A &amp; B</title><textarea>&lt;/x></textarea>",
        "<p>x &amp; y &lt; z &#x41; &copy 2024 &notit; &CounterClockwiseContourIntegral;</p>",
        "<p><!-- c -- > -->t<?pi?><!DOCTYPE x></p>",
    };
    for (const std::string& in : inputs) {
        const V plain = parse(in);
        for (std::size_t before = 0; before <= 70; ++before) {
            for (std::size_t after : {0, 1, 7, 15, 16, 17, 33}) {
                V expected;
                if (before) expected.push_back("text " + std::string(before, 'x'));
                expected.insert(expected.end(), plain.begin(), plain.end());
                if (after) expected.push_back("text " + std::string(after, 'y'));
                EXPECT_EQ(parse(std::string(before, 'x') + in + std::string(after, 'y')), expected)
                    << in << " after " << before << " bytes, before " << after;
            }
        }
    }
}

// A page read as it arrives: `chunk` bytes more each time, the part not yet
// covered handed to Qrel_Tag_Parse_Prefix (from an exact-size copy, so that a
// read past it shows), the rest to Qrel_Tag_Parse_Context at the end. With
// `guarded`, a part is tried again only once what it left has doubled, as the
// browser does.
V parse_arriving(const std::string& input, std::size_t chunk, bool guarded) {
    Events events;
    std::size_t done = 0, left = 0;
    for (std::size_t have = chunk; have < input.size(); have += chunk) {
        if (guarded && have - done < 2 * left) continue;
        std::vector<char> part(input.begin() + (long)done, input.begin() + (long)have);
        std::size_t used = Qrel_Tag_Parse_Prefix(part.data(), part.size(), on_tag, on_text, &events);
        EXPECT_LE(used, part.size());
        EXPECT_EQ(std::string(part.begin(), part.end()), input.substr(done, have - done)) << "input changed";
        done += used;
        left = have - done;
    }
    std::vector<char> rest(input.begin() + (long)done, input.end());
    Qrel_Tag_Parse_Context(rest.data(), rest.size(), on_tag, on_text, &events);
    return events;
}

// Wherever the page is cut, and however often, the events are the whole
// page's, in the same pieces.
TEST(TagParsePrefix, EventsAreTheWholePagesWhereverItIsCut) {
    for (const Case& c : kCases) {
        const V whole = parse(c.input);
        for (std::size_t chunk = 1; chunk <= c.input.size(); ++chunk)
            EXPECT_EQ(parse_arriving(c.input, chunk, false), whole)
                << c.what << ", " << chunk << " bytes a part";
    }
    // Long enough for the quick paths, with the cases' markup one after the
    // other (an unclosed one swallows what follows, as in a whole parse).
    std::string page;
    for (int round = 0; round < 3; ++round)
        for (const Case& c : kCases) {
            if (c.input.find("unterminated") != std::string::npos) continue;
            page +=
                "<p class=\"para\">Some text to fill a block or two &amp; more of it, " + c.input + "</p>\n";
        }
    // Raw text long enough that a part ends inside it far from its start tag.
    page += "<script>" + std::string(300, 's') + "</script><title>" + std::string(300, 't') + "</title>";
    page += "<pre>x</pre><!-- a comment left open";
    const V whole = parse(page);
    for (std::size_t chunk : {1, 2, 3, 5, 16, 63, 64, 65, 100, 127, 128, 129, 1000, 4096})
        for (bool guarded : {false, true})
            EXPECT_EQ(parse_arriving(page, chunk, guarded), whole) << chunk << " bytes a part";
}

// What a part covers: up to the end of its last tag, but never a text piece
// or a raw text element that later bytes may lengthen.
TEST(TagParsePrefix, CoversWhatLaterBytesCannotChange) {
    const struct {
        std::string input;
        std::size_t covered;
        V events;
    } cases[] = {
        // Far enough from the end for the quick paths.
        {"<p>" + std::string(200, 'a') + "<script>" + std::string(200, 's'), 3, V{"tag p|"}},
        {"<p>" + std::string(200, 'a') + "<title>" + std::string(200, 't') + "</title", 3, V{"tag p|"}},
        {"<p>" + std::string(200, 'a') + "<b>" + std::string(200, 'b'), 206,
         V{"tag p|", "text " + std::string(200, 'a'), "tag b|"}},
        {"a<b>c", 4, V{"text a", "tag b|"}},
        {"<p>", 3, V{"tag p|"}},
        {"text only", 0, V{}},
        {"a<b", 0, V{}},
        {"a<b>c<!-- x --></b", 4, V{"text a", "tag b|"}},
        {"<p><script>x", 3, V{"tag p|"}},
        {"<p><script>x</script", 3, V{"tag p|"}},
        {"<p><script>x</script >y", 22, V{"tag p|", "tag script|", "text x", "tag /script| "}},
        {"<title>T</title><p>&am", 19, V{"tag title|", "text T", "tag /title|", "tag p|"}},
        {"<p>a<!-- <b> -->", 3, V{"tag p|"}},
    };
    for (const auto& c : cases) {
        const std::string& in = c.input;
        std::vector<char> buf(in.begin(), in.end());
        Events events;
        EXPECT_EQ(Qrel_Tag_Parse_Prefix(buf.data(), buf.size(), on_tag, on_text, &events), c.covered) << in;
        EXPECT_EQ(events, c.events) << in;
    }
    Events none;
    EXPECT_EQ(Qrel_Tag_Parse_Prefix(nullptr, 0, on_tag, on_text, &none), 0u);
}

} // namespace

#include "entities.h"

namespace {

// Every name of the generated table is found by the lookup (which needs the
// table sorted), with ";" and, for legacy names, without it.
TEST(TagEntities, EveryNameDecodes) {
    ASSERT_EQ(qrel::kEntityCount, 2125u);
    for (std::size_t i = 0; i < qrel::kEntityCount; ++i) {
        const qrel::Entity& e = qrel::kEntities[i];
        std::string name(e.name, e.name_len), value(e.value, e.value_len);
        if (i > 0) { EXPECT_LT(std::string(qrel::kEntities[i - 1].name), name); }
        EXPECT_EQ(parse("&" + name + ";"), V{"text " + value}) << name;
        if (e.legacy) { EXPECT_EQ(parse("&" + name + " "), V{"text " + value + " "}) << name; }
    }
}

} // namespace
