// The layout of a page at a width: rows, narrowed first rows of screens,
// marks, styles, rules, and the title bar's width.
#include "messages.h"
#include "qrelb_pages.h"
#include "text_cells.h"

#include <gtest/gtest.h>

#include <cstring>

using rows = std::vector<std::string>;

namespace {

const std::string dashes(size_t n) { return std::string(n, '-'); }

} // namespace

TEST(QrelbLayout, RowsOfAPageAtAWidth) {
    struct row_case {
        const char* name;
        std::string page;
        int width, step;
        rows want;
    };
    // "No title" takes 8 columns and its blanks 2 more: the first row of a
    // screen is 10 columns narrower than the window.
    const row_case cases[] = {
        {"broken at blanks, the first row narrowed",
         "alpha beta gamma delta epsilon",
         20,
         5,
         {"alpha beta\n", "gamma delta epsilon\n"}},
        {"a word longer than a row is cut",
         "<br>abcdefghijklmnopqrstuvwxyz",
         20,
         5,
         {"\n", "abcdefghijklmnopqrst\n", "uvwxyz\n"}},
        {"a word that fits a whole row leaves a narrowed row empty",
         "abcdefghijklmnop",
         20,
         5,
         {"\n", "abcdefghijklmnop\n"}},
        {"but not where every row is narrowed", "abcdefghijklmnop", 20, 1, {"abcdefghij\n", "klmnop\n"}},
        {"white space collapsed", "<p> \t a \n\n b  ", 40, 5, {"a b\n"}},
        {"line breaks", "a<br>b<br><br>c", 40, 5, {"a\n", "b\n", "\n", "c\n"}},
        {"paragraphs apart by an empty row, none above the first",
         "<p>a</p><p>b",
         40,
         5,
         {"a\n", "\n", "b\n"}},
        {"gaps do not add up, through nesting",
         "<dl><dt>Constant: X</dt><dd><p>text</p><p>more</p></dd>\n<dt>Y</dt><dd><p>t2</p></dd></dl><p>after",
         40,
         20,
         {"Constant: X\n", "\n", "    text\n", "\n", "    more\n", "\n", "Y\n", "\n", "    t2\n", "\n",
          "after\n"}},
        {"no row of a margin alone",
         "<dl><dd><p>a</p>\n  \n<p>b</p>\n</dd></dl>",
         40,
         5,
         {"    a\n", "\n", "    b\n"}},
        {"headings, quotations and rules",
         "<h2>H</h2><blockquote><p>q</p></blockquote><hr><p>y",
         20,
         20,
         {"\x1b[1mH\x1b[m\n", "\n", "    q\n", "\n", " " + dashes(18) + "\n", "\n", "y\n"}},
        {"preformatted text keeps its empty rows",
         "<p>x</p><pre>\na\n\nb\n</pre>y",
         40,
         20,
         {"x\n", "\n", "a\n", "\n", "b\n", "\n", "y\n"}},
        {"no empty row begins a screen",
         "<p>a</p><p>b</p><p>c</p><p>d",
         40,
         3,
         {"a\n", "\n", "b\n", "c\n", "\n", "d\n"}},
        {"nothing after the last row of text", "<p>a</p><div><p></p></div>\n", 40, 5, {"a\n"}},
        {"italic runs are reset before the line break",
         "<i>one two</i> three<i>",
         40,
         5,
         {"\x1b[3mone two\x1b[m three\n"}},
        {"a style carried over a break at a blank",
         "<i>aaaa bbbb cccc</i>",
         20,
         5,
         {"\x1b[3maaaa bbbb\x1b[m\n", "\x1b[3mcccc\x1b[m\n"}},
        {"a rule as wide as its row", "x<hr>y", 20, 5, {"x\n", " " + dashes(18) + "\n", "y\n"}},
        {"a rule on a narrowed row", "<hr>y", 20, 1, {" " + dashes(8) + "\n", "y\n"}},
        {"definitions indented", "<dl><dt>term<dd>meaning</dl>", 40, 5, {"term\n", "    meaning\n"}},
        {"list items and cells",
         "<ul><li>a<li>b</ul><tr><td>1<td>2",
         40,
         5,
         {"* a\n", "* b\n", "\n", "1 2\n"}},
        {"an item's paragraph beside its mark",
         "<ul><li><p>one</p></li>\n<li><p>two</p></li></ul>x",
         40,
         5,
         {"* one\n", "\n", "* two\n", "\n", "x\n"}},
        {"lists and definitions nested: no gap",
         "<ul><li>a<ul><li>b</ul></ul><dl><dt>1<dd><dl><dt>1.1<dt>1.2</dl></dl>z",
         40,
         5,
         {"* a\n", "  + b\n", "\n", "1\n", "    1.1\n", "    1.2\n", "\n", "z\n"}},
        {"a table's cells keep their styles and their lines",
         "<table><tr><th>h</th><th><u>k</u></tr><tr><td><b>bold</b> x</td><td><ul><li>one<li><i>two</i></ul>"
         "</td></tr><tr><td>a<br>b\x11</table>",
         40,
         5,
         {"\x1b[1mh\x1b[m      \x1b[1m\x1b[4mk\x1b[m\n", "\x1b[1mbold\x1b[m x * one\n",
          "       * \x1b[3mtwo\x1b[m\n", "a\n", "b?\n"}},
        {"a cell's blanks do not double around style switches",
         "<table><tr><td>a <b> </b> b<i><br></i>c<td>x",
         40,
         5,
         {"a \x1b[1m\x1b[mb x\n", "c\n"}},
        {"preformatted tabs and line ends", "<pre>a\tb\nc</pre>", 40, 5, {"a       b\n", "c\n"}},
        {"what must not reach the terminal", "a\x1b[2Jb\xc2\x9b", 40, 5, {"a?[2Jb?\n"}},
        {"wide characters take two columns",
         "\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5",
         16,
         1,
         {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\n",
          "\xe6\x97\xa5\xe6\x97\xa5\n"}}, // "No tit": 8 left
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_page(c.page, c.width, c.step);
        EXPECT_EQ(laid_rows(), c.want);
    }
}

TEST(QrelbLayout, RowsBreakWhereTheLineBreakingRulesAllow) {
    struct row_case {
        const char* name;
        std::string page;
        int width;
        rows want;
    };
    const std::string thumb = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"; // an emoji and its skin tone, 4 columns
    const std::string e_acute = "e\xcc\x81";                      // a letter and its combining mark
    const row_case cases[] = {
        {"between ideographs, a row as full as it can be",
         "日本語の文章です",
         10,
         {"日本語の文\n", "章です\n"}},
        {"no row begins with a closing mark", "日本語です。", 10, {"日本語で\n", "す。\n"}},
        {"nor ends with an opening one", "日本「語」", 6, {"日本\n", "「語」\n"}},
        {"small kana stay with the kana before", "マニュアル", 4, {"マ\n", "ニュ\n", "アル\n"}},
        {"a Latin word in Japanese moves whole",
         "日本語のw3mマニュアル",
         12,
         {"日本語のw3m\n", "マニュアル\n"}},
        {"a blank before a closing mark is taken back",
         "デフォルトは 8 ．です",
         16,
         {"デフォルトは\n", "8 ．です\n"}},
        {"even when it comes as the row is full",
         "デフォルトは 8 ．です",
         14,
         {"デフォルトは\n", "8 ．です\n"}},
        {"a style carried over a break between ideographs",
         "<b>日本語の文</b>章",
         6,
         {"\x1b[1m日本語\x1b[m\n", "\x1b[1mの文\x1b[m章\n"}},
        {"wrapped rows hang at a list's margin",
         "<ul><li>日本語の文章</ul>",
         10,
         {"* 日本語の\n", "  文章\n"}},
        {"and so do the rows of a Latin word cut at the row's end",
         "<ul><li>abcdefghijklmnopqrstuvwxyz and</ul>",
         10,
         {"*\n", "  abcdefgh\n", "  ijklmnop\n", "  qrstuvwx\n", "  yz and\n"}},
        {"a quotation's too",
         "<blockquote>abcdefghijklmno</blockquote>",
         10,
         {"    abcdef\n", "    ghijkl\n", "    mno\n"}},
        {"Latin text breaks at blanks only, an em dash or not",
         "aaaa\xe2\x80\x94"
         "bbbb cc",
         6,
         {"aaaa\xe2\x80\x94"
          "b\n",
          "bbb cc\n"}},
        {"an emoji and its modifier move down together",
         "ab\xe2\x81\xa0" + thumb,
         4,
         {"ab\xe2\x81\xa0\n", thumb + "\n"}},
        {"and a flag's two letters",
         "ab\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5",
         3,
         {"ab\n", "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5\n"}},
        {"marks stay on their letters",
         e_acute + e_acute + e_acute + e_acute + e_acute + e_acute,
         4,
         {e_acute + e_acute + e_acute + e_acute + "\n", e_acute + e_acute + "\n"}},
        {"preformatted text too", "<pre>日本語の文章</pre>", 6, {"日本語\n", "の文章\n"}},
        {"a word of Latin and wide characters moved down and cut in a list keeps its margin",
         "<li>-/usr\xe2\x80\x94\xe2\x80\x94/usr/x日/usr/x",
         8,
         {"*\n", "  -/usr\xe2\x80\x94\n", "  \xe2\x80\x94/usr/\n", "  x\n", "  日/usr\n", "  /x\n"}},
    };
    layout_set_screens(false);
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_page(c.page, c.width, 5);
        EXPECT_EQ(laid_rows(), c.want);
    }
    // A row broken between two characters begins with the page's next one.
    lay_page("日本語の文章です", 10, 5);
    EXPECT_EQ(layout_mark(1), strlen("日本語の文"));
    EXPECT_EQ(layout_mark(2), strlen("日本語の文章です"));
    layout_set_screens(true);
}

TEST(QrelbLayout, ABlankIsDrawnInTheStyleWhereItStands) {
    struct row_case {
        const char* name;
        std::string page;
        int width;
        rows want;
    };
    const row_case cases[] = {
        {"after a style ends", "<u>a</u> b", 20, {"\x1b[4ma\x1b[m b\n"}},
        {"inside it, before it ends", "<u>a </u>b", 20, {"\x1b[4ma \x1b[mb\n"}},
        {"inside it, as it begins", "a<u> b</u>", 20, {"a\x1b[4m b\x1b[m\n"}},
        {"from one style to another", "<b>a</b> <u>b</u>", 20, {"\x1b[1ma\x1b[m \x1b[4mb\x1b[m\n"}},
        {"preformatted", "<pre><u>a</u> b</pre>", 20, {"\x1b[4ma\x1b[m b\n"}},
        {"a row ending at such a blank keeps no switch for it",
         "<u>aaaa</u> bbbb",
         6,
         {"\x1b[4maaaa\x1b[m\n", "bbbb\n"}},
        {"nor does the row after it", "aaaa<u> bbbb</u>", 6, {"aaaa\n", "\x1b[4mbbbb\x1b[m\n"}},
        {"a row ends at the last such blank that fits",
         "<i>aa bb</i> cc",
         7,
         {"\x1b[3maa bb\x1b[m\n", "cc\n"}},
        {"nor at a line break", "a<u> </u><br>b", 20, {"a\n", "b\n"}},
    };
    layout_set_screens(false);
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        lay_page(c.page, c.width, 5);
        EXPECT_EQ(laid_rows(), c.want);
    }
    layout_set_screens(true);
}

TEST(QrelbLayout, ScreensBeginEveryStepRowsAndAtAnchors) {
    lay_page("x", 80, 3);
    for (int r = 0; r < 10; ++r) EXPECT_EQ(row_is_narrow(r), r % 3 == 0) << r;
    anchor_at(4);
    for (int r = 0; r < 10; ++r)
        EXPECT_EQ(row_is_narrow(r), r == 0 || r == 3 || (r >= 4 && (r - 4) % 3 == 0)) << r;
    anchor_at(2); // later anchors go
    EXPECT_TRUE(row_is_narrow(5));
    EXPECT_FALSE(row_is_narrow(4));
}

TEST(QrelbLayout, MarksCountThePagesCharactersBeforeEachRow) {
    // Blanks, rules and link numbers are the layout's, not the page's: the
    // same text has the same marks at any width.
    lay_page("alpha beta<hr>gamma <a href=x>delta</a>", 20, 5);
    ASSERT_EQ(laid_rows(), (rows{"alpha beta\n", " " + dashes(18) + "\n", "gamma delta\n"}));
    EXPECT_EQ(layout_mark(0), 0u);
    EXPECT_EQ(layout_mark(1), 9u);
    EXPECT_EQ(layout_mark(2), 9u);
    EXPECT_EQ(layout_mark(3), 19u); // the open row, empty
    lay_page("alpha beta<hr>gamma <a href=x>delta</a>", 12, 5);
    EXPECT_EQ(row_of_mark(9, false), 2);
    EXPECT_EQ(layout_mark(layout_rows()), 19u);
}

TEST(QrelbLayout, TheTitleBarNarrowsTheFirstRowsByItsWidth) {
    lay_page("<title>A long title here</title>one two three four five six", 40, 5);
    EXPECT_STREQ(title_bar_text(), "A long title here");
    EXPECT_EQ(title_bar_columns(), 17);
    EXPECT_EQ(laid_rows(), (rows{"one two three four\n", "five six\n"})); // 40 - 17 - 2 = 21 columns
    // A title that comes after text on a narrowed row: laid out again with its width.
    lay_page("one two three four five six<title>A long title here</title>", 40, 5);
    EXPECT_EQ(laid_rows(), (rows{"one two three four\n", "five six\n"}));
    // Cut to half the window less two: the first rows keep the other half.
    lay_page("<title>A long title here</title>one two three four", 30, 5);
    EXPECT_STREQ(title_bar_text(), "A long title");
    EXPECT_EQ(laid_rows(), (rows{"one two three\n", "four\n"})); // 30 - 12 - 2 = 16 columns
    lay_page("<title>Some\n  title</title>", 16, 5);
    EXPECT_STREQ(title_bar_text(), "Some t");
}

TEST(QrelbLayout, TheTitleAndMessagesAreCutBeforeAClusterThatDoesNotFit) {
    const std::string thumb = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"; // an emoji and its skin tone, 4 columns
    const std::string couple = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"; // two joined, 4 columns
    const std::string flag = "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5"; // two regional letters, 2 columns
    const std::string e_acute = "e\xcc\x81";
    struct row_case {
        const char* name;
        std::string text;
        int limit;
        std::string want;
        int cols;
    };
    const row_case cases[] = {
        {"an emoji before its modifier", "ab" + thumb, 5, "ab", 2},
        {"a joined sequence, the joiner with it", "a" + couple, 4, "a", 1},
        {"a flag's two letters", "a" + flag, 2, "a", 1},
        {"a letter keeps its marks", "ab" + e_acute + e_acute, 3, "ab" + e_acute, 3},
        {"the blank before the cluster goes too", "a " + thumb, 4, "a", 1},
        {"what fits is whole", "a " + thumb + " b", 8, "a " + thumb + " b", 8},
        {"a control ends a cluster", e_acute + "\x1b[2J", 9, e_acute + "?[2J", 5},
    };
    for (const row_case& c : cases) {
        SCOPED_TRACE(c.name);
        int cols = -1;
        EXPECT_EQ(one_row(c.text.c_str(), c.limit, &cols), c.want);
        EXPECT_EQ(cols, c.cols);
    }
    // The title bar so cut.
    lay_page("<title>ab" + thumb + "cd</title>x", 14, 5);
    EXPECT_STREQ(title_bar_text(), "ab"); // half the row less two: 5 columns

    // A message wider than its row: broken at blanks, a word cut between clusters.
    struct message_case {
        const char* name;
        std::string text;
        int width;
        std::vector<std::string> want;
    };
    const message_case messages[] = {
        {"broken at blanks", "Not found: a b", 12, {"Not found: a", "b"}},
        {"a word cut between clusters", "x" + thumb + thumb, 4, {"x", thumb, thumb}},
        {"marks stay on their letter", "ab" + e_acute + "c", 3, {"ab" + e_acute, "c"}},
        {"a cluster wider than the row goes alone", thumb + "a", 3, {thumb, "a"}},
    };
    for (const message_case& c : messages) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message_rows(c.text, c.width), c.want);
    }
}

TEST(QrelbLayout, ARawPageIsItsLinesAndNamesItsUrl) {
    page_set_allurl("http://user:secret@127.0.0.1/notes.txt");
    lay_page("line one\nline\ttwo\r\n\x1b!", 80, 5, "text/plain");
    EXPECT_EQ(laid_rows(), (rows{"line one\n", "line    two\n", "?!\n"}));
    EXPECT_STREQ(title_bar_text(), "Raw: http://user:****@127.0.0.1/notes.txt");
    EXPECT_TRUE(raw_laid_all());
    page_set_allurl(nullptr);
}
