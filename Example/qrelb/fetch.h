// One fetch of a URL into the page store: an HTTP reply's body, or a news
// group's greeting and article heads, while the prompt row shows progress
// and Ctrl-C aborts.
#pragma once

#include "QrelCore.h"

#include <cstddef>
#include <string>

void access_site(const char* url);
// The last access_site put a new page in the store (it connected, whatever
// the status, an interrupted one too).
bool fetch_replaced_page(void);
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
