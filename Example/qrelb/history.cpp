/*
 * Keeps the back stack as a vector, oldest entry first, with a running total of the bytes its kept
 * pages cost. A page is moved in when it is left and moved out when it is taken back, and the
 * total is adjusted at each step. Apart from history_keep_page, the functions that read or change
 * an existing entry expect it to be there and check no index.
 */
#include "history.h"

#include <string>
#include <utility>
#include <vector>

namespace {

struct history_entry {
    bool welcome;
    std::string url;
    int start;
    bool kept; // `pg` holds the page
    page pg;
    bool move;           // the page of the entry below, at another row
    bool posted = false; // the reply to a form sent by POST
};

std::vector<history_entry> history;
size_t kept_bytes = 0;

size_t cost(const page& p) { return p.databuf.size() + p.ctype.size() + p.url.size(); }

// The cost is read from the page, so it is subtracted before the page is cleared.
void drop_page(history_entry& e) {
    if (!e.kept) return;
    kept_bytes -= cost(e.pg);
    e.pg = page();
    e.kept = false;
}

} // namespace

void history_push(const char* url) {
    if ((int)history.size() == HISTORY_MAX) {
        // Erasing alone would leave this page's bytes counted for good.
        drop_page(history.front());
        history.erase(history.begin());
    }
    history.push_back(history_entry{url == nullptr, url ? url : "", 0, false, page(), false});
}

void history_push_move(const char* url) {
    history_push(url);
    history.back().move = true;
}

bool history_is_move(int i) { return history[(size_t)i].move; }

void history_pop(void) {
    drop_page(history.back());
    history.pop_back();
}

int history_size(void) { return (int)history.size(); }
// The pointer is into the entry's own string: use it before the next push or pop.
const char* history_url(int i) {
    return history[(size_t)i].welcome ? nullptr : history[(size_t)i].url.c_str();
}
int history_start(int i) { return history[(size_t)i].start; }
void history_set_start(int start) { history.back().start = start; }
void history_set_posted(bool posted) { history.back().posted = posted; }
bool history_posted(int i) { return history[(size_t)i].posted; }

void history_keep_page(page&& left) {
    if (history.empty()) return;
    history_entry& top = history.back();
    drop_page(top);
    size_t need = cost(left);
    // Turning away a page larger than the whole bound also keeps the loop's subtraction from
    // wrapping; for a 10 MiB page, older ones go until at most 54 MiB stay.
    if (top.welcome || !left.present() || need > HISTORY_BYTES_MAX) return;
    // The oldest pages give way first; their entries stay, to be fetched again.
    for (size_t i = 0; i + 1 < history.size() && kept_bytes > HISTORY_BYTES_MAX - need; ++i)
        drop_page(history[i]);
    top.pg = std::move(left);
    top.pg.databuf.shrink_to_fit(); // what the bound counts is what it holds
    top.kept = true;
    kept_bytes += need;
}

bool history_take_page(int i, page& out) {
    history_entry& e = history[(size_t)i];
    if (!e.kept) return false;
    // Counted off before the move empties the page.
    kept_bytes -= cost(e.pg);
    out = std::move(e.pg);
    e.pg = page();
    e.kept = false;
    return true;
}

size_t history_kept_bytes(void) { return kept_bytes; }
