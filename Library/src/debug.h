// Debug output on standard error: one line per line sent or received, and
// notes on what went wrong. Control bytes are shown escaped, so nothing a
// peer sends can reach a terminal as an escape sequence.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qrel {

bool debug_enabled();
void set_debug(bool on);

// `dir` is "> " for sent, "< " for received, "* " for a note.
void debug_line(const char* dir, const char* data, std::size_t n);
// The bytes as a debug line shows them: CR and LF dropped; C0 controls,
// DEL, C1 controls (U+0080-U+009F as UTF-8) and every byte that is not part
// of well-formed UTF-8 (a lone 0x9b among them) as "\xHH".
std::string debug_text(const char* data, std::size_t n);
// "* " and the text.
void debug_note(std::string_view text);
// A reply as received: its code and text, one line per line of the text.
void debug_reply(int code, std::string_view text);

} // namespace qrel
