// The key table: what --help and the page of keys list, and the page of keys
// as a page in front of the page.
#include "commands.h"
#include "input.h"
#include "page.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST(QrelbCommands, EveryKeyIsListedOnceWithItsWord) {
    std::istringstream text(keys_text());
    std::vector<std::string> names;
    for (std::string line; std::getline(text, line);) {
        ASSERT_EQ(line.compare(0, 2, "  "), 0) << line;
        names.push_back(line.substr(2, 9));
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"d        ", "u        ", "t        ", "e        ", "o URL    ",
                                        "l        ", "g N      ", "f N TEXT ", "b        ", "/ WORD   ",
                                        "n        ", "s FILE   ", "i [N]    ", "h        ", "q        "}));
    // --help on a terminal of 80 columns wraps none of its lines, and the
    // page of keys none of its preformatted ones at that width.
    std::istringstream all(std::string(help_intro) + keys_text() + help_options);
    for (std::string line; std::getline(all, line);) EXPECT_LE(line.size(), 79u) << line;
}

namespace {
void run_key(int key, session& s) {
    command_line c;
    c.key = key;
    run_command(c, s);
}
} // namespace

TEST(QrelbCommands, ThePageOfKeysStandsInFrontOfThePage) {
    show_welcome_page();
    const std::string welcome(page_now().databuf.data(), page_now().databuf.size());
    session s;
    run_key('h', s);
    EXPECT_TRUE(page_help_shown());
    EXPECT_FALSE(s.rendered);
    const std::string help(page_now().databuf.data(), page_now().databuf.size());
    EXPECT_NE(help.find("<title>QrelB keys</title>"), std::string::npos);
    // The intro as paragraphs the window wraps, the keys and options one a line.
    size_t intro = help.find("<p>A text browser"),
           keys = help.find("<pre>" + keys_text() + help_options + "</pre>");
    EXPECT_NE(keys, std::string::npos);
    EXPECT_LT(intro, keys);
    run_key('H', s); // again: still one page behind it
    s.rendered = true;
    run_key('q', s);
    EXPECT_FALSE(s.quit);
    EXPECT_FALSE(page_help_shown());
    EXPECT_EQ(std::string(page_now().databuf.data(), page_now().databuf.size()), welcome);
    EXPECT_TRUE(page_now().is_html());
    run_key('q', s);
    EXPECT_TRUE(s.quit);
}
