// A table drawn as aligned columns: each column as wide as its widest cell,
// fitted to the window (cells wrap inside their column when the table is
// wider), a blank between columns. A table that cannot fit at one column a
// character is left to the caller, which lays its cells one after another.
#pragma once

#include "layout.h" // the cells' text: CELL_STYLE, CELL_BREAK

#include <string>
#include <vector>

// The rows of text the table takes at `width` columns; false when it does
// not fit. Cells are text (white space runs one blank, nothing that must
// not reach the terminal) with style switches and line breaks; the
// rows hold the style switches too, and switch back to none after each cell.
bool table_lines(const std::vector<std::vector<std::string>>& rows, int width, std::vector<std::string>& out);
