// Compressed bodies from the fuzzer's bytes: the first byte picks the
// encoding and the size of the pieces they come in, the rest is the body.
// Whatever it holds, the decoded bytes stay within the ratio bound and a
// refusal always carries its reason.
#include "bounds.h"
#include "content_decoding.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static const char* const encodings[] = {"gzip", "deflate", "br", "br"};
    const char* encoding = encodings[data[0] & 3];
    size_t piece = 1 + (data[0] >> 2) * 37;
    ++data;
    --size;
    bool unknown = false;
    auto d = qrel::ContentDecoder::for_encoding(encoding, &unknown);
    if (!d) __builtin_trap();
    size_t in = 0, out = 0;
    bool ok = true;
    auto sink = [&](char* p, size_t n) {
        if (n == 0 || n > qrel::kDecodeChunk) __builtin_trap();
        (void)p[n - 1];
        out += n;
        return out < (size_t)8 << 20; // a program that has read enough
    };
    while (ok && in < size) {
        size_t n = piece < size - in ? piece : size - in;
        ok = d->feed(reinterpret_cast<const char*>(data) + in, n, sink);
        in += n;
        if (out > qrel::kMaxDecodeRatio * in) __builtin_trap();
    }
    if (ok) ok = d->finish();
    if (!ok && d->error().empty()) __builtin_trap();
    return 0;
}
