#include "screen.h"

#include "console.h"

#include "../common/write_all.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#ifndef _WIN32
#include <termios.h>
#endif

namespace {

HANDLE winstdout;
int termw = 0;
int termh = 0;
volatile sig_atomic_t console_changed = 0;
volatile sig_atomic_t margins_off = 0;

// Automatic margins: off, a row that the terminal finds wider than the
// browser does is cut at the window's edge instead of spilling onto the
// next row and scrolling the screen.
const char margins_off_seq[] = "\x1b[?7l";
const char margins_on_seq[] = "\x1b[?7h";
volatile sig_atomic_t alternate_screen = 0; // entered: left again at every exit
DWORD console_restore_mode = 0;

volatile sig_atomic_t keys_changed = 0; // the input mode was set: set back at exit
#ifdef _WIN32
HANDLE winstdin;
DWORD input_restore_mode = 0;
#else
struct termios input_restore_modes;
#endif

const char enter_alternate[] = "\x1b[?1049h";
const char leave_alternate[] = "\x1b[?1049l";

// The console's mode, once; what it allows is kept for the sequences.
bool mode_taken = false;
bool is_console = false, has_vt = false;
volatile sig_atomic_t opened = 0; // the sequences were written (by screen_open or another)

void take_mode(void) {
    if (mode_taken) return;
    mode_taken = true;
    winstdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    is_console = GetConsoleMode(winstdout, &mode) != FALSE;
    DWORD origmode = mode;
    mode |= ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    has_vt = SetConsoleMode(winstdout, mode) != 0;
    console_restore_mode = origmode;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    console_changed = 1;
}

} // namespace

std::string screen_open_bytes(void) {
    take_mode();
    std::string seq;
    if (opened) return seq;
    if (is_console) seq += margins_off_seq;
    if (is_console && has_vt) seq += enter_alternate;
    return seq;
}

void screen_mark_open(void) {
    if (opened) return;
    opened = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    margins_off = is_console;
    alternate_screen = is_console && has_vt;
}

void screen_open(void) {
    take_mode();
    if (opened) return; // the first screen of a page may come before the prompt's
    opened = 1;
    bool console = is_console, vt = has_vt;
    if (console) {
        DWORD written = 0;
        WriteConsoleA(winstdout, margins_off_seq, (DWORD)(sizeof margins_off_seq - 1), &written, nullptr);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        margins_off = 1;
    }
    // The page on the terminal's other screen, so that the shell's comes back
    // at exit; not on a pipe or a file, nor where the escape sequences are
    // not interpreted.
    if (console && vt) {
        screen_write_direct(enter_alternate, sizeof enter_alternate - 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        alternate_screen = 1;
    }
}

bool screen_keys_at_once(void) {
#ifdef _WIN32
    winstdin = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (!GetConsoleMode(winstdin, &mode)) return false;
    input_restore_mode = mode;
    // Keys as they are pressed, arrows as escape sequences; Ctrl-C still a signal.
    DWORD at_once = (mode & ~(DWORD)(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_VIRTUAL_TERMINAL_INPUT;
    if (!SetConsoleMode(winstdin, at_once)) return false;
#else
    struct termios t;
    if (!isatty(0) || tcgetattr(0, &t) != 0) return false;
    input_restore_modes = t;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO); // Ctrl-C stays a signal
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) != 0) return false;
#endif
    std::atomic_signal_fence(std::memory_order_seq_cst);
    keys_changed = 1;
    return true;
}

// The keys' mode set back; the margins on again and the shell's screen back
// while the escape sequences are still interpreted,
// then the old mode.
void screen_restore(void) {
    if (keys_changed) {
        keys_changed = 0;
#ifdef _WIN32
        SetConsoleMode(winstdin, input_restore_mode);
#else
        tcsetattr(0, TCSANOW, &input_restore_modes);
#endif
    }
    if (margins_off) {
        margins_off = 0;
        write_all(margins_on_seq, sizeof margins_on_seq - 1);
    }
    if (alternate_screen) {
        alternate_screen = 0;
        write_all(leave_alternate, sizeof leave_alternate - 1);
    }
    if (console_changed) SetConsoleMode(winstdout, console_restore_mode);
}

static const char clear_seq[] = "\x1b[m\x1b[2J\x1b[1;1H";

const char* screen_clear_bytes(void) { return clear_seq; }

void clear_console(void) {
    const char* seq = clear_seq;
    DWORD written = 0;
    WriteConsoleA(winstdout, seq, (DWORD)(sizeof clear_seq - 1), &written, nullptr);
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

const char* screen_move_prefix(void) {
#ifdef _WIN32
    return "\r";
#else
    return "";
#endif
}

bool screen_put_row(int row, const char* p, size_t n) {
#ifdef _WIN32
    return console_put_row(row, p, (DWORD)n) != FALSE;
#else
    (void)row, (void)p, (void)n;
    return false; // a terminal takes the escape sequences
#endif
}
