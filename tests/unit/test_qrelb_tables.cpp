// Tables as aligned columns, fitted to the window.
#include "tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using grid = std::vector<std::vector<std::string>>;

TEST(QrelbTables, ColumnsAreAsWideAsTheirWidestCellAndFitTheWindow) {
    const grid g = {{"Name", "Size"}, {"foo", "10"}, {"barbaz", "2000"}};
    std::vector<std::string> out;
    ASSERT_TRUE(table_lines(g, 80, out));
    EXPECT_EQ(out, (std::vector<std::string>{"Name   Size", "foo    10", "barbaz 2000"}));
    // Rows of fewer cells, an empty cell, wide characters counted as two columns.
    ASSERT_TRUE(table_lines(grid{{"a", "", "c"}, {"\xe6\x97\xa5\xe6\x97\xa5"}, {"x", "yy"}}, 80, out));
    EXPECT_EQ(out, (std::vector<std::string>{"a       c", "\xe6\x97\xa5\xe6\x97\xa5", "x    yy"}));
}

TEST(QrelbTables, CellsWrapInsideTheirColumnWhenTheTableIsWider) {
    const grid g = {{"key", "one two three four five six"}, {"k2", "v"}};
    std::vector<std::string> out;
    ASSERT_TRUE(table_lines(g, 16, out));
    EXPECT_EQ(out, (std::vector<std::string>{"key one two", "    three four", "    five six", "k2  v"}));
    for (const std::string& l : out) EXPECT_LE(l.size(), 16u) << l;
    // Words wider than their share are cut; nothing is wider than the window.
    for (int width = 3; width <= 40; ++width) {
        ASSERT_TRUE(table_lines(grid{{"abcdefghij", "klmnopqrstuvwxyz"}, {"x", "y"}}, width, out)) << width;
        std::string all;
        for (const std::string& l : out) {
            EXPECT_LE((int)l.size(), width) << width << ": " << l;
            for (char c : l)
                if (c != ' ') all.push_back(c);
        }
        EXPECT_EQ(all.size(), 28u) << width; // every letter once
    }
}

TEST(QrelbTables, CellsOfIdeographsWrapWhereTheirRowsWould) {
    std::vector<std::string> out;
    // Between ideographs and kana, never before a closing mark; a blank
    // before a wide closing mark is no place either.
    ASSERT_TRUE(table_lines(grid{{"k", "日本語の文章です。"}}, 10, out));
    EXPECT_EQ(out, (std::vector<std::string>{"k 日本語の", "  文章で", "  す。"}));
    ASSERT_TRUE(table_lines(grid{{"k", "日本語で 」です"}}, 10, out));
    EXPECT_EQ(out, (std::vector<std::string>{"k 日本語", "  で 」で", "  す"}));
}

TEST(QrelbTables, AWordCutInItsColumnKeepsItsClustersWhole) {
    const std::string thumb = "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd"; // an emoji and its skin tone, 4 columns
    const std::string flag = "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5";  // two regional letters, 2 columns
    const std::string e_acute = "e\xcc\x81";
    std::vector<std::string> out;
    ASSERT_TRUE(table_lines(grid{{"k", "a" + flag + flag + flag}}, 6, out)); // the second column 4 wide
    EXPECT_EQ(out, (std::vector<std::string>{"k a" + flag, "  " + flag + flag}));
    ASSERT_TRUE(table_lines(grid{{"k", "ab" + e_acute + "cd"}}, 5, out)); // 3 wide
    EXPECT_EQ(out, (std::vector<std::string>{"k ab" + e_acute, "  cd"}));
    // One wider than the column is cut where the column ends: the table keeps its width.
    ASSERT_TRUE(table_lines(grid{{"k", thumb + "a"}}, 5, out));
    EXPECT_EQ(out,
              (std::vector<std::string>{"k \xf0\x9f\x91\x8d",
                                        "  \xf0\x9f\x8f\xbd"
                                        "a"}));
}

TEST(QrelbTables, ATableOfMoreColumnsThanTheWindowHoldsDoesNotFit) {
    std::vector<std::string> out;
    EXPECT_FALSE(table_lines(grid{{"a", "b", "c"}}, 4, out)); // three columns and two blanks
    EXPECT_TRUE(table_lines(grid{{"a", "b", "c"}}, 5, out));
    EXPECT_EQ(out, (std::vector<std::string>{"a b c"}));
    EXPECT_TRUE(table_lines(grid{}, 10, out));
    EXPECT_TRUE(out.empty());
}
