// An HTML page laid out while its bytes arrive, its first screen drawn as
// soon as it is full; the layout it ends with is the one the whole page gets
// at once, so the view keeps it.
#pragma once

#include <cstddef>

// A fetch begins; `on`: its page may be drawn (a terminal, not a dump).
void arriving_begin(bool on);
// Another reply of the fetch: what was laid out of the last one is dropped.
void arriving_restart(void);
// More of the fetch's page arrived.
void arriving_more(void);
// The fetch ended and its page is the store's (false: it is not): the rest
// is laid out, and the view keeps the layout when it is the whole page's.
void arriving_end(bool committed);
