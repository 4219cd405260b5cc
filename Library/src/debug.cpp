#include "debug.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

namespace qrel {

namespace {
std::atomic<bool> g_debug{false};
}

bool debug_enabled() { return g_debug.load(std::memory_order_relaxed); }

void set_debug(bool on) { g_debug = on; }

void debug_line(const char* dir, const char* data, std::size_t n) {
    if (!debug_enabled()) return;
    std::string line(dir);
    line.reserve(line.size() + n + 1);
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\r' || c == '\n') continue;
        if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            line += esc;
        } else {
            line += static_cast<char>(c);
        }
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void debug_note(std::string_view text) { debug_line("* ", text.data(), text.size()); }

void debug_reply(int code, std::string_view text) {
    if (!debug_enabled()) return;
    std::string line = std::to_string(code) + " ";
    line += text;
    for (std::size_t at = 0; at <= line.size();) {
        std::size_t nl = std::min(line.find('\n', at), line.size());
        debug_line("< ", line.data() + at, nl - at);
        at = nl + 1;
    }
}

} // namespace qrel
