// "s FILE": the page's bytes as they arrived (the transfer's compression
// undone, their charset not) written to a new file; an existing file is
// never overwritten. The row above the prompt says what came of it.
#pragma once

#include <string>

// The line for the row above the prompt.
std::string save_page(const char* file);
