// QrelB: a basic text browser for terminals that interpret ANSI escape
// sequences. One page at a time lives in the page store; drawing reads it
// from line `start` on through the render state, never changing it.
//
// Plain procedural code on purpose: the page store and the render state are
// globals, kept until exit, and the callbacks are plain function pointers.

#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelNNTP.h"
#include "QrelTag.h"
#include "QrelURL.h"
#include "QrelUtil.h"

#include "console.h"

#include "../common/standard_descriptors.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <strings.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// ---- Constants and limits

static const char welcome_page[] =
    "<html><head><title>Welcome to QrelB</title></head><body><h1>Welcome to QrelB</h1><hr>"
    "QrelB is a test application for the LibQrel, which works as a basic browser.</body></html>";
static const char html_type[] = "text/html";
static const char lib_version[] = "2.18ZN";
static const char user_agent[] = "LibQrel/2.18ZN QrelB/";
static const char no_page_before[] = "No page before this one";
static const char no_title[] = "No title";
static const char raw_prefix[] = "Raw: ";

static const size_t URL_MAX = 2048;              // longest word the URL prompt takes
static const size_t URL_BUFFER = URL_MAX + 1;    // and its terminator
static const int HISTORY_MAX = 100;              // pages "b" goes back through; the oldest is dropped
static const long long PROGRESS_DELAY_MS = 200;  // a fetch shorter than this shows no progress
static const long long PROGRESS_EVERY_MS = 100;  // at most ten progress updates a second
static const size_t PROGRESS_TEXT = 4096;        // bytes of the progress row: the URL is cut to fit
static const int WINDOW_RESERVED_ROWS = 2;       // the prompt row and the row the last line feed opens
static const size_t RUN_EXTRA = 64;              // room for a run's sequences beside its text
static const size_t POSITION_BUFFER = 1024;      // the title bar's cursor-position sequence
static const size_t PAGE_FIRST_BLOCK = 64 * 1024; // first allocation of a page that grows
static const size_t TITLE_FIRST_BLOCK = 256;     // first allocation of a title that grows
static const size_t CONTROL_RUN = 4096;          // "?" written at once for a run of control bytes
static const int DD_INDENT = 4;                  // columns of a definition's indentation
static const int PAGE_MAX = INT_MAX;             // a page stops growing here: `datalen` is an int

// ---- Page store

static char* databuf = nullptr;
static int datalen = 0;
static size_t datacap = 0; // bytes allocated for databuf, so chunks append in amortised time
static char* ctype = nullptr;
static bool isredir = false;
static const char* allurl = nullptr;
static QrelURL* global_u = nullptr;

// ---- Render state

static HANDLE winstdout;
static int termw = 0;
static int termh = 0;
static int start = 0;
static int nl = 0;
static int x = 0;
static bool title = false;
static bool italic = false;
static bool bold = false;
static bool pre = false;
static bool style = false;
static bool script = false; // inside a script block, skipped like a style block
static bool gap = true;     // the line so far is empty or ends in white space
static char* titlebuf = nullptr;
static size_t titlelen = 0;
static size_t titlecap = 0;

// ---- Small helpers

static bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Bytes that would let a page steer the terminal, shown as one "?" each:
// C0 controls but tab, line feed and carriage return, DEL, and the C1
// controls as UTF-8 writes them (0xc2 0x80..0x9f), which terminals in UTF-8
// mode obey like ESC-sequences (0xc2 0x9b is CSI). The count of bytes that
// begin at p (before end) and are such a control, or 0.
static size_t control_at(const char* p, const char* end) {
    unsigned char c = (unsigned char)*p;
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f) return 1;
    if (c == 0xc2 && end - p >= 2 && (unsigned char)p[1] >= 0x80 && (unsigned char)p[1] <= 0x9f) return 2;
    return 0;
}

static void defang(char* s, size_t n) {
    for (size_t i = 0; i < n;) {
        size_t k = control_at(s + i, s + n);
        if (k == 0) {
            ++i;
            continue;
        }
        memset(s + i, '?', k);
        i += k;
    }
}

static void write_all(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            return;
        }
        p += w;
        n -= (size_t)w;
    }
}

static size_t grown_capacity(size_t have, size_t need, size_t first) {
    size_t cap = have ? have : first;
    while (cap < need) cap += cap / 2 + 1;
    return cap;
}

// False once the page is full or can grow no more: what does not fit is dropped.
static bool page_append(const char* bytes, size_t n) {
    size_t room = (size_t)(PAGE_MAX - datalen);
    bool fits = n <= room;
    if (!fits) n = room;
    if (n == 0) return fits;
    size_t need = (size_t)datalen + n;
    if (databuf == nullptr || need > datacap) {
        size_t cap = grown_capacity(datacap, need, PAGE_FIRST_BLOCK);
        char* grown = (char*)realloc(databuf, cap);
        if (grown == nullptr) return false; // out of memory: the page ends here, as it is
        databuf = grown;
        datacap = cap;
    }
    memcpy(databuf + datalen, bytes, n);
    datalen = (int)need;
    return fits;
}

static void title_append(const char* s) {
    size_t n = strlen(s);
    if (titlebuf == nullptr || titlelen + n + 1 > titlecap) {
        titlecap = grown_capacity(titlecap, titlelen + n + 1, TITLE_FIRST_BLOCK);
        titlebuf = (char*)realloc(titlebuf, titlecap);
    }
    memcpy(titlebuf + titlelen, s, n + 1);
    titlelen += n;
}

static void set_title(char* s) {
    free(titlebuf);
    titlebuf = s;
    titlelen = s ? strlen(s) : 0;
    titlecap = s ? titlelen + 1 : 0;
}

// Lines the terminal wraps count as page lines.
static void fold(long long cols) {
    if (cols >= termw) {
        nl += (int)(cols / termw);
        x = (int)(cols % termw);
    } else {
        x = (int)cols;
    }
}

static int page_step(void) {
    int step = termh - WINDOW_RESERVED_ROWS;
    return step < 1 ? 1 : step;
}

// ---- Console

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

// ---- Fetch progress
//
// While a fetch runs on a terminal, the prompt row shows the URL and the
// bytes received so far. The fetch handlers draw it as data arrives. A silent
// server raises no event and the library has no timer to offer (its waits
// only look at Qrel_Abort's flag), so an interval timer (SIGALRM) draws it
// too. Both go through progress_draw_if_due, which only computes and writes,
// so that it may run in the signal handler; the handlers mark themselves busy
// while they draw, and the timer then leaves the row to them.

static_assert(std::atomic<long long>::is_always_lock_free, "read in a signal handler");

static char progress_url[PROGRESS_TEXT]; // the URL as shown: control bytes as "?"
static size_t progress_url_len = 0;
static char progress_pos[32];            // to the prompt row's first column, or "\r"
static size_t progress_pos_len = 0;
static size_t progress_room = 0;         // columns the row may fill
static struct timespec progress_begun;
static volatile sig_atomic_t progress_on = 0;    // a fetch runs and shows its progress
static volatile sig_atomic_t progress_busy = 0;  // a fetch handler is drawing
static volatile sig_atomic_t progress_shown = 0; // the row holds progress, to be cleared
static std::atomic<long long> progress_bytes{0};
static std::atomic<long long> progress_drawn_at{0}; // ms after the start
static std::atomic<long long> progress_drawn_bytes{0};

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
    if (now < PROGRESS_DELAY_MS) return;
    if (progress_shown && (now - progress_drawn_at < PROGRESS_EVERY_MS || bytes == progress_drawn_bytes)) return;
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
    size_t u = progress_url_len;
    if (u + tn > progress_room) u = tn < progress_room ? progress_room - tn : 0;
    while (u > 0 && u < progress_url_len && ((unsigned char)progress_url[u] & 0xC0) == 0x80) --u;
    memcpy(row + n, progress_url, u);
    n += u;
    size_t t = tn < progress_room ? tn : progress_room;
    memcpy(row + n, tail, t);
    n += t;
    write_all(row, n);
    progress_drawn_at = now;
    progress_drawn_bytes = bytes;
    progress_shown = 1;
}

static void on_progress_timer(int) {
    int saved = errno;
    if (!progress_busy) progress_draw_if_due();
    errno = saved;
}

// From the fetch handlers: the page now holds `bytes`.
static void progress_count(long long bytes) {
    progress_bytes = bytes;
    progress_busy = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    progress_draw_if_due();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    progress_busy = 0;
}

static void progress_begin(const char* url) {
    progress_shown = 0;
    progress_bytes = 0;
    progress_drawn_bytes = 0;
    if (!isatty(STDOUT_FILENO)) return;
    size_t n = strnlen(url, PROGRESS_TEXT);
    memcpy(progress_url, url, n);
    for (size_t i = 0; i < n; ++i) // the row is one line: no tab or line end either
        if ((unsigned char)progress_url[i] < 0x20) progress_url[i] = '?';
    defang(progress_url, n);
    progress_url_len = n;
    // The fetch of the command line's URL comes before the size is read and
    // before the screen is the browser's: it shows on the cursor's row.
    int width = termw;
    if (width <= 0) {
        CONSOLE_SCREEN_BUFFER_INFO info;
        GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info);
        width = info.srWindow.Right - info.srWindow.Left + 1;
    }
    if (termh > 0)
        progress_pos_len = (size_t)snprintf(progress_pos, sizeof progress_pos, "\x1b[%d;1H", termh);
    else
        progress_pos_len = (size_t)snprintf(progress_pos, sizeof progress_pos, "\r");
    // One column short of the row: a full row would wrap at the next byte.
    progress_room = width > 1 ? (size_t)(width - 1) : 0;
    if (progress_room > PROGRESS_TEXT) progress_room = PROGRESS_TEXT;
    fflush(stdout); // the row goes straight to the terminal, after what came before
    clock_gettime(CLOCK_MONOTONIC, &progress_begun);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    progress_on = 1;
    struct itimerval every = {};
    every.it_value.tv_usec = PROGRESS_DELAY_MS * 1000;
    every.it_interval.tv_usec = PROGRESS_EVERY_MS * 1000;
    setitimer(ITIMER_REAL, &every, nullptr);
}

static void progress_end(void) {
    progress_on = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    struct itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    if (progress_shown) {
        write_all(progress_pos, progress_pos_len);
        write_all("\x1b[K", 3);
        progress_shown = 0;
    }
}

// ---- Signals
//
// Ctrl-C during a fetch aborts it, and what arrived is the page; anywhere
// else it ends the browser as "q" does. Every other signal that ends the
// program sets the console mode back first, then ends it as the signal
// would, so that the parent sees why.

static std::atomic<Qrel*> fetch_handle{nullptr};
static volatile sig_atomic_t fetching = 0;
static volatile sig_atomic_t fetch_interrupted = 0;
static volatile sig_atomic_t console_changed = 0;
static DWORD console_restore_mode = 0;
static const int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

static void restore_console_mode(void) {
    if (console_changed) SetConsoleMode(winstdout, console_restore_mode);
}

static void on_ending_signal(int sig) {
    int saved = errno;
    if (sig == SIGINT && fetching) {
        fetch_interrupted = 1;
        Qrel* q = fetch_handle;
        if (q) Qrel_Abort(q);
        errno = saved;
        return;
    }
    restore_console_mode();
    if (sig == SIGINT) _exit(0);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t own;
    sigemptyset(&own);
    sigaddset(&own, sig);
    sigprocmask(SIG_UNBLOCK, &own, nullptr);
    raise(sig);
    _exit(128 + sig); // not reached: the signal has ended the process
}

static void install_signal_handlers(void) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_ending_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : ending_signals) sigaddset(&sa.sa_mask, sig); // one at a time
    for (int sig : ending_signals) {
        // A signal the browser was started to ignore (nohup, a background
        // job) stays ignored.
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    sa.sa_handler = on_progress_timer;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
}

static void remember_console_mode(DWORD mode) {
    console_restore_mode = mode;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    console_changed = 1;
}

// The end of a fetch: Ctrl-C ends the browser again, and the row is free.
static void fetch_over(void) {
    fetch_handle = nullptr;
    fetching = 0;
    progress_end();
}

// ---- History
//
// The pages "b" goes back through: every fetch that replaced the page (it
// connected, whatever the status, an interrupted one too) enters with its
// URL, and the welcome page is the bottom entry (no URL: it is the built-in
// text again). An entry keeps the row its page was left at. A failed fetch
// changes nothing, as it leaves the page as it was.

struct history_entry {
    char* url; // NULL: the welcome page
    int start;
};

static history_entry history[HISTORY_MAX];
static int history_len = 0;
static bool page_replaced = false; // the last access_site put a new page in the store

static void history_push(const char* url) {
    if (history_len == HISTORY_MAX) {
        free(history[0].url);
        memmove(history, history + 1, sizeof history[0] * (HISTORY_MAX - 1));
        history_len--;
    }
    history[history_len].url = url ? __Qrel_Strdup(url) : nullptr;
    history[history_len].start = 0;
    history_len++;
}

static void history_pop(void) {
    history_len--;
    free(history[history_len].url);
    history[history_len].url = nullptr;
}

static void show_welcome_page(void) {
    free(databuf);
    databuf = __Qrel_Strdup(welcome_page);
    datalen = (int)strlen(welcome_page);
    datacap = (size_t)datalen + 1;
    free(ctype);
    ctype = __Qrel_Strdup(html_type);
}

// A line on the row above the prompt, which the window leaves empty.
static void note_above_prompt(const char* text) {
    printf("\x1b[%d;1H\x1b[K%s", termh > 1 ? termh - 1 : 1, text);
}

// ---- Page fetch

void status_handler(Qrel* qrel, int st) {
    (void)qrel;
    isredir = st >= 300 && st <= 399;
}

void header_handler(Qrel* qrel, char* key, char* value) {
    (void)qrel;
    if (strcasecmp(key, "content-type") != 0) return;
    free(ctype);
    ctype = __Qrel_Strdup(value);
    char* semi = strchr(ctype, ';');
    if (semi) *semi = '\0';
}

void data_handler(Qrel* qrel, char* data, size_t size) {
    if (isredir) return;
    // A page that cannot grow has no use for more: end the fetch rather than
    // read an endless body to its end.
    if (!page_append(data, size) || datalen == PAGE_MAX) Qrel_Disconnect(qrel);
    progress_count(datalen);
}

void nntpresp_handler(Qrel* qrel, int status, char* data) {
    progress_count(datalen); // a group of many short heads is many replies
    switch (status) {
    case 200:
    case 201: { // posting prohibited changes nothing: the page only reads
        size_t n = strlen(data);
        char* hyp = (char*)malloc(n + 6);
        hyp[0] = '\n';
        memset(hyp + 1, '-', n + 3);
        hyp[n + 4] = '\n';
        hyp[n + 5] = '\0';
        page_append(data, n);
        page_append(hyp, n + 5);
        free(hyp);
        Qrel_Set_Method(qrel, "GROUP");
        Qrel_Set_Path(qrel, global_u->path + 1);
        Qrel_NNTP_Send_Request(qrel);
        break;
    }
    case 211:
    case 223:
        Qrel_Set_Method(qrel, "HEAD");
        Qrel_NNTP_Send_Request(qrel);
        break;
    case 221:
        Qrel_Set_Method(qrel, "NEXT");
        Qrel_NNTP_Send_Request(qrel);
        break;
    default:
        Qrel_NNTP_Disconnect(qrel);
        break;
    }
}

void access_site(const char* url) {
    page_replaced = false;
    fetch_interrupted = 0;
    fetching = 1; // from here Ctrl-C ends the fetch, not the browser
    progress_begin(url);
    QrelURL* u = Qrel_Parse_URL(url);
    global_u = u;
    if (u == nullptr) {
        fetch_over();
        fprintf(stderr, "Failed to parse\n");
        return;
    }
    Qrel* qrel = Qrel_Create(u->protocol, u->host, u->port);
    if (qrel == nullptr) {
        fetch_over();
        fprintf(stderr, "Failed to connect\n");
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    fetch_handle = qrel;
    if (fetch_interrupted) {
        // Ctrl-C while connecting, before there was a handle to abort: the
        // page stays as it was.
        fetch_over();
        Qrel_Free(qrel);
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    page_replaced = true;
    // A redirect that ended the last fetch must not drop this page's data.
    isredir = false;
    free(databuf);
    databuf = nullptr;
    datalen = 0;
    datacap = 0;

    Qrel_Set_Method(qrel, "GET");
    Qrel_Set_Path(qrel, u->path);
    Qrel_Set_Header(qrel, "User-Agent", user_agent);
    Qrel_HTTP_Enable_Redirect(qrel);
    Qrel_On(qrel, "status", (void*)status_handler);
    Qrel_On(qrel, "header", (void*)header_handler);
    Qrel_On(qrel, "nntpresp", (void*)nntpresp_handler);
    Qrel_On(qrel, "data", (void*)data_handler);
    free(ctype);
    ctype = nullptr;

    Qrel_Send_Request(qrel); // -1 after Ctrl-C: what arrived is the page
    fetch_over();
    Qrel_Free(qrel);
    printf("%d bytes\n", datalen);
    Qrel_Free_URL(u);
    global_u = nullptr;
}

// ---- HTML tags

static bool dd_indented; // the tag of this call was a "dd": its line begins indented

static void line_break(void) {
    if (nl >= start) fputs("\n", stdout);
    nl++;
}

static void tag_title(char*) { title = true; }
static void tag_end_title(char*) { title = false; }
static void tag_italic(char*) { italic = true; }
static void tag_end_italic(char*) { italic = false; }
static void tag_pre(char*) { pre = true; line_break(); }
static void tag_end_pre(char*) { pre = false; line_break(); }
static void tag_break(char*) { line_break(); }
static void tag_style(char*) { style = true; }
static void tag_script(char*) { script = true; }

// The indentation and an image's text take their columns whether or not
// they are written, so that a line folds the same from every `start`.
static void tag_dd(char*) {
    line_break();
    if (nl >= start) fputs("    ", stdout);
    dd_indented = true;
}

static void tag_img(char* attr) {
    char* alt = Qrel_Tag_Attr(attr, "alt");
    if (alt) {
        size_t n = strlen(alt);
        defang(alt, n);
        if (nl >= start) printf("[%s]", alt);
        fold((long long)x + (long long)n + 2);
        free(alt);
    } else {
        if (nl >= start) fputs("[IMG]", stdout);
        fold((long long)x + 5);
    }
    gap = false;
}

static void tag_hr(char*) {
    if (nl >= start) fputs("\n ", stdout);
    nl++;
    for (int i = 0; i < termw - 2; ++i)
        if (nl >= start) fputc('-', stdout);
    if (nl >= start) fputs("\n", stdout);
    nl++;
}

struct tag_entry {
    const char* name;
    void (*act)(char* attr);
};

static const tag_entry tag_table[] = {
    {"title", tag_title}, {"/title", tag_end_title}, {"i", tag_italic}, {"/i", tag_end_italic},
    {"pre", tag_pre},     {"/pre", tag_end_pre},     {"br", tag_break}, {"h1", tag_break},
    {"/h1", tag_break},   {"h2", tag_break},         {"/h2", tag_break}, {"h3", tag_break},
    {"/h3", tag_break},   {"h4", tag_break},         {"/h4", tag_break}, {"h5", tag_break},
    {"/h5", tag_break},   {"h6", tag_break},         {"/h6", tag_break}, {"p", tag_break},
    {"/p", tag_break},    {"dl", tag_break},         {"/dl", tag_break}, {"dt", tag_break},
    {"/dt", tag_break},   {"dd", tag_dd},            {"/dd", tag_break}, {"style", tag_style},
    {"img", tag_img},     {"hr", tag_hr},            {"script", tag_script},
};

void html_handler(char* tagname, char* attr) {
    if (nl - start >= termh - WINDOW_RESERVED_ROWS) return;
    if (style) {
        if (strcasecmp(tagname, "/style") == 0) style = false;
        return;
    }
    if (script) {
        if (strcasecmp(tagname, "/script") == 0) script = false;
        return;
    }
    int oldnl = nl;
    dd_indented = false;
    for (const tag_entry& t : tag_table) {
        if (strcasecmp(tagname, t.name) == 0) {
            t.act(attr);
            break;
        }
    }
    fflush(stdout);
    fold(x);
    if (nl != oldnl) {
        x = dd_indented ? DD_INDENT : 0;
        gap = true;
    }
}

// ---- Text runs

// White space made one blank per run; a run that begins the piece is
// dropped only while the line so far is empty or ends in white space.
static size_t collapse(const char* piece, char* out) {
    size_t n = 0;
    bool spc = false;
    bool drop = gap;
    for (const char* p = piece; *p; ++p) {
        if (is_white((unsigned char)*p)) {
            if (!spc && !drop) {
                out[n++] = ' ';
                spc = true;
            }
        } else {
            drop = false;
            spc = false;
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    return n;
}

void text_handler(char* data) {
    if (style || script) return;
    if (title) {
        title_append(data);
        return;
    }
    if (nl - start >= termh - WINDOW_RESERVED_ROWS) return;

    size_t plen = strlen(data);
    char* fmt_data = (char*)malloc(plen + 1);
    size_t flen;
    if (pre) {
        memcpy(fmt_data, data, plen + 1);
        flen = plen;
        for (size_t i = 0; i < plen; ++i)
            if (data[i] == '\n') nl++;
    } else {
        flen = collapse(data, fmt_data);
    }
    defang(fmt_data, flen);

    char* text = (char*)malloc(plen + RUN_EXTRA);
    size_t tlen = 0;
    if (italic) {
        memcpy(text + tlen, "\x1b[3m", 4);
        tlen += 4;
    }
    if (bold) {
        memcpy(text + tlen, "\x1b[1m", 4);
        tlen += 4;
    }
    memcpy(text + tlen, fmt_data, flen);
    tlen += flen;
    memcpy(text + tlen, "\x1b[m", 4);
    tlen += 3;

    if (nl >= start) fwrite(text, 1, tlen, stdout);
    fold((long long)x + (long long)tlen);
    if (flen > 0) gap = is_white((unsigned char)fmt_data[flen - 1]);

    fflush(stdout);
    free(text);
    free(fmt_data);
}

// ---- Page view

static void draw_raw(void) {
    // The window's bytes: from the start of line `start` to the end of the
    // last line that fits. Nothing reads `nl` after a raw view, so the rest
    // of the page is not walked.
    const char* page = databuf;
    const char* end = databuf + datalen;
    const char* from = page;
    int rows = termh - WINDOW_RESERVED_ROWS;
    while (nl < start && from < end) {
        const char* lf = (const char*)memchr(from, '\n', (size_t)(end - from));
        if (!lf) {
            from = end;
            break;
        }
        from = lf + 1;
        nl++;
    }
    const char* to = from;
    if (rows <= 0 || nl < start) to = from = end;
    while (to < end && nl - start < rows) {
        const char* lf = (const char*)memchr(to, '\n', (size_t)(end - to));
        if (!lf) {
            to = end;
            break;
        }
        to = lf + 1;
        nl++;
    }

    static char marks[CONTROL_RUN];
    memset(marks, '?', sizeof marks);
    fflush(stdout);
    const char* p = from;
    while (p < to) {
        const char* q = p;
        while (q < to && control_at(q, to) == 0) ++q;
        write_all(p, (size_t)(q - p));
        p = q;
        for (size_t k; q < to && (k = control_at(q, to)) > 0;) q += k;
        for (size_t left = (size_t)(q - p); left > 0;) {
            size_t n = left < sizeof marks ? left : sizeof marks;
            write_all(marks, n);
            left -= n;
        }
        p = q;
    }
    set_title(__Qrel_Concat(raw_prefix, allurl ? allurl : ""));
}

// The title as one row: white space runs made one blank, trimmed, cut at a
// UTF-8 character boundary to fit the row, control bytes shown as "?".
static char* shown_title(const char* t, int limit, size_t* shown) {
    size_t len = strlen(t);
    char* s = (char*)malloc(len + 1);
    size_t n = 0;
    bool spc = false;
    for (const char* p = t; *p; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            spc = n > 0;
        } else {
            if (spc) s[n++] = ' ';
            spc = false;
            s[n++] = (char)c;
        }
    }
    size_t max = limit > 0 ? (size_t)limit : 0;
    if (n > max) {
        n = max;
        while (n > 0 && ((unsigned char)s[n] & 0xC0) == 0x80) --n;
    }
    s[n] = '\0';
    defang(s, n);
    *shown = n;
    return s;
}

static void draw_title_bar(void) {
    size_t n;
    char* t = shown_title(titlebuf ? titlebuf : no_title, termw - 2, &n);
    long long col = (long long)termw - (long long)n - 1;
    if (col < 1) col = 1;
    char pos[POSITION_BUFFER];
    snprintf(pos, sizeof pos, "\x1b[1;%lldH", col);
    size_t cap = strlen(pos) + n + 16;
    char* bar = (char*)malloc(cap);
    int len = snprintf(bar, cap, "%s\x1b[7m %s \x1b[m", pos, t);
    DWORD written = 0;
    WriteConsoleA(winstdout, bar, (DWORD)len, &written, nullptr);
    free(bar);
    free(t);
}

void render_site(void) {
    if (databuf == nullptr) return;
    title = false;
    italic = false;
    bold = false;
    pre = false;
    set_title(nullptr);
    nl = 0;
    style = false;
    script = false;
    x = 0; // the same page from the same line draws the same bytes
    gap = true;
    if (ctype != nullptr && strcasecmp(ctype, html_type) == 0)
        Qrel_Tag_Parse(databuf, (size_t)datalen, html_handler, text_handler);
    else
        draw_raw();
    draw_title_bar();
}

// ---- Command loop

// One word as "%s" reads it, into buf of URL_BUFFER bytes. 1: a word;
// 0: end of input before one; -1: longer than URL_MAX, consumed whole.
static int read_url(char* buf) {
    int ch;
    do ch = getchar();
    while (ch != EOF && isspace(ch));
    if (ch == EOF) return 0;
    size_t n = 0;
    bool too_long = false;
    while (ch != EOF && !isspace(ch)) {
        if (n < URL_MAX)
            buf[n++] = (char)ch;
        else
            too_long = true;
        ch = getchar();
    }
    if (ch != EOF) ungetc(ch, stdin);
    buf[n] = '\0';
    return too_long ? -1 : 1;
}

// "b": the page before this one, fetched again and shown from the row it
// was left at. `url` is main's, and becomes the URL gone back to.
static void go_back(char** url) {
    const history_entry& to = history[history_len - 2];
    int row = to.start;
    free(*url);
    *url = to.url ? __Qrel_Strdup(to.url) : nullptr;
    allurl = *url;
    if (to.url) {
        access_site(*url);
    } else {
        show_welcome_page();
        page_replaced = true;
    }
    if (page_replaced) {
        history_pop();
        start = row;
    }
}

static const char help_text[] =
    "A text browser for terminals that interpret ANSI escape sequences: http, https and\n"
    "news URLs. Without a URL it starts on its welcome page.\n"
    "\n"
    "Keys, each followed by Enter:\n"
    "  d         page down\n"
    "  u         page up\n"
    "  o URL     open URL\n"
    "  l         show or hide link numbers\n"
    "  g N       follow link N\n"
    "  b         back to the page before\n"
    "  / WORD    go to the next row holding WORD\n"
    "  n         go to the next match\n"
    "  h         show the keys\n"
    "  q         quit\n";

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    show_welcome_page();

    char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            printf("usage: %s [--version] [--help] [URL]\n%s", argv[0], help_text);
            return fflush(stdout) == 0 ? 0 : 2;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("LibQrel %s\n", lib_version);
            return 0;
        }
        if (argv[i][0] == '-') {
            fprintf(stderr, "%s: unknown option: %s\n", argv[0], argv[i]);
            return 1;
        }
        if (url != nullptr) {
            free(url);
            fprintf(stderr, "%s: garbage argument found\n", argv[0]);
            return 1;
        }
        url = __Qrel_Strdup(argv[i]);
        allurl = url; // reachable until exit
    }

    Qrel_Do_Debug(false);
    Qrel_Library_Init();
    install_signal_handlers();
    history_push(nullptr);

    int c = 0;
    bool acc = false;
    if (url != nullptr) {
        allurl = url;
        access_site(url);
        if (page_replaced) history_push(url);
        acc = true;
    }

    winstdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(winstdout, &mode);
    DWORD origmode = mode;
    mode |= ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    SetConsoleMode(winstdout, mode);
    remember_console_mode(origmode);

    bool rendered = false;
    clear_console();
    start = 0;
    get_terminal_size(&termw, &termh);

    for (;;) {
        if (!rendered) {
            clear_console();
            render_site();
            rendered = true;
        }
        if (c != '\n' && c != '\r') {
            printf("\x1b[%d;1H(O)pen, (Q)uit", termh);
            if (acc) printf(", Go (u)p, Go (d)own");
            printf("? ");
            fflush(stdout);
        }
        c = getchar();
        if (c == EOF) goto endofinput;

        switch (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) {
        case 'o': {
            printf("URL: ");
            fflush(stdout);
            char* buf = (char*)malloc(URL_BUFFER);
            int got = read_url(buf);
            if (got == 1) {
                free(url);
                url = buf;
                allurl = url;
                acc = false;
            } else {
                // Nothing is fetched. At the end of input the loop prompts
                // once more and its next read of a key meets the end too.
                free(buf);
                if (got < 0) fprintf(stderr, "URL too long\n");
            }
            break;
        }
        case 'q':
            goto exitnow;
        case 'u':
            rendered = false;
            start -= page_step();
            if (start < 0) start = 0;
            break;
        case 'd':
            rendered = false;
            start = start > INT_MAX - page_step() ? INT_MAX : start + page_step();
            break;
        case 'b':
            if (history_len < 2) {
                note_above_prompt(no_page_before);
                break;
            }
            go_back(&url);
            rendered = false;
            break;
        case '\n':
        case '\r':
            break;
        default:
            printf("What do you mean?\n");
            break;
        }

        if (!acc && url != nullptr) {
            history[history_len - 1].start = start; // the row to come back to
            start = 0;
            access_site(url);
            if (page_replaced) history_push(url);
            acc = true;
            rendered = false;
        }
    }

endofinput:
    printf("\n");
exitnow:
    SetConsoleMode(winstdout, origmode);
    return 0;
}
