#include "layout.h"

#include "byte_buffer.h"
#include "text_cells.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

static const size_t LAID_FIRST_BLOCK = 64 * 1024; // room for the rows beyond what the page suggests
static const int TAB_STOP = 8;                    // a tab in preformatted text moves to a multiple of this
// The layout of a page takes at most this many bytes for each byte of the
// page, and this many whatever the page (a window's rows of rules): what
// would take more is not laid out.
static const size_t LAYOUT_BYTES_PER_PAGE_BYTE = 4;
static const size_t LAYOUT_BYTES_MIN = 32u << 20;
static const size_t ROW_TABLE_BYTES = 2 * sizeof(size_t); // a row's entries in rowat and rowmark

// The page is laid out once per fetch, window size and title bar width, and
// kept: `laid` holds the rows one after the other, row r being the bytes
// [rowat[r], rowat[r + 1]). Every row ends in a line break, begins with the
// style sequences it needs and resets them before its line break, so a redraw
// writes the rows of the window and nothing else. The only escape sequences
// in `laid` are those style sequences ("\x1b[" digits "m"): page bytes that
// could steer the terminal are laid out as "?", so a row's plain text is its
// bytes without them.
//
// Rows are `termw` columns wide, but the first row of every screen ends one
// column before the title bar begins. Screens begin at multiples of
// the window's step, and from each screen anchor on (a row a search or a resize put
// at the top) at the anchor plus multiples of it, so that any row the window
// starts at has nothing under the bar.
//
// `rowmark[r]` counts the page's characters laid before row r (blanks, rules
// and link numbers left out, as they change with the layout): it finds the
// same text again in another layout.
// The callbacks and the raw view only say what comes next: a block begins
// (lay_block), a line break (row_end), text (lay_text), an indentation.

const size_t NO_BLANK = SIZE_MAX;

namespace {

int termw = 1;               // the window's width
int step = 1;                // rows a screen shows
byte_buffer laid;            // the rows, one after the other
std::vector<size_t> rowat;   // rowat[0..nl]: where each row begins, rowat[nl] the open one
std::vector<size_t> rowmark; // rowmark[0..nl]: page characters laid before each row
int nl = 0;                  // rows laid out so far: the row being laid out
int x = 0;                   // display columns of that row so far
size_t page_chars = 0;       // page characters laid so far
bool counting = true;        // what is laid now is the page's text, not ours
std::vector<int> anchors;    // rows where screens begin anew, ascending
bool laid_full = false;      // ROWS_MAX rows: the rest of the page is not laid out
int bar_cols = 0;            // the title bar's columns: the narrowed rows leave room for them
int bar_more = 0;            // and the columns it holds beside the title (the position figure)
bool narrowed_used = false;  // something was laid on a narrowed row with bar_cols
size_t budget = 0;           // bytes the rows and their tables may take
int stopped = LAYOUT_WHOLE;  // why the rest of the page is not laid out
bool screens = true;         // rows form screens under a title bar

int want_style = 0;         // style of the next character laid
int row_style = 0;          // style the open row's bytes have switched on so far
size_t blank_at = NO_BLANK; // the open row's last blank, where it may end
int blank_x = 0;            // columns before that blank
int blank_style = 0;        // row_style there
size_t blank_chars = 0;     // page_chars there
bool gap = true;            // the open row is empty or ends in a blank: a blank here is dropped
int row_w = 0;              // the open row's width
bool row_narrow = false;    // the open row is the first of a screen
bool capturing = false;     // what is laid is kept as text instead (a table's cells)
std::string captured;
int captured_style = 0; // the style the kept text has switched to
int margin = 0;         // columns every row of the block begins with (lists, quotes)
int row_margin = 0;     // the margin the open row was begun with
int want_blank = 0;     // blank rows the blocks ended and begun want before what comes next
int mark_row = -1;      // the row a list's mark ends, and its bytes there: the item's
size_t mark_end = 0;    // first block begins on that row

void laid_put(const char* p, size_t n) { laid.append(p, n); }

// While capturing: a blank, unless the text so far ends in one.
void capture_blank(void) {
    if (!captured.empty() && captured.back() != ' ') captured.push_back(' ');
}

// While capturing: a line break, unless the text so far ends in one (or is none).
void capture_break(void) {
    while (!captured.empty() && captured.back() == ' ') captured.pop_back();
    if (!captured.empty() && captured.back() != CELL_BREAK) captured.push_back(CELL_BREAK);
}

void capture_text(const char* p, const char* end) {
    if (want_style != captured_style && p < end) {
        captured.push_back((char)(CELL_STYLE + want_style));
        captured_style = want_style;
    }
    for (; p < end; ++p) {
        unsigned char c = (unsigned char)*p;
        if (is_white(c))
            capture_blank();
        else
            captured.push_back(c < 0x20 || c == 0x7f ? '?' : *p); // no byte reads as a switch
    }
}

} // namespace

// Whether row r begins a screen: it lies a multiple of the step after
// the last anchor at or before it (row 0 when there is none).
bool row_is_narrow(int r) {
    int lo = 0, hi = (int)anchors.size();
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (anchors[mid] <= r)
            lo = mid + 1;
        else
            hi = mid;
    }
    int from = lo > 0 ? anchors[lo - 1] : 0;
    return (r - from) % step == 0;
}

// Screens begin at row r from now on: later anchors are dropped.
void anchor_at(int r) {
    while (!anchors.empty() && anchors.back() >= r) anchors.pop_back();
    anchors.push_back(r);
}

void anchors_clear(void) { anchors.clear(); }

static void row_measure(void) {
    row_narrow = screens && row_is_narrow(nl);
    // The bar begins in column termw - bar_cols - 1 (columns from 1).
    int bar = bar_cols + bar_more;
    row_w = row_narrow ? (termw - bar - 2 > 0 ? termw - bar - 2 : 0) : termw;
}

static void rows_next(size_t at) {
    if (rowat.size() == rowat.capacity()) { // both tables grow together, or neither
        rowat.reserve(rowat.size() * 2);
        rowmark.reserve(rowat.size() * 2);
    }
    rowat.push_back(at);
    rowmark.push_back(page_chars);
    ++nl;
    if (nl >= ROWS_MAX) laid_full = true;
    if (laid.size() + rowat.size() * ROW_TABLE_BYTES > budget) {
        laid_full = true;
        stopped = LAYOUT_OVER_BUDGET;
    }
    row_measure();
}

// The bytes that switch the terminal from style `from` to style `to`.
static size_t style_switch(int from, int to, char* out) {
    size_t n = 0;
    if (from & ~to) {
        memcpy(out, "\x1b[m", 3);
        n = 3;
        from = 0;
    }
    if ((to & STYLE_ITALIC) && !(from & STYLE_ITALIC)) {
        memcpy(out + n, "\x1b[3m", 4);
        n += 4;
    }
    if ((to & STYLE_BOLD) && !(from & STYLE_BOLD)) {
        memcpy(out + n, "\x1b[1m", 4);
        n += 4;
    }
    if ((to & STYLE_UNDERLINE) && !(from & STYLE_UNDERLINE)) {
        memcpy(out + n, "\x1b[4m", 4);
        n += 4;
    }
    return n;
}

// The open row's width, as what is laid on it will depend on.
static int row_width(void) {
    if (row_narrow) narrowed_used = true;
    return row_w;
}

// What is laid on an empty row begins after the margin; at most half the
// row, so that text keeps room.
static int margin_for_row(void) {
    int half = row_w / 2;
    return margin < half ? margin : half;
}

static void put_spaces(int n) {
    static const char spaces[] = "                ";
    while (n > 0) {
        int k = n < (int)sizeof spaces - 1 ? n : (int)sizeof spaces - 1;
        laid_put(spaces, (size_t)k);
        n -= k;
    }
}

// The blank rows the blocks around want, where something follows them: none
// at the page's top, nor at a screen's, whose edge sets the blocks apart.
static void put_gap(void) {
    int n = want_blank;
    want_blank = 0;
    if (nl == 0) return;
    for (; n > 0 && !laid_full; --n) {
        if (row_narrow) continue;
        laid_put("\n", 1);
        rows_next(laid.size());
    }
}

// A row that holds only its margin is empty: no row of blanks, and what
// comes next takes the margin it finds then.
static void drop_bare_margin(void) {
    if (x == 0 || x > row_margin) return;
    laid.truncate(rowat[nl]);
    x = 0;
    row_margin = 0;
    row_style = 0;
    blank_at = NO_BLANK;
    gap = true;
}

static void open_row(void) {
    if (x != 0 || laid_full) return;
    if (want_blank > 0) put_gap();
    int m = margin_for_row();
    if (m <= 0) return;
    put_spaces(m);
    x = m;
    row_margin = m;
}

// A line break; on an empty row, an empty row (after the blocks' gap).
void row_end(void) {
    if (capturing) {
        capture_break();
        return;
    }
    drop_bare_margin();
    if (x == 0) put_gap();
    if (laid_full) return;
    if (blank_at != NO_BLANK && blank_at == laid.size() - 1) laid.pop_back(); // a row ends in no blank
    if (row_style) laid_put("\x1b[m", 3);
    laid_put("\n", 1);
    rows_next(laid.size());
    x = 0;
    row_margin = 0;
    row_style = 0;
    blank_at = NO_BLANK;
    gap = true;
}

// Ends the open row at its last blank, which is not drawn; what followed the
// blank begins the next row, in the style it had there.
static void row_split_at_blank(void) {
    char head[20];
    size_t h = 0;
    if (blank_style) {
        memcpy(head, "\x1b[m", 3);
        h = 3;
    }
    head[h++] = '\n';
    size_t at = blank_at + h;
    // The next row begins with the block's margin, then the text moved down.
    rows_next(at);
    int m = margin_for_row();
    std::string moved(head, h);
    moved.append((size_t)(m > 0 ? m : 0), ' ');
    char seq[16];
    moved.append(seq, style_switch(0, blank_style, seq));
    laid.replace_byte(blank_at, moved.data(), moved.size());
    rowmark[nl] = blank_chars;
    x -= blank_x + 1;
    x += m > 0 ? m : 0;
    row_margin = m > 0 ? m : 0;
    blank_at = NO_BLANK;
}

// A word that fits a whole row is not cut on a narrowed one: the open row's
// text, all of it one word so far, moves down to the next row and leaves
// this one empty.
static bool row_push_down(int cols) {
    if (blank_at != NO_BLANK || !row_narrow || row_w >= termw || (long long)x + cols > termw || step < 2)
        return false;
    size_t at = rowat[nl];
    laid.insert_byte(at, '\n');
    rows_next(at + 1);
    rowmark[nl] = rowmark[nl - 1]; // the row's text moved down whole
    return true;
}

static void row_put(const char* p, size_t n, int cols) {
    if (want_style != row_style) {
        char seq[16];
        laid_put(seq, style_switch(row_style, want_style, seq));
        row_style = want_style;
    }
    laid_put(p, n);
    if (counting && *p != ' ') page_chars += n; // a tab's blanks are not the page's characters
    x += cols;
    gap = false;
}

// Makes room for `cols` more columns on the open row: it ends at its last
// blank, or where it is full. Something that fits on no row is put anyway.
static void make_room(int cols) {
    while (cols > 0 && !laid_full) {
        int w = row_width();
        if (x + cols <= w) return;
        if (blank_at != NO_BLANK)
            row_split_at_blank();
        else if (row_push_down(cols))
            continue;
        else if (x > 0)
            row_end();
        else
            return; // wider than its row can be: put anyway
    }
}

// Printable ASCII, a column a byte; a word longer than a row is cut at the
// row's end.
static void lay_word(const char* p, size_t n) {
    while (n > 0 && !laid_full) {
        open_row();
        int w = row_width();
        if ((long long)x + (long long)n <= w) {
            row_put(p, n, (int)n);
            return;
        }
        if (blank_at != NO_BLANK) {
            row_split_at_blank();
            continue;
        }
        if (row_push_down(n > (size_t)INT_MAX ? INT_MAX : (int)n)) continue;
        size_t room = x < w ? (size_t)(w - x) : 0;
        if (room == 0) {
            make_room(1);
            room = 1;
            if (x > 0) continue; // a new row was begun
        }
        row_put(p, room, (int)room);
        p += room;
        n -= room;
    }
}

static void lay_char(const char* p, size_t n, int cols) {
    open_row();
    make_room(cols);
    open_row();
    if (!laid_full) row_put(p, n, cols);
}

// A blank where the row may end: the last one that fits ends a row that
// overflows, and is not drawn.
static void lay_break_blank(void) {
    if (laid_full) return;
    open_row();
    if (x + 1 > row_width()) {
        row_end(); // the row is full: it ends here, the blank not drawn
        return;
    }
    laid_put(" ", 1);
    if (x > row_margin) { // a row never ends before its first column
        blank_at = laid.size() - 1;
        blank_x = x;
        blank_style = row_style;
        blank_chars = page_chars;
    }
    x++;
    gap = true;
}

// Outside preformatted text, none at a row's start or after another.
void lay_blank(void) {
    if (capturing) {
        capture_blank();
        return;
    }
    if (!gap) lay_break_blank();
}

static void lay_tab(void) {
    static const char spaces[] = "        ";
    open_row();
    if (x >= row_width()) row_end();
    open_row();
    int cols = TAB_STOP - x % TAB_STOP;
    int w = row_width();
    if (x + cols > w) cols = w - x;
    if (cols > 0 && !laid_full) row_put(spaces, (size_t)cols, cols);
}

// A new line, unless the open one is empty; `rows` blank rows wanted before
// what follows. Two blocks' gaps do not add up: the larger is kept.
void lay_gap(int rows) {
    if (capturing) {
        capture_break();
        return;
    }
    if (nl == mark_row && laid.size() == mark_end) return; // an item's first block follows its mark
    drop_bare_margin();
    if (x > 0 && !laid_full) row_end();
    if (rows > want_blank) want_blank = rows;
}

void lay_block(void) { lay_gap(0); }

// As put_gap will place the blank rows wanted: none on a screen's first row.
int layout_text_row(void) {
    if (x != 0 || nl == 0) return nl;
    int r = nl;
    for (int n = want_blank; n > 0; --n)
        if (!(screens && row_is_narrow(r))) ++r;
    return r;
}

void layout_mark_laid(bool on) {
    mark_row = on ? nl : -1;
    mark_end = laid.size();
}

// One character that is not printable ASCII, shown or as "?".
static size_t lay_other(const char* p, const char* end) {
    int cols;
    bool shown;
    size_t k = char_at((const unsigned char*)p, (const unsigned char*)end, &cols, &shown);
    if (shown)
        lay_char(p, k, cols);
    else
        lay_char("?", 1, 1);
    return k;
}

// Text outside preformatted blocks: every run of white space is one blank.
// The common case of lay_text, kept short: printable ASCII and single
// blanks, copied as far as the open row has room in its style, the last
// blank noted. A word cut by the row's end is left to lay_word, which moves
// it whole to the next row. Returns where it stopped.
static const char* lay_plain_run(const char* p, const char* end) {
    open_row();
    if (want_style != row_style || x >= row_w) return p;
    size_t room = (size_t)(row_w - x);
    const char* lim = (size_t)(end - p) > room ? p + room : end;
    char* const from = laid.space((size_t)(lim - p));
    char* out = from;
    char* last = nullptr; // the last blank copied
    size_t blanks = 0;
    bool blank = gap; // a blank here would be dropped, or one of two
    const char* q = p;
#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight bytes at a time while they are all ' '..'~' with no two blanks
    // in a row; the byte loop below takes the rest and every exception.
    const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    while (lim - q >= 8) {
        uint64_t v;
        memcpy(&v, q, 8);
        uint64_t below = (v - ones * 0x20) & ~v;         // a byte under 0x20 (or 0x80 and up)
        uint64_t above = (v + ones * (0x7f - 0x7e)) | v; // a byte over 0x7e
        if ((below | above) & highs) break;
        uint64_t t = v ^ (ones * ' ');
        uint64_t spaces = ~(((t & ~highs) + ~highs) | t) & highs; // the high bit of each blank
        if ((spaces & (spaces << 8)) || (blank && (spaces & 0x80))) break;
        memcpy(out, q, 8);
        if (spaces) last = out + ((63 - __builtin_clzll(spaces)) >> 3);
        blanks += (size_t)(((spaces >> 7) * ones) >> 56); // the blanks, summed in the top byte
        blank = (spaces >> 63) != 0;
        out += 8;
        q += 8;
    }
#endif
    for (; q < lim; ++q) {
        unsigned char c = (unsigned char)*q;
        if ((unsigned char)(c - 0x20) > 0x5e) break; // not ' '..'~': the slow way
        bool sp = c == ' ';
        if (sp && blank) break;
        *out = (char)c;
        last = sp ? out : last;
        blanks += sp;
        ++out;
        blank = sp;
    }
    if (q == p) return p;
    if (row_narrow) narrowed_used = true;
    size_t chars_before = page_chars;
    if (counting) page_chars += (size_t)(q - p) - blanks;
    if (last) {
        blank_at = laid.size() + (size_t)(last - from);
        blank_x = x + (int)(last - from);
        blank_style = row_style;
        // Every blank of the run but the last lies before it.
        blank_chars = counting ? chars_before + (size_t)(last - from) - (blanks - 1) : chars_before;
    }
    laid.grew((size_t)(q - p));
    x += (int)(q - p);
    gap = blank;
    return q;
}

// The run of printable bytes that begins at p, laid as one word; returns
// where it ends.
static const char* lay_printable(const char* p, const char* end) {
    const char* q = p + 1;
    while (q < end && is_print((unsigned char)*q)) ++q;
    lay_word(p, (size_t)(q - p));
    return q;
}

void lay_text(const char* p, const char* end) {
    if (capturing) {
        capture_text(p, end);
        return;
    }
    if (gap) // white space where a blank would be dropped opens no row
        while (p < end && is_white((unsigned char)*p)) ++p;
    while (p < end && !laid_full) {
        p = lay_plain_run(p, end);
        if (p == end) break;
        unsigned char c = (unsigned char)*p;
        if (is_white(c)) {
            lay_blank();
            ++p;
        } else if (is_print(c)) {
            p = lay_printable(p, end);
        } else {
            p += lay_other(p, end);
        }
    }
}

// Preformatted text and the raw view: line feeds end rows, tabs move to the
// next stop, a carriage return before a line feed is dropped and any other
// shown as "?". Every blank is drawn, but a line longer than its row breaks
// at a blank like other text, so that its words stay whole. Stops once row
// `until` has begun; returns where it stopped.
const char* lay_pre(const char* p, const char* end, int until) {
    if (capturing) {
        capture_text(p, end);
        return end;
    }
    while (p < end && nl < until && !laid_full) {
        unsigned char c = (unsigned char)*p;
        if (c == '\n') {
            row_end();
            ++p;
        } else if (c == '\r') {
            if (end - p < 2 || p[1] != '\n') lay_char("?", 1, 1);
            ++p;
        } else if (c == '\t') {
            lay_tab();
            ++p;
        } else if (c == ' ') {
            lay_break_blank();
            ++p;
        } else if (is_print(c)) {
            p = lay_printable(p, end);
        } else {
            p += lay_other(p, end);
        }
    }
    return p;
}

// The last row ends like every other.
void layout_close(void) {
    if (laid.size() > rowat[nl] && !laid_full) row_end();
}

static size_t budget_for(size_t page_bytes) { return LAYOUT_BYTES_PER_PAGE_BYTE * page_bytes + LAYOUT_BYTES_MIN; }

void layout_grow_budget(size_t page_bytes) {
    if (budget_for(page_bytes) > budget) budget = budget_for(page_bytes);
}

// `expect`: the bytes the rows will take, about, when known.
void layout_reset(size_t expect, size_t page_bytes) {
    laid.clear();
    try {
        // Room for all the rows at once rather than copy them while they grow.
        laid.reserve(expect + LAID_FIRST_BLOCK);
    } catch (const std::bad_alloc&) {
        // They grow as far as they can.
    }
    budget = budget_for(page_bytes);
    stopped = LAYOUT_WHOLE;
    nl = 0;
    x = 0;
    rowat.assign(1, 0);
    rowmark.assign(1, 0);
    page_chars = 0;
    counting = true;
    row_measure();
    laid_full = false;
    narrowed_used = false;
    margin = 0;
    row_margin = 0;
    want_blank = 0;
    mark_row = -1;
    capturing = false;
    captured.clear();
    captured_style = 0;
    want_style = row_style = 0;
    blank_at = NO_BLANK;
    gap = true;
}

void lay_string(const char* s) { lay_text(s, s + strlen(s)); }

void lay_rule(void) {
    static const char dashes[] = "----------------------------------------------------------------";
    if (capturing) {
        capture_break();
        return;
    }
    counting = false; // its width is the window's
    mark_row = -1;    // a rule never shares a row
    lay_block();
    put_gap();
    int kept_margin = margin; // a rule spans the window
    margin = 0;
    want_style = 0;
    int w = row_width();
    if (w >= 1 && !laid_full) row_put(" ", 1, 1);
    for (int left = w - 2; left > 0 && !laid_full;) {
        int n = left < (int)sizeof dashes - 1 ? left : (int)sizeof dashes - 1;
        row_put(dashes, (size_t)n, n);
        left -= n;
    }
    if (!laid_full) row_end();
    margin = kept_margin;
    counting = true;
}

void layout_set_window(int width, int rows) {
    termw = width;
    step = rows;
}

void layout_set_screens(bool on) { screens = on; }
void layout_set_bar(int cols) { bar_cols = cols; }
void layout_set_bar_more(int cols) { bar_more = cols; }
void layout_measure_row(void) { row_measure(); }

int layout_width(void) { return termw; }
bool layout_narrowed_used(void) { return narrowed_used; }
bool layout_full(void) { return laid_full; }
void layout_set_style(int style) { want_style = style; }

// The style switched on the open row now, not at its next character: the
// blanks that follow are drawn in it (a table's padding in none).
void layout_switch_style(void) {
    if (capturing || laid_full || x == 0 || want_style == row_style) return;
    char seq[16];
    laid_put(seq, style_switch(row_style, want_style, seq));
    row_style = want_style;
}
int layout_style(void) { return want_style; }
void layout_counting(bool on) { counting = on; }
void layout_capture(bool on) { capturing = on; }
std::string layout_take_captured(void) {
    std::string t;
    t.swap(captured);
    captured_style = 0; // the next cell begins in none
    return t;
}
void layout_set_margin(int cols) { margin = cols < 0 ? 0 : cols; }
int layout_margin(void) { return margin; }
int layout_rows(void) { return nl; }
const char* layout_bytes(void) { return laid.data(); }
size_t layout_row_at(int r) { return rowat[(size_t)r]; }
size_t layout_mark(int r) { return rowmark[(size_t)r]; }

// The first row in [0, nl] whose mark is at least (above: more than) m.
int row_of_mark(size_t m, bool above) {
    int lo = 0, hi = nl + 1;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (above ? rowmark[mid] <= m : rowmark[mid] < m)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

int layout_stopped(void) { return stopped; }
size_t layout_budget(void) { return budget; }

void layout_out_of_memory(void) {
    laid_full = true;
    stopped = LAYOUT_OUT_OF_MEMORY;
}
