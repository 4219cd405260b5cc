// A compressed body undone: in pieces of any size, members one after
// another, and the ends that are not a page: too much, corrupt, cut short.
#include "bounds.h"
#include "content_decoding.h"

#include <gtest/gtest.h>
#include <zlib.h>
#if QREL_TEST_BROTLI_ENCODER
#include <brotli/encode.h>
#endif

#include <string>

using qrel::ContentDecoder;

namespace {

// `text` compressed with the gzip (windowBits 31) or zlib (15) wrapping.
std::string squeeze(const std::string& text, int window_bits) {
    z_stream zs{};
    EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, text.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zs.avail_in = (uInt)text.size();
    zs.next_out = reinterpret_cast<Bytef*>(&out[0]);
    zs.avail_out = (uInt)out.size();
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

#if QREL_TEST_BROTLI_ENCODER
// `text` as a br stream, at the encoder's best.
std::string squeeze_br(const std::string& text) {
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    size_t n = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                      text.size(), reinterpret_cast<const uint8_t*>(text.data()), &n,
                                      reinterpret_cast<uint8_t*>(&out[0])));
    out.resize(n);
    return out;
}
#endif

struct run {
    bool fed = true, finished = false;
    std::string out, error;
};

run decode(const char* encoding, const std::string& body, size_t piece,
           size_t take_most = std::string::npos) {
    bool unknown = false;
    auto d = ContentDecoder::for_encoding(encoding, &unknown);
    EXPECT_TRUE(d != nullptr);
    run r;
    auto sink = [&](char* p, size_t n) {
        r.out.append(p, n);
        return r.out.size() < take_most;
    };
    for (size_t at = 0; at < body.size() && r.fed; at += piece)
        r.fed = d->feed(body.data() + at, std::min(piece, body.size() - at), sink);
    if (r.fed) r.finished = d->finish();
    r.error = d->error();
    return r;
}

} // namespace

TEST(ContentDecoding, EncodingsKnownAndNot) {
    bool unknown = true;
    EXPECT_EQ(ContentDecoder::for_encoding(" identity ", &unknown), nullptr);
    EXPECT_FALSE(unknown);
    EXPECT_EQ(ContentDecoder::for_encoding("", &unknown), nullptr);
    EXPECT_FALSE(unknown);
#if QREL_HAVE_BROTLI
    const char* br = " BR";
#else
    const char* br = "gzip"; // br is one more encoding not known
    EXPECT_EQ(ContentDecoder::for_encoding("br", &unknown), nullptr);
    EXPECT_TRUE(unknown);
#endif
    for (const char* e : {"gzip", "X-GZIP", "deflate", br})
        EXPECT_NE(ContentDecoder::for_encoding(e, &unknown), nullptr) << e;
    for (const char* e : {"compress", "gzip, gzip", "zstd", "br, gzip", "brotli"}) {
        EXPECT_EQ(ContentDecoder::for_encoding(e, &unknown), nullptr);
        EXPECT_TRUE(unknown) << e;
    }
}

TEST(ContentDecoding, InPiecesOfAnySize) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of the page\n";
    for (auto [encoding, bits] : {std::pair{"gzip", 31}, std::pair{"deflate", 15}}) {
        std::string body = squeeze(text, bits);
        for (size_t piece : {(size_t)1, (size_t)7, (size_t)4096, body.size()}) {
            SCOPED_TRACE(std::string(encoding) + " in pieces of " + std::to_string(piece));
            run r = decode(encoding, body, piece);
            EXPECT_TRUE(r.fed && r.finished) << r.error;
            EXPECT_EQ(r.out, text);
        }
    }
    // Members one after another are one body.
    run r = decode("gzip", squeeze("first ", 31) + squeeze("second", 31), 5);
    EXPECT_TRUE(r.fed && r.finished) << r.error;
    EXPECT_EQ(r.out, "first second");
}

TEST(ContentDecoding, TooMuchCorruptOrCutShort) {
    // A bomb: 64 MiB of zeros from about 64 KiB, refused once it passes the ratio.
    std::string bomb = squeeze(std::string(64 << 20, '\0'), 31);
    run r = decode("gzip", bomb, 16 * 1024);
    EXPECT_FALSE(r.fed);
    EXPECT_NE(r.error.find("more than 1000 times its size"), std::string::npos) << r.error;
    EXPECT_LE(r.out.size(), qrel::kMaxDecodeRatio * bomb.size() + qrel::kDecodeChunk);

    std::string good = squeeze("a page of text, a page of text, a page of text", 31);
    std::string corrupt = good.substr(0, 12) + std::string(40, 'x');
    r = decode("gzip", corrupt, 3);
    EXPECT_FALSE(r.fed);
    EXPECT_NE(r.error.find("does not decode"), std::string::npos) << r.error;
    r = decode("gzip", "not gzip at all", 100);
    EXPECT_FALSE(r.fed);

    r = decode("gzip", good.substr(0, good.size() - 6), 4);
    EXPECT_TRUE(r.fed);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(r.error, "compressed body cut short");
}

TEST(ContentDecoding, TheProgramEndsItEarly) {
    std::string body = squeeze(std::string(1 << 20, 'a'), 31);
    run r = decode("gzip", body, body.size(), 1);
    EXPECT_TRUE(r.fed);
    EXPECT_EQ(r.out.size(), qrel::kDecodeChunk); // one piece, then no more
}

TEST(ContentDecoding, AskedFor) {
#if QREL_HAVE_BROTLI
    EXPECT_STREQ(qrel::kAcceptEncoding, "gzip, deflate, br");
#else
    EXPECT_STREQ(qrel::kAcceptEncoding, "gzip, deflate");
#endif
}

#if QREL_HAVE_BROTLI && QREL_TEST_BROTLI_ENCODER
TEST(ContentDecoding, BrStreams) {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i * 7919 % 10007) + " of the page\n";
    std::string good = squeeze_br(text);
    // 64 MiB of zeros: a stream of a few hundred bytes.
    std::string bomb = squeeze_br(std::string(64 << 20, '\0'));
    std::string flipped = good;
    for (size_t i = 10; i < 60; ++i) flipped[i] ^= 0x5a;
    // out: what decoded, whole when the stream ends well; least: how much of
    // the page's start decoded at least before the end.
    struct {
        const char* name;
        std::string body;
        size_t piece;
        bool fed, finished;
        size_t least;
        const char* error; // part of the reason, "" for none
    } cases[] = {
        {"in one piece", good, good.size(), true, true, text.size(), ""},
        {"byte by byte", good, 1, true, true, text.size(), ""},
        {"in pieces of 7", good, 7, true, true, text.size(), ""},
        {"empty", "", 1, true, true, 0, ""},
        {"a bomb", bomb, 64, false, false, 0, "more than 1000 times its size"},
        {"corrupt", flipped, 5, false, false, 0, "does not decode: the br stream is corrupt"},
        {"not br at all", "<html><body>plain text sent as br</body></html>", 100, false, false, 0,
         "does not decode"},
        {"cut short", good.substr(0, good.size() / 2), 4096, true, false, 1000, "compressed body cut short"},
        {"bytes after its end", good + "more", good.size() + 4, false, false, text.size(),
         "bytes after the end of the br stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run r = decode("br", c.body, c.piece);
        EXPECT_EQ(r.fed, c.fed) << r.error;
        EXPECT_EQ(r.finished, c.finished) << r.error;
        if (*c.error) {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
        } else {
            EXPECT_EQ(r.error, "");
        }
        EXPECT_GE(r.out.size(), c.least);
        if (c.least) { EXPECT_EQ(r.out, text.substr(0, r.out.size())); }
        EXPECT_LE(r.out.size(), qrel::kMaxDecodeRatio * c.body.size() + qrel::kDecodeChunk);
    }
    // Of a bomb, what decoded within the bound is handed on, the piece that
    // crosses it cut at the bound.
    for (size_t piece : {(size_t)64, bomb.size()}) {
        run r = decode("br", bomb, piece);
        EXPECT_FALSE(r.fed);
        EXPECT_GT(r.out.size(), 0u) << piece;
        EXPECT_EQ(r.out, std::string(r.out.size(), '\0'));
        EXPECT_LE(r.out.size(), qrel::kMaxDecodeRatio * bomb.size());
    }
    // The program ends it early: one chunk and no more.
    ASSERT_GT(text.size(), qrel::kDecodeChunk);
    run r = decode("br", good, good.size(), 1);
    EXPECT_TRUE(r.fed);
    EXPECT_EQ(r.out.size(), qrel::kDecodeChunk);
}
#endif
