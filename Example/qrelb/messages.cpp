#include "messages.h"

#include "screen.h"
#include "text_cells.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string failure;        // empty: none
std::string note;           // empty: none
bool on_bottom_row = false; // no prompt row below the messages

} // namespace

void set_failure(const char* what, const char* why) {
    failure = what;
    if (why && *why) {
        failure += ": ";
        failure += why;
    }
}

void clear_failure(void) { failure.clear(); }
const char* failure_text(void) { return failure.c_str(); }

std::vector<std::string> message_rows(const std::string& text, int width) {
    std::vector<std::string> rows;
    int cols;
    std::string row = one_row(text.c_str(), INT_MAX, &cols);
    const char* s = row.c_str();
    size_t len = row.size();
    const clusters cs(s, len);
    for (size_t at = 0; at < len || rows.empty();) {
        size_t i = at, blank = at;
        int used = 0, w;
        bool shown;
        while (i < len) {
            size_t k = cs.at(i, &w, &shown); // a word is cut between clusters only
            if (used + w > width) break;
            if (s[i] == ' ') blank = i;
            used += w;
            i += k;
        }
        // A row ends at the last blank before the word that does not fit
        // (a blank that comes as the row is full is that place itself).
        size_t end = i < len && s[i] != ' ' && blank > at ? blank : i;
        if (end == at && i < len) end = at + cs.at(at, &w, &shown); // wider than a row
        rows.emplace_back(s + at, end - at);
        at = end < len && s[end] == ' ' ? end + 1 : end;
    }
    return rows;
}

namespace {

// A message on the row above the prompt; one longer than a row takes the rows
// above that too, broken at blanks. Cursor moves only: nothing scrolls.
void draw_above_prompt(const std::string& text) {
    int termw = screen_width(), termh = screen_height();
    if (text.empty() || termh < 2 || termw < 1) return;
    std::vector<std::string> lines = message_rows(text, termw);
    int rows = (int)lines.size();
    // Bottom-aligned on the row above the prompt; what does not fit is its beginning.
    int bottom = on_bottom_row ? termh : termh - 1;
    int first = rows > bottom ? rows - bottom : 0;
    for (int r = first; r < rows; ++r)
        printf("\x1b[%d;1H\x1b[K%s", bottom + 1 - (rows - r), lines[(size_t)r].c_str());
    fflush(stdout);
}

} // namespace

void draw_failure(void) { draw_above_prompt(failure); }

void note_above_prompt(const char* text) { note = text; }
void messages_on_bottom_row(bool on) { on_bottom_row = on; }

void draw_note(void) {
    draw_above_prompt(note);
    note.clear();
}
