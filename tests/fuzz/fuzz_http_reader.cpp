// The response reader fed the input through read_response, as the engine
// feeds it from a socket, in pieces whose sizes come from the input. The
// events must be the same as when the whole input comes in one read, and the
// reader must never look past the bytes of the current read.
//
// Input: byte 0 = flags (bit 0: HEAD request), byte 1 = seed of the piece
// sizes, the rest = what the server sends.
#include "http_reader.h"

#include <sanitizer/asan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

class Transcript : public qrel::HttpSink {
public:
    std::string text;
    void on_status(int code) override { text += "S" + std::to_string(code) + "\n"; }
    void on_header(std::string_view n, std::string_view v) override {
        if (n.empty()) std::abort();
        text += "H" + std::string(n) + ":" + std::string(v) + "\n";
    }
    void on_body(char* data, std::size_t n) override {
        if (n == 0) std::abort();
        text.append(data, n); // touches every byte reported
    }
};

std::string run(const std::uint8_t* wire, std::size_t size, bool head, unsigned seed, bool whole) {
    Transcript t;
    qrel::HttpReader reader(t, head);
    constexpr std::size_t kCap = 4096;
    std::vector<char> buf(kCap);
    std::size_t pos = 0;
    unsigned state = seed * 2654435761u + 1;
    auto read_some = [&](char* b, std::size_t cap) -> ssize_t {
        ASAN_UNPOISON_MEMORY_REGION(b, cap);
        if (pos == size) return 0;
        std::size_t n = size - pos;
        if (!whole) {
            state = state * 1103515245u + 12345u;
            n = std::min<std::size_t>(n, 1 + (state >> 16) % 64);
        }
        n = std::min(n, cap);
        std::memcpy(b, wire + pos, n);
        pos += n;
        ASAN_POISON_MEMORY_REGION(b + n, cap - n);
        return static_cast<ssize_t>(n);
    };
    qrel::HttpReader::Result r = qrel::read_response(reader, read_some, buf.data(), buf.size());
    ASAN_UNPOISON_MEMORY_REGION(buf.data(), buf.size());
    if (r == qrel::HttpReader::Result::NeedMore) std::abort();
    // Nothing is reported once the reader has finished.
    std::size_t before = t.text.size();
    char more[] = "HTTP/1.1 200 OK\r\n\r\nmore";
    if (reader.feed(more, sizeof more - 1) != r || t.text.size() != before) std::abort();
    return t.text + (r == qrel::HttpReader::Result::Done ? "end" : "error " + reader.error());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    bool head = data[0] & 1;
    unsigned seed = data[1];
    std::string whole = run(data + 2, size - 2, head, seed, true);
    std::string pieces = run(data + 2, size - 2, head, seed, false);
    if (whole != pieces) std::abort();
    return 0;
}
