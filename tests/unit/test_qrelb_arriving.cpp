// A page laid out in the parts it arrives in ends as the page laid out whole:
// the same rows, marks, title bar and links, wherever the parts are cut.
#include "qrelb_pages.h"

#include "links.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

struct laid {
    std::vector<std::string> rows;
    std::vector<size_t> marks;
    std::string bar;
    std::vector<std::string> links;
    bool operator==(const laid&) const = default;
};

laid what_was_laid(void) {
    laid l{laid_rows(), {}, title_bar_text(), {}};
    for (int r = 0; r <= layout_rows(); ++r) l.marks.push_back(layout_mark(r));
    for (int i = 0; i < link_count(); ++i) l.links.push_back(link_href(i));
    return l;
}

laid whole(const std::string& body, int width, int step) {
    lay_page(body, width, step);
    return what_was_laid();
}

// As the browser does while a page arrives: the page is the store's from its
// first part on, each part is laid out as far as it can be, the rest at the end.
laid arriving(const std::string& body, int width, int step, size_t part) {
    page_begin("http://127.0.0.1/dir/page");
    page_set_ctype("text/html");
    size_t first = std::min(part, body.size());
    page_append(body.data(), first);
    page_show_incoming();
    layout_set_window(width, step);
    anchors_clear();
    layout_html_arriving_begin(0);
    size_t done = 0;
    for (size_t have = first;; have = std::min(have + part, body.size())) {
        if (have > (size_t)page_now().datalen())
            page_append(body.data() + page_now().datalen(), have - page_now().datalen());
        if (have == body.size()) break;
        done += layout_html_arriving(page_now().databuf.data() + done, have - done, have);
    }
    page_commit();
    layout_html_arriving_end(page_now().databuf.data() + done, body.size() - done, body.size());
    return what_was_laid();
}

std::string file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string repeated(const std::string& s, int n) {
    std::string t;
    for (int i = 0; i < n; ++i) t += s;
    return t;
}

TEST(QrelbArriving, PartsLayTheWholePagesRows) {
    const std::string pages[] = {
        "<title>T</title><h1>Head</h1><p>Some <b>bold</b> and <i>italic</i> text &amp; more.</p>",
        // the title after text on the narrowed first row: laid out again
        "<p>words on the first row that run on</p><title>A late title</title><p>after",
        // a table open across many parts, one inside it, one the page leaves open
        "<p>before</p><table><caption>Cap</caption><tr><td>a<td>b<table><tr><td>in</table></tr>"
        "<tr><th>c</th><td>d &lt; e</td></tr></table><p>after<table><tr><td>open",
        "<ul><li>one<li>two<ol "
        "start=3><li>three<li>four</ol></ul><dl><dt>t<dd>d</dl><blockquote>q</blockquote>",
        "<base href=\"http://127.0.0.1/other/\"><a href=x>x</a> <a href=\"/y?a=1&amp;b=2\">y</a><img "
        "alt=pic>",
        "<form action=/f><input name=a value=1><select name=s><option>o1<option selected>o2</select>"
        "<textarea name=t>text</textarea><button>go</button></form>",
        "<pre>\tpre  formatted\n  text</pre><script>if (a<b) x = '</p>';</script><style>p{}</style>tail",
        "<!-- a comment with <p> in it -->text<!-- unclosed comment <p>never",
        "caf\xc3\xa9 \xe4\xb8\xad\xe6\x96\x87 wide characters and a long word " + std::string(100, 'w'),
        repeated(
            "<p>Paragraph with <a href=\"#p\">a link</a> and words enough to wrap over a row or two.</p>\n",
            60),
    };
    for (const std::string& page : pages)
        for (int width : {80, 30})
            for (size_t part : {1, 2, 7, 64, 1000}) {
                laid want = whole(page, width, 10);
                EXPECT_EQ(arriving(page, width, 10, part), want)
                    << page.substr(0, 60) << " at " << width << ", parts of " << part;
            }
}

// Real pages, where they are installed (the packages the tests install bring them).
TEST(QrelbArriving, ManualsInPartsAreLaidOutAsWhole) {
    const char* manuals[] = {
        "/usr/share/doc/bc/bc.html",
        "/usr/share/doc/time/time.html",
        "/usr/share/doc/ninja-build/manual.html",
    };
    int read = 0;
    for (const char* path : manuals) {
        std::string page = file(path);
        if (page.empty()) continue;
        ++read;
        laid want = whole(page, 80, 22);
        for (size_t part : {100, 1500, 4096, 65536})
            EXPECT_EQ(arriving(page, 80, 22, part), want) << path << ", parts of " << part;
    }
    if (read == 0) GTEST_SKIP() << "no manual installed";
}

} // namespace
