// String helpers handed to programs: plain malloc'ed copies.
#include "QrelUtil.h"

#include <cstdlib>
#include <cstring>

namespace {

// Two passes: measure, then copy into one block the caller must free. A null part counts as empty,
// so "ab", null, "c" gives lengths 2, 0, 1 and a 4-byte block. `count` must not exceed 3, the size
// of `lens`.
char* join(const char* const* parts, int count) {
    size_t lens[3];
    size_t total = 0;
    for (int i = 0; i < count; ++i) {
        lens[i] = parts[i] ? std::strlen(parts[i]) : 0;
        total += lens[i];
    }
    char* out = static_cast<char*>(std::malloc(total + 1));
    if (!out) return nullptr;
    char* p = out;
    for (int i = 0; i < count; ++i) {
        // Skipping empty parts also keeps a null pointer away from memcpy.
        if (lens[i]) std::memcpy(p, parts[i], lens[i]);
        p += lens[i];
    }
    *p = '\0';
    return out;
}

} // namespace

extern "C" {

char* __Qrel_Strdup(const char* s) {
    const char* parts[] = {s};
    return join(parts, 1);
}

char* __Qrel_Concat(const char* a, const char* b) {
    const char* parts[] = {a, b};
    return join(parts, 2);
}

char* __Qrel_Concat3(const char* a, const char* b, const char* c) {
    const char* parts[] = {a, b, c};
    return join(parts, 3);
}

} // extern "C"
