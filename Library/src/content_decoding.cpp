#include "content_decoding.h"

#include "bounds.h"
#include "text.h"

#include <zlib.h>
#if QREL_HAVE_BROTLI
#include <brotli/decode.h>
#endif

#include <climits>
#include <cstdint>
#include <vector>

namespace qrel {
namespace {

std::string_view trim(std::string_view v) {
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return v;
}

// What the decoders share: the chunk decoded bytes go out in, the count of
// compressed bytes taken and of decoded ones handed on, and the bound.
class ChunkDecoder : public ContentDecoder {
public:
    bool finish() override {
        if (!started()) return false;
        if (in_ == 0 || ended_) return true;
        return fail("compressed body cut short");
    }

protected:
    ChunkDecoder() : out_(kDecodeChunk) {}
    virtual bool started() const = 0;

    bool fail(std::string why) {
        error_ = std::move(why);
        return false;
    }

    // Counts `got` more decoded bytes (in out_) against the bound for `in`
    // compressed bytes taken. Past it, the part within the bound is still
    // handed on (what decoded before the bomb is the page's) and the reason
    // is set.
    bool within_bound(std::size_t got, std::size_t in, const Sink& sink) {
        std::size_t bound = kMaxDecodeRatio * in;
        std::size_t room = bound > out_total_ ? bound - out_total_ : 0;
        if (got <= room) {
            out_total_ += got;
            return true;
        }
        if (room > 0) sink(out_.data(), room);
        out_total_ += room;
        error_ = "compressed body refused: it decodes to more than " + std::to_string(kMaxDecodeRatio) +
            " times its size";
        return false;
    }

    bool ended_ = false;
    std::size_t in_ = 0;
    std::vector<char> out_;

private:
    std::size_t out_total_ = 0;
};

// gzip and the zlib wrapping of deflate, told apart by their headers; the
// members of a gzip body that holds several are decoded one after another.
class ZlibDecoder : public ChunkDecoder {
public:
    ZlibDecoder() {
        zs_.zalloc = Z_NULL;
        zs_.zfree = Z_NULL;
        zs_.opaque = Z_NULL;
        ok_ = inflateInit2(&zs_, MAX_WBITS + 32) == Z_OK;
        if (!ok_) error_ = "compressed body not decoded: zlib could not start";
    }
    ~ZlibDecoder() override {
        if (ok_) inflateEnd(&zs_);
    }

    bool feed(const char* data, std::size_t n, const Sink& sink) override {
        if (!ok_) return false;
        while (n > 0) {
            uInt piece = n > UINT_MAX ? UINT_MAX : (uInt)n;
            zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
            zs_.avail_in = piece;
            data += piece;
            n -= piece;
            in_ += piece;
            while (zs_.avail_in > 0) {
                if (ended_) {
                    // Another gzip member follows the last.
                    if (inflateReset(&zs_) != Z_OK) return fail("compressed body does not decode");
                    ended_ = false;
                }
                zs_.next_out = reinterpret_cast<Bytef*>(out_.data());
                zs_.avail_out = (uInt)out_.size();
                int r = inflate(&zs_, Z_NO_FLUSH);
                std::size_t got = out_.size() - zs_.avail_out;
                if (r == Z_STREAM_END)
                    ended_ = true;
                else if (r != Z_OK && r != Z_BUF_ERROR)
                    return fail(std::string("compressed body does not decode: ") +
                                (zs_.msg ? zs_.msg : "corrupt"));
                if (!within_bound(got, in_ - zs_.avail_in, sink)) return false;
                if (got > 0 && !sink(out_.data(), got)) return true; // the program has what it wants
                if (r == Z_BUF_ERROR && got == 0) break;             // needs more input
            }
        }
        return true;
    }

private:
    bool started() const override { return ok_; }

    z_stream zs_{};
    bool ok_ = false;
};

#if QREL_HAVE_BROTLI
// br: one stream, decoded as it comes; its window (at most 16 MiB) is the
// decoder's own, the decoded bytes go on a chunk at a time.
class BrotliDecoder : public ChunkDecoder {
public:
    BrotliDecoder() {
        st_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        if (!st_) error_ = "compressed body not decoded: the br decoder could not start";
    }
    ~BrotliDecoder() override {
        if (st_) BrotliDecoderDestroyInstance(st_);
    }

    bool feed(const char* data, std::size_t n, const Sink& sink) override {
        if (!st_) return false;
        if (n == 0) return true;
        if (ended_) return fail("compressed body does not decode: bytes after the end of the br stream");
        const uint8_t* next_in = reinterpret_cast<const uint8_t*>(data);
        std::size_t avail_in = n;
        for (;;) {
            uint8_t* next_out = reinterpret_cast<uint8_t*>(out_.data());
            std::size_t avail_out = out_.size();
            BrotliDecoderResult r =
                BrotliDecoderDecompressStream(st_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
            if (r == BROTLI_DECODER_RESULT_ERROR)
                return fail(std::string("compressed body does not decode: the br stream is corrupt (") +
                            BrotliDecoderErrorString(BrotliDecoderGetErrorCode(st_)) + ")");
            std::size_t got = out_.size() - avail_out;
            if (!within_bound(got, in_ + (n - avail_in), sink)) return false;
            if (got > 0 && !sink(out_.data(), got)) return true; // the program has what it wants
            if (r == BROTLI_DECODER_RESULT_SUCCESS) {
                ended_ = true;
                if (avail_in > 0)
                    return fail("compressed body does not decode: bytes after the end of the br stream");
                break;
            }
            if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) break; // all of this piece taken
        }
        in_ += n;
        return true;
    }

private:
    bool started() const override { return st_ != nullptr; }

    BrotliDecoderState* st_ = nullptr;
};
#endif

} // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::for_encoding(std::string_view value, bool* unknown) {
    *unknown = false;
    std::string_view v = trim(value);
    if (v.empty() || iequals(v, "identity")) return nullptr;
    if (iequals(v, "gzip") || iequals(v, "x-gzip") || iequals(v, "deflate"))
        return std::make_unique<ZlibDecoder>();
#if QREL_HAVE_BROTLI
    if (iequals(v, "br")) return std::make_unique<BrotliDecoder>();
#endif
    *unknown = true;
    return nullptr;
}

} // namespace qrel
