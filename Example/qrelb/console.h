/* The few Windows console calls the browser makes. On Windows they are the
 * real ones; elsewhere they act on the terminal behind standard output:
 * terminals already interpret escape sequences, so the mode calls only keep
 * the value (and fail when standard output is no terminal), the size is the
 * terminal's window size, and a direct write goes to descriptor 1 after
 * whatever the standard-output stream still holds.
 * On both, standard output that is no console or terminal (a pipe, a file)
 * gets the same answers: an 80x24 window and plain writes. */
#ifndef QRELB_CONSOLE_H
#define QRELB_CONSOLE_H

/* The window assumed when the terminal cannot tell its size (a pipe, a file). */
#define CONSOLE_FALLBACK_COLUMNS 80u
#define CONSOLE_FALLBACK_ROWS 24u

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h> /* _O_BINARY, for the program's _setmode */
#include <io.h>
#include <stdio.h>

static inline void console_fallback_window(PCONSOLE_SCREEN_BUFFER_INFO info) {
    ZeroMemory(info, sizeof *info);
    info->dwSize.X = (SHORT)CONSOLE_FALLBACK_COLUMNS;
    info->dwSize.Y = (SHORT)CONSOLE_FALLBACK_ROWS;
    info->srWindow.Right = (SHORT)(CONSOLE_FALLBACK_COLUMNS - 1);
    info->srWindow.Bottom = (SHORT)(CONSOLE_FALLBACK_ROWS - 1);
    info->dwMaximumWindowSize = info->dwSize;
}

/* The real call; off a console, the assumed window (and FALSE, as there). */
static inline BOOL console_screen_buffer_info(HANDLE h, PCONSOLE_SCREEN_BUFFER_INFO info) {
    if (GetConsoleScreenBufferInfo(h, info) && info->srWindow.Right >= info->srWindow.Left &&
        info->srWindow.Bottom >= info->srWindow.Top)
        return TRUE;
    console_fallback_window(info);
    return FALSE;
}

/* The real call after what the standard-output stream still holds; off a
 * console (where WriteConsoleA fails), a plain write of the same bytes. */
static inline BOOL console_write(HANDLE h, const void* buf, DWORD n, LPDWORD written, LPVOID reserved) {
    DWORD mode;
    fflush(stdout);
    if (GetConsoleMode(h, &mode)) return WriteConsoleA(h, buf, n, written, reserved);
    DWORD done = 0;
    while (done < n) {
        DWORD w = 0;
        if (!WriteFile(h, (const char*)buf + done, n - done, &w, NULL) || w == 0) break;
        done += w;
    }
    if (written) *written = done;
    return done == n ? TRUE : FALSE;
}

/* A row of the window written through the console's own calls: `row`
 * counted from 1 at the window's top, 0 for the cursor's row; the text from
 * its first column, the rest of the row blank, the cursor after the text.
 * Where escape sequences are only stored as text (wine's console keeps them
 * in its cells and sends only the cells that changed), a row written this
 * way still lands where it should. No stream is touched, so that another
 * thread may call it. FALSE off a console. */
static inline BOOL console_put_row(int row, const char* text, DWORD n) {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(h, &info)) return FALSE;
    COORD at;
    at.X = 0;
    at.Y = row > 0 ? (SHORT)(info.srWindow.Top + row - 1) : info.dwCursorPosition.Y;
    if (at.Y > info.srWindow.Bottom) at.Y = info.srWindow.Bottom;
    /* Such a console has not followed the cursor through the escape
     * sequences written before, and moves it by relative steps from where it
     * believes it is: the cursor first goes to another row, which it reaches
     * by an absolute move. */
    COORD away = at;
    away.Y = at.Y == info.srWindow.Top ? info.srWindow.Bottom : info.srWindow.Top;
    SetConsoleCursorPosition(h, away);
    DWORD done = 0;
    FillConsoleOutputCharacterA(h, ' ', (DWORD)info.dwSize.X, at, &done);
    if (!SetConsoleCursorPosition(h, at)) return FALSE;
    return n == 0 || WriteConsoleA(h, text, n, &done, NULL);
}

/* The C runtime leaves standard output unbuffered on a console, so an escape
 * sequence would reach the console a byte at a time (wine's console then
 * shows it as text); buffered as POSIX buffers a terminal, it goes out whole
 * at each fflush. Taken when the program takes its output handle, before it
 * draws. */
#define CONSOLE_STDOUT_BUFFER 65536u

static inline HANDLE console_std_handle(DWORD which) {
    if (which == STD_OUTPUT_HANDLE) setvbuf(stdout, NULL, _IOFBF, CONSOLE_STDOUT_BUFFER);
    return GetStdHandle(which);
}

#define GetStdHandle console_std_handle
#define GetConsoleScreenBufferInfo console_screen_buffer_info
#define WriteConsoleA console_write

#else

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

typedef void* HANDLE;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef int16_t SHORT;
typedef int BOOL;
typedef DWORD* LPDWORD;
typedef void* LPVOID;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004

typedef struct _COORD {
    SHORT X;
    SHORT Y;
} COORD;

typedef struct _SMALL_RECT {
    SHORT Left;
    SHORT Top;
    SHORT Right;
    SHORT Bottom;
} SMALL_RECT;

typedef struct _CONSOLE_SCREEN_BUFFER_INFO {
    COORD dwSize;
    COORD dwCursorPosition;
    WORD wAttributes;
    SMALL_RECT srWindow;
    COORD dwMaximumWindowSize;
} CONSOLE_SCREEN_BUFFER_INFO, *PCONSOLE_SCREEN_BUFFER_INFO;

/* The window rectangle holds signed 16-bit numbers. */
#define CONSOLE_MAX_CELLS 32767u

static inline DWORD* console_kept_mode(void) {
    static DWORD mode = 0;
    return &mode;
}

static inline HANDLE GetStdHandle(DWORD which) {
    (void)which;
    return (HANDLE)(intptr_t)STDOUT_FILENO;
}

static inline int console_fd(HANDLE h) { return (int)(intptr_t)h; }

static inline BOOL GetConsoleMode(HANDLE h, LPDWORD mode) {
    if (!isatty(console_fd(h))) return FALSE;
    *mode = *console_kept_mode();
    return TRUE;
}

static inline BOOL SetConsoleMode(HANDLE h, DWORD mode) {
    if (!isatty(console_fd(h))) return FALSE;
    *console_kept_mode() = mode;
    return TRUE;
}

static inline SHORT console_cells(unsigned n) {
    return (SHORT)(n > CONSOLE_MAX_CELLS ? CONSOLE_MAX_CELLS : n);
}

static inline BOOL GetConsoleScreenBufferInfo(HANDLE h, PCONSOLE_SCREEN_BUFFER_INFO info) {
    struct winsize ws;
    unsigned cols = CONSOLE_FALLBACK_COLUMNS, rows = CONSOLE_FALLBACK_ROWS;
    BOOL ok = FALSE;
    /* A terminal that reports 0 cells has not been told its size. */
    if (ioctl(console_fd(h), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
        cols = ws.ws_col;
        rows = ws.ws_row;
        ok = TRUE;
    }
    info->dwSize.X = console_cells(cols);
    info->dwSize.Y = console_cells(rows);
    info->dwCursorPosition.X = 0;
    info->dwCursorPosition.Y = 0;
    info->wAttributes = 0;
    info->srWindow.Left = 0;
    info->srWindow.Top = 0;
    info->srWindow.Right = (SHORT)(console_cells(cols) - 1);
    info->srWindow.Bottom = (SHORT)(console_cells(rows) - 1);
    info->dwMaximumWindowSize = info->dwSize;
    return ok;
}

static inline BOOL WriteConsoleA(HANDLE h, const void* buf, DWORD n, LPDWORD written, LPVOID reserved) {
    (void)reserved;
    const char* p = (const char*)buf;
    DWORD done = 0;
    fflush(stdout); /* what went through the stream comes first */
    while (done < n) {
        ssize_t w = write(console_fd(h), p + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += (DWORD)w;
    }
    if (written) *written = done;
    return done == n ? TRUE : FALSE;
}

#endif /* _WIN32 */

#endif
