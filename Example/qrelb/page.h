// The page store: the browser's one current page (its bytes, their content
// type, the URL they came from after redirects), the built-in welcome page,
// and the page of keys, which is put in front of the page while it is shown.
#pragma once

#include "byte_buffer.h"

#include <climits>
#include <string>

static const int PAGE_MAX = INT_MAX; // a page stops growing here: `datalen` is an int

struct page {
    byte_buffer databuf;      // the page's bytes; empty: no page
    std::string ctype;        // their content type, cut at ";"; empty: none
    std::string ctype_params; // what followed that ";" (a charset)
    std::string url;          // where they came from, after redirects; empty: built in
    std::string given;        // the URL given for them (`allurl` at the fetch)
    int datalen() const { return (int)databuf.size(); }
    bool present() const { return !databuf.empty(); }
    bool is_html() const;
};

const page& page_now(void);
// Changes whenever the page store holds another page: what was laid out or
// recorded of the last one is old.
unsigned page_generation(void);

void show_welcome_page(void);
// A fetch that connected begins its page apart: empty, no type, from `url`;
// the store keeps its page until the fetch commits its own.
void page_begin(const char* url);
// Another reply of the same fetch (a redirect followed): empty again, no type.
void page_restart(void);
// The fetch's page so far.
const page& page_incoming(void);
// The bytes added to it; false once it is full or can grow no more: what
// does not fit is dropped.
bool page_append(const char* bytes, size_t n);
void page_set_ctype(const char* value); // cut at ";"
void page_set_url(const char* url);
// The fetch's page becomes the store's; the page it replaces is handed back.
page page_commit(void);
// The fetch's page is the store's from now on while it goes on growing (it is
// laid out and drawn as it arrives); page_commit then hands back the page it
// replaced, and a redirect followed, or a drop, brings that page back.
void page_show_incoming(void);
// The fetch's page is dropped: the store's stays.
void page_drop_incoming(void);
// A page kept from before is the store's again.
void page_restore(page&& kept);

// The page of keys in front of the page, which is set aside as it is.
void page_show_help(const std::string& html);
bool page_help_shown(void);
// The page set aside comes back.
void page_leave_help(void);

// `allurl`: the URL last given.
void page_set_allurl(const char* url);
// What a raw page's title names: where the page came from when it was
// fetched for the URL last given, else (a fetch that failed) that URL.
const char* page_title_url(void);
