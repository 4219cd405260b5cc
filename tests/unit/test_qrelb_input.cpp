// Command lines split into a key and its word, escape sequences read as one key.
#include "input.h"

#include <gtest/gtest.h>

#include <string>

TEST(QrelbInput, ALineIsOneKeyAndTheRestOfItsLine) {
    struct {
        const char* line;
        int key;
        const char* rest;
    } cases[] = {
        {"", 0, ""},
        {" \t\r", 0, ""},
        {"d", 'd', ""},
        {"d\r", 'd', ""}, // a terminal that sends CR LF
        {"dd", 'd', "d"}, // not two keys
        {"/ two words", '/', "two words"},
        {"/ heading quote ", '/', "heading quote"},
        {"o   http://h/p  ", 'o', "http://h/p"},
        {"ohttp://h/", 'o', "http://h/"},
        {"\x1b[B", KEY_ARROW_DOWN, ""},
        {"\x1b[A", KEY_ARROW_UP, ""},
        {"\x1bOB", KEY_ARROW_DOWN, ""}, // application cursor keys
        {"\x1b[6~", KEY_PAGE_DOWN, ""},
        {"\x1b[5~", KEY_PAGE_UP, ""},
        {"\x1b[H", KEY_HOME, ""},
        {"\x1b[1~", KEY_HOME, ""},
        {"\x1b[F", KEY_END, ""},
        {"\x1b[4~", KEY_END, ""},
        {"\x1b[D", KEY_OTHER, ""},         // Left: no command, and its letter is no key
        {"\x1b[15~", KEY_OTHER, ""},       // F5
        {"\x1b[1;5B", KEY_ARROW_DOWN, ""}, // Ctrl-Down
        {"\x1b[B x", KEY_ARROW_DOWN, "x"},
        {"\x1b", KEY_OTHER, ""},
        {"\x1bq", KEY_OTHER, ""}, // Alt-q does not quit
        {"\x1b[", KEY_OTHER, ""},
    };
    for (const auto& c : cases) {
        command_line got;
        split_command(c.line, got);
        EXPECT_EQ(got.key, c.key) << c.line;
        EXPECT_EQ(got.rest, c.rest) << c.line;
    }
}
