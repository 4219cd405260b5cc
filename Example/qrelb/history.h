// The pages "b" goes back through: every fetch that replaced the page enters
// with its URL, and the welcome page is the bottom entry (no URL). An entry
// keeps the row its page was left at, and the page itself (its bytes, type
// and URL after redirects) while all kept pages together fit
// HISTORY_BYTES_MAX: beyond it the oldest pages' bytes are dropped first, and
// such an entry is fetched again. The oldest entry is dropped beyond
// HISTORY_MAX.
#pragma once

#include "page.h"

#include <cstddef>

static const int HISTORY_MAX = 100;
static const size_t HISTORY_BYTES_MAX = (size_t)64 << 20; // the pages kept for "b", in all

void history_push(const char* url); // NULL: the welcome page
// A move within the page shown: an entry for the same page as the one below,
// which "b" leaves by moving back to that entry's row.
void history_push_move(const char* url);
bool history_is_move(int i);
void history_pop(void);
int history_size(void);
// Entry i from the bottom: its URL (NULL: the welcome page) and its row.
const char* history_url(int i);
int history_start(int i);
// The newest entry's page is the reply to a form sent by POST.
void history_set_posted(bool posted);
bool history_posted(int i);
// The row the newest entry's page was left at.
void history_set_start(int start);
// The newest entry's page, left for another: kept for "b" (a welcome entry
// keeps none; the welcome page is built in).
void history_keep_page(page&& left);
// Entry i's kept page moved into `out`; false when it has none (its bytes
// were dropped, or it was never kept).
bool history_take_page(int i, page& out);
// The bytes the kept pages hold, in all.
size_t history_kept_bytes(void);
