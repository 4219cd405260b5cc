// The page laid out: an HTML page through the tokeniser, its elements and
// text runs (html_handler, text_handler) into the layout, its title into the
// title bar; any other page as raw text, laid out only as far as it is shown.
#pragma once

#include <cstddef>

// An HTML page laid out whole, its title bar made.
void layout_html(void);
// The same while the page arrives: begun (`expect`: its bytes, when known),
// handed each part of its text as it comes (what the tokeniser can read for
// good is laid out, and the bytes it took returned: the next part begins
// after them) and ended with the rest; `page_bytes`, the text so far. The
// layout is then layout_html's, row for row.
void layout_html_arriving_begin(size_t expect);
size_t layout_html_arriving(const char* text, size_t n, size_t page_bytes);
void layout_html_arriving_end(const char* rest, size_t n, size_t page_bytes);
// A raw page begun: its title bar names its URL; rows come from layout_raw_until.
void layout_raw_begin(void);
// A raw page laid out at least to row `rows` (or its end).
void layout_raw_until(int rows);
// The raw page is laid out to its end.
bool raw_laid_all(void);
// The raw page's bytes laid before row `row` (all laid so far, for a row not laid yet).
size_t raw_bytes_before(int row);
// The raw page's title still names the URL it would name now.
bool raw_title_current(void);

// The title as the bar shows it, and its columns.
const char* title_bar_text(void);
int title_bar_columns(void);

// The tokeniser's callbacks; `context` is the state of the elements open.
void html_handler(void* context, char* tagname, char* attr);
void text_handler(void* context, char* data);
