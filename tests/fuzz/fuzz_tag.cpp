// Qrel_Tag_Parse over arbitrary bytes, with callbacks that read attribute
// values the way the browser does; also Qrel_Tag_Attr over the raw input.
// Qrel_Tag_Parse_Context over the same bytes must report as many events, and
// the bytes read as they arrive (Qrel_Tag_Parse_Prefix, in parts of a size
// the first byte picks) the very same events.
#include "QrelTag.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const char* const kNames[] = {"alt", "href", "SRC", "x", "=", ""};

void read_attrs(char* attr) {
    for (const char* name : kNames) {
        char* v = Qrel_Tag_Attr(attr, name);
        if (v) {
            // A value is a C string no longer than its decoded source allows.
            if (std::strlen(v) > 3 * std::strlen(attr)) std::abort();
            std::free(v);
        }
    }
}

// The plain callbacks' count: they are given nothing to keep it in.
std::size_t plain_events;

void on_tag(char* name, char* attr) {
    if (!*name) std::abort(); // a tag always has a name
    read_attrs(attr);
    ++plain_events;
}

void on_text(char* piece) {
    if (!*piece) std::abort(); // pieces are never empty
    ++plain_events;
}

void on_context_tag(void* events, char* name, char*) {
    if (!*name) std::abort();
    ++*static_cast<std::size_t*>(events);
}

void on_context_text(void* events, char* piece) {
    if (!*piece) std::abort();
    ++*static_cast<std::size_t*>(events);
}

using Events = std::vector<std::string>;

void on_kept_tag(void* events, char* name, char* attr) {
    static_cast<Events*>(events)->push_back(std::string("<") + name + "|" + attr);
}

void on_kept_text(void* events, char* piece) { static_cast<Events*>(events)->push_back(piece); }

void check_arriving(const uint8_t* data, size_t size) {
    if (size < 2) return;
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;
    std::vector<char> whole(data, data + size);
    Events expected, got;
    Qrel_Tag_Parse_Context(whole.data(), whole.size(), on_kept_tag, on_kept_text, &expected);
    size_t done = 0;
    for (size_t have = chunk; have < size; have += chunk) {
        std::vector<char> part(data + done, data + have); // exact size: a read past it shows
        size_t used = Qrel_Tag_Parse_Prefix(part.data(), part.size(), on_kept_tag, on_kept_text, &got);
        if (used > part.size()) std::abort();
        done += used;
    }
    std::vector<char> rest(data + done, data + size);
    Qrel_Tag_Parse_Context(rest.data(), rest.size(), on_kept_tag, on_kept_text, &got);
    if (got != expected) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that ASan sees a read past n.
    std::vector<char> buf(data, data + size);
    plain_events = 0;
    Qrel_Tag_Parse(buf.data(), buf.size(), on_tag, on_text);
    if (size && std::memcmp(buf.data(), data, size) != 0) std::abort();
    std::size_t events = 0;
    Qrel_Tag_Parse_Context(buf.data(), buf.size(), on_context_tag, on_context_text, &events);
    if (events != plain_events) std::abort();
    if (size && std::memcmp(buf.data(), data, size) != 0) std::abort();

    std::vector<char> attr(data, data + size);
    attr.push_back('\0');
    read_attrs(attr.data());
    check_arriving(data, size);
    return 0;
}
