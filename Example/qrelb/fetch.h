// One fetch of a URL into the page store: an HTTP reply's body, or a news
// group's greeting and article heads, while the prompt row shows progress
// and Ctrl-C aborts.
#pragma once

#include "QrelCore.h"
#include "page.h"

#include <cstddef>
#include <string>

void access_site(const char* url);
// The last access_site put a new page in the store: bytes arrived (whatever
// the status, an interrupted fetch too), or the exchange ended well with none.
// A fetch that failed before any byte keeps the page as it was.
bool fetch_replaced_page(void);
// The page it replaced, handed over once (for the history to keep).
page fetch_take_left_page(void);
// Quiet: no progress row, no byte count and no failure line on standard
// error (a dump writes its own).
void fetch_set_quiet(bool on);
// Why the last fetch that connected ended before its reply did; empty: it did not.
const char* fetch_cut_reason(void);

// The next access_site sends a form by POST: this body of this type.
void fetch_post_next(const std::string& type, const std::string& body);
// The history's entry for the page the last access_site fetched from
// `given`: the reply to a POST is marked so that "b" does not send it
// again; one a redirect turned into a GET enters as its final URL.
void fetch_enter_history(const char* given);

// The handlers access_site registers.
void status_handler(Qrel* qrel, int st);
void header_handler(Qrel* qrel, char* key, char* value);
void data_handler(Qrel* qrel, char* data, size_t size);
void nntpresp_handler(Qrel* qrel, int status, char* data);
