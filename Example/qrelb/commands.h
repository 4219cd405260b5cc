// The keys: one table {key, the word it takes, what it does, its help} that
// drives the command loop, --help and the page of keys "h" shows.
#pragma once

#include <string>

// What the command loop keeps between keys.
struct session {
    char* url = nullptr;   // the URL last given, fetched when `acc` is false
    bool acc = false;      // `url` has been fetched
    bool rendered = false; // the screen shows the page from `start`
    bool quit = false;     // "q" away from the page of keys
};

// Acts on the key c (a line end does nothing; a key outside the table writes
// "What do you mean?").
void run_key(int c, session& s);

// The keys as --help and the page of keys list them.
std::string keys_text(void);
extern const char help_intro[];
// The command line's options, as --help lists them after the keys.
extern const char options_help[];

// The page of keys gives way to the page it was put in front of.
void help_leave(void);
