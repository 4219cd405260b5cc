#include "debug.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace qrel {

namespace {
std::atomic<bool> g_debug{false};
}

// Relaxed order is enough because the flag guards no other data.
bool debug_enabled() { return g_debug.load(std::memory_order_relaxed); }

void set_debug(bool on) { g_debug = on; }

namespace {

// Length of the well-formed UTF-8 sequence (RFC 3629) at p, 0 for none.
std::size_t utf8_length(const unsigned char* p, std::size_t n) {
    unsigned char c = p[0], lo = 0x80, hi = 0xbf;
    std::size_t len;
    if (c >= 0xc2 && c <= 0xdf)
        len = 2;
    else if (c >= 0xe0 && c <= 0xef)
        len = 3, lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    else if (c >= 0xf0 && c <= 0xf4)
        len = 4, lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    else
        return 0;
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (std::size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xbf) return 0;
    return len;
}

} // namespace

std::string debug_text(const char* data, std::size_t n) {
    auto* p = reinterpret_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(n);
    for (std::size_t i = 0; i < n;) {
        unsigned char c = p[i];
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // A terminal takes C1 controls (0xc2 0x80-0x9f, or a lone 0x80-0x9f
        // on one in an 8-bit mode) as escape sequences, as it does C0 ones.
        std::size_t len = c >= 0x80 ? utf8_length(p + i, n - i) : 0;
        // 0xc2 0x9b fails here and only 0xc2 is escaped; the next round escapes the lone 0x9b,
        // giving "\xc2\x9b".
        if (len && !(c == 0xc2 && p[i + 1] <= 0x9f)) {
            out.append(data + i, len);
            i += len;
            continue;
        }
        char esc[8];
        std::snprintf(esc, sizeof esc, "\\x%02x", c);
        out += esc;
        ++i;
    }
    return out;
}

void debug_line(const char* dir, const char* data, std::size_t n) {
    if (!debug_enabled()) return;
    std::string line = dir + debug_text(data, n) + '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void debug_note(std::string_view text) { debug_line("* ", text.data(), text.size()); }

void debug_reply(int code, std::string_view text) {
    if (!debug_enabled()) return;
    std::string line = std::to_string(code) + " ";
    line += text;
    // For "200 a\nb" (size 7), at goes 0, 6, 8; a trailing newline yields one last empty line.
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t nl = std::min(line.find('\n', at), line.size());
        debug_line("< ", line.data() + at, nl - at);
        at = nl + 1;
    }
}

} // namespace qrel
