// Text helpers every protocol shares: ASCII classes and letter case as
// protocols compare names (never by locale), hex digits, and the checks that
// keep one line one line.
#pragma once

#include "bounds.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qrel {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view s) {
    std::string r(s);
    for (char& c : r) c = ascii_lower(c);
    return r;
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// A host as connected to: an IPv6 literal without its brackets.
inline std::string unbracket(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') return host.substr(1, host.size() - 2);
    return host;
}

// 0..15 for a hex digit of either case, -1 for anything else.
inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// CR, LF or NUL would end a request or command line early and let the rest
// of the text become a line of its own.
inline bool breaks_line(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The line cap, for a line whose content is `n` bytes without its line end.
inline bool line_too_long(std::size_t n) { return n > kMaxLine; }
// The same for a line whose LF has not come yet: one spare byte for the CR
// of a CRLF that arrives split from its LF.
inline bool unended_line_too_long(std::size_t n) { return n > kMaxLine + 1; }

} // namespace qrel
