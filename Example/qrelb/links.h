// The page's links: every `a` element with an href, in document order (link
// N is the Nth), recorded at the first layout of a page (later layouts only
// count them, for their numbers), with the page's `base`; a target is
// resolved when the link is followed.
#pragma once

// Around each layout of the page: the links are recorded again only for a
// page not laid out yet.
void links_begin(void);
void links_end(void);

// The elements: `a` (its number laid out when numbers are shown), `/a`, `base`.
void link_open(char* attr);
void link_close(void);
void link_base_element(char* attr);
// A form field (form_fields.h) numbered in its place among the links.
void link_number_field(int field);
// Text inside the open link, kept for messages.
bool link_text_is_open(void);
void link_text_append(const char* t);

// "l": each link's text follows its number.
bool link_numbers_shown(void);
void link_numbers_toggle(void);

int link_count(void);
const char* link_href(int i); // link i + 1
const char* link_text(int i);
// The page's base for its links: its `base` element, else its URL; NULL: none.
const char* link_base_url(void);

// The form field that number `word` names; -1: it names none.
int link_field(const char* word);
// "g N": the URL of link N (a heap string), or NULL with a note that says why not.
char* link_target(const char* word);
