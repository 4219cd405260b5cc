// The pages "b" goes back through: every fetch that replaced the page enters
// with its URL, and the welcome page is the bottom entry (no URL). An entry
// keeps the row its page was left at. The oldest entry is dropped beyond
// HISTORY_MAX.
#pragma once

static const int HISTORY_MAX = 100;

void history_push(const char* url); // NULL: the welcome page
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
