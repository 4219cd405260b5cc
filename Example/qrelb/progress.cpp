#include "progress.h"

#include "screen.h"
#include "text_cells.h"
#include "urls.h"

#include "posix_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static const long long PROGRESS_DELAY_MS = 200; // a fetch shorter than this shows no progress
static const long long PROGRESS_EVERY_MS = 100; // at most ten progress updates a second
static const size_t PROGRESS_TEXT = 4096;       // bytes of the progress row: the URL is cut to fit
static const long long SCREEN_DELAY_MS = 100;   // a page all there sooner is drawn once, at its end

// While a fetch runs on a terminal, the prompt row shows the URL and the
// bytes received so far. The fetch handlers draw it as data arrives. A silent
// server raises no event and the library has no timer to offer (its waits
// only look at Qrel_Abort's flag), so an interval timer (SIGALRM) draws it
// too. Both go through progress_draw_if_due, which only computes and writes,
// so that it may run in the signal handler. Only one of them draws at a time:
// each takes the pen first, and one that finds it taken leaves the row to the
// other. On Windows the timer runs on a thread of its own, at the same time
// as the handlers: there a handler may find the pen taken too, and the timer
// then draws what is due, at the latest one tick later.

static_assert(std::atomic<long long>::is_always_lock_free, "read in a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

static char progress_url[PROGRESS_TEXT]; // the URL as shown: control bytes as "?"
static size_t progress_url_len = 0;
static char progress_pos[32]; // to the prompt row's first column, or "\r"
static size_t progress_pos_len = 0;
static int progress_row = 0;     // the same as a row of the window (0: the cursor's)
static size_t progress_room = 0; // columns the row may fill
static struct timespec progress_begun;
static std::atomic<int> progress_on{0};    // a fetch runs and shows its progress
static std::atomic<int> progress_pen{0};   // taken by the one drawing
static std::atomic<int> progress_shown{0}; // the row holds progress, to be cleared
static std::atomic<long long> progress_bytes{0};
static std::atomic<long long> progress_drawn_at{0}; // ms after the start
static std::atomic<long long> progress_drawn_bytes{0};
// A screen to write before the row once it is due (the first screen of a
// page that arrives), and where the row is from then on.
static std::atomic<const char*> screen_bytes{nullptr};
static size_t screen_len = 0;
static char screen_row_pos[sizeof progress_pos];
static size_t screen_row_pos_len = 0;
static int screen_row = 0;
static std::atomic<int> screen_written{0};

static bool pen_take(void) { return progress_pen.exchange(1) == 0; }
static void pen_drop(void) { progress_pen.store(0); }

// The row's text after its place and "\x1b[K": through the console's calls
// where it has them (see screen_put_row), else the bytes.
static void put_row(const char* row, size_t n, size_t text_at) {
    if (!screen_put_row(progress_row, row + text_at, n - text_at)) write_all(row, n);
}

static long long progress_ms(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)(now.tv_sec - progress_begun.tv_sec) * 1000 +
        (now.tv_nsec - progress_begun.tv_nsec) / 1000000;
}

// The digits of n (not negative) into out; their count.
static size_t decimal(long long n, char* out) {
    char rev[24];
    size_t k = 0;
    do {
        rev[k++] = (char)('0' + n % 10);
        n /= 10;
    } while (n > 0);
    for (size_t i = 0; i < k; ++i) out[i] = rev[k - 1 - i];
    return k;
}

// "URL: N bytes" on the row, the URL cut so that the count stays in sight.
static void progress_draw_if_due(void) {
    if (!progress_on) return;
    long long now = progress_ms();
    long long bytes = progress_bytes;
    const char* screen = screen_bytes.load();
    if (screen && !screen_written && now >= SCREEN_DELAY_MS) {
        write_all(screen, screen_len);
        screen_mark_open();
        memcpy(progress_pos, screen_row_pos, screen_row_pos_len);
        progress_pos_len = screen_row_pos_len;
        progress_row = screen_row;
        screen_written = 1;
        progress_shown = 0; // drawn over
    }
    if (now < PROGRESS_DELAY_MS) return;
    if (progress_shown && (now - progress_drawn_at < PROGRESS_EVERY_MS || bytes == progress_drawn_bytes))
        return;
    char tail[48];
    size_t tn = 2;
    memcpy(tail, ": ", 2);
    tn += decimal(bytes, tail + tn);
    memcpy(tail + tn, " bytes", 6);
    tn += 6;
    char row[sizeof progress_pos + 3 + PROGRESS_TEXT + sizeof tail];
    size_t n = 0;
    memcpy(row, progress_pos, progress_pos_len);
    n += progress_pos_len;
    memcpy(row + n, "\x1b[K", 3);
    n += 3;
    size_t text_at = n;
    size_t u = progress_url_len;
    if (u + tn > progress_room) u = tn < progress_room ? progress_room - tn : 0;
    while (u > 0 && u < progress_url_len && ((unsigned char)progress_url[u] & 0xC0) == 0x80) --u;
    memcpy(row + n, progress_url, u);
    n += u;
    size_t t = tn < progress_room ? tn : progress_room;
    memcpy(row + n, tail, t);
    n += t;
    put_row(row, n, text_at);
    progress_drawn_at = now;
    progress_drawn_bytes = bytes;
    progress_shown = 1;
}

// One drawing, by whoever holds the pen.
static void draw_if_free(void) {
    if (!pen_take()) return;
    progress_draw_if_due();
    pen_drop();
}

void on_progress_timer(int) {
    int saved = errno;
    draw_if_free();
    errno = saved;
}

// From the fetch handlers: the page now holds `bytes`.
void progress_count(long long bytes) {
    progress_bytes = bytes;
    draw_if_free();
}

void progress_begin(const char* url) {
    progress_shown = 0;
    progress_bytes = 0;
    progress_drawn_bytes = 0;
    if (!isatty(STDOUT_FILENO)) return;
    char* shown = masked_url(url);
    size_t n = strnlen(shown, PROGRESS_TEXT);
    memcpy(progress_url, shown, n);
    free(shown);
    for (size_t i = 0; i < n; ++i) // the row is one line: no tab or line end either
        if ((unsigned char)progress_url[i] < 0x20) progress_url[i] = '?';
    progress_url_len = defang(progress_url, n);
    // The fetch of the command line's URL comes before the size is read and
    // before the screen is the browser's: it shows on the cursor's row.
    int width = screen_width();
    if (width <= 0) width = screen_width_now();
    int termh = screen_height();
    if (termh > 0)
        progress_pos_len = (size_t)snprintf(progress_pos, sizeof progress_pos, "\x1b[%d;1H", termh);
    else
        progress_pos_len = (size_t)snprintf(progress_pos, sizeof progress_pos, "\r");
    progress_row = termh > 0 ? termh : 0;
    // One column short of the row: a full row would wrap at the next byte.
    progress_room = width > 1 ? (size_t)(width - 1) : 0;
    if (progress_room > PROGRESS_TEXT) progress_room = PROGRESS_TEXT;
    fflush(stdout); // the row goes straight to the terminal, after what came before
    clock_gettime(CLOCK_MONOTONIC, &progress_begun);
    progress_on = 1; // what the timer reads is set before it
    struct itimerval every = {};
    every.it_value.tv_usec = SCREEN_DELAY_MS * 1000; // the screen's, then the row's
    every.it_interval.tv_usec = PROGRESS_EVERY_MS * 1000;
    setitimer(ITIMER_REAL, &every, nullptr);
}

void progress_screen(const char* bytes, size_t n) {
    if (!progress_on || screen_bytes.load()) return;
    int termh = screen_height();
    screen_row_pos_len = termh > 0
        ? (size_t)snprintf(screen_row_pos, sizeof screen_row_pos, "\x1b[%d;1H", termh)
        : (size_t)snprintf(screen_row_pos, sizeof screen_row_pos, "\r");
    screen_row = termh > 0 ? termh : 0;
    screen_len = n;
    screen_written = 0;
    screen_bytes.store(bytes); // after what the timer reads with it
    draw_if_free();
}

bool progress_screen_written(void) { return screen_written; }

void progress_end(void) {
    progress_on = 0;
    // Stopped (on Windows, after the tick that runs): the row is this thread's.
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    screen_bytes.store(nullptr);
    if (progress_shown) {
        if (!screen_put_row(progress_row, "", 0)) {
            write_all(progress_pos, progress_pos_len);
            write_all("\x1b[K", 3);
        }
        progress_shown = 0;
    }
}
