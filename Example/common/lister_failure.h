// The one line a lister writes on standard error when the library gives up
// (no connection, a refused certificate, a conversation cut short): the
// program's name and the library's reason, with any control byte shown as
// "?" (and any byte outside ASCII, the reasons being ASCII) so that nothing
// in it steers a terminal.
#pragma once

#include <cstdio>
#include <string>

inline void say_failure(const char* program, const char* reason) {
    std::string line = std::string(program) + ": " + (reason && *reason ? reason : "failed") + "\n";
    for (std::size_t i = 0; i + 1 < line.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20 || c >= 0x7f) line[i] = '?';
    }
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
}
