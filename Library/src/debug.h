// Debug output on standard error: one line per line sent or received, and
// notes on what went wrong. Control bytes are shown escaped, so nothing a
// peer sends can reach a terminal as an escape sequence.
#pragma once

#include <cstddef>
#include <string_view>

namespace qrel {

bool debug_enabled();
void set_debug(bool on);

// `dir` is "> " for sent, "< " for received, "* " for a note.
void debug_line(const char* dir, const char* data, std::size_t n);
// "* " and the text.
void debug_note(std::string_view text);
// A reply as received: its code and text, one line per line of the text.
void debug_reply(int code, std::string_view text);

} // namespace qrel
