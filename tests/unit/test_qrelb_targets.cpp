// The page's named places and the rows they are laid on.
#include "qrelb_pages.h"
#include "targets.h"

#include <gtest/gtest.h>

#include <string>

TEST(QrelbTargets, IdsAndAnchorNamesAreRecordedWithTheirRows) {
    lay_page("<p>zero<h2 id=\"h\">one</h2><p>two <a name=\"n\">still two</a><div id=\"h\">three</div>"
             "<span id=\"\">x</span><a NAME=\"up\" id=\"both\">",
             80, 22);
    std::vector<std::string> rows = laid_rows();
    ASSERT_GT(target_row("h"), 0);
    EXPECT_NE(rows[(size_t)target_row("h")].find("one"), std::string::npos); // the first of a name
    EXPECT_NE(rows[(size_t)target_row("n")].find("two still two"), std::string::npos);
    EXPECT_EQ(target_row("up"), target_row("both"));
    EXPECT_EQ(target_row(""), -1);
    EXPECT_EQ(target_row("H"), -1); // names are compared as they are
    // Laid out again narrower, the rows follow; a raw page has no places.
    int wide = target_row("n");
    lay_page("<p>zero<h2 id=\"h\">one</h2><p>two words before <a name=\"n\">still two</a>", 6, 22);
    EXPECT_GT(target_row("n"), wide);
    // The blank row a heading wants is none on a screen's first row: its place is that row.
    lay_page("<p>a</p><p>b</p><h2 id=\"c\">c</h2>", 80, 3);
    ASSERT_EQ(target_row("c"), 3);
    EXPECT_NE(laid_rows()[3].find('c'), std::string::npos);
    lay_page("<p id=\"h\">", 80, 22, "text/plain");
    EXPECT_EQ(target_row("h"), -1);
}

TEST(QrelbTargets, AUrlIsCutAtItsFragment) {
    struct {
        const char* url;
        const char* before;
        const char* fragment;
    } cases[] = {
        {"http://h/p#s", "http://h/p", "s"},
        {"http://h/p", "http://h/p", ""},
        {"http://h/p#", "http://h/p", ""},
        {"http://h/p?q#a#b", "http://h/p?q", "a#b"},
    };
    for (const auto& c : cases) {
        std::string u = c.url;
        EXPECT_EQ(split_fragment(u), c.fragment) << c.url;
        EXPECT_EQ(u, c.before) << c.url;
    }
}
