// The window onto the layout: the top row `start`, the redraw of the rows
// the window shows and of the title bar, paging by screens.
#pragma once

#include <cstddef>
#include <string>

static const int WINDOW_RESERVED_ROWS = 2;    // the prompt row and the message row above it
static const int WINDOW_RESERVED_AT_ONCE = 0; // keys at once: every row is the page's
static const int BAR_FIGURE_COLS = 5;         // "100%" and a blank, in the bar when keys act at once

// Keys act when pressed: the page takes every row, the bottom one too; a
// word being typed or a message lies over the page's last row until the
// next key, and the position figure stands in the title bar.
void view_keys_at_once(bool on);
bool view_at_once(void);

// Rows a screen shows: the window less the reserved rows, at least one.
int page_step(void);
// The window's size read again; the layout follows it.
void view_read_window(void);

int view_top(void); // `start`
void view_set_top(int row);

// The page store drawn from `start`: laid out again first when the page, the
// window or the link numbers changed.
void render_site(void);
// The layout is that of the page store as it is now.
bool view_layout_current(void);
// While a page arrives: the window is to show its first rows (no row or
// place to go to), and the bytes that draw those rows, laid out so far, on a
// clear screen with the title bar.
bool view_shows_first_screen(void);
std::string view_first_screen(void);
// The page store's page was laid out, as layout_html lays it out, for a
// window of `width` by `height` while it arrived: no need to lay it out again.
void view_laid_as_arrived(int width, int height);
// The page is laid out to its end (a raw page is laid out as it is shown).
void view_layout_all(void);

// Screens begin at the rows row_is_narrow() names. Paging moves by a window
// where it can; where an anchor lies between, it stops at the nearest
// screen's beginning that loses no row, so a row may be shown twice.
int screen_below(int from);
int screen_above(int from);

// Where the window's top row is, in terms that survive another layout: the
// page characters before it, and the empty rows between it and the first
// row that begins there.
struct top_position {
    size_t mark;
    int extra;
};
struct kept_view {
    int start;
    top_position top;
    bool known; // top holds: the page was laid out
};
kept_view view_keep(void);
// `start` as kept, and the kept top found again after the next layout.
void view_come_back(const kept_view& kept);
// The next layout begins at `start` as it is.
void view_forget_top(void);
// The window's top at the page's place `name` (a fragment): at once when
// the page is laid out (false with a note when it has no such place), else
// after its next layout.
bool view_go_to_place(const std::string& name);

// The window shows the page's last row (a raw page is laid out a row further
// to know).
bool view_at_end(void);
// The first row of the last screen, as paging down from `start` reaches it.
int view_last_screen(void);
// Where the window is, as "12%" of the page above its bottom row; empty for
// a page the window shows whole.
std::string view_position(void);

// "(O)pen, (Q)uit" in the bottom row, with the paging keys once a URL was
// fetched, and where the window is at the row's right.
void draw_prompt(bool acc);
