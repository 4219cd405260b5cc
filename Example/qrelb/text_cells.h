// Characters of UTF-8 text as a terminal shows them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Columns a terminal gives code point cp: 0, 1 or 2.
int cp_columns(uint32_t cp);

// One character at p (before end): the bytes it takes, its columns in *cols,
// and in *shown whether it may reach the terminal as it is (else it is drawn
// as one "?").
size_t char_at(const unsigned char* p, const unsigned char* end, int* cols, bool* shown);
// The same, and the code point in *cp (what the bytes begin when not shown).
size_t char_at(const unsigned char* p, const unsigned char* end, int* cols, bool* shown, uint32_t* cp);

// The grapheme clusters of UTF-8 text [p, p + n), which a terminal draws
// together (a letter and its combining marks, an emoji and its modifiers, a
// flag's two letters): the text is looked at once, as libunistring finds
// where they begin, and must outlive this.
class clusters {
public:
    clusters(const char* p, size_t n);
    // The cluster that begins at byte i: the bytes it takes, its columns
    // (its characters' added up, as tmux 3.3, pyte and xterm draw an emoji's
    // skin tone in two columns of its own) in *cols. A character that must
    // not reach the terminal is a cluster of its own, of one column, *shown
    // false.
    size_t at(size_t i, int* cols, bool* shown) const;

private:
    const unsigned char* u;
    size_t n;
    std::vector<char> begins; // begins[i]: a cluster may begin at byte i; none: all ASCII
};

// What must not reach the terminal made one "?" a character, in place: the
// new length.
size_t defang(char* s, size_t n);

// A text of ours on one row: white space runs one blank, trimmed, cut to
// `limit` columns before a cluster that does not fit, what must not reach
// the terminal as "?"; its columns in *cols.
std::string one_row(const char* t, int limit, int* cols);

inline bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_print(unsigned char c) { return c > 0x20 && c < 0x7f; }
