// "/ WORD" on a layout: the first row from a row on that holds a word.
#include "qrelb_pages.h"
#include "search.h"

#include <gtest/gtest.h>

TEST(QrelbSearch, FindsTheFirstRowHoldingAWord) {
    lay_page("<br>Alpha beta<br>gamma <i>del</i>ta<br>beta again", 40, 5);
    // rows: "\n", "Alpha beta\n", "gamma " italic "del" reset "ta\n", "beta again\n"
    struct find_case {
        const char* word;
        int from, to, want;
    };
    const find_case cases[] = {
        {"beta", 0, 100, 1},   {"BETA", 2, 100, 3}, {"alpha", 0, 1, -1},
        {"delta", 0, 100, 2}, // style sequences skipped
        {"aab", 0, 100, -1},   {"a", -5, 100, 1},   {"again", 0, 3, -1},
        {"ma del", 0, 100, 2}, {"", 0, 100, -1},
    };
    for (const find_case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(rows_holding(c.word, c.from, c.to), c.want);
    }
}

TEST(QrelbSearch, WordsWithRepeatsAreFoundInOnePass) {
    // A naive restart after a partial match would miss these.
    lay_page("aab aaab abab abac", 80, 5);
    EXPECT_EQ(rows_holding("aaab", 0, 100), 0);
    EXPECT_EQ(rows_holding("abac", 0, 100), 0);
    EXPECT_EQ(rows_holding("ababa", 0, 100), -1);
}
