// "/ WORD" and "n": the next row whose text holds a word, ASCII letters
// matched in either case, made the top row.
#pragma once

// The first row in [from, to) of the layout whose text (its style sequences
// left out) holds `w`, or -1.
int rows_holding(const char* w, int from, int to);

// The same on the page as shown: -1 when the layout is not the page's.
int find_row(const char* w, int from, int to);

void search_set_word(const char* w); // the word "n" looks for again
bool search_has_word(void);
// The row found from `from` on becomes the top row; false with a note when
// there is none.
bool search_from(int from);
// Where "n" goes on from: after the row that held the last match when the
// window still shows it at the top, else after the top row.
int search_next_from(void);
// After a redraw: which row holds the match (the top row, or the one below
// when the screen's beginning moved it there).
void search_checked(void);
// The window moved elsewhere: the last match is no longer at the top.
void search_forget_match(void);
