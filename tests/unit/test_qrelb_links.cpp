// Links: where a page's href leads, the link table a layout records, "g N".
#include "links.h"
#include "qrelb_pages.h"
#include "urls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// A null from resolve_link becomes "(none)", so a refused href can be compared like any other
// result. The returned string is the caller's to free, which is done here once it is copied.
std::string resolved(const char* base, const char* href) {
    char* r = resolve_link(base, href);
    std::string s = r ? r : "(none)";
    free(r);
    return s;
}

} // namespace

TEST(QrelbLinks, ReferencesResolvedAsRfc3986SectionFiveSaysWithTheHrefCleanedUp) {
    // A relative path replaces what follows the base's last slash, "d;p?q": "g" gives /b/c/g, and
    // "../g" takes "c/" away too. Only an empty href, or one that is just a fragment, keeps the
    // base's query. No expected result carries a fragment.
    const char* base = "http://a/b/c/d;p?q";
    const char* cases[][2] = {
        // section 5.4.1
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q"},
        {"g#s", "http://a/b/c/g"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // section 5.4.2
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
        {"g#s/./x", "http://a/b/c/g"},
        {"http:g", "http:g"},
        // the page's side: blanks around, tabs and line ends inside, bytes outside the alphabet
        {"  g\t\r\nh  ", "http://a/b/c/gh"},
        {"g h", "http://a/b/c/g%20h"},
        {"\xc3\xa9", "http://a/b/c/%C3%A9"},
        {"g%zz", "http://a/b/c/g%25zz"},
        {"/a[1]|{x}", "http://a/a%5B1%5D%7C%7Bx%7D"},
        {"javascript:\x1b[2J", "javascript:%1B[2J"},
    };
    for (auto& c : cases) EXPECT_EQ(resolved(base, c[0]), c[1]) << "href " << c[0];
    // Without a base a relative href has no answer, while an absolute one still resolves and loses
    // its fragment.
    EXPECT_EQ(resolved(nullptr, "g"), "(none)");
    EXPECT_EQ(resolved(nullptr, "http://127.0.0.1/x#y"), "http://127.0.0.1/x");
}

TEST(QrelbLinks, ALayoutRecordsEveryLinkWithItsTextAndTheBase) {
    // The anchor without an href takes no number. Both base elements come after the links, yet the
    // first of them applies to links already recorded.
    lay_page("<a name=top>no href</a><a href='x#f'>one \n two</a> <a href=\"/y\"><img alt=pic></a>"
             "<base href='/b/'><base href='/c/'>",
             80, 5);
    ASSERT_EQ(link_count(), 2);
    // The table keeps the href as written; joining it to the base and cutting "#f" is left to
    // link_target.
    EXPECT_STREQ(link_href(0), "x#f");
    EXPECT_STREQ(link_text(0), "one two");
    EXPECT_STREQ(link_text(1), "[pic]");
    EXPECT_STREQ(link_base_url(), "http://127.0.0.1/b/");
    // link_target takes the number as typed, counted from 1, while link_href counts from 0: "1" is
    // link_href(0).
    char* target = link_target("1");
    ASSERT_NE(target, nullptr);
    EXPECT_STREQ(target, "http://127.0.0.1/b/x");
    free(target);
    // With two links, "0" and "3" lie just outside the range. The last value is too large for 64
    // bits and must not wrap round to a valid number.
    for (const char* no : {"0", "3", "x", "1x", "", "99999999999999999999"})
        EXPECT_EQ(link_target(no), nullptr) << no;
}

TEST(QrelbLinks, NumbersAreLaidOutButNotCountedAsThePagesText) {
    const std::string page = "see <a href=a>this</a> and <a href=b>that</a>";
    lay_page(page, 80, 5);
    EXPECT_EQ(laid_rows(), std::vector<std::string>{"see this and that\n"});
    // The mark at the end of the layout is kept to compare with the numbered one, whose row is six
    // characters longer.
    size_t chars = layout_mark(layout_rows());
    link_numbers_toggle();
    lay_page(page, 80, 5);
    EXPECT_EQ(laid_rows(), std::vector<std::string>{"see [1]this and [2]that\n"});
    EXPECT_EQ(layout_mark(layout_rows()), chars);
    // The switch outlasts a layout, so it is put back for the tests that run after this one.
    link_numbers_toggle();
}

// resolve_link lets a javascript href through, so the refusal belongs to link_target. The capitals
// in MAILTO check that the scheme is matched in any case.
TEST(QrelbLinks, JavascriptAndMailtoAreNotFollowed) {
    lay_page("<a href='javascript:go()'>j</a><a href='MAILTO:x@127.0.0.2'>m</a>", 80, 5);
    EXPECT_EQ(link_target("1"), nullptr);
    EXPECT_EQ(link_target("2"), nullptr);
    lay_page("<a href='rel'>r</a>", 80, 5, "text/html", "");
    EXPECT_EQ(link_target("1"), nullptr); // relative, and the page has no URL
}
