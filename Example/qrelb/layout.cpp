#include "layout.h"

#include "byte_buffer.h"
#include "line_breaks.h"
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

const size_t NO_BREAK = SIZE_MAX;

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

int want_style = 0; // style of the next character laid
int row_style = 0;  // style the open row's bytes have switched on so far
// The open row's last place where it may end (brk): a blank, which is not
// drawn when it ends there, or the place before a character where the line
// breaking rules allow one (between ideographs, after a hyphen), where
// nothing is drawn either. The one before it is kept too (held), for a
// blank that the character after it takes back (no row begins with a
// closing mark): in a run of ASCII it is found when needed, by going back
// from brk to the run's start, held_run.
struct place {
    size_t at = NO_BREAK;
    bool blank = false; // at is a blank's byte, not a place between two
    int x = 0;          // columns before it
    int style = 0;      // row_style there
    size_t chars = 0;   // page_chars there
    // A blank drawn in a style of its own begins with the switch to it, at
    // `from`; a row that ends there drops the switch and ends in the style
    // before it, `style_before`. Else from == at.
    size_t from = NO_BREAK;
    int style_before = 0;
};
place brk, held;
size_t held_run = NO_BREAK;
// Where the open grapheme cluster begins (a letter and its marks, an emoji
// and its modifiers): a row that overflows inside it with no place to break
// is cut there rather than inside it (at NO_BREAK: none known).
place cluster;
word_breaks word; // the word laid last, as the rules see it
// The last character laid with columns (before a blank too) takes two: the
// rules' places to break are taken only beside such a character, where
// scripts written without blanks are (ideographs, kana, fullwidth marks);
// elsewhere blanks stay the only places, and Latin text keeps its rows.
bool wide_before = false;
bool gap = true;         // the open row is empty or ends in a blank: a blank here is dropped
int row_w = 0;           // the open row's width
bool row_narrow = false; // the open row is the first of a screen
bool capturing = false;  // what is laid is kept as text instead (a table's cells)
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

void note_break(size_t at, bool blank, int bx, int style, size_t chars, size_t from = NO_BREAK,
                int style_before = -1) {
    held = brk;
    held_run = NO_BREAK;
    brk.at = at;
    brk.blank = blank;
    brk.x = bx;
    brk.style = style;
    brk.chars = chars;
    brk.from = from == NO_BREAK ? at : from;
    brk.style_before = style_before < 0 ? style : style_before;
}

void no_breaks(void) { brk.at = held.at = held_run = NO_BREAK; }

// The blank that is the open row's last break is no place to end it after
// all: the one before it is.
void take_back_blank(void) {
    if (brk.at == NO_BREAK || !brk.blank) return;
    if (held_run != NO_BREAK) {
        // A run of ASCII, a byte a column and a character, no style in it.
        const char* b = laid.data();
        size_t i = brk.at;
        while (i > held_run && b[i - 1] != ' ') --i;
        if (i > held_run) {
            size_t between = brk.at - i; // the word between the two blanks
            brk.at = brk.from = i - 1;
            brk.x -= (int)between + 1;
            brk.chars -= between;
            brk.style_before = brk.style;
            return;
        }
    }
    brk = held;
    held.at = held_run = NO_BREAK;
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
    no_breaks();
    cluster.at = NO_BREAK;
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
    if (brk.at != NO_BREAK && brk.blank && brk.at == laid.size() - 1) { // a row ends in no blank
        laid.truncate(brk.from);
        row_style = brk.style_before;
    }
    if (row_style) laid_put("\x1b[m", 3);
    laid_put("\n", 1);
    rows_next(laid.size());
    x = 0;
    row_margin = 0;
    row_style = 0;
    no_breaks();
    cluster.at = NO_BREAK;
    word.begin();
    gap = true;
}

// Ends the open row at its last break, a blank which is not drawn or a place
// between two characters; what followed begins the next row, in the style
// it had there.
static void row_split_at_break(void) {
    char head[20];
    size_t h = 0;
    if (brk.style_before) {
        memcpy(head, "\x1b[m", 3);
        h = 3;
    }
    head[h++] = '\n';
    // A blank goes, and the switch to its style with it.
    size_t gone = brk.blank ? 1 : 0;
    size_t cut = brk.blank ? brk.from : brk.at;
    size_t cut_bytes = brk.at + gone - cut;
    size_t at = cut + h;
    // The next row begins with the block's margin, then the text moved down;
    // less margin where the text would not fit after it (it came from a row
    // that began further left, a word cut at a row's end).
    int cols_moved = x - brk.x - (int)gone;
    rows_next(at);
    int m = margin_for_row();
    if (m > row_w - cols_moved) m = row_w - cols_moved;
    std::string moved(head, h);
    moved.append((size_t)(m > 0 ? m : 0), ' ');
    char seq[16];
    moved.append(seq, style_switch(0, brk.style, seq));
    laid.replace(cut, cut_bytes, moved.data(), moved.size());
    rowmark[nl] = brk.chars;
    int left = brk.x + (int)gone; // the columns that stay on the row above
    x -= left;
    x += m > 0 ? m : 0;
    row_margin = m > 0 ? m : 0;
    if (cluster.at != NO_BREAK) {
        if (cluster.at >= brk.at + gone) {
            cluster.at = cluster.at + moved.size() - cut_bytes;
            cluster.x += (m > 0 ? m : 0) - left;
        } else {
            cluster.at = NO_BREAK; // it stays above
        }
    }
    no_breaks();
}

// A word that fits a whole row is not cut on a narrowed one: the open row's
// text, all of it one word so far, moves down to the next row and leaves
// this one empty.
static bool row_push_down(int cols) {
    if (brk.at != NO_BREAK || !row_narrow || row_w >= termw || (long long)x + cols > termw || step < 2)
        return false;
    size_t at = rowat[nl];
    laid.insert_byte(at, '\n');
    rows_next(at + 1);
    rowmark[nl] = rowmark[nl - 1]; // the row's text moved down whole
    if (cluster.at != NO_BREAK) cluster.at++;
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
        if (brk.at != NO_BREAK)
            row_split_at_break();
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
        if (brk.at != NO_BREAK) {
            row_split_at_break();
            continue;
        }
        if (row_push_down(n > (size_t)INT_MAX ? INT_MAX : (int)n)) continue;
        size_t room = x < w ? (size_t)(w - x) : 0;
        if (room == 0) {
            // The rest goes on a new row, after the margin as any wrapped row.
            make_room(1);
            open_row();
            if (x < row_width()) continue;
            room = 1; // no row has room for a column: put anyway
        }
        row_put(p, room, (int)room);
        p += room;
        n -= room;
    }
}

// Printable ASCII laid whole, as lay_word lays it: what the word ends in.
static void lay_ascii_word(const char* p, size_t n) {
    lay_word(p, n);
    cluster.at = NO_BREAK;
    wide_before = false;
    word.after_ascii(p[n - 1]);
}

// A blank where the row may end: the last one that fits ends a row that
// overflows, and is not drawn. (One that comes when the row is full ends it
// at once; lay_text_blank looks ahead for what would take it back.)
static void lay_break_blank(void) {
    if (laid_full) return;
    open_row();
    if (x + 1 > row_width()) {
        row_end(); // the row is full: it ends here, the blank not drawn
        return;
    }
    // The blank is drawn in the style of where it stands ("<u>a</u> b":
    // none), not in that of the character before it.
    size_t from = laid.size();
    int style_before = row_style;
    if (want_style != row_style) {
        char seq[16];
        laid_put(seq, style_switch(row_style, want_style, seq));
        row_style = want_style;
    }
    laid_put(" ", 1);
    // A row never ends before its first column.
    if (x > row_margin) note_break(laid.size() - 1, true, x, row_style, page_chars, from, style_before);
    x++;
    gap = true;
    cluster.at = NO_BREAK;
    word.blank();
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
    cluster.at = NO_BREAK;
    word.begin();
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

// One character of a word, code point cp, its bytes [p, p + n): where the
// rules let a row end before it, that place is noted; a character that goes
// on the cluster before it and does not fit moves down with the cluster.
static void lay_in_word(const char* p, size_t n, int cols, uint32_t cp) {
    int before = word.before(cp);
    bool wide = cols == 2 || wide_before;
    open_row();
    // A blank is taken back for a wide closing mark after it, or after a wide
    // opening one, not for Latin text beside Japanese ("例えば /usr").
    if (before == BEFORE_HELD && (cols == 2 || (wide_before && cp >= 0x80))) {
        take_back_blank();
    } else if (before == BEFORE_BREAK && wide && x > row_margin && !gap) {
        note_break(laid.size(), false, x, row_style, page_chars);
    } else if (before == BEFORE_INSIDE && cols > 0 && x + cols > row_width() && brk.at == NO_BREAK &&
               cluster.at != NO_BREAK && cluster.x > row_margin) {
        note_break(cluster.at, false, cluster.x, cluster.style, cluster.chars);
    }
    make_room(cols);
    open_row();
    if (laid_full) return;
    if (before != BEFORE_INSIDE) {
        cluster.at = laid.size();
        cluster.x = x;
        cluster.style = row_style;
        cluster.chars = page_chars;
    }
    row_put(p, n, cols);
    if (cols > 0) wide_before = cols == 2;
}

// One character that is not printable ASCII, shown or as "?".
static size_t lay_other(const char* p, const char* end) {
    int cols;
    bool shown;
    uint32_t cp;
    size_t k = char_at((const unsigned char*)p, (const unsigned char*)end, &cols, &shown, &cp);
    if (shown)
        lay_in_word(p, k, cols, cp);
    else
        lay_in_word("?", 1, 1, '?');
    return k;
}

// Printable ASCII after a character that is not: whether a row may end
// between them is the rules' to say.
static const char* lay_ascii_after_other(const char* p) {
    lay_in_word(p, 1, 1, (unsigned char)*p);
    return p + 1;
}

// A blank of text before [next, end): when the row is full it would end the
// row there, unless what comes next takes it back (a wide closing mark): then
// the row ends at its last break before it, and the blank goes on.
static void lay_text_blank(const char* next, const char* end) {
    if (!gap && !laid_full && brk.at != NO_BREAK) {
        open_row();
        if (x + 1 > row_width()) {
            while (next < end && is_white((unsigned char)*next)) ++next;
            if (next < end && (unsigned char)*next >= 0x80) {
                int cols;
                bool shown;
                uint32_t cp;
                char_at((const unsigned char*)next, (const unsigned char*)end, &cols, &shown, &cp);
                word_breaks ahead = word;
                ahead.blank();
                if (shown && ahead.before(cp) == BEFORE_HELD && (cols == 2 || wide_before))
                    row_split_at_break();
            }
        }
    }
    lay_blank();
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
        // Every blank of the run but the last lies before it.
        note_break(laid.size() + (size_t)(last - from), true, x + (int)(last - from), row_style,
                   counting ? chars_before + (size_t)(last - from) - (blanks - 1) : chars_before);
        if (blanks > 1) held_run = laid.size();
    }
    laid.grew((size_t)(q - p));
    x += (int)(q - p);
    gap = blank;
    cluster.at = NO_BREAK;
    wide_before = false;
    if (!blank)
        word.after_ascii(q[-1]);
    else if (q - p >= 2)
        word.after_ascii(q[-2]);
    if (blank) word.blank();
    return q;
}

// The run of printable bytes that begins at p, laid as one word; returns
// where it ends.
static const char* lay_printable(const char* p, const char* end) {
    if (word.last_other()) p = lay_ascii_after_other(p);
    if (p == end || !is_print((unsigned char)*p)) return p;
    const char* q = p + 1;
    while (q < end && is_print((unsigned char)*q)) ++q;
    lay_ascii_word(p, (size_t)(q - p));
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
        if (word.last_other()) {
            // What follows is the rules' to judge: a blank and the character after it too.
            if (is_white((unsigned char)*p)) {
                lay_text_blank(p + 1, end);
                ++p;
                continue;
            }
            if (is_print((unsigned char)*p)) p = lay_ascii_after_other(p);
            if (p == end) break;
        }
        p = lay_plain_run(p, end);
        if (p == end) break;
        unsigned char c = (unsigned char)*p;
        if (is_white(c)) {
            lay_text_blank(p + 1, end);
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
            if (end - p < 2 || p[1] != '\n') lay_in_word("?", 1, 1, '?');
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

static size_t budget_for(size_t page_bytes) {
    return LAYOUT_BYTES_PER_PAGE_BYTE * page_bytes + LAYOUT_BYTES_MIN;
}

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
    no_breaks();
    cluster.at = NO_BREAK;
    word.begin();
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
