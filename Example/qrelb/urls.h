// URLs as the browser reads them from a page and shows them.
#pragma once

#include <string>

// A link's href, cleaned up as browsers do (blanks, line ends, the fragment,
// bytes a URL may not carry), resolved against `base` by the library: a heap
// string; NULL when href is relative and there is no base to resolve it
// against, or it cannot be resolved.
char* resolve_link(const char* base, const char* href);

// Targets that are recorded but not fetched.
bool is_unfollowed(const char* target);

// The URL as a row may show it: the password of its user information as "****".
char* masked_url(const char* url);

// c appended to out as "%" and two upper-case hex digits.
void put_percent_escape(std::string& out, unsigned char c);
