// The page laid out into rows of display columns. `laid` holds the rows one
// after the other; every row ends in a line break, begins with the style
// sequences it needs and resets them before its line break, so a redraw
// writes the rows of the window and nothing else. The first row of every
// screen is narrowed to leave room for the title bar.
#pragma once

#include <climits>
#include <cstddef>
#include <string>

enum { STYLE_ITALIC = 1, STYLE_BOLD = 2, STYLE_UNDERLINE = 4 };

static const int ROWS_MAX = INT_MAX - 1; // rows are counted in an int (`nl`, `start`)

// The window: `termw` columns, and the rows a screen shows (where screens begin).
void layout_set_window(int width, int step);
int layout_width(void);
// Off: one run of rows with no screens, so no row is narrowed (a dump).
void layout_set_screens(bool on);
// The title bar's columns, which the narrowed rows from the next on leave free.
void layout_set_bar(int cols);
// The columns the bar holds beyond the title (and its blanks).
void layout_set_bar_more(int cols);
// The open row measured again, for the bar as it is now.
void layout_measure_row(void);

// A new layout of a page of `page_bytes`; `expect`: the bytes the rows will
// take, about, when known.
void layout_reset(size_t expect, size_t page_bytes);
// The page has `page_bytes` now (one laid out as it arrives): the budget
// grows with it, never beyond layout_reset's for them.
void layout_grow_budget(size_t page_bytes);
// The last row ends like every other.
void layout_close(void);
// No more rows are laid out (ROWS_MAX, or see layout_stopped): what comes is dropped.
bool layout_full(void);
// Why the layout ended before the page's end: a cap on its memory, or an
// allocation that failed (layout_out_of_memory); rows before layout_rows()
// are whole either way.
enum { LAYOUT_WHOLE, LAYOUT_OVER_BUDGET, LAYOUT_OUT_OF_MEMORY };
int layout_stopped(void);
size_t layout_budget(void); // the bytes the layout may take
void layout_out_of_memory(void);
// Something was laid on a narrowed row with the bar's width as it is.
bool layout_narrowed_used(void);

// What comes next: text, preformatted text (up to row `until`), a blank, a
// line break, a new line unless the open one is empty, an indentation, a rule.
void lay_text(const char* p, const char* end);
const char* lay_pre(const char* p, const char* end, int until);
void lay_string(const char* s);
void lay_blank(void);
void row_end(void);
void lay_block(void);
// A new line, and `rows` blank rows before what follows (the larger of two
// blocks' gaps; none at the page's top).
void lay_gap(int rows);
// A list's mark was laid (on) and its item's first block stays on its row;
// off: the next block begins a row again.
void layout_mark_laid(bool on);
void lay_rule(void);

// The style of what is laid next (STYLE_ bits).
void layout_set_style(int style);
// The style set switched on the open row at once, for the blanks that follow.
void layout_switch_style(void);
int layout_style(void);
// What is laid from now on is kept as text (white space runs one blank,
// every line break one blank) instead of laid out: a table's cells, laid
// once the table is whole. layout_take_captured hands the text over.
// In the text kept, CELL_STYLE + bits (STYLE_ bits) switches the style of
// what follows and CELL_BREAK ends a line (a block, a line break); neither
// takes a column, and the page's own control bytes are kept as "?".
void layout_capture(bool on);
std::string layout_take_captured(void);
static const char CELL_STYLE = 0x10;
static const char CELL_BREAK = '\n';
inline bool is_cell_style(char c) {
    return (unsigned char)c >= (unsigned char)CELL_STYLE && (unsigned char)c <= (unsigned char)CELL_STYLE + 7;
}
// The columns every row begins with from the next text on (a list's or a
// quotation's indentation; wrapped rows hang there too), at most half a row.
void layout_set_margin(int cols);
int layout_margin(void);
// Whether what is laid now is the page's text (counted in the marks) or ours.
void layout_counting(bool on);

// The rows: `nl` is the open one, `x` its columns so far; row r is the bytes
// [layout_row_at(r), layout_row_at(r + 1)) of layout_bytes().
int layout_rows(void);
// The row the next text will be laid on, after the blank rows it waits for.
int layout_text_row(void);
const char* layout_bytes(void);
size_t layout_row_at(int r);
// The page's characters laid before row r (ours left out): it finds the same
// text again in another layout.
size_t layout_mark(int r);
// The first row in [0, nl] whose mark is at least (above: more than) m.
int row_of_mark(size_t m, bool above);

// Screens begin at row 0, at each anchor, and every step rows after them.
bool row_is_narrow(int r);
// Screens begin at row r from now on: later anchors are dropped.
void anchor_at(int r);
void anchors_clear(void);
