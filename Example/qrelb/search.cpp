#include "search.h"

#include "layout.h"
#include "messages.h"
#include "page.h"
#include "view.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool has_word = false;
std::string search_word;  // the last "/" word
int match_top = -1;       // the top row the last match was shown at
int match_row = -1;       // and the row that holds it
bool match_check = false; // the next redraw tells which row holds it

unsigned char fold(unsigned char c) { return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c; }

// Whether row r's text (its style sequences left out) holds the word, whose
// failure table is `fail` (Knuth-Morris-Pratt, so a row costs its length).
bool row_holds(int r, const char* w, size_t n, const std::vector<size_t>& fail) {
    const char* laid = layout_bytes();
    size_t k = 0;
    size_t end = layout_row_at(r + 1);
    for (size_t i = layout_row_at(r); i < end; ++i) {
        unsigned char c = (unsigned char)laid[i];
        if (c == 0x1b) { // a style sequence, "\x1b[" digits "m"
            while (i < end && laid[i] != 'm') ++i;
            continue;
        }
        c = fold(c);
        while (k > 0 && fold((unsigned char)w[k]) != c) k = fail[k - 1];
        if (fold((unsigned char)w[k]) == c) ++k;
        if (k == n) return true;
    }
    return false;
}

} // namespace

int rows_holding(const char* w, int from, int to) {
    size_t n = strlen(w);
    if (n == 0) return -1;
    std::vector<size_t> fail(n);
    fail[0] = 0;
    for (size_t i = 1, k = 0; i < n; ++i) {
        while (k > 0 && fold((unsigned char)w[i]) != fold((unsigned char)w[k])) k = fail[k - 1];
        if (fold((unsigned char)w[i]) == fold((unsigned char)w[k])) ++k;
        fail[i] = k;
    }
    if (to > layout_rows()) to = layout_rows();
    for (int r = from < 0 ? 0 : from; r < to; ++r)
        if (row_holds(r, w, n, fail)) return r;
    return -1;
}

int find_row(const char* w, int from, int to) {
    if (w[0] == '\0' || !view_layout_current() || !page_now().present()) return -1;
    view_layout_all();
    return rows_holding(w, from, to);
}

void search_set_word(const char* w) {
    has_word = true;
    search_word = w;
}

bool search_has_word(void) { return has_word; }

bool search_from(int from) {
    int r = find_row(search_word.c_str(), from, INT_MAX);
    if (r < 0) {
        std::string t = "Not found: " + search_word;
        note_above_prompt(t.c_str());
        return false;
    }
    view_set_top(r);
    match_check = true;
    return true;
}

int search_next_from(void) {
    int start = view_top();
    return start == match_top ? match_row + 1 : start + 1;
}

void search_checked(void) {
    if (!match_check) return;
    match_check = false;
    int start = view_top();
    match_top = start;
    match_row = start;
    if (find_row(search_word.c_str(), start, start + 1) < 0 &&
        find_row(search_word.c_str(), start + 1, start + 2) == start + 1)
        match_row = start + 1;
}

void search_forget_match(void) { match_top = -1; }
