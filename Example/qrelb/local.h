// Pages from this machine rather than the network: standard input, and
// (file: URLs) files and folders.
#pragma once

// Standard input read to its end into the page store, of content type
// `type` (HTML when empty), and kept to be shown again ("b"). False, with
// the failure set, when it cannot be read.
bool read_standard_input(const char* type);
// The page standard input gave, again; false when it gave none.
bool show_standard_input(void);
