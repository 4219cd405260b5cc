/*
 * Keeps a map from name to row, filled during a layout and looked up afterwards.
 */
#include "targets.h"

#include "QrelTag.h"

#include <cstdlib>
#include <strings.h>
#include <unordered_map>

namespace {

std::unordered_map<std::string, int> places;

// Owns `value` and frees it, even when it is empty and not recorded.
void record(char* value, int row) {
    if (value == nullptr) return;
    if (*value) places.emplace(value, row); // an earlier place of the name stays
    free(value);
}

} // namespace

void targets_begin(void) { places.clear(); }

void targets_element(const char* tagname, char* attr, int row) {
    if (attr == nullptr || *attr == '\0') return;
    record(Qrel_Tag_Attr(attr, "id"), row);
    if (strcasecmp(tagname, "a") == 0) record(Qrel_Tag_Attr(attr, "name"), row);
}

int target_row(const std::string& name) {
    auto at = places.find(name);
    return at == places.end() ? -1 : at->second;
}

// The first "#" cuts: "a#b#c" leaves "a" and returns "b#c", while "a#" leaves "a" and returns an
// empty string.
std::string split_fragment(std::string& url) {
    size_t hash = url.find('#');
    if (hash == std::string::npos) return "";
    std::string fragment = url.substr(hash + 1);
    url.resize(hash);
    return fragment;
}
