// Where a row may end inside a word (a run of characters with no blank
// between them): Unicode's line breaking rules (UAX #14) for the places, and
// its grapheme clusters (UAX #29) for what is never parted, as libunistring
// knows them. A blank is where a row may end, unless what follows it takes
// it back (no row begins with a closing mark).
#pragma once

#include <cstddef>
#include <cstdint>

// What lies before a character of a word.
enum {
    BEFORE_INSIDE,  // it goes on the cluster before it (a combining mark, an emoji's modifier)
    BEFORE_CLUSTER, // a new cluster, but no row may end here (before closing punctuation, inside a Latin word)
    BEFORE_BREAK,   // a row may end here (between ideographs or kana, after a hyphen)
    BEFORE_HELD,    // after a blank: that blank is no place to end a row either (a closing mark)
};

// The word laid so far, as much of its end as the rules look at.
class word_breaks {
public:
    // A new word: after a blank, at a row's start.
    void begin() {
        n = clusters = 0;
        spaced = false;
    }
    // A blank follows the word: the next character says whether a row may
    // end there, and begins a new word.
    void blank() { spaced = n > 0; }
    // The word so far ends in printable ASCII that was laid without asking:
    // between two such characters a row breaks only at blanks, as it always
    // did, so only the last one is context for what follows.
    void after_ascii(char c) {
        cps[0] = (unsigned char)c;
        n = clusters = 1;
        starts[0] = 0;
        spaced = false;
    }
    // Whether the word's last character is outside ASCII: the next one,
    // ASCII or not, is asked about.
    bool last_other() const { return n > 0 && cps[n - 1] >= 0x80; }
    // What lies before cp, which the word takes on.
    int before(uint32_t cp);

private:
    void drop_front(size_t from);
    // The rules look a few clusters back at most (a number's parts, a
    // Hebrew letter before a hyphen); a cluster longer than this is cut.
    static const size_t CONTEXT_CPS = 16;
    static const size_t CONTEXT_CLUSTERS = 3;
    uint32_t cps[CONTEXT_CPS];
    size_t n = 0;
    size_t starts[CONTEXT_CLUSTERS]; // where each cluster of cps begins
    size_t clusters = 0;
    bool spaced = false; // a blank came after cps
};

// For every character of the UTF-8 text [p, p + len), what lies before it as
// the layout sees it (the first: BEFORE_CLUSTER), a blank (U+0020) being a
// place to break unless what follows takes it back. Bytes that are no UTF-8
// count as one character each.
void word_breaks_of(const char* p, size_t len, int* out);
