#include "html_render.h"

#include "charset.h"
#include "form_fields.h"
#include "layout.h"
#include "links.h"
#include "page.h"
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

static const char no_title[] = "No title";
static const char raw_prefix[] = "Raw: ";
static const int DD_INDENT = 4; // columns of a definition's indentation

namespace {

// What the elements switch on and off while a page is laid out; the
// tokeniser hands it to the callbacks.
struct html_state {
    bool title = false;
    bool italic = false;
    bool bold = false; // no element sets it; text runs honour it
    bool pre = false;
    bool style = false;
    bool script = false; // inside a script block, skipped like a style block
    int cells = 0;       // cells begun in the current table row
};

bool has_title = false;  // a title was collected (or named, for a raw page)
std::string titlebuf;
std::string bar;         // the title as the bar shows it
int bar_cols = 0;        // its columns: the narrowed rows leave room for them
bool bar_fixed = false;  // the title's width is known before the page is laid out
size_t bar_made_of = SIZE_MAX; // the title's bytes the bar was last made of
size_t raw_done = 0;     // a raw page is laid out as far as a redraw needs
bool raw_closed = false;

void set_bar(const char* t) {
    bar = one_row(t, layout_width() - 2, &bar_cols);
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

void italic_open(html_state& s, char*) { s.italic = true; }
void italic_close(html_state& s) { s.italic = false; }
void pre_open(html_state& s, char*) {
    s.pre = true;
    row_end();
}
void pre_close(html_state& s) {
    s.pre = false;
    row_end();
}
void line_break(html_state&, char*) { row_end(); }
void line_break_at_close(html_state&) { row_end(); }
void style_open(html_state& s, char*) { s.style = true; }
void script_open(html_state& s, char*) { s.script = true; }
void rule(html_state&, char*) { lay_rule(); }
void block(html_state&, char*) { lay_block(); }
void block_at_close(html_state&) { lay_block(); }

void definition_open(html_state&, char*) {
    row_end();
    lay_indent(DD_INDENT);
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

void list_item(html_state&, char*) {
    lay_block();
    layout_set_style(0);
    lay_string("* ");
}

void table_row(html_state& s, char*) {
    lay_block();
    s.cells = 0;
}
void table_row_at_close(html_state& s) { table_row(s, nullptr); }

void cell(html_state& s, char*) {
    if (s.cells++ > 0) lay_blank();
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
    const char* name;             // lower case
    void (*open)(html_state& s, char* attr); // at its start tag; NULL: nothing
    void (*close)(html_state& s);            // at its end tag; NULL: nothing
};

// One row per element. A block begins a new line unless the line so far is
// empty; a line break always ends the line.
const element elements[] = {
    {"a", anchor, anchor_close},
    {"address", block, block_at_close},
    {"article", block, block_at_close},
    {"base", base, nullptr},
    {"blockquote", block, block_at_close},
    {"br", line_break, nullptr},
    {"button", button_start, button_end},
    {"caption", block, block_at_close},
    {"center", block, block_at_close},
    {"dd", definition_open, line_break_at_close},
    {"div", block, block_at_close},
    {"dl", line_break, line_break_at_close},
    {"dt", line_break, line_break_at_close},
    {"figcaption", block, block_at_close},
    {"figure", block, block_at_close},
    {"footer", block, block_at_close},
    {"form", form_start, form_end},
    {"h1", line_break, line_break_at_close},
    {"h2", line_break, line_break_at_close},
    {"h3", line_break, line_break_at_close},
    {"h4", line_break, line_break_at_close},
    {"h5", line_break, line_break_at_close},
    {"h6", line_break, line_break_at_close},
    {"header", block, block_at_close},
    {"hr", rule, nullptr},
    {"i", italic_open, italic_close},
    {"img", image, nullptr},
    {"input", input, nullptr},
    {"li", list_item, nullptr},
    {"main", block, block_at_close},
    {"nav", block, block_at_close},
    {"ol", block, block_at_close},
    {"option", option_start, option_end},
    {"p", line_break, line_break_at_close},
    {"pre", pre_open, pre_close},
    {"script", script_open, nullptr}, // its end is looked for while it is skipped
    {"section", block, block_at_close},
    {"select", select_start, select_end},
    {"style", style_open, nullptr},   // likewise
    {"table", table_row, table_row_at_close},
    {"td", cell, nullptr},
    {"textarea", textarea_start, textarea_end},
    {"th", cell, nullptr},
    {"title", title_open, title_close},
    {"tr", table_row, table_row_at_close},
    {"ul", block, block_at_close},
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

void parse_page(void) {
    std::string_view text = page_text(); // in UTF-8
    layout_reset(text.size(), text.size()); // an HTML page's rows take about as many bytes as its text
    html_state state;
    links_begin();
    form_fields_begin();
    Qrel_Tag_Parse_Context(const_cast<char*>(text.data()), text.size(), html_handler, text_handler, &state);
    form_fields_end();
    links_end();
    layout_close();
}

} // namespace

static void html_tag(html_state& s, char* tagname, char* attr);
static void html_text(const html_state& s, char* data);

// An allocation that fails ends the layout where it is; the page stays.
void html_handler(void* context, char* tagname, char* attr) {
    try {
        html_tag(*(html_state*)context, tagname, attr);
    } catch (const std::bad_alloc&) {
        layout_out_of_memory();
    }
}

void text_handler(void* context, char* data) {
    try {
        html_text(*(const html_state*)context, data);
    } catch (const std::bad_alloc&) {
        layout_out_of_memory();
    }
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
    if (e == nullptr) return;
    if (end) {
        if (e->close) e->close(s);
    } else if (e->open) {
        e->open(s, attr);
    }
}

static void html_text(const html_state& s, char* data) {
    if (s.style || s.script) return;
    if (s.title) {
        title_append(data);
        return;
    }
    if (layout_full() || field_text(data)) return;
    layout_set_style((s.italic ? STYLE_ITALIC : 0) | (s.bold ? STYLE_BOLD : 0));
    link_text_append(data);
    const char* end = data + strlen(data);
    if (s.pre)
        lay_pre(data, end, INT_MAX);
    else
        lay_text(data, end);
}

void layout_html(void) {
    set_title(nullptr);
    set_bar(no_title);
    bar_fixed = false;
    parse_page();
    int was = bar_cols;
    set_bar(title_or_none());
    if (bar_cols == was || !layout_narrowed_used()) return;
    // The title came after text on a narrowed row: lay out again with its width.
    bar_fixed = true;
    set_title(nullptr);
    parse_page();
}

void layout_raw_begin(void) {
    links_begin();
    links_end();
    set_title(raw_title().c_str());
    set_bar(titlebuf.c_str());
    bar_fixed = true;
    layout_reset(0, page_text().size()); // a raw page is laid out as far as it is shown
    raw_done = 0;
    raw_closed = false;
}

void layout_raw_until(int rows) {
    if (raw_closed || layout_rows() >= rows) return;
    std::string_view text = page_text(); // in UTF-8 when it is text
    const char* begin = text.data();
    const char* end = begin + text.size();
    const char* p = end;
    try {
        p = lay_pre(begin + raw_done, end, rows);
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

bool raw_title_current(void) { return has_title && raw_title() == titlebuf; }

const char* title_bar_text(void) { return bar.c_str(); }
int title_bar_columns(void) { return bar_cols; }
