// Text on its way to a terminal, for all three programs: UTF-8 characters
// read one at a time, and what must never reach a terminal as it is.
#pragma once

#include <cstddef>
#include <cstdint>

// utf8_char's answer when the bytes before `end` begin a character that
// `end` cuts: more bytes may make it whole.
inline constexpr int UTF8_CUT = -1;

// The well-formed UTF-8 character at p (p < end): the bytes it takes (1 to 4)
// with its code point in *cp; 0 when p begins none (a stray continuation
// byte, an overlong form, a surrogate, beyond U+10FFFF); UTF8_CUT as above.
inline int utf8_char(const unsigned char* p, const unsigned char* end, uint32_t* cp) {
    unsigned c = *p;
    if (c < 0x80) {
        *cp = c;
        return 1;
    }
    int n;
    uint32_t v, min;
    if (c >= 0xc2 && c <= 0xdf) {
        n = 2, v = c & 0x1f, min = 0x80;
    } else if (c >= 0xe0 && c <= 0xef) {
        n = 3, v = c & 0x0f, min = 0x800;
    } else if (c >= 0xf0 && c <= 0xf4) {
        n = 4, v = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        if (p + i >= end) return UTF8_CUT;
        if ((p[i] & 0xc0) != 0x80) return 0;
        v = (v << 6) | (p[i] & 0x3f);
    }
    if (v < min || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
    *cp = v;
    return n;
}

// The C1 controls: as bytes or as characters, a terminal may act on them
// (CSI 0x9B, OSC 0x9D in 8-bit mode).
inline bool is_c1(uint32_t cp) { return cp >= 0x80 && cp <= 0x9f; }

// The bidirectional embeddings, overrides and isolates: a terminal that
// orders text by direction would reorder what follows them.
inline bool is_bidi_control(uint32_t cp) {
    return (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// What a terminal acts on and a program never passes on from the network:
// C0 (tab and line feed are the caller's to allow), DEL, C1, and the bidi
// controls.
inline bool is_terminal_control(uint32_t cp) {
    return cp < 0x20 || cp == 0x7f || is_c1(cp) || is_bidi_control(cp);
}
