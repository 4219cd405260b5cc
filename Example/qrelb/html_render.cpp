#include "html_render.h"

#include "charset.h"
#include "form_fields.h"
#include "layout.h"
#include "links.h"
#include "page.h"
#include "tables.h"
#include "targets.h"
#include "text_cells.h"
#include "urls.h"

#include "QrelTag.h"
#include "QrelUtil.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <strings.h>
#include <vector>

static const char no_title[] = "No title";
static const char raw_prefix[] = "Raw: ";
static const int DD_INDENT = 4;    // columns of a definition's indentation
static const int QUOTE_INDENT = 4; // of a block quotation
static const int LIST_INDENT = 2;  // of a list inside a list item
static const size_t NEST_MAX = 64; // blocks that indent, nested; deeper ones indent no more
static const int BLOCK_GAP = 1;    // blank rows around a paragraph, heading, list or quotation

namespace {

// A block that indents what it holds: a list, a quotation, a definition.
struct nest {
    char kind;       // 'u', 'o' (lists), 'q' (blockquote), 'l' (dl), 'd' (dd)
    int margin;      // the margin around it, set back where it ends
    long next = 1;   // an ordered list's next number
    char type = '1'; // its numbering: 1 a A i I
    int item_margin; // where its items' text begins (their wrapped rows hang there)
};

// What the elements switch on and off while a page is laid out; the
// tokeniser hands it to the callbacks.
struct html_state {
    std::vector<nest> nests;
    size_t nests_lost = 0; // opened beyond NEST_MAX, not kept
    bool title = false;
    int italic = 0; // elements open that set each style (they nest)
    int bold = 0;
    int underline = 0;
    bool pre = false;
    bool pre_begun = false; // no text yet in the preformatted block: a line feed first is dropped
    bool style = false;
    bool script = false;                        // inside a script block, skipped like a style block
    int cells = 0;                              // cells begun in the current table row (outside a table)
    int tables = 0;                             // tables open; the outermost is drawn as a grid when it ends
    std::vector<std::vector<std::string>> grid; // its rows of cells, as text
    bool in_cell = false;
    bool head_cell = false; // the cell is a heading (th): bold until it ends
    bool in_caption = false;
    std::string caption;
};

bool has_title = false; // a title was collected (or named, for a raw page)
std::string titlebuf;
std::string bar;                // the title as the bar shows it
int bar_cols = 0;               // its columns: the narrowed rows leave room for them
bool bar_fixed = false;         // the title's width is known before the page is laid out
size_t bar_made_of = SIZE_MAX;  // the title's bytes the bar was last made of
size_t raw_done = 0;            // a raw page is laid out as far as a redraw needs
std::vector<size_t> raw_row_at; // the page byte each laid row of a raw page begins at
bool raw_closed = false;

// A page's title takes at most half the top row: the first row of every
// screen ends where the bar begins, so a long title would cost the page a
// row a screen. A raw page's bar names its URL, as much of it as fits.
void set_bar(const char* t, bool whole_row = false) {
    bar = one_row(t, whole_row ? layout_width() - 2 : layout_width() / 2 - 2, &bar_cols);
    layout_set_bar(bar_cols);
}

void set_title(const char* s) {
    has_title = s != nullptr;
    titlebuf = s ? s : "";
    bar_made_of = SIZE_MAX;
}

const char* title_or_none(void) { return has_title ? titlebuf.c_str() : no_title; }

// The title's pieces, white space runs made one blank, kept only as far as
// the bar can show them: the bar shows at most a window's columns, each at
// most four bytes. So a title is read in linear time, however many pieces
// or title elements it has.
void title_append(const char* t) {
    has_title = true;
    size_t room = 4 * (size_t)(layout_width() > 0 ? layout_width() : 1) + 16;
    for (const char* p = t; *p && titlebuf.size() < room; ++p) {
        if (!is_white((unsigned char)*p))
            titlebuf.push_back(*p);
        else if (!titlebuf.empty() && titlebuf.back() != ' ')
            titlebuf.push_back(' ');
    }
}

// A raw page's title names its URL, but never a password typed into it.
std::string raw_title(void) {
    const char* url = page_title_url();
    char* shown = masked_url(url ? url : "");
    std::string t = std::string(raw_prefix) + shown;
    free(shown);
    return t;
}

// ---- Elements: what each does where it opens and where it closes

void title_open(html_state& s, char*) { s.title = true; }

// While the title's width may still change the narrowed rows, they follow
// it; the bar is made again only when the title has grown.
void title_close(html_state& s) {
    s.title = false;
    if (!bar_fixed && !layout_narrowed_used() && (titlebuf.size() != bar_made_of || !has_title)) {
        set_bar(title_or_none());
        bar_made_of = has_title ? titlebuf.size() : SIZE_MAX;
        layout_measure_row();
    }
}

void italic_open(html_state& s, char*) { s.italic++; }
void italic_close(html_state& s) {
    if (s.italic > 0) s.italic--;
}
void bold_open(html_state& s, char*) { s.bold++; }
void bold_close(html_state& s) {
    if (s.bold > 0) s.bold--;
}
void underline_open(html_state& s, char*) { s.underline++; }
void underline_close(html_state& s) {
    if (s.underline > 0) s.underline--;
}
// A heading: its own lines, in bold.
void heading_open(html_state& s, char*) {
    lay_gap(BLOCK_GAP);
    s.bold++;
}
void heading_close(html_state& s) {
    lay_gap(BLOCK_GAP);
    bold_close(s);
}
void pre_open(html_state& s, char*) {
    s.pre = true;
    s.pre_begun = true;
    lay_gap(BLOCK_GAP);
}
void pre_close(html_state& s) {
    s.pre = false;
    lay_gap(BLOCK_GAP);
}
void paragraph(html_state&, char*) { lay_gap(BLOCK_GAP); }
void paragraph_close(html_state&) { lay_gap(BLOCK_GAP); }
void line_break(html_state&, char*) { row_end(); }
void style_open(html_state& s, char*) { s.style = true; }
void script_open(html_state& s, char*) { s.script = true; }
void rule(html_state&, char*) { lay_rule(); }
void block(html_state&, char*) { lay_block(); }
void block_at_close(html_state&) { lay_block(); }

// ---- Blocks that indent

// A list or definition list inside a list or a definition is set off by no blank rows.
int nested_gap(const html_state& s) { return s.nests.empty() || s.nests.back().kind == 'q' ? BLOCK_GAP : 0; }

int lists_open(const html_state& s) {
    int n = 0;
    for (const nest& b : s.nests) n += b.kind == 'u' || b.kind == 'o';
    return n;
}

void nest_open(html_state& s, nest b) {
    if (s.nests.size() >= NEST_MAX) {
        s.nests_lost++;
        return;
    }
    s.nests.push_back(b);
    layout_set_margin(b.item_margin);
}

// Up to and with the innermost block of `kind` (one left open inside it ends
// with it); nothing when none is open.
void nest_close(html_state& s, char kind) {
    size_t i = s.nests.size();
    while (i > 0 && s.nests[i - 1].kind != kind) --i;
    if (i == 0) {
        if (s.nests_lost > 0) s.nests_lost--;
        return;
    }
    layout_set_margin(s.nests[i - 1].margin);
    s.nests.resize(i - 1);
}

void list_open(html_state& s, char* attr, char kind) {
    lay_gap(nested_gap(s));
    // A list in a list's item: its marks a level (two columns) further in.
    const nest* top = s.nests.empty() ? nullptr : &s.nests.back();
    int at = !top                              ? 0
        : top->kind == 'u' || top->kind == 'o' ? top->item_margin + LIST_INDENT
                                               : top->item_margin;
    nest b{kind, layout_margin(), 1, '1', at};
    if (kind == 'o' && attr) {
        char* start = Qrel_Tag_Attr(attr, "start");
        if (start) {
            char* end = nullptr;
            long v = strtol(start, &end, 10);
            if (end != start && v > -1000000000L && v < 1000000000L) b.next = v;
            free(start);
        }
        char* type = Qrel_Tag_Attr(attr, "type");
        if (type) {
            if (strchr("1aAiI", type[0]) && type[0] && !type[1]) b.type = type[0];
            free(type);
        }
    }
    nest_open(s, b);
}

void ul_open(html_state& s, char* attr) { list_open(s, attr, 'u'); }
void ol_open(html_state& s, char* attr) { list_open(s, attr, 'o'); }
void list_close(html_state& s, char kind) {
    nest_close(s, kind);
    lay_gap(nested_gap(s));
}
void ul_close(html_state& s) { list_close(s, 'u'); }
void ol_close(html_state& s) { list_close(s, 'o'); }

void quote_open(html_state& s, char*) {
    lay_gap(BLOCK_GAP);
    nest_open(s, nest{'q', layout_margin(), 1, '1', layout_margin() + QUOTE_INDENT});
}
void quote_close(html_state& s) {
    lay_gap(BLOCK_GAP);
    nest_close(s, 'q');
}

// Roman numerals to 3999; beyond, the number.
std::string roman(long n, bool upper) {
    if (n < 1 || n > 3999) return std::to_string(n);
    static const struct {
        int v;
        const char* r;
    } digits[] = {{1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
                  {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
    std::string t;
    for (const auto& d : digits)
        for (; n >= d.v; n -= d.v) t += d.r;
    if (upper)
        for (char& c : t) c = (char)(c - 'a' + 'A');
    return t;
}

// a..z, aa..; beyond the letters' reach, the number.
std::string letters(long n, bool upper) {
    if (n < 1) return std::to_string(n);
    std::string t;
    for (; n > 0; n = (n - 1) / 26) t.insert(t.begin(), (char)((upper ? 'A' : 'a') + (n - 1) % 26));
    return t;
}

std::string item_number(long n, char type) {
    switch (type) {
    case 'a':
        return letters(n, false);
    case 'A':
        return letters(n, true);
    case 'i':
        return roman(n, false);
    case 'I':
        return roman(n, true);
    default:
        return std::to_string(n);
    }
}

// The innermost list, or NULL (an item outside any list).
nest* innermost_list(html_state& s) {
    for (size_t i = s.nests.size(); i > 0; --i)
        if (s.nests[i - 1].kind == 'u' || s.nests[i - 1].kind == 'o') return &s.nests[i - 1];
    return nullptr;
}

// A definition of this list left open ends where the next term or definition begins.
void end_definition(html_state& s) {
    for (size_t i = s.nests.size(); i > 0; --i) {
        char k = s.nests[i - 1].kind;
        if (k == 'l') return;
        if (k == 'd') {
            nest_close(s, 'd');
            return;
        }
    }
}

void definition_open(html_state& s, char*) {
    end_definition(s);
    lay_block();
    nest_open(s, nest{'d', layout_margin(), 1, '1', layout_margin() + DD_INDENT});
}
void definition_close(html_state& s) {
    lay_block();
    nest_close(s, 'd');
}
void term_open(html_state& s, char*) {
    end_definition(s);
    lay_block();
}
void definitions_open(html_state& s, char*) {
    lay_gap(nested_gap(s));
    nest_open(s, nest{'l', layout_margin(), 1, '1', layout_margin()});
}
void definitions_close(html_state& s) {
    nest_close(s, 'l');
    lay_gap(nested_gap(s));
}

void image(html_state&, char* attr) {
    char* alt = Qrel_Tag_Attr(attr, "alt");
    layout_set_style(0); // the image's text is not styled
    if (alt) {
        lay_string("[");
        lay_string(alt);
        lay_string("]");
        if (link_text_is_open()) {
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

// An item's mark at the list's margin, its text (and its wrapped rows) after it.
void list_item(html_state& s, char* attr) {
    // Definitions and quotations left open in the last item end with it.
    while (!s.nests.empty() && s.nests.back().kind != 'u' && s.nests.back().kind != 'o' &&
           innermost_list(s) != nullptr)
        nest_close(s, s.nests.back().kind);
    layout_mark_laid(false);
    lay_block();
    layout_set_style(0);
    nest* list = innermost_list(s);
    std::string mark = "* ";
    int at = list ? list->item_margin : 0;
    if (list && list->kind == 'o') {
        char* value = attr ? Qrel_Tag_Attr(attr, "value") : nullptr;
        if (value) {
            char* end = nullptr;
            long v = strtol(value, &end, 10);
            if (end != value && v > -1000000000L && v < 1000000000L) list->next = v;
            free(value);
        }
        mark = item_number(list->next, list->type) + ". ";
        if (list->next < 1000000000L) list->next++;
    } else if (list) {
        int depth = lists_open(s);
        mark = depth <= 1 ? "* " : depth == 2 ? "+ " : "- ";
    }
    layout_set_margin(at);
    layout_counting(false); // ours: a mark changes with the layout's numbering
    lay_string(mark.c_str());
    layout_counting(true);
    layout_mark_laid(true);
    layout_set_margin(at + (int)mark.size());
}

// ---- Tables: the cells' text is collected while the table is open, and
// laid out as aligned columns where it ends.

// A cell's text as the table lays it: white space runs one blank, a line
// break only between lines of text, style switches kept, and what must not
// reach the terminal as "?".
std::string cell_text(const std::string& captured) {
    std::string t;
    const unsigned char* u = (const unsigned char*)captured.data();
    size_t n = captured.size();
    bool can_blank = false; // the last thing shown is a character: a blank may follow
    bool waiting = false, waiting_break = false;
    size_t blank_at = std::string::npos; // the blank after the last character, once put
    for (size_t i = 0; i < n;) {
        char c = captured[i];
        if (c == CELL_BREAK || c == ' ') {
            if (can_blank) {
                waiting = true;
                waiting_break = waiting_break || c == CELL_BREAK;
            } else if (c == CELL_BREAK && blank_at != std::string::npos) {
                t[blank_at] = CELL_BREAK; // a break after a style switch after the blank
            }
            ++i;
            continue;
        }
        // A blank or a line break waiting goes first: it belongs to the text before.
        if (waiting) {
            blank_at = t.size();
            t.push_back(waiting_break ? CELL_BREAK : ' ');
            waiting = waiting_break = can_blank = false;
        }
        if (is_cell_style(c)) {
            t.push_back(c);
            ++i;
            continue;
        }
        int w;
        bool shown;
        size_t k = char_at(u + i, u + n, &w, &shown);
        if (k == 0) k = 1;
        if (shown)
            t.append(captured, i, k);
        else
            t.push_back('?');
        can_blank = true;
        blank_at = std::string::npos;
        i += k;
    }
    // No blank at its end, behind the style switches there.
    size_t end = t.size();
    while (end > 0 && is_cell_style(t[end - 1])) --end;
    size_t blanks = end;
    while (blanks > 0 && (t[blanks - 1] == ' ' || t[blanks - 1] == CELL_BREAK)) --blanks;
    t.erase(blanks, end - blanks);
    return t;
}

// Text with style switches laid, as preformatted text (a table's row: its
// blanks kept) or as text; its line breaks begin new lines.
void lay_marked(const std::string& t, bool pre) {
    size_t from = 0;
    for (size_t i = 0; i <= t.size(); ++i) {
        if (i < t.size() && !is_cell_style(t[i]) && t[i] != CELL_BREAK) continue;
        if (i > from) {
            if (pre)
                lay_pre(t.data() + from, t.data() + i, INT_MAX);
            else
                lay_text(t.data() + from, t.data() + i);
        }
        if (i < t.size()) {
            if (t[i] == CELL_BREAK) {
                lay_block();
            } else {
                layout_set_style(t[i] - CELL_STYLE);
                if (pre) layout_switch_style(); // a cell's padding is drawn in no style
            }
        }
        from = i + 1;
    }
    layout_set_style(0);
}

// What was collected since the last cell began goes to it (or to the caption).
void end_cell(html_state& s) {
    std::string t = cell_text(layout_take_captured());
    if (s.in_caption) {
        s.caption += t;
    } else if (s.in_cell) {
        if (s.grid.empty()) s.grid.emplace_back();
        s.grid.back().push_back(t);
    } else if (!t.empty()) { // text between the cells: a cell of its own
        if (s.grid.empty()) s.grid.emplace_back();
        s.grid.back().push_back(t);
    }
    s.in_cell = false;
    if (s.head_cell) {
        s.head_cell = false;
        bold_close(s);
    }
}

void table_open(html_state& s, char*) {
    if (s.tables++ > 0) { // a table in a cell: its text runs on in the cell
        lay_blank();
        return;
    }
    lay_block();
    s.grid.clear();
    s.caption.clear();
    s.in_cell = s.in_caption = false;
    layout_capture(true);
}

void table_close(html_state& s) {
    if (s.tables == 0) { // no table open: a new line, as for any block
        lay_block();
        return;
    }
    if (--s.tables > 0) {
        lay_blank();
        return;
    }
    end_cell(s);
    layout_capture(false);
    layout_set_style(0);
    if (!s.caption.empty()) { // above the table
        lay_marked(s.caption, false);
        row_end();
    }
    std::vector<std::string> lines;
    if (table_lines(s.grid, layout_width() - layout_margin(), lines)) {
        for (const std::string& l : lines) {
            lay_marked(l, true);
            row_end();
        }
    } else {
        // Too narrow for a column a character: a row a line, its cells apart by blanks.
        for (const auto& row : s.grid) {
            lay_block();
            for (size_t c = 0; c < row.size(); ++c) {
                if (c > 0) lay_blank();
                lay_marked(row[c], false);
            }
        }
    }
    lay_block();
    s.grid.clear();
}

void table_row(html_state& s, char*) {
    if (s.tables == 1) {
        end_cell(s);
        s.grid.emplace_back();
        return;
    }
    if (s.tables > 1) {
        lay_blank();
        return;
    }
    lay_block();
    s.cells = 0;
}
void table_row_at_close(html_state& s) {
    if (s.tables == 1) {
        end_cell(s);
        return;
    }
    table_row(s, nullptr);
}

void cell(html_state& s, char*) {
    if (s.tables == 1) {
        end_cell(s);
        s.in_cell = true;
        return;
    }
    if (s.tables > 1) {
        lay_blank();
        return;
    }
    if (s.cells++ > 0) lay_blank();
}
void cell_close(html_state& s) {
    if (s.tables == 1) end_cell(s);
}
// A heading cell of the table drawn as a grid is bold, as HTML draws it.
void head_cell(html_state& s, char* attr) {
    cell(s, attr);
    if (s.tables != 1) return;
    s.bold++;
    s.head_cell = true;
}

void caption_open(html_state& s, char*) {
    if (s.tables != 1) {
        lay_block();
        return;
    }
    end_cell(s);
    s.in_caption = true;
}
void caption_close(html_state& s) {
    if (s.tables != 1) {
        lay_block();
        return;
    }
    end_cell(s);
    s.in_caption = false;
}

void anchor(html_state&, char* attr) { link_open(attr); }
void anchor_close(html_state&) { link_close(); }
void base(html_state&, char* attr) { link_base_element(attr); }

void form_start(html_state&, char* attr) {
    lay_block();
    form_open(attr);
}
void form_end(html_state&) {
    form_close();
    lay_block();
}
void input(html_state&, char* attr) { field_input(attr); }
void select_start(html_state&, char* attr) { field_select_open(attr); }
void select_end(html_state&) { field_select_close(); }
void option_start(html_state&, char* attr) { field_option_open(attr); }
void option_end(html_state&) { field_option_close(); }
void textarea_start(html_state&, char* attr) { field_textarea_open(attr); }
void textarea_end(html_state&) { field_textarea_close(); }
void button_start(html_state&, char* attr) { field_button_open(attr); }
void button_end(html_state&) { field_button_close(); }

struct element {
    const char* name;                        // lower case
    void (*open)(html_state& s, char* attr); // at its start tag; NULL: nothing
    void (*close)(html_state& s);            // at its end tag; NULL: nothing
};

// One row per element. A block begins a new line unless the line so far is
// empty; a line break always ends the line.
const element elements[] = {
    {"a", anchor, anchor_close},
    {"address", block, block_at_close},
    {"article", block, block_at_close},
    {"b", bold_open, bold_close},
    {"base", base, nullptr},
    {"blockquote", quote_open, quote_close},
    {"br", line_break, nullptr},
    {"button", button_start, button_end},
    {"caption", caption_open, caption_close},
    {"center", block, block_at_close},
    {"cite", italic_open, italic_close},
    {"dd", definition_open, definition_close},
    {"div", block, block_at_close},
    {"dl", definitions_open, definitions_close},
    {"dt", term_open, block_at_close},
    {"em", italic_open, italic_close},
    {"figcaption", block, block_at_close},
    {"figure", block, block_at_close},
    {"footer", block, block_at_close},
    {"form", form_start, form_end},
    {"h1", heading_open, heading_close},
    {"h2", heading_open, heading_close},
    {"h3", heading_open, heading_close},
    {"h4", heading_open, heading_close},
    {"h5", heading_open, heading_close},
    {"h6", heading_open, heading_close},
    {"header", block, block_at_close},
    {"hr", rule, nullptr},
    {"i", italic_open, italic_close},
    {"img", image, nullptr},
    {"input", input, nullptr},
    {"ins", underline_open, underline_close},
    {"li", list_item, nullptr},
    {"main", block, block_at_close},
    {"nav", block, block_at_close},
    {"ol", ol_open, ol_close},
    {"option", option_start, option_end},
    {"p", paragraph, paragraph_close},
    {"pre", pre_open, pre_close},
    {"script", script_open, nullptr}, // its end is looked for while it is skipped
    {"section", block, block_at_close},
    {"select", select_start, select_end},
    {"strong", bold_open, bold_close},
    {"style", style_open, nullptr}, // likewise
    {"table", table_open, table_close},
    {"td", cell, cell_close},
    {"textarea", textarea_start, textarea_end},
    {"th", head_cell, cell_close},
    {"title", title_open, title_close},
    {"tr", table_row, table_row_at_close},
    {"u", underline_open, underline_close},
    {"ul", ul_open, ul_close},
    {"var", italic_open, italic_close},
};

const size_t ELEMENT_COUNT = sizeof elements / sizeof elements[0];
const int LETTERS = 26;

// Names compared without regard to the case of ASCII letters; `lower` is
// one of the table's names, all lower case.
bool same_name(const char* name, const char* lower) {
    for (; *lower; ++name, ++lower) {
        unsigned char c = (unsigned char)*name;
        if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
        if (c != (unsigned char)*lower) return false;
    }
    return *name == '\0';
}

// Elements chained by the first letter of their name, so that each tag of a
// page costs a compare or two; -1 for a name that begins with no letter.
int letter(const char* name) {
    unsigned char c = (unsigned char)name[0];
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if (c < 'a' || c > 'z') return -1;
    return c - 'a';
}

const element* find_element(const char* name) {
    static int head[LETTERS];
    static int next[ELEMENT_COUNT];
    static bool chained = false;
    if (!chained) {
        for (int& h : head) h = -1;
        for (size_t i = ELEMENT_COUNT; i-- > 0;) {
            int b = letter(elements[i].name);
            next[i] = head[b];
            head[b] = (int)i;
        }
        chained = true;
    }
    int b = letter(name);
    for (int i = b < 0 ? -1 : head[b]; i >= 0; i = next[i])
        if (same_name(name, elements[i].name)) return &elements[i];
    return nullptr;
}

html_state state; // of the layout under way

void parse_begin(size_t expect, size_t page_bytes) {
    layout_reset(expect, page_bytes);
    state = html_state();
    links_begin();
    form_fields_begin();
    targets_begin();
}

void parse_end(const char* rest, size_t n) {
    Qrel_Tag_Parse_Context(const_cast<char*>(rest), n, html_handler, text_handler, &state);
    while (state.tables > 0) table_close(state); // a table the page left open ends with it
    form_fields_end();
    links_end();
    layout_close();
    state = html_state();
}

void parse_page(void) {
    std::string_view text = page_text();   // in UTF-8
    parse_begin(text.size(), text.size()); // an HTML page's rows take about as many bytes as its text
    parse_end(text.data(), text.size());
}

void layout_begin(void) {
    set_title(nullptr);
    set_bar(no_title);
    bar_fixed = false;
}

// The title came after text on a narrowed row: lay out again with its width.
void layout_end(void) {
    int was = bar_cols;
    set_bar(title_or_none());
    if (bar_cols == was || !layout_narrowed_used()) return;
    bar_fixed = true;
    set_title(nullptr);
    parse_page();
}

} // namespace

static void html_tag(html_state& s, char* tagname, char* attr);
static void html_text(html_state& s, char* data);

// An allocation that fails ends the layout where it is; the page stays.
void html_handler(void* context, char* tagname, char* attr) {
    try {
        html_tag(*(html_state*)context, tagname, attr);
    } catch (const std::bad_alloc&) { layout_out_of_memory(); }
}

void text_handler(void* context, char* data) {
    try {
        html_text(*(html_state*)context, data);
    } catch (const std::bad_alloc&) { layout_out_of_memory(); }
}

static void html_tag(html_state& s, char* tagname, char* attr) {
    if (layout_full()) return;
    if (s.style) {
        if (strcasecmp(tagname, "/style") == 0) s.style = false;
        return;
    }
    if (s.script) {
        if (strcasecmp(tagname, "/script") == 0) s.script = false;
        return;
    }
    bool end = tagname[0] == '/';
    const element* e = find_element(end ? tagname + 1 : tagname);
    if (end) {
        if (e && e->close) e->close(s);
        return;
    }
    if (e && e->open) e->open(s, attr);
    // After the element's own line break: the place is the row its content begins on.
    targets_element(tagname, attr, layout_text_row());
}

static void html_text(html_state& s, char* data) {
    if (s.style || s.script) return;
    if (s.title) {
        title_append(data);
        return;
    }
    if (layout_full() || field_text(data)) return;
    layout_set_style((s.italic ? STYLE_ITALIC : 0) | (s.bold ? STYLE_BOLD : 0) |
                     (s.underline ? STYLE_UNDERLINE : 0));
    link_text_append(data);
    const char* end = data + strlen(data);
    if (s.pre && s.pre_begun) { // a line feed right after the start tag is not the text's
        s.pre_begun = false;
        if (*data == '\r') ++data;
        if (*data == '\n') ++data;
    }
    if (s.pre)
        lay_pre(data, end, INT_MAX);
    else
        lay_text(data, end);
}

void layout_html(void) {
    layout_begin();
    parse_page();
    layout_end();
}

void layout_html_arriving_begin(size_t expect) {
    layout_begin();
    parse_begin(expect, 0); // the budget grows with the bytes
}

size_t layout_html_arriving(const char* text, size_t n, size_t page_bytes) {
    layout_grow_budget(page_bytes);
    return Qrel_Tag_Parse_Prefix(const_cast<char*>(text), n, html_handler, text_handler, &state);
}

void layout_html_arriving_end(const char* rest, size_t n, size_t page_bytes) {
    layout_grow_budget(page_bytes);
    parse_end(rest, n);
    layout_end();
}

void layout_raw_begin(void) {
    targets_begin();
    links_begin();
    links_end();
    set_title(raw_title().c_str());
    set_bar(titlebuf.c_str(), true);
    bar_fixed = true;
    layout_reset(0, page_text().size()); // a raw page is laid out as far as it is shown
    raw_done = 0;
    raw_row_at.assign(1, 0);
    raw_closed = false;
}

void layout_raw_until(int rows) {
    if (raw_closed || layout_rows() >= rows) return;
    std::string_view text = page_text(); // in UTF-8 when it is text
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = begin + raw_done;
    try {
        // A row at a time, to know where each begins: the position shown is of bytes.
        while (p < end && layout_rows() < rows && !layout_full()) {
            p = lay_pre(p, end, layout_rows() + 1);
            while ((int)raw_row_at.size() <= layout_rows()) raw_row_at.push_back((size_t)(p - begin));
        }
    } catch (const std::bad_alloc&) {
        layout_out_of_memory();
        return;
    }
    raw_done = (size_t)(p - begin);
    if (p == end) {
        layout_close();
        raw_closed = true;
    }
}

bool raw_laid_all(void) { return raw_closed; }

size_t raw_bytes_before(int row) {
    if (row < 0) return 0;
    return (size_t)row < raw_row_at.size() ? raw_row_at[(size_t)row] : raw_done;
}

bool raw_title_current(void) { return has_title && raw_title() == titlebuf; }

const char* title_bar_text(void) { return bar.c_str(); }
int title_bar_columns(void) { return bar_cols; }
