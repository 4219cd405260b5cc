// Characters of UTF-8 text as a terminal shows them: the bytes one takes,
// the columns it fills, and whether it may reach the terminal at all.

#include "text_cells.h"

#include "../common/char_widths.h"
#include "../common/terminal_text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unigbrk.h>
#include <vector>

// Columns as the Unicode data of current terminals gives them (the table
// is generated, see Example/common/gen_char_widths.py).
int cp_columns(uint32_t cp) { return char_columns(cp); }

// One character at p (before end): the bytes it takes, and its columns in
// *cols. *shown is false for what must not reach the terminal as it is (a
// control, a C1 control as UTF-8 writes it, DEL, a byte that begins no valid
// UTF-8 character): it is drawn as one "?", and only one byte of an invalid
// sequence is taken, so the next byte is looked at again.
size_t char_at(const unsigned char* p, const unsigned char* end, int* cols, bool* shown, uint32_t* cp) {
    int n = utf8_char(p, end, cp);
    *cols = 1;
    *shown = n > 0 && !is_terminal_control(*cp);
    if (n <= 0) return 1;
    if (*shown) *cols = *cp < 0x80 ? 1 : cp_columns(*cp);
    return (size_t)n;
}

size_t char_at(const unsigned char* p, const unsigned char* end, int* cols, bool* shown) {
    uint32_t cp;
    return char_at(p, end, cols, shown, &cp);
}

clusters::clusters(const char* p, size_t len) : u((const unsigned char*)p), n(len) {
    size_t i = 0;
    while (i < n && u[i] < 0x80) ++i;
    if (i == n) return; // ASCII: every character a cluster (CR LF is no text of ours)
    begins.resize(n);
    u8_grapheme_breaks(u, n, begins.data());
}

size_t clusters::at(size_t i, int* cols, bool* shown) const {
    size_t k = char_at(u + i, u + n, cols, shown);
    if (!*shown || begins.empty()) return k;
    // The rules' places aside, a character that is not shown ends the cluster.
    while (i + k < n && !begins[i + k]) {
        int w;
        bool ok;
        size_t more = char_at(u + i + k, u + n, &w, &ok);
        if (!ok) break;
        *cols += w;
        k += more;
    }
    return k;
}

// What must not reach the terminal made one "?" a character, in place: the
// new length.
size_t defang(char* s, size_t n) {
    const unsigned char* u = (const unsigned char*)s;
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        int cols;
        bool shown;
        size_t k = char_at(u + i, u + n, &cols, &shown);
        if (shown) {
            memmove(s + out, s + i, k);
            out += k;
        } else {
            s[out++] = '?';
        }
        i += k;
    }
    return out;
}

// A text of ours on one row (the title, a failure): white space runs made
// one blank, trimmed, cut to `limit` columns at a cluster's end, what must
// not reach the terminal shown as "?". A heap string; its columns in *cols.
std::string one_row(const char* t, int limit, int* cols) {
    size_t len = strlen(t);
    std::string s;
    const unsigned char* p = (const unsigned char*)t;
    const unsigned char* end = p + len;
    const clusters cs(t, len);
    int used = 0;
    bool spc = false;
    while (p < end) {
        if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
            spc = !s.empty();
            ++p;
            continue;
        }
        int w;
        bool shown;
        size_t k = cs.at((size_t)(p - (const unsigned char*)t), &w, &shown);
        if (used + (spc ? 1 : 0) + w > limit) break;
        if (spc) {
            s.push_back(' ');
            used++;
            spc = false;
        }
        if (shown) {
            s.append((const char*)p, k);
        } else {
            s.push_back('?');
        }
        used += w;
        p += k;
    }
    *cols = used;
    return s;
}
