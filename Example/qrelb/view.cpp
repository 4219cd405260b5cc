#include "view.h"

#include "charset.h"
#include "form_fields.h"
#include "html_render.h"
#include "layout.h"
#include "links.h"
#include "messages.h"
#include "page.h"
#include "screen.h"
#include "targets.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

static const size_t POSITION_BUFFER = 1024; // a cursor-position sequence

namespace {

int start = 0;                       // the first row the window shows
int reserved = WINDOW_RESERVED_ROWS; // rows of the window that are not the page's
bool laid_ok = false;                // the layout is that of the page store as it is
unsigned laid_generation = 0;        // of the page it was made for
int laid_termw = 0;
int laid_termh = 0;
bool laid_links = false;
unsigned laid_fields = 0; // the form fields' changes it drew
bool laid_html = false;
top_position pending_top; // to be found again after the next layout
bool pending_top_set = false;
bool stop_noted = false;   // the layout's early end has been told
std::string pending_place; // a fragment to show once the page is laid out
bool place_pending = false;

// The window's top at the place `name` of the layout as it is; a note when
// the page has none.
bool show_place(const std::string& name) {
    int row = target_row(name);
    if (row < 0) {
        note_above_prompt(("No place named \"" + name + "\" on this page").c_str());
        return false;
    }
    // A place named after the last text waits for rows that never came.
    start = row < layout_rows() ? row : (layout_rows() > 0 ? layout_rows() - 1 : 0);
    return true;
}

bool layout_is_current(void) { return laid_ok && laid_generation == page_generation(); }

// The layout is that of the page store as it is, for a window of w by h.
void laid_for(int w, int h, bool html) {
    laid_ok = true;
    laid_generation = page_generation();
    laid_termw = w;
    laid_termh = h;
    laid_links = link_numbers_shown();
    laid_fields = form_fields_changes();
    laid_html = html;
    stop_noted = false;
}

// Lays the page out anew for the window as it is now (a fetch, another size).
void relayout(void) {
    laid_for(screen_width(), screen_height(), page_drawn_as_html());
    if (laid_html)
        layout_html();
    else
        layout_raw_begin();
}

top_position top_now(void) {
    int r = start < layout_rows() ? start : layout_rows();
    int first = row_of_mark(layout_mark(r), false);
    return top_position{layout_mark(r), start - first};
}

// The row that holds the first character the old top row held becomes the top.
void top_find(top_position t) {
    if (!laid_html) {
        for (long long rows = page_step();
             !raw_laid_all() && !layout_full() && layout_mark(layout_rows()) <= t.mark; rows *= 2) {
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

// A layout that ended before the page's end says so, once.
void note_layout_stop(void) {
    int why = layout_stopped();
    if (why == LAYOUT_WHOLE || stop_noted) return;
    stop_noted = true;
    std::string t;
    std::string rows = std::to_string(layout_rows());
    if (why == LAYOUT_OUT_OF_MEMORY)
        t = "Out of memory: laid out to row " + rows + " only";
    else
        t = "Laid out to row " + rows + " only: more would take over " +
            std::to_string(layout_budget() >> 20) + " MiB";
    note_above_prompt(t.c_str());
}

std::string title_bar_bytes(void) {
    bool figure = reserved == WINDOW_RESERVED_AT_ONCE;
    long long col =
        (long long)screen_width() - (long long)title_bar_columns() - 1 - (figure ? BAR_FIGURE_COLS : 0);
    if (col < 1) col = 1;
    char pos[POSITION_BUFFER];
    snprintf(pos, sizeof pos, "\x1b[1;%lldH", col);
    std::string line = std::string(pos) + "\x1b[7m " + title_bar_text() + " ";
    if (figure) { // right-aligned in its columns, blank for a page the window shows whole
        std::string where = view_position();
        line += std::string(BAR_FIGURE_COLS - 1 > where.size() ? BAR_FIGURE_COLS - 1 - where.size() : 0, ' ');
        line += where + " ";
    }
    return line + "\x1b[m";
}

void draw_title_bar(void) {
    std::string line = title_bar_bytes();
    screen_write_direct(line.data(), line.size());
}

} // namespace

void view_keys_at_once(bool on) {
    reserved = on ? WINDOW_RESERVED_AT_ONCE : WINDOW_RESERVED_ROWS;
    layout_set_bar_more(on ? BAR_FIGURE_COLS : 0);
    messages_on_bottom_row(on);
}

bool view_at_once(void) { return reserved == WINDOW_RESERVED_AT_ONCE; }

int page_step(void) {
    int step = screen_height() - reserved;
    return step < 1 ? 1 : step;
}

void view_read_window(void) {
    screen_read_size();
    layout_set_window(screen_width(), page_step());
}

int view_top(void) { return start; }
void view_set_top(int row) { start = row; }

bool view_layout_current(void) { return layout_is_current(); }

void view_layout_all(void) {
    if (!laid_html) layout_raw_until(ROWS_MAX);
}

void render_site(void) {
    if (!page_now().present()) return;
    // A failed fetch leaves the page but names another URL in its title.
    if (layout_is_current() && !laid_html && !raw_title_current()) laid_ok = false;
    bool current = layout_is_current();
    bool other_window = current &&
        (laid_termw != screen_width() || laid_termh != screen_height() ||
         laid_links != link_numbers_shown() || laid_fields != form_fields_changes());
    if (!current || other_window || laid_html != page_drawn_as_html()) {
        // Another width or link numbers: the text at the top stays there.
        if (other_window && !pending_top_set) {
            pending_top = top_now();
            pending_top_set = true;
        }
        anchors_clear();
        relayout();
    }
    // Where the window's top goes, after a new layout or one made as the
    // page arrived, is found now.
    if (pending_top_set) top_find(pending_top);
    pending_top_set = false;
    if (place_pending) show_place(pending_place);
    place_pending = false;
    int rows = screen_height() - reserved;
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
    note_layout_stop();
    if (last > layout_rows()) last = layout_rows();
    if (start < last) {
        size_t n = layout_row_at(last) - layout_row_at(start);
        // The bottom row's line feed would scroll the screen.
        if (last - start >= screen_height() && n > 0) --n;
        fwrite(layout_bytes() + layout_row_at(start), 1, n, stdout);
        fflush(stdout);
    }
    draw_title_bar();
}

bool view_shows_first_screen(void) { return start == 0 && !pending_top_set && !place_pending; }

std::string view_first_screen(void) {
    int last = page_step() < layout_rows() ? page_step() : layout_rows();
    std::string t = screen_clear_bytes();
    size_t n = layout_row_at(last) - layout_row_at(0);
    // The bottom row's line feed would scroll the screen.
    if (last >= screen_height() && n > 0) --n;
    t.append(layout_bytes() + layout_row_at(0), n);
    return t + title_bar_bytes();
}

void view_laid_as_arrived(int width, int height) { laid_for(width, height, true); }

int screen_below(int from) {
    int step = page_step();
    if (from > INT_MAX - step) return INT_MAX;
    for (int r = from + step; r > from + 1; --r)
        if (row_is_narrow(r)) return r;
    return from + step;
}

int screen_above(int from) {
    int step = page_step();
    if (from - step <= 0) return 0;
    for (int r = from - step; r < from; ++r)
        if (row_is_narrow(r)) return r;
    return from - step;
}

kept_view view_keep(void) {
    kept_view k{start, top_position{0, 0}, layout_is_current() && page_now().present()};
    if (k.known) k.top = top_now();
    return k;
}

void view_come_back(const kept_view& kept) {
    start = kept.start;
    pending_top = kept.top;
    pending_top_set = kept.known;
}

void view_forget_top(void) {
    pending_top_set = false;
    place_pending = false;
}

bool view_go_to_place(const std::string& name) {
    if (layout_is_current() && page_now().is_html() == laid_html) return show_place(name);
    pending_place = name;
    place_pending = true;
    return true;
}

bool view_at_end(void) {
    if (!layout_is_current()) return false;
    int step = page_step();
    if (!laid_html) layout_raw_until(start > INT_MAX - step - 1 ? INT_MAX : start + step + 1);
    return start >= layout_rows() - step && (laid_html || raw_laid_all());
}

int view_last_screen(void) {
    if (!layout_is_current()) return start;
    view_layout_all();
    // The screen paging down would come to last: screens stay where "d" puts them.
    int at = start;
    while (at < layout_rows() - page_step()) {
        int next = screen_below(at);
        if (next <= at) break;
        at = next;
    }
    return at;
}

std::string view_position(void) {
    if (!layout_is_current() || !page_now().present()) return "";
    bool end = view_at_end();
    if (start == 0 && end) return ""; // the page fits the window
    int step = page_step();
    long long percent;
    if (laid_html || raw_laid_all()) {
        long long rows = layout_rows(), shown = (long long)start + step;
        percent = rows > 0 ? (shown < rows ? shown : rows) * 100 / rows : 100;
    } else {
        long long total = page_now().datalen();
        long long laid = (long long)raw_bytes_before(start > INT_MAX - step ? INT_MAX : start + step);
        percent = total > 0 ? laid * 100 / total : 100;
    }
    if (!end && percent > 99) percent = 99;
    if (end) percent = 100;
    return std::to_string(percent) + "%";
}

// Cut to the window's width: a prompt that wrapped would scroll the screen.
void draw_prompt(bool acc) {
    int termw = screen_width(), termh = screen_height();
    if (reserved == WINDOW_RESERVED_AT_ONCE) { // no prompt row: the cursor waits in the last column
        printf("\x1b[%d;%dH", termh > 0 ? termh : 1, termw > 0 ? termw : 1);
        fflush(stdout);
        return;
    }
    std::string t = "(O)pen, (Q)uit";
    if (acc) t += ", Go (u)p, Go (d)own";
    t += "? ";
    // Where the window is, at the right of the prompt row, the last column left
    // free; written first, so that the cursor waits after the prompt. Where
    // both do not fit, the paging keys are named shorter.
    std::string where = view_position();
    if (acc && !where.empty() && (long long)t.size() + (long long)where.size() + 2 > termw)
        t = "(O)pen, (Q)uit, (u)p, (d)own? ";
    if (termw > 0 && t.size() > (size_t)termw) t.resize((size_t)termw);
    int col = termw - (int)where.size();
    fputs(screen_move_prefix(), stdout);
    if (!where.empty() && col > (int)t.size() + 1) printf("\x1b[%d;%dH%s", termh, col, where.c_str());
    printf("\x1b[%d;1H%s", termh, t.c_str());
    fflush(stdout);
}
