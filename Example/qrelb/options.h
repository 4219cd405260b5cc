// The command line: what the browser is asked to do, read before anything
// else happens.
#pragma once

#include <string>

static const int DUMP_WIDTH_DEFAULT = 80;
static const int DUMP_WIDTH_MIN = 8; // narrower rows cut most words
static const int DUMP_WIDTH_MAX = 4096;

enum class run_mode { browse, help, version, usage_error };

struct options {
    run_mode mode = run_mode::browse;
    std::string error; // usage_error: the line for standard error, without the program name
    bool has_source = false;
    std::string source; // a URL, a path, or "-" for standard input
    bool dump = false;  // --dump: the page as text on standard output
    int width = DUMP_WIDTH_DEFAULT;
    bool width_given = false;
    bool links = false;            // --links: numbered links and their list
    std::string type;              // --type: the content type of standard input; empty: HTML
    bool keys_at_once = false;     // --keys-at-once: each key acts when pressed
    const char* cookies = nullptr; // --cookies FILE: the cookie file; NULL: cookies kept in memory only
};

// The arguments after the program name, each rule in order; the first that
// ends the program (--help, --version, an error) ends the reading.
options read_options(int argc, char** argv);
