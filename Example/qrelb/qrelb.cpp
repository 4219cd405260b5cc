// QrelB: a basic text browser for terminals that interpret ANSI escape
// sequences. One page at a time lives in the page store. The page view lays
// it out once per fetch and window size into rows of display columns, and a
// redraw writes only the rows of the window, from row `start` on.
//
// Plain procedural code on purpose: the page store, the layout and the render
// state are globals, kept until exit, and the callbacks are plain function
// pointers.

#include "QrelCore.h"
#include "QrelHTTP.h"
#include "QrelNNTP.h"
#include "QrelTag.h"
#include "QrelURL.h"
#include "QrelUtil.h"

#include "history.h"
#include "layout.h"
#include "progress.h"
#include "screen.h"
#include "signals.h"
#include "text_cells.h"
#include "urls.h"

#include "../common/standard_descriptors.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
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
static const char no_page[] = "No page";
static const char help_title[] = "QrelB keys";

static const size_t URL_MAX = 2048;              // longest word the URL prompt takes
static const size_t URL_BUFFER = URL_MAX + 1;    // and its terminator
static const int WINDOW_RESERVED_ROWS = 2;       // the prompt row and the message row above it
static const size_t POSITION_BUFFER = 1024;      // a cursor-position sequence
static const size_t PAGE_FIRST_BLOCK = 64 * 1024; // first allocation of a page that grows
static const size_t TITLE_FIRST_BLOCK = 256;     // first allocation of a title that grows
static const int DD_INDENT = 4;                  // columns of a definition's indentation
static const int PAGE_MAX = INT_MAX;             // a page stops growing here: `datalen` is an int
static const size_t LINK_TEXT_MAX = 256;         // bytes of a link's text kept for messages
static const size_t LINKS_FIRST_BLOCK = 64;      // first allocation of the link table

// ---- Page store

static char* databuf = nullptr;
static int datalen = 0;
static size_t datacap = 0; // bytes allocated for databuf, so chunks append in amortised time
static char* ctype = nullptr;
static bool isredir = false;
static const char* allurl = nullptr;
static QrelURL* global_u = nullptr;
static char* page_url = nullptr; // where the page came from, after redirects; NULL: built in
static bool page_replaced = false; // the last access_site put a new page in the store

// ---- Render state

static int start = 0;
static char* titlebuf = nullptr;
static size_t titlelen = 0;
static size_t titlecap = 0;
static char* failure = nullptr; // why the last command fetched nothing, shown until the next one

// ---- Small helpers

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

static void set_failure(const char* what, const char* why) {
    free(failure);
    failure = why && *why ? __Qrel_Concat3(what, ": ", why) : __Qrel_Strdup(what);
}

static int page_step(void) {
    int step = screen_height() - WINDOW_RESERVED_ROWS;
    return step < 1 ? 1 : step;
}

static bool title = false;
static bool italic = false;
static bool bold = false;
static bool pre = false;
static bool style = false;
static bool script = false; // inside a script block, skipped like a style block
static int cells = 0;          // cells begun in the current table row
static bool link_numbers = false; // "l": each link's text follows its number
static bool laid_links = false;
static bool laid_ok = false;    // the layout is that of the page store as it is
static int laid_termw = 0;
static int laid_termh = 0;
static bool laid_html = false;
static char* bar = nullptr;     // the title as the bar shows it
static int bar_cols = 0;        // its columns: the narrowed rows leave room for them
static bool bar_fixed = false;  // the title's width is known before the page is laid out
static size_t raw_done = 0;     // a raw page is laid out as far as a redraw needs
static bool raw_closed = false;

static void set_bar(const char* t) {
    free(bar);
    bar = one_row(t, screen_width() - 2, &bar_cols);
    layout_set_bar(bar_cols);
}

static void render_flags_reset(void) {
    cells = 0;
    title = italic = bold = pre = style = script = false;
}

static bool links_known = false; // the links of the page store are recorded

// A fetch replaced the page: the next redraw lays it out.
static void page_changed(void) {
    laid_ok = false;
    links_known = false;
}

// A raw page's title names its URL, but never a password typed into it.
static char* raw_title(void) {
    char* shown = masked_url(allurl ? allurl : "");
    char* t = __Qrel_Concat(raw_prefix, shown);
    free(shown);
    return t;
}

static void show_welcome_page(void) {
    free(databuf);
    databuf = __Qrel_Strdup(welcome_page);
    datalen = (int)strlen(welcome_page);
    datacap = (size_t)datalen + 1;
    free(ctype);
    ctype = __Qrel_Strdup(html_type);
    free(page_url);
    page_url = nullptr;
    page_changed();
}

// A line on the row above the prompt, which the window leaves empty.
// It is written after the next redraw, or at once when there is none.
static char* note = nullptr;

static void note_above_prompt(const char* text) {
    free(note);
    note = __Qrel_Strdup(text);
}

static void draw_note(void) {
    if (note == nullptr) return;
    int cols;
    char* shown = one_row(note, screen_width() > 0 ? screen_width() : 1, &cols);
    printf("\x1b[%d;1H\x1b[K%s", screen_height() > 1 ? screen_height() - 1 : 1, shown);
    free(shown);
    free(note);
    note = nullptr;
}

// The end of a fetch: Ctrl-C ends the browser again, and the row is free.
static void fetch_over(void) {
    signals_fetch_end();
    progress_end();
}

// ---- Page fetch

void status_handler(Qrel* qrel, int st) {
    (void)qrel;
    isredir = st >= 300 && st <= 399;
}

void header_handler(Qrel* qrel, char* key, char* value) {
    (void)qrel;
    if (isredir && strcasecmp(key, "location") == 0) {
        // The page's links are relative to where the redirect leads.
        char* to = resolve_link(page_url, value);
        if (to) {
            free(page_url);
            page_url = to;
        }
        return;
    }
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
    signals_fetch_begin();
    progress_begin(url);
    QrelURL* u = Qrel_Parse_URL(url);
    global_u = u;
    if (u == nullptr) {
        fetch_over();
        fprintf(stderr, "Failed to parse\n");
        set_failure("Failed to parse", Qrel_Last_Error());
        return;
    }
    Qrel* qrel = Qrel_Create(u->protocol, u->host, u->port);
    if (qrel == nullptr) {
        fetch_over();
        fprintf(stderr, "Failed to connect\n");
        set_failure("Failed to connect", Qrel_Last_Error());
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    signals_fetch_handle(qrel);
    if (signals_fetch_interrupted()) {
        // Ctrl-C while connecting, before there was a handle to abort: the
        // page stays as it was.
        fetch_over();
        Qrel_Free(qrel);
        Qrel_Free_URL(u);
        global_u = nullptr;
        return;
    }
    page_replaced = true;
    free(page_url);
    page_url = __Qrel_Strdup(url);
    // A redirect that ended the last fetch must not drop this page's data.
    isredir = false;
    free(databuf);
    databuf = nullptr;
    datalen = 0;
    datacap = 0;
    page_changed();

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
    if (databuf == nullptr) set_failure(no_page, Qrel_Last_Error());
    Qrel_Free(qrel);
    printf("%d bytes\n", datalen);
    Qrel_Free_URL(u);
    global_u = nullptr;
}


// ---- HTML tags

// ---- Links
//
// Every `a` element with an href, in document order: link N is links[N - 1].
// They are recorded at the first layout of a page (later layouts only count
// them, for their numbers), their hrefs and texts kept one after the other
// in one block; a target is resolved when the link is followed, against the
// page's URL or its `base` element.

struct page_link {
    size_t href, text; // where each begins in link_bytes, NUL-terminated
};

static page_link* links = nullptr;
static int link_count = 0;  // links recorded
static int link_cap = 0;
static int links_laid = 0;  // links met by this layout
static char* link_bytes = nullptr;
static size_t link_bytes_len = 0;
static size_t link_bytes_cap = 0;
static bool link_text_open = false; // the last link's text is being read, at the block's end
static size_t link_text_len = 0;
static char* link_base = nullptr;   // the page's `base`, NULL: none

static void link_bytes_put(const char* p, size_t n) {
    if (link_bytes_len + n > link_bytes_cap) {
        link_bytes_cap = grown_capacity(link_bytes_cap, link_bytes_len + n, LINKS_FIRST_BLOCK * 64);
        link_bytes = (char*)realloc(link_bytes, link_bytes_cap);
    }
    memcpy(link_bytes + link_bytes_len, p, n);
    link_bytes_len += n;
}

// Before a layout: the links are recorded again only for a page not laid out yet.
static void links_begin(void) {
    links_laid = 0;
    link_text_open = false;
    if (links_known) return;
    link_count = 0;
    link_bytes_len = 0;
    free(link_base);
    link_base = nullptr;
}

static void links_end(void) {
    if (link_text_open) link_bytes_put("", 1);
    link_text_open = false;
    links_known = true;
}

// The link's text, its white space runs made one blank, cut at LINK_TEXT_MAX.
static void link_text_append(const char* t) {
    if (!link_text_open) return;
    for (const char* p = t; *p && link_text_len < LINK_TEXT_MAX; ++p) {
        bool white = is_white((unsigned char)*p);
        if (white && (link_text_len == 0 || link_bytes[link_bytes_len - 1] == ' ')) continue;
        link_bytes_put(white ? " " : p, 1);
        link_text_len++;
    }
}

static void link_text_close(void) {
    if (link_text_open) link_bytes_put("", 1);
    link_text_open = false;
}

static void tag_a(char* attr) {
    link_text_close(); // an open link ends where the next begins
    char* href = Qrel_Tag_Attr(attr, "href");
    if (href == nullptr) return;
    if (!links_known) {
        if (link_count == link_cap) {
            link_cap = (int)grown_capacity((size_t)link_cap, (size_t)link_cap + 1, LINKS_FIRST_BLOCK);
            links = (page_link*)realloc(links, (size_t)link_cap * sizeof *links);
        }
        links[link_count].href = link_bytes_len;
        link_bytes_put(href, strlen(href) + 1);
        links[link_count].text = link_bytes_len;
        link_count++;
        link_text_open = true;
        link_text_len = 0;
    }
    free(href);
    links_laid++;
    if (link_numbers) {
        char mark[24];
        snprintf(mark, sizeof mark, "[%d]", links_laid);
        int was = layout_style();
        layout_set_style(0);
        layout_counting(false); // ours, and only there while numbers are shown
        lay_string(mark);
        layout_counting(true);
        layout_set_style(was);
    }
}

static void tag_end_a(char*) { link_text_close(); }

// The first `base` with an href is the document's.
static void tag_base(char* attr) {
    if (links_known || link_base) return;
    char* href = Qrel_Tag_Attr(attr, "href");
    if (href == nullptr) return;
    link_base = resolve_link(page_url, href);
    free(href);
}

static const char* link_href(int i) { return link_bytes + links[i].href; }
static const char* link_text(int i) { return link_bytes + links[i].text; }

static void tag_title(char*) { title = true; }
static void tag_italic(char*) { italic = true; }
static void tag_end_italic(char*) { italic = false; }
static void tag_pre(char*) { pre = true; row_end(); }
static void tag_end_pre(char*) { pre = false; row_end(); }
static void tag_break(char*) { row_end(); }
static void tag_style(char*) { style = true; }
static void tag_script(char*) { script = true; }
static void tag_hr(char*) { lay_rule(); }
static void tag_block(char*) { lay_block(); }

// While the title's width may still change the narrowed rows, they follow it.
static void tag_end_title(char*) {
    title = false;
    if (!bar_fixed && !layout_narrowed_used()) {
        set_bar(titlebuf ? titlebuf : no_title);
        layout_measure_row();
    }
}

static void tag_dd(char*) {
    row_end();
    lay_indent(DD_INDENT);
}

static void tag_img(char* attr) {
    char* alt = Qrel_Tag_Attr(attr, "alt");
    layout_set_style(0); // the image's text is not styled
    if (alt) {
        lay_string("[");
        lay_string(alt);
        lay_string("]");
        if (link_text_open) {
            link_text_append("[");
            link_text_append(alt);
            link_text_append("]");
        }
        free(alt);
    } else {
        lay_string("[IMG]");
        link_text_append("[IMG]");
    }
}

static void tag_li(char*) {
    lay_block();
    layout_set_style(0);
    lay_string("* ");
}

static void tag_table_row(char*) {
    lay_block();
    cells = 0;
}

static void tag_cell(char*) {
    if (cells++ > 0) lay_blank();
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
    // Blocks: a new line unless the line so far is empty.
    {"li", tag_li},       {"ul", tag_block},         {"ol", tag_block}, {"/ul", tag_block},
    {"/ol", tag_block},   {"tr", tag_table_row},     {"/tr", tag_table_row}, {"table", tag_table_row},
    {"/table", tag_table_row}, {"div", tag_block},   {"/div", tag_block}, {"blockquote", tag_block},
    {"/blockquote", tag_block}, {"section", tag_block}, {"article", tag_block}, {"header", tag_block},
    {"footer", tag_block}, {"nav", tag_block},       {"main", tag_block}, {"form", tag_block},
    {"/form", tag_block}, {"center", tag_block},     {"address", tag_block}, {"figure", tag_block},
    {"figcaption", tag_block}, {"caption", tag_block}, {"td", tag_cell}, {"th", tag_cell},
    {"a", tag_a},         {"/a", tag_end_a},         {"base", tag_base},
};

static const size_t TAG_COUNT = sizeof tag_table / sizeof tag_table[0];
static const int TAG_BUCKETS = 2 * 26; // start and end tags by their first letter

// Names compared without regard to the case of ASCII letters; `lower` is
// one of the table's names, all lower case.
static bool same_name(const char* name, const char* lower) {
    for (; *lower; ++name, ++lower) {
        unsigned char c = (unsigned char)*name;
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        if (c != (unsigned char)*lower) return false;
    }
    return *name == '\0';
}

// Tags chained by the first letter of their name, so that each tag of a
// page costs a compare or two; -1 for a name that begins with no letter.
static int tag_bucket(const char* name) {
    bool end = name[0] == '/';
    unsigned char c = (unsigned char)name[end ? 1 : 0];
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return -1;
    return (end ? 26 : 0) + (c - 'a');
}

static const tag_entry* find_tag(const char* name) {
    static int head[TAG_BUCKETS];
    static int next[TAG_COUNT];
    static bool chained = false;
    if (!chained) {
        for (int& h : head) h = -1;
        for (size_t i = TAG_COUNT; i-- > 0;) {
            int b = tag_bucket(tag_table[i].name);
            next[i] = head[b];
            head[b] = (int)i;
        }
        chained = true;
    }
    int b = tag_bucket(name);
    for (int i = b < 0 ? -1 : head[b]; i >= 0; i = next[i])
        if (same_name(name, tag_table[i].name)) return &tag_table[i];
    return nullptr;
}

void html_handler(char* tagname, char* attr) {
    if (layout_full()) return;
    if (style) {
        if (strcasecmp(tagname, "/style") == 0) style = false;
        return;
    }
    if (script) {
        if (strcasecmp(tagname, "/script") == 0) script = false;
        return;
    }
    const tag_entry* t = find_tag(tagname);
    if (t) t->act(attr);
}

// ---- Text runs

void text_handler(char* data) {
    if (style || script) return;
    if (title) {
        title_append(data);
        return;
    }
    if (layout_full()) return;
    layout_set_style((italic ? STYLE_ITALIC : 0) | (bold ? STYLE_BOLD : 0));
    link_text_append(data);
    const char* end = data + strlen(data);
    if (pre)
        lay_pre(data, end, INT_MAX);
    else
        lay_text(data, end);
}

// ---- Page view

static void layout_html(void) {
    set_title(nullptr);
    set_bar(no_title);
    bar_fixed = false;
    layout_reset((size_t)datalen); // an HTML page's rows take about as many bytes as its text
    render_flags_reset();
    links_begin();
    Qrel_Tag_Parse(databuf, (size_t)datalen, html_handler, text_handler);
    links_end();
    layout_close();
    int was = bar_cols;
    set_bar(titlebuf ? titlebuf : no_title);
    if (bar_cols == was || !layout_narrowed_used()) return;
    // The title came after text on a narrowed row: lay out again with its width.
    bar_fixed = true;
    set_title(nullptr);
    layout_reset((size_t)datalen); // an HTML page's rows take about as many bytes as its text
    render_flags_reset();
    links_begin();
    Qrel_Tag_Parse(databuf, (size_t)datalen, html_handler, text_handler);
    links_end();
    layout_close();
}

static bool page_is_html(void) { return ctype != nullptr && strcasecmp(ctype, html_type) == 0; }

// Lays the page out anew for the window as it is now (a fetch, another size).
static void relayout(void) {
    laid_ok = true;
    laid_termw = screen_width();
    laid_termh = screen_height();
    laid_links = link_numbers;
    laid_html = page_is_html();
    if (laid_html) {
        layout_html();
        return;
    }
    links_begin();
    links_end();
    set_title(raw_title());
    set_bar(titlebuf);
    bar_fixed = true;
    layout_reset(0); // a raw page is laid out as far as it is shown
    raw_done = 0;
    raw_closed = false;
}

// A raw page is laid out only as far as the rows asked for.
static void layout_raw_until(int rows) {
    if (raw_closed || layout_rows() >= rows) return;
    const char* end = databuf + datalen;
    const char* p = lay_pre(databuf + raw_done, end, rows);
    raw_done = (size_t)(p - databuf);
    if (p == end) {
        layout_close();
        raw_closed = true;
    }
}

static void draw_title_bar(void) {
    long long col = (long long)screen_width() - (long long)bar_cols - 1;
    if (col < 1) col = 1;
    char pos[POSITION_BUFFER];
    snprintf(pos, sizeof pos, "\x1b[1;%lldH", col);
    size_t cap = strlen(pos) + strlen(bar) + 16;
    char* line = (char*)malloc(cap);
    int len = snprintf(line, cap, "%s\x1b[7m %s \x1b[m", pos, bar);
    screen_write_direct(line, (size_t)len);
    free(line);
}

// Where the window's top row is, in terms that survive another layout: the
// page characters before it, and the empty rows between it and the first
// row that begins there.
struct top_position {
    size_t mark;
    int extra;
};

static top_position pending_top;     // to be found again after the next layout
static bool pending_top_set = false;

static top_position top_now(void) {
    int r = start < layout_rows() ? start : layout_rows();
    int first = row_of_mark(layout_mark(r), false);
    return top_position{layout_mark(r), start - first};
}

// The row that holds the first character the old top row held becomes the top.
static void top_find(top_position t) {
    if (!laid_html) {
        for (long long rows = page_step(); !raw_closed && !layout_full() && layout_mark(layout_rows()) <= t.mark; rows *= 2) {
            long long until = (long long)layout_rows() + rows;
            layout_raw_until(until > INT_MAX ? INT_MAX : (int)until);
        }
    }
    int last = row_of_mark(t.mark, true) - 1;
    if (last < 0) last = 0;
    if (layout_mark(last) == t.mark) {
        int first = row_of_mark(t.mark, false);
        start = first + t.extra < last ? first + t.extra : last;
    } else {
        start = last;
    }
}

void render_site(void) {
    if (databuf == nullptr) return;
    if (laid_ok && !laid_html) {
        // A failed fetch leaves the page but names another URL in its title.
        char* t = raw_title();
        if (titlebuf == nullptr || strcmp(t, titlebuf) != 0) laid_ok = false;
        free(t);
    }
    bool other_window = laid_ok && (laid_termw != screen_width() || laid_termh != screen_height() || laid_links != link_numbers);
    if (!laid_ok || other_window || laid_html != page_is_html()) {
        // Another width or link numbers: the text at the top stays there.
        if (other_window && !pending_top_set) {
            pending_top = top_now();
            pending_top_set = true;
        }
        anchors_clear();
        relayout();
        if (pending_top_set) top_find(pending_top);
        pending_top_set = false;
    }
    int rows = screen_height() - WINDOW_RESERVED_ROWS;
    if (rows < 0) rows = 0;
    int last = start > INT_MAX - rows ? INT_MAX : start + rows;
    if (!laid_html) layout_raw_until(last);
    if (start < layout_rows() && !row_is_narrow(start)) {
        // A row that no screen began at: screens begin there from now on, so
        // that its text is not under the bar. The rows above stay as they were.
        anchor_at(start);
        relayout();
        if (!laid_html) layout_raw_until(last);
    }
    if (last > layout_rows()) last = layout_rows();
    if (start < last) {
        fwrite(layout_bytes() + layout_row_at(start), 1, layout_row_at(last) - layout_row_at(start), stdout);
        fflush(stdout);
    }
    draw_title_bar();
}

// The reason the last command fetched nothing, on the row above the prompt;
// one longer than a row takes the rows above that too, broken at blanks.
static void draw_failure(void) {
    if (failure == nullptr || screen_height() < 2 || screen_width() < 1) return;
    int cols;
    char* s = one_row(failure, INT_MAX, &cols);
    const unsigned char* u = (const unsigned char*)s;
    size_t len = strlen(s);
    size_t* from = (size_t*)malloc((len + 1) * sizeof *from);
    size_t* to = (size_t*)malloc((len + 1) * sizeof *to);
    int rows = 0;
    for (size_t at = 0; at < len || rows == 0;) {
        size_t i = at, blank = at;
        int used = 0, w;
        bool shown;
        while (i < len) {
            size_t k = char_at(u + i, u + len, &w, &shown);
            if (used + w > screen_width()) break;
            if (s[i] == ' ') blank = i;
            used += w;
            i += k;
        }
        size_t end = i < len && blank > at ? blank : i;
        if (end == at && i < len) end = at + char_at(u + at, u + len, &w, &shown); // wider than a row
        from[rows] = at;
        to[rows++] = end;
        at = end < len && s[end] == ' ' ? end + 1 : end;
    }
    // Bottom-aligned on the row above the prompt; what does not fit is its beginning.
    int first = rows > screen_height() - 1 ? rows - (screen_height() - 1) : 0;
    for (int r = first; r < rows; ++r)
        printf("\x1b[%d;1H\x1b[K%.*s", screen_height() - (rows - r), (int)(to[r] - from[r]), s + from[r]);
    fflush(stdout);
    free(from);
    free(to);
    free(s);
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
    const char* to = history_url(history_size() - 2);
    int row = history_start(history_size() - 2);
    free(*url);
    *url = to ? __Qrel_Strdup(to) : nullptr;
    allurl = *url;
    if (to) {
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

struct key_help {
    const char* key;
    const char* what;
};

// The keys, for --help and for the page "h" shows.
static const key_help keys_help[] = {
    {"d", "page down"},
    {"u", "page up"},
    {"o URL", "open URL"},
    {"l", "show or hide link numbers"},
    {"g N", "follow link N"},
    {"b", "back to the page before (on this page of keys: back to the page)"},
    {"/ WORD", "go to the next row holding WORD"},
    {"n", "go to the next match"},
    {"h", "show the keys"},
    {"q", "quit (on this page of keys: back to the page)"},
};

static const char help_intro[] =
    "A text browser for terminals that interpret ANSI escape sequences: http, https and\n"
    "news URLs. Without a URL it starts on its welcome page.\n"
    "\n"
    "Keys, each followed by Enter:\n";

static std::string keys_text(void) {
    std::string t;
    char line[128];
    for (const key_help& k : keys_help) {
        snprintf(line, sizeof line, "  %-9s %s\n", k.key, k.what);
        t += line;
    }
    return t;
}

// ---- The page of keys
//
// "h" puts the page of keys in front of the page: the page store is set
// aside as it is, and "q", "b" or any fetch brings it back, shown from the
// row it was left at.

static bool help_shown = false;
static char* kept_databuf = nullptr;
static int kept_datalen = 0;
static size_t kept_datacap = 0;
static char* kept_ctype = nullptr;
static int kept_start = 0;
static top_position kept_top;
static bool kept_top_known = false;

static void help_show(void) {
    if (!help_shown) {
        kept_databuf = databuf;
        kept_datalen = datalen;
        kept_datacap = datacap;
        kept_ctype = ctype;
        kept_start = start;
        kept_top_known = laid_ok && databuf != nullptr;
        if (kept_top_known) kept_top = top_now();
        help_shown = true;
    } else {
        free(databuf);
        free(ctype);
    }
    std::string page = std::string("<title>") + help_title + "</title><pre>" + help_intro + keys_text() + "</pre>";
    databuf = __Qrel_Strdup(page.c_str());
    datalen = (int)page.size();
    datacap = page.size() + 1;
    ctype = __Qrel_Strdup(html_type);
    start = 0;
    page_changed();
}

static void help_leave(void) {
    if (!help_shown) return;
    free(databuf);
    free(ctype);
    databuf = kept_databuf;
    datalen = kept_datalen;
    datacap = kept_datacap;
    ctype = kept_ctype;
    start = kept_start;
    pending_top = kept_top;
    pending_top_set = kept_top_known;
    help_shown = false;
    page_changed();
}

// ---- Paging and search
//
// Screens begin at the rows row_is_narrow() names. Paging moves by a window
// where it can; where an anchor lies between, it stops at the nearest
// screen's beginning that loses no row, so a row may be shown twice.

static int screen_below(int from) {
    int step = page_step();
    if (from > INT_MAX - step) return INT_MAX;
    for (int r = from + step; r > from + 1; --r)
        if (row_is_narrow(r)) return r;
    return from + step;
}

static int screen_above(int from) {
    int step = page_step();
    if (from - step <= 0) return 0;
    for (int r = from - step; r < from; ++r)
        if (row_is_narrow(r)) return r;
    return from - step;
}

static char* search_word = nullptr; // the last "/" word, which "n" looks for again
static int match_top = -1;          // the top row the last match was shown at
static int match_row = -1;          // and the row that holds it
static bool match_check = false;    // the next redraw tells which row holds it

static unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

// Whether row r's text (its style sequences left out) holds the word, whose
// failure table is `fail` (Knuth-Morris-Pratt, so a row costs its length).
static bool row_holds(int r, const char* w, size_t n, const size_t* fail) {
    size_t k = 0;
    for (size_t i = layout_row_at(r); i < layout_row_at(r + 1); ++i) {
        unsigned char c = (unsigned char)layout_bytes()[i];
        if (c == 0x1b) { // a style sequence, "\x1b[" digits "m"
            while (i < layout_row_at(r + 1) && layout_bytes()[i] != 'm') ++i;
            continue;
        }
        c = fold(c);
        while (k > 0 && fold((unsigned char)w[k]) != c) k = fail[k - 1];
        if (fold((unsigned char)w[k]) == c) ++k;
        if (k == n) return true;
    }
    return false;
}

// The first row from `from` on that holds `w`, or -1.
static int find_row(const char* w, int from, int to) {
    size_t n = strlen(w);
    if (n == 0 || !laid_ok || databuf == nullptr) return -1;
    if (!laid_html) layout_raw_until(ROWS_MAX);
    size_t* fail = (size_t*)malloc(n * sizeof *fail);
    fail[0] = 0;
    for (size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && fold((unsigned char)w[i]) != fold((unsigned char)w[k])) k = fail[k - 1];
        if (fold((unsigned char)w[i]) == fold((unsigned char)w[k])) ++k;
        fail[i] = k;
    }
    int found = -1;
    if (to > layout_rows()) to = layout_rows();
    for (int r = from < 0 ? 0 : from; r < to && found < 0; ++r)
        if (row_holds(r, w, n, fail)) found = r;
    free(fail);
    return found;
}

// "/" and "n": the row found becomes the top row; the redraw makes it the
// beginning of a screen, which may move the word to the row below it when
// it lay under the title bar.
static bool search_from(int from) {
    int r = find_row(search_word, from, INT_MAX);
    if (r < 0) {
        std::string t = std::string("Not found: ") + search_word;
        note_above_prompt(t.c_str());
        return false;
    }
    start = r;
    match_check = true;
    return true;
}

static void search_checked(void) {
    if (!match_check) return;
    match_check = false;
    match_top = start;
    match_row = start;
    if (find_row(search_word, start, start + 1) < 0 && find_row(search_word, start + 1, start + 2) == start + 1)
        match_row = start + 1;
}

// "g N": the URL of link N, or NULL with a note that says why not.
static char* link_target(const char* word) {
    char* end = nullptr;
    errno = 0;
    long n = strtol(word, &end, 10);
    bool number = end != word && *end == '\0' && errno == 0;
    if (!number || n < 1 || n > link_count) {
        std::string t = std::string("No link ") + word + " on this page";
        note_above_prompt(t.c_str());
        return nullptr;
    }
    char* target = resolve_link(link_base ? link_base : page_url, link_href((int)n - 1));
    if (target == nullptr || is_unfollowed(target)) {
        std::string t = "Link " + std::to_string(n) + " (" + link_text((int)n - 1) + ") is not followed: " +
                        (target ? target : "relative, and the page has no URL");
        note_above_prompt(t.c_str());
        free(target);
        return nullptr;
    }
    return target;
}

int main(int argc, char** argv) {
    if (!open_standard_descriptors()) return 1;
    show_welcome_page();

    char* url = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0) {
            printf("usage: %s [--version] [--help] [URL]\n%s%s", argv[0], help_intro, keys_text().c_str());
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

    screen_open();

    bool rendered = false;
    clear_console();
    start = 0;
    screen_read_size();
    layout_set_window(screen_width(), page_step());

    for (;;) {
        bool drew = false;
        if (!rendered) {
            screen_read_size(); // a resized window is drawn at its new size
            layout_set_window(screen_width(), page_step());
            clear_console();
            render_site();
            draw_failure();
            search_checked();
            rendered = true;
            drew = true;
        }
        draw_note();
        if (drew || (c != '\n' && c != '\r')) {
            printf("\x1b[%d;1H(O)pen, (Q)uit", screen_height());
            if (acc) printf(", Go (u)p, Go (d)own");
            printf("? ");
            fflush(stdout);
        }
        c = getchar();
        if (c == EOF) goto endofinput;
        if (c != '\n' && c != '\r') {
            free(failure); // a new command: the last one's failure is old news
            failure = nullptr;
        }
        if (screen_resized()) rendered = false; // even a line end redraws it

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
        case 'g': {
            char* buf = (char*)malloc(URL_BUFFER);
            if (read_url(buf) != 0) {
                char* target = link_target(buf);
                if (target) {
                    free(url);
                    url = target;
                    allurl = url;
                    acc = false;
                }
            }
            free(buf);
            break;
        }
        case 'q':
            if (help_shown) { // the page of keys gives way to the page
                help_leave();
                match_top = -1;
                rendered = false;
                break;
            }
            goto exitnow;
        case 'u':
            rendered = false;
            start = screen_above(start);
            break;
        case 'd':
            rendered = false;
            start = screen_below(start);
            break;
        case 'b':
            if (help_shown) { // as "q" there
                help_leave();
            } else if (history_size() < 2) {
                note_above_prompt(no_page_before);
                break;
            } else {
                go_back(&url);
            }
            match_top = -1;
            rendered = false;
            break;
        case 'l':
            link_numbers = !link_numbers;
            rendered = false;
            break;
        case 'h':
            help_show();
            match_top = -1;
            rendered = false;
            break;
        case '/': {
            char* buf = (char*)malloc(URL_BUFFER);
            if (read_url(buf) != 0) {
                free(search_word);
                search_word = buf;
                if (search_from(start + 1)) rendered = false;
            } else {
                free(buf);
            }
            break;
        }
        case 'n':
            if (search_word == nullptr) {
                note_above_prompt("Nothing to find yet: \"/ WORD\" finds WORD");
                break;
            }
            if (search_from(start == match_top ? match_row + 1 : start + 1)) rendered = false;
            break;
        case '\n':
        case '\r':
            break;
        default:
            printf("What do you mean?\n");
            break;
        }

        if (!acc && url != nullptr) {
            help_leave(); // a fetch leaves the page of keys
            history_set_start(start); // the row to come back to
            start = 0;
            pending_top_set = false;
            match_top = -1;
            access_site(url);
            if (page_replaced) history_push(url);
            acc = true;
            rendered = false;
        }
    }

endofinput:
    printf("\n");
exitnow:
    screen_restore();
    return 0;
}
