#include "history.h"

#include <string>
#include <vector>

namespace {

struct history_entry {
    bool welcome;
    std::string url;
    int start;
    bool posted = false;
};

std::vector<history_entry> history;

} // namespace

void history_push(const char* url) {
    if ((int)history.size() == HISTORY_MAX) history.erase(history.begin());
    history.push_back(history_entry{url == nullptr, url ? url : "", 0});
}

void history_pop(void) { history.pop_back(); }
int history_size(void) { return (int)history.size(); }
const char* history_url(int i) { return history[(size_t)i].welcome ? nullptr : history[(size_t)i].url.c_str(); }
int history_start(int i) { return history[(size_t)i].start; }
void history_set_start(int start) { history.back().start = start; }
void history_set_posted(bool posted) { history.back().posted = posted; }
bool history_posted(int i) { return history[(size_t)i].posted; }
