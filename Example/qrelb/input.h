// Keys from the terminal: a command line at a time, as the terminal sends a
// line when Enter is pressed. An escape sequence (an arrow, a function key)
// is one key. The window's change of size wakes a wait for a key.
#pragma once

#include <string>

// Keys that arrive as escape sequences, beyond every byte value.
enum {
    KEY_ARROW_DOWN = 0x100,
    KEY_ARROW_UP,
    KEY_PAGE_DOWN,
    KEY_PAGE_UP,
    KEY_HOME,
    KEY_END,
    KEY_OTHER,   // a sequence no command answers
    KEY_SPACE,   // Space pressed, with keys at once
    KEY_NOTHING, // a command line left empty or cancelled: the prompt is drawn again
};

static const size_t COMMAND_LINE_MAX = 4096; // bytes of a line kept; the rest is consumed and dropped

struct command_line {
    int key = 0;           // 0: an empty line
    std::string rest;      // the text after the key, blanks around it trimmed
    bool too_long = false; // the line held more than COMMAND_LINE_MAX bytes
};

enum input_result { INPUT_END = 0, INPUT_LINE = 1, INPUT_RESIZED = 2, INPUT_CANCELLED = 3 };

// Keys at once: each acts as it is pressed (a terminal in non-canonical
// mode); ":" types a whole command line, and a key's word is typed on the
// prompt row with echo and editing. Nothing changes off a terminal.
void input_keys_at_once(void);
bool input_at_once(void);

// The next command line. INPUT_RESIZED: the window changed size while no
// line had come yet (what was typed so far stays for the next call).
input_result input_command(command_line& c);
// The next line as typed, blanks around it trimmed: the word a key asks for
// (with keys at once typed after `label` on the prompt row; INPUT_CANCELLED
// when Escape cancels it). INPUT_END at the end of input.
input_result input_word_line(std::string& word, bool& too_long, const char* label);

// The terminal echoes typed lines, their line ends too.
bool input_echoes(void);

// The key an escape sequence at p (just after its ESC) names, and its length;
// exposed for the unit tests.
int escape_key(const char* p, size_t n, size_t* used);
// A line split into its key and the rest; exposed for the unit tests.
void split_command(const std::string& line, command_line& c);
