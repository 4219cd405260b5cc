// Qrel_Tag_Parse over arbitrary bytes, with callbacks that read attribute
// values the way the browser does; also Qrel_Tag_Attr over the raw input.
// Qrel_Tag_Parse_Context over the same bytes must report as many events.
#include "QrelTag.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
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
    return 0;
}
