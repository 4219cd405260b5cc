// The command line read into options, and a page dumped as text: full rows
// from the first on, no style sequences, the links numbered and listed.
#include "dump.h"
#include "layout.h"
#include "options.h"
#include "qrelb_pages.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

options read(std::vector<const char*> args) {
    args.insert(args.begin(), "qrelb");
    return read_options((int)args.size(), const_cast<char**>(args.data()));
}

std::string dumped(const std::string& body, int width, bool links, const char* type = "text/html") {
    lay_page(body, width, 5, type);
    FILE* f = tmpfile();
    EXPECT_NE(f, nullptr);
    EXPECT_TRUE(dump_page(f, width, links));
    layout_set_screens(true); // as the browser's other tests expect
    std::string out;
    rewind(f);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
    return out;
}

} // namespace

TEST(QrelbOptions, EachRuleInOrder) {
    struct option_case {
        std::vector<const char*> args;
        run_mode mode;
        const char* error; // usage_error only
    };
    const option_case cases[] = {
        {{}, run_mode::browse, ""},
        {{"--dump", "--width", "40", "--links", "-"}, run_mode::browse, ""},
        {{"--help", "--bogus"}, run_mode::help, ""},
        {{"x", "--version"}, run_mode::version, ""},
        {{"--bogus", "--version"}, run_mode::usage_error, "unknown option: --bogus"},
        {{"a", "b", "--help"}, run_mode::usage_error, "garbage argument found"},
        {{"--dump", "--width", "7", "x"},
         run_mode::usage_error,
         "--width takes a number of columns from 8 to 4096"},
        {{"--dump", "--width", "4097", "x"},
         run_mode::usage_error,
         "--width takes a number of columns from 8 to 4096"},
        {{"--dump", "--width", "+40", "x"},
         run_mode::usage_error,
         "--width takes a number of columns from 8 to 4096"},
        {{"--dump", "--width"}, run_mode::usage_error, "--width takes a number of columns from 8 to 4096"},
        {{"--links", "x"}, run_mode::usage_error, "--width and --links go with --dump"},
        {{"--type", "text/plain", "x"}, run_mode::usage_error, "--type goes with - (standard input)"},
        {{"--type"}, run_mode::usage_error, "--type takes a content type"},
        {{"--dump"}, run_mode::usage_error, "--dump needs a URL, a path or -"},
        {{"x", "--cookies"}, run_mode::usage_error, "--cookies needs a FILE"},
        {{"--cookies", "--dump", "x"}, run_mode::browse, ""}, // the word after it is the FILE
    };
    for (const option_case& c : cases) {
        options o = read(c.args);
        SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(o.mode, c.mode);
        EXPECT_EQ(o.error, c.error);
    }
    options o = read({"--type", "text/plain", "--dump", "-", "--width", "132"});
    EXPECT_TRUE(o.dump);
    EXPECT_EQ(o.width, 132);
    EXPECT_EQ(o.source, "-");
    EXPECT_EQ(o.type, "text/plain");
    EXPECT_EQ(read({"x"}).cookies, nullptr);
    EXPECT_STREQ(read({"--cookies=jar", "--dump", "x"}).cookies, "jar");
    EXPECT_STREQ(read({"--cookies", "jar", "x"}).cookies, "jar");
}

TEST(QrelbDump, FullRowsNoStyleNoBar) {
    // On a screen the first row would end before a bar of this long title.
    std::string out =
        dumped("<title>A title as long as the row</title><p>one two <i>three</i> four five six", 20, false);
    EXPECT_EQ(out, "one two three four\nfive six\n");
}

TEST(QrelbDump, LinksNumberedAndListed) {
    std::string out = dumped("<p><a href=\"a.html#x\">A</a> and <a href=\"http://127.0.0.2/b\">B</a>"
                             " <a href=\"mailto:m@example.invalid\">M</a> <a name=n>no href</a>",
                             40, true);
    EXPECT_EQ(out,
              "[1]A and [2]B [3]M no href\n\nReferences\n\n"
              "[1] http://127.0.0.1/dir/a.html\n[2] http://127.0.0.2/b\n[3] mailto:m@example.invalid\n");
}

TEST(QrelbDump, RawPageAsItsLines) {
    EXPECT_EQ(dumped("a\tb\r\nline two\x1b[31m\n", 20, false, "text/plain"), "a       b\nline two?[31m\n");
}
