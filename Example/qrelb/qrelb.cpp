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

#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>

// ---- Constants and limits

static const char welcome_page[] =
    "<html><head><title>Welcome to QrelB</title></head><body><h1>Welcome to QrelB</h1><hr>"
    "QrelB is a test application for the LibQrel, which works as a basic browser.</body></html>";
static const char html_type[] = "text/html";
static const char lib_version[] = "2.18ZN";
static const char user_agent[] = "LibQrel/2.18ZN QrelB/";
static const char no_title[] = "No title";
static const char raw_prefix[] = "Raw: ";

static const size_t URL_MAX = 2048;              // longest word the URL prompt takes
static const size_t URL_BUFFER = URL_MAX + 1;    // and its terminator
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
}

void nntpresp_handler(Qrel* qrel, int status, char* data) {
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
    QrelURL* u = Qrel_Parse_URL(url);
    global_u = u;
    if (u == nullptr) {
        fprintf(stderr, "Failed to parse\n");
        return;
    }
    Qrel* qrel = Qrel_Create(u->protocol, u->host, u->port);
    if (qrel == nullptr) {
        fprintf(stderr, "Failed to connect\n");
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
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

    Qrel_Send_Request(qrel);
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
    databuf = __Qrel_Strdup(welcome_page);
    datalen = (int)strlen(welcome_page);
    datacap = (size_t)datalen + 1;
    ctype = __Qrel_Strdup(html_type);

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

    int c = 0;
    bool acc = false;
    if (url != nullptr) {
        allurl = url;
        access_site(url);
        acc = true;
    }

    winstdout = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    GetConsoleMode(winstdout, &mode);
    DWORD origmode = mode;
    mode |= ENABLE_VIRTUAL_TERMINAL_PROCESSING;
    SetConsoleMode(winstdout, mode);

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
        case '\n':
        case '\r':
            break;
        default:
            printf("What do you mean?\n");
            break;
        }

        if (!acc && url != nullptr) {
            start = 0;
            access_site(url);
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
