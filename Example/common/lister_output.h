// Standard output of the two listers (dirpeek, newswalk): reply lines go
// through the buffered stream and received bytes straight to descriptor 1,
// in the order they came. On a terminal, controls are shown as "?" so that a
// server cannot steer it; a file or a pipe gets every byte as sent.
// A write that fails ends the output for good and is reported once.
#pragma once

#include "standard_descriptors.h"
#include "terminal_text.h"
#include "write_all.h"

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <string>

inline const char* out_program = "";
inline bool out_terminal = false;
inline bool out_failed = false;
// The end of the previous piece when the next decides what it is: a CR (kept
// only before a LF), or the beginning of a UTF-8 character that the piece's
// end cut. Empty when none is held.
inline std::string out_held;

inline void out_start(const char* program) {
    out_program = program;
    out_terminal = isatty(STDOUT_FILENO) == 1;
}

// Appends the n bytes at p to shown as a terminal may see them: every control
// but tab, line feed and a CR before a line feed, every UTF-8 C1 control, and
// every byte 0x80-0x9f that is not part of a well-formed UTF-8 character (a
// C1 control to a terminal in 8-bit mode), as one "?". Other bytes pass, so
// that text in another charset stays as sent.
inline void out_defang(std::string& shown, const char* p, size_t n) {
    std::string joined;
    if (!out_held.empty()) {
        joined = out_held + std::string(p, n);
        out_held.clear();
        p = joined.data();
        n = joined.size();
    }
    const unsigned char* u = (const unsigned char*)p;
    const unsigned char* end = u + n;
    while (u < end) {
        if (*u == '\r') {
            if (u + 1 == end) {
                out_held.assign(1, '\r');
                return;
            }
            shown += u[1] == '\n' ? '\r' : '?';
            ++u;
            continue;
        }
        uint32_t cp;
        int k = utf8_char(u, end, &cp);
        if (k == UTF8_CUT) {
            out_held.assign((const char*)u, (size_t)(end - u));
            return;
        }
        if (k == 0) {
            shown += is_c1(*u) ? '?' : (char)*u;
            ++u;
        } else {
            bool pass = !is_terminal_control(cp) || cp == '\t' || cp == '\n';
            if (pass)
                shown.append((const char*)u, (size_t)k);
            else
                shown += '?';
            u += k;
        }
    }
}

inline void out_fail() {
    if (out_failed) return;
    out_failed = true;
    int why = errno;
    std::fprintf(stderr, "%s: cannot write standard output: %s\n", out_program,
                 why ? std::strerror(why) : "short write");
}

// Every byte, however many writes it takes; false when one fails.
inline bool out_write_all(const char* p, size_t n) { return write_everything(STDOUT_FILENO, p, n); }

inline bool out_flush() {
    errno = 0;
    if (!out_failed && std::fflush(stdout) != 0) out_fail();
    return !out_failed;
}

// The n bytes at p as they go out: on a terminal, defanged into `shown`.
inline void out_as_shown(const char*& p, size_t& n, std::string& shown) {
    if (!out_terminal) return;
    out_defang(shown, p, n);
    p = shown.data();
    n = shown.size();
}

// A reply line through the buffered stream; false once output has failed.
inline bool out_line(const char* line, size_t n) {
    if (out_failed) return false;
    std::string shown;
    out_as_shown(line, n, shown);
    errno = 0;
    if (std::fwrite(line, 1, n, stdout) != n) out_fail();
    return !out_failed;
}

// Received bytes, straight to descriptor 1 once the buffered stream has
// gone out before them; false once output has failed.
inline bool out_bytes(const char* p, size_t n) {
    if (!out_flush()) return false;
    std::string shown;
    out_as_shown(p, n, shown);
    errno = 0;
    if (!out_write_all(p, n)) out_fail();
    return !out_failed;
}

// The end of the output: a held byte is decided (nothing follows it) and
// the buffered stream written. False when any write failed.
inline bool out_finish() {
    if (!out_held.empty()) {
        // Nothing follows: a CR stands alone, a cut character is bytes that begin none.
        std::string last;
        for (unsigned char c : out_held) last += c == '\r' || is_c1(c) ? '?' : (char)c;
        out_held.clear();
        errno = 0;
        if (!out_failed && std::fwrite(last.data(), 1, last.size(), stdout) != last.size()) out_fail();
    }
    return out_flush();
}
