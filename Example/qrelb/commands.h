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
    std::string place;     // the fragment of `url`, shown once it is fetched
};

struct command_line;

// Acts on a command line: its key, with the rest of the line as the word of
// a key that takes one (an empty line does nothing; a key outside the table,
// or text after a key that takes no word, says "What do you mean?" above the
// prompt).
void run_command(const command_line& c, session& s);

// The keys as --help and the page of keys list them.
std::string keys_text(void);
extern const char help_intro[];
extern const char help_options[]; // the options, after the keys

// The page of keys gives way to the page it was put in front of.
void help_leave(void);
