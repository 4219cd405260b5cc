// Standard output of the two listers (dirpeek, newswalk): reply lines go
// through the buffered stream and received bytes straight to descriptor 1,
// in the order they came. On a terminal, control bytes are shown as "?" so
// that a server cannot steer it; a file or a pipe gets every byte as sent.
// A write that fails ends the output for good and is reported once.
#pragma once

#include "standard_descriptors.h"

#ifndef _WIN32
#include <poll.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

inline const char* out_program = "";
inline bool out_terminal = false;
inline bool out_failed = false;
// The last byte of the previous piece when it may begin a control that the
// next piece decides: a CR (kept only before a LF) or 0xc2 (a C1 control
// before 0x80..0x9f). 0 when none is held.
inline unsigned char out_held = 0;

inline void out_start(const char* program) {
    out_program = program;
    out_terminal = isatty(STDOUT_FILENO) == 1;
}

inline bool is_c1_second(unsigned char c) { return c >= 0x80 && c <= 0x9f; }

// Appends the n bytes at p to shown as a terminal may see them: every control
// byte but tab, line feed and a CR before a line feed, and every UTF-8 C1
// control, as one "?".
inline void out_defang(std::string& shown, const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)p[i];
        unsigned char held = out_held;
        out_held = 0;
        if (held == '\r') {
            shown += c == '\n' ? '\r' : '?';
        } else if (held == 0xc2) {
            if (is_c1_second(c)) {
                shown += '?';
                continue;
            }
            shown += (char)held;
        }
        if (c == '\r' || c == 0xc2) {
            out_held = c;
        } else if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
            shown += '?';
        } else {
            shown += (char)c;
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
inline bool out_write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
#ifndef _WIN32 // (the C runtime's descriptors are never non-blocking)
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A descriptor inherited in non-blocking mode: wait until it takes more.
            pollfd pfd = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&pfd, 1, -1) >= 0 || errno == EINTR) continue;
        }
#endif
        if (w <= 0) {
            if (w == 0) errno = 0;
            return false;
        }
        p += w;
        n -= (size_t)w;
    }
    return true;
}

inline bool out_flush() {
    errno = 0;
    if (!out_failed && std::fflush(stdout) != 0) out_fail();
    return !out_failed;
}

// A reply line through the buffered stream; false once output has failed.
inline bool out_line(const char* line, size_t n) {
    if (out_failed) return false;
    std::string shown;
    if (out_terminal) {
        out_defang(shown, line, n);
        line = shown.data();
        n = shown.size();
    }
    errno = 0;
    if (std::fwrite(line, 1, n, stdout) != n) out_fail();
    return !out_failed;
}

// Received bytes, straight to descriptor 1 once the buffered stream has
// gone out before them; false once output has failed.
inline bool out_bytes(const char* p, size_t n) {
    if (!out_flush()) return false;
    std::string shown;
    if (out_terminal) {
        out_defang(shown, p, n);
        p = shown.data();
        n = shown.size();
    }
    errno = 0;
    if (!out_write_all(p, n)) out_fail();
    return !out_failed;
}

// The end of the output: a held byte is decided (nothing follows it) and
// the buffered stream written. False when any write failed.
inline bool out_finish() {
    if (out_held) {
        char last = out_held == '\r' ? '?' : (char)out_held;
        out_held = 0;
        errno = 0;
        if (!out_failed && std::fwrite(&last, 1, 1, stdout) != 1) out_fail();
    }
    return out_flush();
}
