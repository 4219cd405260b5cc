// The page as plain text for a script: laid out at a given width as the
// browser lays it out, with no title bar, no screens and no narrowed rows,
// the style sequences left out; with link numbers, the numbered targets
// follow under "References".
#pragma once

#include <cstdio>

// Writes the page store to `out`; false when a write failed.
bool dump_page(FILE* out, int width, bool numbered);
