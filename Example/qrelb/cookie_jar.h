// The browser's cookies: one store in memory for the whole run, given to
// every fetch; with --cookies FILE read from FILE at start and written back
// (mode 0600) when the browser ends.
#pragma once

struct QrelCookies;

// The store, filled from `file` when one is named (NULL: none). A file that
// does not exist yet is an empty store; false, with the reason on standard
// error, when it exists but cannot be read.
bool cookie_jar_open(const char* file);
QrelCookies* cookie_jar(void); // NULL before cookie_jar_open, or without memory
// The store written back to its file, if it has one; false, with the reason
// on standard error, when it cannot be.
bool cookie_jar_close(void);
