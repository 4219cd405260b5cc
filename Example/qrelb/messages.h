// The browser's own lines above the prompt: why the last command fetched
// nothing (the failure, shown at every redraw until the next command), and a
// note, shown once.
#pragma once

#include <string>
#include <vector>

void set_failure(const char* what, const char* why);
void clear_failure(void);
// The failure as one line; empty: none.
const char* failure_text(void);
// The failure on the row above the prompt; one longer than a row takes the
// rows above that too, broken at blanks.
void draw_failure(void);

// A line for the row above the prompt, written after the next redraw or at
// once when there is none.
void note_above_prompt(const char* text);
// Messages end on the bottom row (no prompt row below), not the row above it.
void messages_on_bottom_row(bool on);
void draw_note(void);

// A message as the rows of `width` columns it takes: one row (white space
// runs one blank, what must not reach the terminal as "?"), broken at blanks,
// a word longer than a row cut between its clusters.
std::vector<std::string> message_rows(const std::string& text, int width);
