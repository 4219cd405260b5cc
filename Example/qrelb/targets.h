// The page's named places: every `id` attribute and every `a` element's
// name, each with the row it is laid on, recorded anew at every layout (the
// first of a name counts, as in browsers). A fragment names one.
#pragma once

#include <string>

// A layout begins: the places of the last are forgotten.
void targets_begin(void);
// A start tag's attributes: its id (and the name of an `a`) on row `row`.
void targets_element(const char* tagname, char* attr, int row);
// The row of the place `name`, or -1.
int target_row(const std::string& name);

// A URL cut at its fragment: `url` keeps what comes before "#", and the
// fragment (without "#") is returned; empty when there is none.
std::string split_fragment(std::string& url);
