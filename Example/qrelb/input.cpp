#include "input.h"

#include "screen.h"
#include "signals.h"

#include <cerrno>
#include <cstring>
#ifdef _WIN32
#include <io.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#include <cstdio>

static const size_t READ_CHUNK = 4096;
static const char ESC = '\x1b';
static const int SEQUENCE_WAIT_MS = 50; // the rest of an escape sequence comes within this
static const int CTRL_U = 0x15;

namespace {

char buf[READ_CHUNK];
size_t buf_at = 0, buf_len = 0;
bool input_ended = false;
bool at_once = false;

// The next byte of standard input; -1 at its end, -2 when the window
// changed size while waiting and `wake` asks to hear of it.
int next_byte(bool wake) {
    while (buf_at == buf_len) {
        if (input_ended) return -1;
        if (wake && signals_window_changed()) return -2; // came before the wait began
#ifdef _WIN32
        int n = _read(0, buf, (unsigned)sizeof buf);
#else
        ssize_t n = read(0, buf, sizeof buf);
#endif
        if (n > 0) {
            buf_at = 0;
            buf_len = (size_t)n;
        } else if (n < 0 && errno == EINTR) {
            if (wake && signals_window_changed()) return -2;
        } else {
            input_ended = true;
        }
    }
    return (unsigned char)buf[buf_at++];
}

// The next byte when one comes within SEQUENCE_WAIT_MS, else -1 (a lone ESC).
int byte_soon(void) {
    if (buf_at == buf_len && !input_ended) {
#ifdef _WIN32
        return -1; // a console hands a key's sequence over whole
#else
        struct pollfd p = {0, POLLIN, 0};
        if (poll(&p, 1, SEQUENCE_WAIT_MS) <= 0) return -1;
#endif
    }
    int ch = next_byte(false);
    return ch < 0 ? -1 : ch;
}

// The escape sequence after an ESC as typed: read whole, as one key.
int read_escape(void) {
    std::string seq;
    int ch = byte_soon();
    if (ch < 0) return KEY_OTHER;
    seq.push_back((char)ch);
    if (ch == '[' || ch == 'O') {
        while (seq.size() < 32 && (ch = byte_soon()) >= 0) {
            seq.push_back((char)ch);
            if (ch >= 0x40 && ch <= 0x7e) break; // its final byte
        }
    }
    size_t used = 0;
    return escape_key(seq.data(), seq.size(), &used);
}

// A line typed on the prompt row after `label`, with echo and editing:
// Backspace, Ctrl-U; Enter ends it, Escape cancels it.
input_result edit_line(const char* label, std::string& line) {
    line.clear();
    for (;;) {
        int rows = screen_height(), cols = screen_width();
        int room = cols - (int)strlen(label) - 1;
        size_t from = 0;
        if (room < 1) room = 1;
        // The end of a long line, from a character's first byte on.
        if (line.size() > (size_t)room) {
            from = line.size() - (size_t)room;
            while (from < line.size() && ((unsigned char)line[from] & 0xc0) == 0x80) ++from;
        }
        printf("\x1b[%d;1H\x1b[K%s%s", rows > 0 ? rows : 1, label, line.c_str() + from);
        fflush(stdout);
        int ch = next_byte(false);
        if (ch < 0) return INPUT_END;
        if (ch == '\n' || ch == '\r') {
            printf("\x1b[%d;1H\x1b[K", rows > 0 ? rows : 1); // the prompt comes back there
            return INPUT_LINE;
        }
        if (ch == ESC) {
            if (byte_soon() >= 0) { // an arrow or the like: the rest of it goes too
                while (buf_at < buf_len &&
                       !((unsigned char)buf[buf_at] >= 0x40 && (unsigned char)buf[buf_at] <= 0x7e))
                    ++buf_at;
                if (buf_at < buf_len) ++buf_at;
                continue;
            }
            line.clear();
            printf("\x1b[%d;1H\x1b[K", rows > 0 ? rows : 1);
            return INPUT_CANCELLED;
        }
        if (ch == 0x7f || ch == '\b') {
            while (!line.empty() && ((unsigned char)line.back() & 0xc0) == 0x80) line.pop_back();
            if (!line.empty()) line.pop_back();
        } else if (ch == CTRL_U) {
            line.clear();
        } else if ((ch >= 0x20 || ch == '\t') && line.size() < COMMAND_LINE_MAX) {
            line.push_back(ch == '\t' ? ' ' : (char)ch);
        }
    }
}

// A line without its line end; `partial` keeps what came before a wake.
std::string partial;
bool partial_too_long = false;

input_result read_line(std::string& line, bool& too_long, bool wake) {
    for (;;) {
        int ch = next_byte(wake);
        if (ch == -2) return INPUT_RESIZED;
        if (ch == -1 && partial.empty() && !partial_too_long) return INPUT_END;
        if (ch == -1 || ch == '\n') break;
        if (partial.size() < COMMAND_LINE_MAX)
            partial.push_back((char)ch);
        else
            partial_too_long = true;
    }
    line.swap(partial);
    too_long = partial_too_long;
    partial.clear();
    partial_too_long = false;
    return INPUT_LINE;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string trimmed(const std::string& s, size_t from) {
    size_t b = from, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

} // namespace

int escape_key(const char* p, size_t n, size_t* used) {
    // ESC alone, or ESC and one character (Alt and a key): no command.
    if (n == 0 || (p[0] != '[' && p[0] != 'O')) {
        *used = n == 0 ? 0 : 1;
        return KEY_OTHER;
    }
    // CSI or SS3: parameters and intermediates, then one final byte.
    size_t i = 1;
    while (i < n && (unsigned char)p[i] >= 0x20 && (unsigned char)p[i] <= 0x3f) ++i;
    if (i == n) {
        *used = n;
        return KEY_OTHER;
    }
    char final = p[i];
    *used = i + 1;
    std::string params(p + 1, i - 1);
    switch (final) {
    case 'A':
        return KEY_ARROW_UP;
    case 'B':
        return KEY_ARROW_DOWN;
    case 'H':
        return KEY_HOME;
    case 'F':
        return KEY_END;
    case '~':
        if (params == "5") return KEY_PAGE_UP;
        if (params == "6") return KEY_PAGE_DOWN;
        if (params == "1" || params == "7") return KEY_HOME;
        if (params == "4" || params == "8") return KEY_END;
        return KEY_OTHER;
    default:
        return KEY_OTHER;
    }
}

void split_command(const std::string& line, command_line& c) {
    size_t i = 0;
    while (i < line.size() && blank(line[i])) ++i;
    c.key = 0;
    c.rest.clear();
    if (i == line.size()) return;
    if (line[i] == ESC) {
        size_t used = 0;
        c.key = escape_key(line.data() + i + 1, line.size() - i - 1, &used);
        i += 1 + used;
    } else {
        c.key = (unsigned char)line[i++];
    }
    c.rest = trimmed(line, i);
}

void input_keys_at_once(void) { at_once = screen_keys_at_once(); }
bool input_at_once(void) { return at_once; }

input_result input_command(command_line& c) {
    std::string line;
    bool too_long = false;
    c = command_line();
    if (at_once) {
        int ch = next_byte(true);
        if (ch == -2) return INPUT_RESIZED;
        if (ch < 0) return INPUT_END;
        if (ch == ESC) {
            c.key = read_escape();
        } else if (ch == ':') { // a whole command line, as typed without the option
            input_result r = edit_line(":", line);
            if (r == INPUT_END) return r;
            if (r == INPUT_LINE) split_command(line, c);
            if (c.key == 0) c.key = KEY_NOTHING; // an empty or cancelled line: the prompt back
        } else if (ch == '\n' || ch == '\r') {
            c.key = 0;
        } else {
            c.key = ch == ' ' ? KEY_SPACE : ch;
        }
        return INPUT_LINE;
    }
    input_result r = read_line(line, too_long, true);
    if (r != INPUT_LINE) return r;
    split_command(line, c);
    c.too_long = too_long;
    return INPUT_LINE;
}

input_result input_word_line(std::string& word, bool& too_long, const char* label) {
    std::string line;
    if (at_once) {
        too_long = false;
        input_result r = edit_line(label, line);
        word = r == INPUT_LINE ? trimmed(line, 0) : "";
        return r;
    }
    input_result r = read_line(line, too_long, false);
    if (r != INPUT_LINE) return r;
    word = trimmed(line, 0);
    return INPUT_LINE;
}

bool input_echoes(void) {
#ifdef _WIN32
    return false; // the console echoes within its line, at the prompt
#else
    struct termios t;
    return tcgetattr(0, &t) == 0 && (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
#endif
}
