// The public headers are a C interface: a C99 program including all of them
// builds with gcc -std=c99 -Wall -Wextra -pedantic and no warning.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string here() {
    std::string f = __FILE__;
    return f.substr(0, f.rfind('/'));
}

TEST(CHeaders, BuildAsC99WithoutWarnings) {
    const std::string dir = here();
    const std::string cmd = "gcc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I'" + dir +
        "/../../Library' '" + dir + "/c_headers.c' 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = pclose(p);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "");
}

} // namespace
