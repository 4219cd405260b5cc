// Pages from this machine rather than the network: standard input, and
// (file: URLs) files and folders.
#pragma once

// Standard input read to its end into the page store, of content type
// `type` (HTML when empty), and kept to be shown again ("b"). False, with
// the failure set, when it cannot be read.
bool read_standard_input(const char* type);
// The page standard input gave, again; false when it gave none.
bool show_standard_input(void);

// A file: URL (any case).
bool is_file_url(const char* url);
// A command-line argument that names a file or folder rather than a URL:
// no scheme, and it exists or begins with "/" or ".". A heap string: its
// file: URL (absolute); NULL when it is taken as a URL.
char* file_url_of_argument(const char* arg);
// The file or folder of a file: URL into the page store (a folder as a
// page of links to its entries). False, with the failure set and the page
// left as it was, when it cannot be read.
bool read_local(const char* url);
