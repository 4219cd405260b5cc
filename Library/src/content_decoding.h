// A response body's Content-Encoding (gzip, deflate, or br when brotli's
// decoder is linked in) undone before the
// body reaches the "data" event, within bounds: a body that grows past
// kMaxDecodeRatio times the bytes that came, or does not decode, ends with
// a reason; what decoded before that has been handed on.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qrel {

// What a handle that asked for compressed replies sends.
#if QREL_HAVE_BROTLI
constexpr const char* kAcceptEncoding = "gzip, deflate, br";
#else
constexpr const char* kAcceptEncoding = "gzip, deflate";
#endif

class ContentDecoder {
public:
    // Takes decoded bytes; false: take no more (the program ended the exchange).
    using Sink = std::function<bool(char* data, std::size_t n)>;

    // For a Content-Encoding value: gzip, x-gzip, deflate or (with brotli)
    // br; identity (or nothing) needs none. NULL with *unknown set for any other.
    static std::unique_ptr<ContentDecoder> for_encoding(std::string_view value, bool* unknown);
    virtual ~ContentDecoder() = default;

    // Compressed bytes in; false, with error() set, when they do not decode
    // or decode to too much.
    virtual bool feed(const char* data, std::size_t n, const Sink& out) = 0;
    // The body ended: false when its stream did not.
    virtual bool finish() = 0;
    const std::string& error() const { return error_; }

protected:
    std::string error_;
};

} // namespace qrel
