#include "screen.h"

#include "console.h"

#include "../common/write_all.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

HANDLE winstdout;
int termw = 0;
int termh = 0;
volatile sig_atomic_t console_changed = 0;
volatile sig_atomic_t margins_off = 0;
DWORD console_restore_mode = 0;

// Automatic margins: off, a row that the terminal finds wider than the
// browser does is cut at the window's edge instead of spilling onto the
// next row and scrolling the screen.
const char margins_off_seq[] = "\x1b[?7l";
const char margins_on_seq[] = "\x1b[?7h";

} // namespace

void screen_open(void) {
    winstdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    bool terminal = GetConsoleMode(winstdout, &mode) != FALSE;
    DWORD origmode = mode;
    mode |= ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    SetConsoleMode(winstdout, mode);
    console_restore_mode = origmode;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    console_changed = 1;
    if (terminal) {
        DWORD written = 0;
        WriteConsoleA(winstdout, margins_off_seq, (DWORD)(sizeof margins_off_seq - 1), &written, nullptr);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        margins_off = 1;
    }
}

// The margins on again while the escape sequences are still interpreted,
// then the old mode.
void screen_restore(void) {
    if (margins_off) {
        margins_off = 0;
        write_all(margins_on_seq, sizeof margins_on_seq - 1);
    }
    if (console_changed) SetConsoleMode(winstdout, console_restore_mode);
}

void clear_console(void) {
    static const char seq[] = "\x1b[m\x1b[2J\x1b[1;1H";
    DWORD written = 0;
    WriteConsoleA(winstdout, seq, (DWORD)(sizeof seq - 1), &written, nullptr);
}

void get_terminal_size(int* width, int* height) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(winstdout, &info);
    *width = info.srWindow.Right - info.srWindow.Left + 1;
    *height = info.srWindow.Bottom - info.srWindow.Top + 1;
}

void screen_read_size(void) { get_terminal_size(&termw, &termh); }
int screen_width(void) { return termw; }
int screen_height(void) { return termh; }

int screen_width_now(void) {
    CONSOLE_SCREEN_BUFFER_INFO info;
    GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
    return info.srWindow.Right - info.srWindow.Left + 1;
}

bool screen_resized(void) {
    int w = 0, h = 0;
    get_terminal_size(&w, &h);
    return w != termw || h != termh;
}

void screen_write_direct(const char* p, size_t n) {
    DWORD written = 0;
    WriteConsoleA(winstdout, p, (DWORD)n, &written, nullptr);
}

void write_all(const char* p, size_t n) { write_everything(STDOUT_FILENO, p, n); }
