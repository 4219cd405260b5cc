// The HTML tokeniser: Qrel_Tag_Parse and Qrel_Tag_Attr.
//
// Conventions that hold in this file:
// - Input is a byte range [p, end) with no terminator; every read is guarded
//   by `p < end` (or a length check), and the caller's bytes are never written.
// - Each state is a small function that takes the position of its first byte
//   and returns the position after what it consumed.
// - What is handed to a callback lives in the Tokeniser's own buffers, which
//   are reused from piece to piece and grow by doubling, so a parse allocates
//   only while its longest piece grows; the callback may write into them and
//   the page stays as it was. A NUL byte of the input becomes U+FFFD in them,
//   so every string is a proper C string.
// - Where SSE2 is there (every x86-64 target) the bytes that end text are
//   marked 64 at a time, and a tag, its attributes, a quoted value and the
//   NUL check are read sixteen bytes a step; elsewhere a byte a step. No load
//   reaches end. The common shapes have a quick path each that gives up to
//   the general one at a point the general one passes too; the quick tag
//   path builds the tag's strings from the block it read the name from.
// - A piece is never empty. Comments, DOCTYPE and processing instructions
//   end no piece: "a<!-- x -->b" is the one piece "ab".
// - `attr` is the tag's raw text after its name, up to its ">", without the
//   "/" of a self-closing "/>": <img src=a alt="x"> gives " src=a alt=\"x\"",
//   <img src=a /> gives " src=a ", <br/> gives "". Attributes are read by the
//   same rules in both functions, so ">" inside a quoted value ends nothing.
//   End tags get the same: </a x> gives "/a" and " x". A NUL in a name or
//   attr text becomes U+FFFD there too.
// - Input that ends inside a tag, comment or declaration drops that markup;
//   the text before it is still reported. Input that ends inside a raw-text
//   element reports what it held as its piece. A "<" that starts no markup
//   is text, and so is a lone "<" or "</" at the end.
// - The content of script, style, title, textarea, xmp, noembed, noframes
//   and iframe is one piece up to "</name" (any case) followed by a blank,
//   "/" or ">"; a self-closing <script/> opens it too, as in browsers.
// - A null callback is skipped, so a caller may ask for tags or text only.
#include "QrelTag.h"
#include "entities.h"
#include "text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <memory>

namespace {

using qrel::Entity;
using qrel::iequals;
using qrel::is_digit;

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD in UTF-8

bool is_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }

// The bytes that end the stretches a tag is read in, one table lookup a byte,
// and those before an "=" that quick_attributes leaves to the general reader.
enum : unsigned char { kBlank = 1, kEndsName = 2, kEndsAttrName = 4, kEndsValue = 8, kNotNameEnd = 16 };

constexpr std::array<unsigned char, 256> make_classes() {
    std::array<unsigned char, 256> c{};
    for (unsigned char b : {' ', '\t', '\n', '\f', '\r'})
        c[b] = kBlank | kEndsName | kEndsAttrName | kEndsValue;
    c['/'] |= kEndsName | kEndsAttrName;
    c['>'] |= kEndsName | kEndsAttrName | kEndsValue;
    c['='] |= kEndsAttrName;
    for (unsigned char b : {' ', '\t', '\n', '\f', '\r', '/', '"', '\''}) c[b] |= kNotNameEnd;
    return c;
}
constexpr std::array<unsigned char, 256> kClasses = make_classes();

bool is(unsigned char c, unsigned char cls) { return kClasses[c] & cls; }
bool is_blank(unsigned char c) { return is(c, kBlank); }

// A byte buffer reused from piece to piece. It grows by doubling and never
// shrinks, and always keeps room for a terminator.
class Scratch {
public:
    bool empty() const { return size_ == 0; }
    std::size_t size() const { return size_; }
    void clear() { size_ = 0; }
    char* data() { return buf_.get(); }
    std::size_t capacity() const { return cap_; }
    void resize(std::size_t n) { size_ = n; } // n < capacity()
    // Where the next n bytes go; wrote(n) then counts them.
    char* room(std::size_t n) {
        if (cap_ - size_ <= n) grow(n);
        return buf_.get() + size_;
    }
    void wrote(std::size_t n) { size_ += n; }
    void append(const char* s, std::size_t n) {
        std::memcpy(room(n), s, n);
        size_ += n;
    }
    void push_back(char c) {
        *room(1) = c;
        ++size_;
    }
    char* c_str() {
        *room(0) = '\0';
        return buf_.get();
    }

private:
    void grow(std::size_t n) {
        std::size_t cap = cap_ ? cap_ * 2 : 256;
        while (cap - size_ <= n) cap *= 2;
        auto bigger = std::make_unique_for_overwrite<char[]>(cap);
        if (size_) std::memcpy(bigger.get(), buf_.get(), size_);
        buf_ = std::move(bigger);
        cap_ = cap;
    }

    std::unique_ptr<char[]> buf_;
    std::size_t size_ = 0, cap_ = 0;
};

// ---- scanning ------------------------------------------------------------

#ifdef __SSE2__
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
__m128i eq(__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); }
unsigned bits(__m128i m) { return static_cast<unsigned>(_mm_movemask_epi8(m)); }
unsigned first(unsigned mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

// The blanks of a block: " ", and "\t" "\n" "\f" "\r" (9..13 without 11).
__m128i blanks(__m128i v) {
    __m128i x = _mm_sub_epi8(v, _mm_set1_epi8(9));
    __m128i ctl = _mm_andnot_si128(eq(v, 11), _mm_cmpeq_epi8(_mm_min_epu8(x, _mm_set1_epi8(4)), x));
    return _mm_or_si128(ctl, eq(v, ' '));
}
#endif

// The first byte of [p, end) equal to c, or end.
const char* find_byte(const char* p, const char* end, char c) {
#ifdef __SSE2__
    for (; end - p >= 16; p += 16)
        if (unsigned m = bits(eq(load16(p), c))) return p + first(m);
#endif
    while (p < end && *p != c) ++p;
    return p;
}

// The first byte of [p, end) that ends an attribute name (blank, "/", ">",
// "=") or, with names false, an unquoted value (blank, ">"); or end.
const char* find_attr_stop(const char* p, const char* end, bool names) {
    const unsigned char cls = names ? kEndsAttrName : kEndsValue;
#ifdef __SSE2__
    for (; end - p >= 16; p += 16) {
        __m128i v = load16(p);
        __m128i stops = _mm_or_si128(blanks(v), eq(v, '>'));
        if (names) stops = _mm_or_si128(stops, _mm_or_si128(eq(v, '/'), eq(v, '=')));
        if (unsigned m = bits(stops)) return p + first(m);
    }
#endif
    while (p < end && !is(*p, cls)) ++p;
    return p;
}

// Is there a NUL in [s, e)? The input runs on to end (e <= end), so a load
// may read past e but never past end.
bool has_nul(const char* s, const char* e, const char* end) {
#ifdef __SSE2__
    if (end - s >= 32 && e - s <= 32) { // most tags: two loads and no loop
        const std::uint64_t m =
            bits(eq(load16(s), '\0')) | static_cast<std::uint64_t>(bits(eq(load16(s + 16), '\0'))) << 16;
        return m & ((std::uint64_t{1} << (e - s)) - 1);
    }
    for (; end - s >= 16 && s < e; s += 16) {
        unsigned m = bits(eq(load16(s), '\0'));
        if (e - s < 16) m &= (1u << (e - s)) - 1;
        if (m) return true;
    }
#else
    (void)end;
#endif
    for (; s < e; ++s)
        if (*s == '\0') return true;
    return false;
}

// Copies n bytes of the input (which runs on to end) to out, which has room
// for n + Slack: most copies are then one fixed move of Slack bytes, whatever
// n is, and take no branch that depends on it. Text pieces get 64 (a
// sentence between two tags mostly fits), names 16 and attr text 32.
template <std::size_t Slack>
void copy_input(char* out, const char* s, std::size_t n, const char* end) {
    if (static_cast<std::size_t>(end - s) < Slack) {
        std::memcpy(out, s, n);
        return;
    }
    std::memcpy(out, s, Slack);
    if (n > Slack) std::memcpy(out + Slack, s + Slack, n - Slack);
}
constexpr std::size_t kTextSlack = 64, kNameSlack = 16, kAttrSlack = 32;

void append_utf8(Scratch& out, unsigned long cp) {
    char b[4];
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if (cp < 0x800) {
        b[0] = static_cast<char>(0xC0 | (cp >> 6));
        b[1] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(b, 2);
    } else if (cp < 0x10000) {
        b[0] = static_cast<char>(0xE0 | (cp >> 12));
        b[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[2] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(b, 3);
    } else {
        b[0] = static_cast<char>(0xF0 | (cp >> 18));
        b[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        b[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        b[3] = static_cast<char>(0x80 | (cp & 0x3F));
        out.append(b, 4);
    }
}

// Copies [s, e) with each NUL replaced, as every string we hand out must be
// a C string.
void append_raw(Scratch& out, const char* s, const char* e) {
    while (s < e) {
        const char* nul = static_cast<const char*>(std::memchr(s, 0, e - s));
        if (!nul) {
            out.append(s, e - s);
            return;
        }
        out.append(s, nul - s);
        out.append(kReplacement, 3);
        s = nul + 1;
    }
}

// ---- character references ----------------------------------------------

// Numeric references 0x80..0x9F name Windows-1252 characters on real pages;
// 0 means the code point stays as it is.
constexpr unsigned short kWindows1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                             0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                             0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                             0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

unsigned long sanitise_code_point(unsigned long cp) {
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
    if (cp >= 0x80 && cp <= 0x9F && kWindows1252[cp - 0x80]) return kWindows1252[cp - 0x80];
    return cp;
}

// The names are short, so a loop compares them faster than a call to memcmp.
bool same_name(const char* a, const char* b, std::size_t len) {
    for (std::size_t i = 0; i < len; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

const Entity* find_entity(const char* s, std::size_t len) {
    constexpr std::size_t mask = qrel::kEntityIndexSize - 1;
    for (std::size_t i = qrel::entity_hash(s, len) & mask;; i = (i + 1) & mask) {
        unsigned k = qrel::kEntityIndex.slot[i];
        if (!k) return nullptr;
        const Entity& e = qrel::kEntities[k - 1];
        if (e.name_len == len && same_name(e.name, s, len)) return &e;
    }
}

// p is just past "&#". Returns the end of the reference, or nullptr when no
// digit follows (then it is kept as written).
const char* numeric_reference(const char* p, const char* end, Scratch& out) {
    bool hex = p < end && (*p == 'x' || *p == 'X');
    const char* q = hex ? p + 1 : p;
    const char* digits = q;
    unsigned long cp = 0;
    for (; q < end; ++q) {
        int d = hex ? qrel::hex_value(*q) : is_digit(*q) ? *q - '0' : -1;
        if (d < 0) break;
        // Stays above the largest code point once past it, however many digits.
        cp = cp > 0x10FFFF ? cp : cp * (hex ? 16 : 10) + d;
    }
    if (q == digits) return nullptr;
    if (q < end && *q == ';') ++q;
    append_utf8(out, sanitise_code_point(cp));
    return q;
}

// p is just past "&" and at an alphanumeric byte. The longest name of the
// table that the input starts with wins; a name without ";" counts only in
// its legacy form. In an attribute value such a legacy match followed by "="
// or an alphanumeric is kept as written, so query strings survive.
const char* named_reference(const char* p, const char* end, bool in_attr, Scratch& out) {
    const char* run = p;
    while (run < end && static_cast<std::size_t>(run - p) <= qrel::kEntityNameMax && is_alnum(*run)) ++run;
    std::size_t len = run - p;
    if (len <= qrel::kEntityNameMax && run < end && *run == ';') {
        if (const Entity* e = find_entity(p, len)) {
            out.append(e->value, e->value_len);
            return run + 1;
        }
    }
    std::size_t longest = len < qrel::kEntityLegacyMax ? len : qrel::kEntityLegacyMax;
    for (std::size_t l = longest; l >= qrel::kEntityLegacyMin; --l) {
        const Entity* e = find_entity(p, l);
        if (!e || !e->legacy) continue;
        const char* after = p + l;
        if (in_attr && after < end && (*after == '=' || is_alnum(*after))) return nullptr;
        out.append(e->value, e->value_len);
        return after;
    }
    return nullptr;
}

// The references most pages are full of, "&amp;" "&lt;" "&gt;" "&quot;"
// "&nbsp;", then the dashes, the ellipsis and the apostrophe of running
// text, each known from one load of the eight bytes at "&", before the
// general search. Every value is one to three bytes, stored as four.
struct CommonReference {
    std::uint64_t bytes, mask;
    char value[4];
    unsigned len, value_len;
};

constexpr std::uint64_t little_endian(const char* s, unsigned n) {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= std::uint64_t{static_cast<unsigned char>(s[i])} << (8 * i);
    return v;
}

constexpr CommonReference common(const char* name, unsigned n, const char* value, unsigned value_len) {
    CommonReference c{little_endian(name, n),
                      n < 8 ? (std::uint64_t{1} << (8 * n)) - 1 : ~std::uint64_t{0},
                      {},
                      n,
                      value_len};
    for (unsigned i = 0; i < value_len; ++i) c.value[i] = value[i];
    return c;
}

constexpr CommonReference kCommonReferences[] = {
    common("&amp;", 5, "&", 1),
    common("&lt;", 4, "<", 1),
    common("&gt;", 4, ">", 1),
    common("&quot;", 6, "\"", 1),
    common("&nbsp;", 6, "\xC2\xA0", 2),
    common("&mdash;", 7, "\xE2\x80\x94", 3),
    common("&ndash;", 7, "\xE2\x80\x93", 3),
    common("&hellip;", 8, "\xE2\x80\xA6", 3),
    common("&rsquo;", 7, "\xE2\x80\x99", 3),
};

// p is at "&": the common reference written there, or nullptr.
[[gnu::always_inline]] inline const CommonReference* find_common_reference(const char* p, const char* end) {
    if constexpr (std::endian::native == std::endian::little) {
        if (end - p >= 8) {
            std::uint64_t w;
            std::memcpy(&w, p, 8);
            for (const CommonReference& c : kCommonReferences)
                if ((w & c.mask) == c.bytes) return &c;
        }
    }
    return nullptr;
}

// p is at "&": past a common reference decoded into out, or nullptr.
[[gnu::always_inline]] inline const char* common_reference(const char* p, const char* end, Scratch& out) {
    const CommonReference* c = find_common_reference(p, end);
    if (!c) return nullptr;
    // Four bytes stored whatever the length, so no call to memcpy.
    std::memcpy(out.room(4), c->value, 4);
    out.wrote(c->value_len);
    return p + c->len;
}

// The references that are not common ones.
[[gnu::noinline]] const char* other_reference(const char* p, const char* end, bool in_attr, Scratch& out) {
    const char* q = p + 1;
    const char* after = nullptr;
    if (q < end && *q == '#')
        after = numeric_reference(q + 1, end, out);
    else if (q < end && is_alnum(*q))
        after = named_reference(q, end, in_attr, out);
    if (after) return after;
    out.push_back('&');
    return q;
}

// p is at "&". Decodes the reference into out and returns what follows it;
// anything that is no reference leaves "&" as text.
inline const char* reference(const char* p, const char* end, bool in_attr, Scratch& out) {
    const char* after = common_reference(p, end, out);
    return after ? after : other_reference(p, end, in_attr, out);
}

// Decodes [s, e): references and NULs. Used for attribute values.
void append_decoded(Scratch& out, const char* s, const char* e, bool in_attr) {
    while (s < e) {
        const char* amp = static_cast<const char*>(std::memchr(s, '&', e - s));
        const char* stop = amp ? amp : e;
        append_raw(out, s, stop);
        if (!amp) return;
        s = reference(amp, e, in_attr, out);
    }
}

// ---- attributes ---------------------------------------------------------

struct Attribute {
    const char* name;
    const char* name_end;
    const char* value; // nullptr: written without "="
    const char* value_end;
};

enum class Step { attribute, close, self_close, eof };

// Reads from p (inside a tag, after its name) up to the next attribute or
// the tag's end. On close p is past ">"; on self_close, *slash is the "/" of
// "/>". A quoted value that the input ends inside runs to the end.
Step next_attribute(const char*& p, const char* end, Attribute& a, const char** slash) {
    for (;;) {
        while (p < end && is_blank(*p)) ++p;
        if (p == end) return Step::eof;
        if (*p == '>') {
            ++p;
            return Step::close;
        }
        if (*p != '/') break;
        if (p + 1 < end && p[1] == '>') {
            *slash = p;
            p += 2;
            return Step::self_close;
        }
        ++p; // a stray "/" separates like a blank
    }
    // The first byte belongs to the name whatever it is, even "=".
    a.name = p++;
    p = find_attr_stop(p, end, true);
    a.name_end = p;
    a.value = a.value_end = nullptr;
    while (p < end && is_blank(*p)) ++p;
    if (p == end || *p != '=') return Step::attribute;
    ++p;
    while (p < end && is_blank(*p)) ++p;
    if (p < end && (*p == '"' || *p == '\'')) {
        char quote = *p++;
        const char* close = find_byte(p, end, quote);
        a.value = p;
        a.value_end = close;
        p = close < end ? close + 1 : end;
    } else {
        a.value = p;
        p = find_attr_stop(p, end, false);
        a.value_end = p;
    }
    return Step::attribute;
}

// ---- the tokeniser ------------------------------------------------------

enum class Content { data, rcdata, rawtext };

struct RawElement {
    const char* name;
    std::size_t len;
    Content content;
};

constexpr RawElement kRawElements[] = {
    {"script", 6, Content::rawtext},   {"style", 5, Content::rawtext},  {"title", 5, Content::rcdata},
    {"textarea", 8, Content::rcdata},  {"xmp", 3, Content::rawtext},    {"noembed", 7, Content::rawtext},
    {"noframes", 8, Content::rawtext}, {"iframe", 6, Content::rawtext},
};

// The names of kRawElements by their length, each as eight bytes loaded
// from the page would hold it. A name's bytes with 0x20 set match one of
// them exactly when the name is the same in any letter case, as only the
// letters of either case become lower-case letters that way.
struct RawKeys {
    std::uint64_t key[9][2];
};

constexpr RawKeys make_raw_keys() {
    RawKeys k{};
    for (const RawElement& r : kRawElements) {
        std::uint64_t* slot = k.key[r.len];
        (slot[0] ? slot[1] : slot[0]) = little_endian(r.name, static_cast<unsigned>(r.len));
    }
    return k;
}
constexpr RawKeys kRawKeys = make_raw_keys();

constexpr bool raw_keys_hold_all() {
    std::size_t n = 0;
    for (const auto& slot : kRawKeys.key) n += (slot[0] != 0) + (slot[1] != 0);
    return n == std::size(kRawElements);
}
static_assert(raw_keys_hold_all(), "at most two raw-text names of a length, none longer than 8");

bool same_letters(const char* s, const char* e, const char* lower_name) {
    return iequals(std::string_view(s, static_cast<std::size_t>(e - s)), lower_name);
}

// The bytes that can end a stretch of text, "<", "&" and NUL, of the 64
// (or, at the end, fewer) bytes from b, by their offset.
[[gnu::always_inline]] inline std::uint64_t text_stops(const char* b, const char* end) {
    std::uint64_t m = 0;
#ifdef __SSE2__
    if (end - b >= 64) {
        for (unsigned i = 0; i < 64; i += 16) {
            __m128i v = load16(b + i);
            m |= static_cast<std::uint64_t>(
                     bits(_mm_or_si128(_mm_or_si128(eq(v, '<'), eq(v, '&')), eq(v, '\0'))))
                << i;
        }
        return m;
    }
#endif
    const std::size_t n = std::min<std::size_t>(end - b, 64);
    for (std::size_t i = 0; i < n; ++i)
        m |= static_cast<std::uint64_t>(b[i] == '<' || b[i] == '&' || b[i] == '\0') << i;
    return m;
}

// Finds the bytes that end a plain stretch of text: "<", "&" and NUL (raw
// text, where "&" is plain, goes on past it). It marks them in a block of 64
// bytes at a time and hands them out in turn, skipping those that markup
// already took, so the next stretch does not wait for the end of the tag
// before it.
class StretchFinder {
public:
    StretchFinder(const char* begin, const char* end) : end_(end) { mark(begin); }

    const char* next(const char* p) {
        std::size_t at = p - base_;
        if (at >= kBlock) {
            mark(p);
            at = 0;
        }
        // Those before p (inside the markup just read) go in one step.
        std::uint64_t m = marks_ & (~std::uint64_t{0} << at);
        while (!m) {
            if (end_ - base_ <= static_cast<std::ptrdiff_t>(kBlock)) return end_;
            mark(base_ + kBlock);
            m = marks_;
        }
        marks_ = m & (m - 1);
        return base_ + __builtin_ctzll(m);
    }

private:
    static constexpr std::size_t kBlock = 64;

    void mark(const char* p) {
        base_ = p;
        marks_ = text_stops(p, end_);
    }

    const char* end_;
    const char* base_;
    std::uint64_t marks_ = 0; // by their offset from base_
};

// Where a tag lies, from the first letter of its name.
struct TagSpan {
    const char* name_end;
    const char* attr_end; // before ">" or the "/" of "/>"
    const char* after;    // past ">"; nullptr when the input ends inside the tag
    bool nul;             // name or attr text holds a NUL
};

// Attribute by attribute, as Qrel_Tag_Attr reads them.
TagSpan read_attributes(const char* name_begin, const char* name_end, const char* end) {
    const char* p = name_end;
    const char* slash = nullptr;
    Attribute a;
    Step step;
    while ((step = next_attribute(p, end, a, &slash)) == Step::attribute) {}
    if (step == Step::eof) return {name_end, end, nullptr, false};
    const char* attr_end = step == Step::self_close ? slash : p - 1;
    return {name_end, attr_end, p, has_nul(name_begin, attr_end, end)};
}

// Most tags have no attributes: one block then shows both the end of the
// name and that ">" is there, and attributes go to read_attributes.
TagSpan read_tag(const char* name_begin, const char* end) {
#ifdef __SSE2__
    if (end - name_begin >= 16) {
        const __m128i v = load16(name_begin);
        const unsigned gts = bits(eq(v, '>'));
        const unsigned name_stops = bits(_mm_or_si128(blanks(v), eq(v, '/'))) | gts;
        if (name_stops) {
            const unsigned name_len = first(name_stops);
            const char* name_end = name_begin + name_len;
            if ((gts >> name_len) & 1) {
                const bool nul = bits(eq(v, '\0')) & ((1u << name_len) - 1);
                return {name_end, name_end, name_end + 1, nul};
            }
            return read_attributes(name_begin, name_end, end);
        }
    }
#endif
    const char* p = name_begin;
    while (p < end && !is(*p, kEndsName)) ++p;
    return read_attributes(name_begin, p, end);
}

// The two ways of calling back: the plain callbacks, and those that are
// handed the caller's context first. The Tokeniser is built once for each,
// so neither pays a call through the other. A null callback becomes one that
// does nothing, so no call site tests.
struct PlainCalls {
    PlainCalls(Qrel_Tag_Callback t, Qrel_Text_Callback x)
        : tag_cb(t ? t : skip_tag), text_cb(x ? x : skip_text) {}
    static void skip_tag(char*, char*) {}
    static void skip_text(char*) {}
    void tag(char* name, char* attr) const { tag_cb(name, attr); }
    void text(char* piece) const { text_cb(piece); }
    Qrel_Tag_Callback tag_cb;
    Qrel_Text_Callback text_cb;
};

struct ContextCalls {
    ContextCalls(Qrel_Tag_Context_Callback t, Qrel_Text_Context_Callback x, void* c)
        : tag_cb(t ? t : skip_tag), text_cb(x ? x : skip_text), context(c) {}
    static void skip_tag(void*, char*, char*) {}
    static void skip_text(void*, char*) {}
    void tag(char* name, char* attr) const { tag_cb(context, name, attr); }
    void text(char* piece) const { text_cb(context, piece); }
    Qrel_Tag_Context_Callback tag_cb;
    Qrel_Text_Context_Callback text_cb;
    void* context;
};

template <class Calls>
struct Tokeniser {
    Tokeniser(const char* e, const Calls& c) : end(e), calls(c) {}

    const char* end;
    Calls calls;
    void on_tag(char* name, char* attr) const { calls.tag(name, attr); }
    void on_text(char* piece) const { calls.text(piece); }
    Content content = Content::data;
    const RawElement* raw = nullptr; // the element whose end tag ends raw text
    Scratch text, tag_text;          // the piece so far; the name and attr of a tag
    // A part of a page that goes on after `end`: nothing is handed out that
    // a later byte could change, and `safe` is past the last tag handed out
    // with the content back at data (where a parse of the rest may begin).
    bool partial = false;
    const char* safe = nullptr;
    struct Stop {}; // thrown where a part can give no more

    void run(const char* p);
    void finish(const char* p);
    const char* raw_text(const char* p);
    const char* markup(const char* p);
    const char* tag(const char* p, bool closing);
    const char* comment(const char* p);
    const char* bogus_comment(const char* p);
    bool ends_raw_text(const char* p) const;
    bool raw_text_closes(const char* p) const;
    void add_text(const char* s, const char* e);
    void flush_text();
    void report_tag(bool closing, const char* name_begin, const TagSpan& t);
    void report_tag_with_nul(bool closing, const char* name_begin, const TagSpan& t);
    void enter_raw_text(const char* name_begin, std::size_t len);
    void enter_content(bool closing, const char* name_begin, const char* name_end);
};

// For each first letter (its low five bits), the lengths of the raw-text
// names that start with it, so that most start tags are passed by one test.
// A length is kept one bit up, as the offset of the name's end from "<".
struct RawFirst {
    std::uint16_t lengths[32];
};
constexpr RawFirst make_raw_first() {
    RawFirst f{};
    for (const RawElement& r : kRawElements) f.lengths[r.name[0] & 31] |= 1u << (r.len + 1);
    return f;
}
constexpr RawFirst kRawFirst = make_raw_first();
static_assert(kRawFirst.lengths['/' & 31] == 0,
              "\"/\" shares its low bits with no first letter of a raw-text name");

// Copies n bytes of the input (which runs on to end) to out, which has room
// for n + 64, in moves of 64 bytes: most pieces take one. Only the SSE2 tag
// path copies this way.
[[gnu::always_inline, maybe_unused]] inline void copy_chunks(char* out, const char* s, std::size_t n,
                                                             const char* end) {
    if (static_cast<std::size_t>(end - s) < n + 64) {
        std::memcpy(out, s, n);
        return;
    }
    std::size_t i = 0;
    do {
        std::memcpy(out + i, s + i, 64);
        i += 64;
    } while (i < n);
}

#ifdef __SSE2__
// Past the quote that closes a value opened at offset i + 1 of the block v
// read from p, or nullptr when it does not close before lim (the last place
// a block may be read from). The block after v is read whether it is
// needed or not, so that most values take no branch on where they close.
// Each block's least bytes go into least.
template <char Quote>
[[gnu::always_inline]] inline const char* past_quote(const char* p, __m128i v, unsigned i, const char* lim,
                                                     __m128i& least) {
    if (lim - p < 16) return nullptr;
    const __m128i w = load16(p + 16);
    least = _mm_min_epu8(w, least);
    // Past the opening quote, which may be the first byte of w.
    unsigned m = (bits(eq(v, Quote)) | bits(eq(w, Quote)) << 16) & (~3u << i);
    if (!m) {
        for (p += 32;; p += 16) {
            if (p > lim) return nullptr;
            const __m128i x = load16(p);
            least = _mm_min_epu8(x, least);
            if ((m = bits(eq(x, Quote)))) break;
        }
    }
    return p + first(m) + 1;
}

// The attributes of a tag in their usual shapes, name="value", name='value'
// and name=value, read as next_attribute reads them: a is where it would
// start. Returns past the tag's ">" with *attr_end set, or nullptr where the
// general reader has to decide, and on any NUL. Each step reads the sixteen
// bytes from a name (or the blank before it) up to its "=" or the tag's ">";
// a quoted value is then looked for in them and the next sixteen. Only "="
// and ">" matter outside values: a name ends at "=" unless blanks lie
// between them, which is left to the general reader, as is "=" after "/" or
// a quote, or as a name's first byte. The least byte of every block read
// shows a NUL once, at the end; one just past the tag sends it to the
// general reader too, which gives the same.
[[gnu::always_inline]] inline const char* quick_attributes(const char* a, const char* end,
                                                           const char** attr_end) {
    if (end - a <= 17) return nullptr;
    const char* const lim = end - 17;
    __m128i least = _mm_set1_epi8(-1);
    const char* p = a + 1; // *a is a blank or "/", which leads to a name or ends the tag with ">"
    const char* close;
    for (;;) {
        if (p > lim) return nullptr;
        const __m128i v = load16(p);
        least = _mm_min_epu8(v, least);
        const unsigned stops = bits(_mm_or_si128(eq(v, '='), eq(v, '>')));
        if (!stops) return nullptr;
        const unsigned i = first(stops);
        if (p[i] == '>') {
            close = p + i;
            *attr_end = close - (close[-1] == '/');
            break;
        }
        if (is(p[static_cast<int>(i) - 1], kNotNameEnd)) return nullptr;
        const unsigned char q = p[i + 1];
        if (q == '"' || q == '\'') {
            p = q == '"' ? past_quote<'"'>(p, v, i, lim, least) : past_quote<'\''>(p, v, i, lim, least);
            if (!p) return nullptr;
            if (*p == '>') {
                close = p;
                *attr_end = p;
                break;
            }
            continue;
        }
        // Unquoted; an empty one, or blanks before it, go to the general reader.
        if (q <= ' ' || q == '>') return nullptr;
        const __m128i spaces = _mm_set1_epi8(' ');
        unsigned m = bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, spaces), v), eq(v, '>'))) & (~3u << i);
        if (!m) {
            for (p += 16;; p += 16) {
                if (p > lim) return nullptr;
                const __m128i w = load16(p);
                least = _mm_min_epu8(w, least);
                if ((m = bits(_mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(w, spaces), w), eq(w, '>'))))) break;
            }
        }
        p += first(m);
        if (*p == '>') {
            close = p;
            *attr_end = p;
            break;
        }
        if (!is_blank(*p)) return nullptr;
    }
    if (bits(eq(least, '\0'))) return nullptr;
    return close + 1;
}
#endif

// The room the tag's strings have from the start: a name of up to 15
// bytes, its terminator, and attr text of up to 400 bytes with its slack.
constexpr std::size_t kTagRoom = 512;

// Data, which is nearly all of a page. The usual tag, reference and piece
// of text are read here; everything else goes to the general functions,
// which start where this loop stopped. The end of the piece so far is kept
// in a local (tw) so that it stays in a register; `text` is brought up to
// date around every call that uses it. Raw text goes to raw_text and comes
// back here.
//
// The stops are marked 64 bytes a block, and the loop runs only while its
// block starts at least 128 bytes before the end: then every stop has 64
// bytes of input after it, and the text before it fewer than 64, so the
// quick paths copy and read fixed sizes without a bounds test. The text of
// a block that holds no more stops goes into the piece before the next
// block is marked. The last bytes go to finish.
template <class Calls>
void Tokeniser<Calls>::run(const char* p) {
    text.room(256);
    tag_text.room(kTagRoom);
    char* tw = text.data();
    auto save = [&] { text.resize(tw - text.data()); };
    // Every step leaves room for one more move of a text piece, so that the
    // usual piece is copied without a test.
    auto load = [&] {
        text.room(kTextSlack);
        tw = text.data() + text.size();
    };
    auto need = [&](std::size_t n) {
        if (text.capacity() - static_cast<std::size_t>(tw - text.data()) <= n) {
            save();
            text.room(n);
            load();
        }
    };
    constexpr std::ptrdiff_t kReach = 2 * 64;
    const char* base = p;
    std::uint64_t marks = 0;
    if (end - p < kReach) goto near_end;
    marks = text_stops(p, end);
    for (;;) {
        // The next stop is the next mark, which does not wait for the tag
        // just read; the few marks inside it are passed one by one.
        const char* s;
        for (;;) {
            if (!marks) {
                // None left after p in this block: its text goes into the piece
                // (nothing when markup ran past the block), the room for the next
                // move is made again, and the next block starts after it.
                const char* next = base + 64;
                const char* from = std::min(p, next);
                std::memcpy(tw, from, 64);
                tw += next - from;
                p = std::max(p, next);
                need(kTextSlack);
                if (end - p < kReach) goto near_end;
                base = p;
                marks = text_stops(p, end);
                continue;
            }
            s = base + static_cast<unsigned>(__builtin_ctzll(marks));
            marks &= marks - 1;
            if (s >= p) break;
        }
        // Copied even when empty: that costs less than a branch that guesses
        // wrong where tags follow each other.
        std::memcpy(tw, p, 64);
        tw += s - p;
        if (*s == '<') {
            const char* q = s + 1;
            if (is_alpha(q[*q == '/'])) {
#ifdef __SSE2__
                // The usual tag: its name ends within sixteen bytes from "<".
                const __m128i v = load16(s);
                // The name ends at the first control byte or space (which holds
                // the blanks and NUL), "/" or ">"; the "/" of "</" ends none.
                const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(' ')), v);
                const unsigned stops = bits(_mm_or_si128(_mm_or_si128(low, eq(v, '/')), eq(v, '>'))) & ~3u;
                if (stops) {
                    const unsigned ne = first(stops);
                    const char* attr_end = s + ne;
                    const char* after = nullptr;
                    const unsigned char c = *attr_end;
                    if (c == '>')
                        after = attr_end + 1;
                    else if (is(c, kEndsName))
                        after = quick_attributes(attr_end, end, &attr_end);
                    if (after) {
                        // The name from the block, "/" and all, then the attr text
                        // after its terminator; the tag's strings are ready before
                        // the text before it is handed out.
                        const std::size_t attr_len = attr_end - (s + ne);
                        // The room kept from the start holds the usual tag.
                        if (attr_len >= kTagRoom - 16 - 1 - kTextSlack &&
                            tag_text.capacity() <= ne + 1 + attr_len + kTextSlack) {
                            tag_text.clear();
                            tag_text.room(ne + 1 + attr_len + kTextSlack);
                        }
                        char* g = tag_text.data();
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(g), v);
                        g[ne] = '\0';
                        if (attr_len) copy_chunks(g + ne + 1, s + ne, attr_len, end);
                        g[ne + 1 + attr_len] = '\0';
                        // An end tag is looked up by its "/", which finds nothing.
                        // Known before the calls, so that nothing of the tag has to
                        // outlive them.
                        if ((kRawFirst.lengths[*q & 31] >> ne) & 1) {
                            enter_content(false, q, s + ne);
                            if (partial && content != Content::data && !raw_text_closes(after)) throw Stop{};
                        }
                        p = after;
                        char* t = text.data();
                        if (tw != t) {
                            *tw = '\0';
                            on_text(t);
                        }
                        on_tag(g + 1, g + ne + 1);
                        tw = text.data();
                        if (content != Content::data) {
                            save();
                            p = raw_text(p);
                            load();
                            goto restart;
                        }
                        safe = p;
                        continue;
                    }
                }
#endif
                // Not read here: markup reads it again from "<".
                save();
                p = markup(s);
                if (content != Content::data) p = raw_text(p);
                load();
                goto restart;
            }
            save();
            p = markup(s);
            load();
            continue;
        }
        if (*s == '&') {
            if (const CommonReference* c = find_common_reference(s, end)) {
                need(kTextSlack + 3);
                std::memcpy(tw, c->value, 4);
                tw += c->value_len;
                p = s + c->len;
                continue;
            }
            save();
            p = other_reference(s, end, false, text);
            load();
            continue;
        }
        need(kTextSlack + 3);
        std::memcpy(tw, kReplacement, 3);
        tw += 3;
        p = s + 1;
        continue;
    restart:
        // Past raw text or a tag the general functions read: marked anew.
        if (end - p < kReach) break;
        base = p;
        marks = text_stops(p, end);
    }
near_end:
    save();
    finish(p);
}

// The last bytes of the page, which the quick paths would read past: every
// stop through the general functions.
template <class Calls>
[[gnu::noinline]] void Tokeniser<Calls>::finish(const char* p) {
    StretchFinder stretches(p, end);
    while (p < end) {
        const char* s = stretches.next(p);
        if (s != p) add_text(p, s);
        if (s == end) break;
        if (*s == '<') {
            p = markup(s);
            if (content != Content::data) p = raw_text(p);
        } else if (*s == '&') {
            p = reference(s, end, false, text);
        } else {
            text.append(kReplacement, 3);
            p = s + 1;
        }
    }
    if (!partial) flush_text();
}

// Raw text and RCDATA up to the end tag that closes them (or the end);
// returns past that tag, with content back at data.
template <class Calls>
[[gnu::noinline]] const char* Tokeniser<Calls>::raw_text(const char* p) {
    StretchFinder stretches(p, end);
    while (p < end) {
        const char* s = stretches.next(p);
        if (s != p) add_text(p, s);
        p = s;
        if (p == end) break;
        if (*p == '\0') {
            text.append(kReplacement, 3);
            ++p;
        } else if (*p == '&') {
            if (content == Content::rawtext)
                text.push_back(*p++);
            else
                p = reference(p, end, false, text);
        } else if (ends_raw_text(p)) {
            content = Content::data;
            return markup(p);
        } else {
            text.push_back('<');
            ++p;
        }
    }
    return end;
}

// [s, e) holds no NUL.
template <class Calls>
void Tokeniser<Calls>::add_text(const char* s, const char* e) {
    const std::size_t n = e - s;
    copy_input<kTextSlack>(text.room(n + kTextSlack), s, n, end);
    text.wrote(n);
}

template <class Calls>
void Tokeniser<Calls>::flush_text() {
    if (text.empty()) return;
    on_text(text.c_str());
    text.clear();
}

// p is at "<". Returns past the markup, or past the "<" when it is text.
template <class Calls>
[[gnu::noinline]] const char* Tokeniser<Calls>::markup(const char* p) {
    const char* q = p + 1;
    if (q < end) {
        // Start and end tags share one path, as they come in no order a branch
        // could guess.
        const bool closing = *q == '/';
        const char* name = q + closing;
        if (name < end && is_alpha(*name)) return tag(name, closing);
        if (*q == '!') {
            if (end - q >= 3 && q[1] == '-' && q[2] == '-') return comment(q + 3);
            return bogus_comment(q + 1);
        }
        if (*q == '?') return bogus_comment(q + 1);
    }
    text.push_back('<');
    return q;
}

// p is at the first letter of the name.
template <class Calls>
[[gnu::noinline]] const char* Tokeniser<Calls>::tag(const char* p, bool closing) {
    const TagSpan t = read_tag(p, end);
    if (!t.after) return end; // unterminated: dropped
    enter_content(closing, p, t.name_end);
    if (partial && content != Content::data && !raw_text_closes(t.after)) throw Stop{};
    flush_text();
    report_tag(closing, p, t);
    if (content == Content::data) safe = t.after;
    return t.after;
}

// Name and attr text go into one buffer, each with its terminator.
template <class Calls>
void Tokeniser<Calls>::report_tag(bool closing, const char* name_begin, const TagSpan& t) {
    tag_text.clear();
    if (!t.nul) {
        const std::size_t name_len = t.name_end - name_begin, attr_len = t.attr_end - t.name_end;
        char* name = tag_text.room(1 + name_len + attr_len + kNameSlack + kAttrSlack);
        *name = '/';
        char* out = name + closing;
        copy_input<kNameSlack>(out, name_begin, name_len, end);
        out[name_len] = '\0';
        char* attr = out + name_len + 1;
        copy_input<kAttrSlack>(attr, t.name_end, attr_len, end);
        attr[attr_len] = '\0';
        on_tag(name, attr);
        return;
    }
    report_tag_with_nul(closing, name_begin, t);
}

// Out of line, so that the tag path keeps its registers for the usual case.
template <class Calls>
[[gnu::noinline]] void Tokeniser<Calls>::report_tag_with_nul(bool closing, const char* name_begin,
                                                             const TagSpan& t) {
    if (closing) tag_text.push_back('/');
    append_raw(tag_text, name_begin, t.name_end);
    tag_text.push_back('\0');
    const std::size_t attr_at = tag_text.size();
    append_raw(tag_text, t.name_end, t.attr_end);
    char* name = tag_text.c_str();
    on_tag(name, name + attr_at);
}

// The lengths of the names in kRawElements, so that most tags are passed by
// one test.
constexpr unsigned raw_lengths() {
    unsigned bits = 0;
    for (const RawElement& r : kRawElements) bits |= 1u << r.len;
    return bits;
}

template <class Calls>
void Tokeniser<Calls>::enter_content(bool closing, const char* name_begin, const char* name_end) {
    const std::size_t len = name_end - name_begin;
    if (!(~static_cast<unsigned>(closing) & (len < 32) & (raw_lengths() >> (len & 31)))) return;
    // "div", "img" and "section" get this far.
    if constexpr (std::endian::native == std::endian::little) {
        if (end - name_begin >= 8) {
            std::uint64_t w;
            std::memcpy(&w, name_begin, 8);
            w = (w | 0x2020202020202020u) & (~std::uint64_t{0} >> (64 - 8 * len));
            const std::uint64_t* keys = kRawKeys.key[len];
            if (!((w == keys[0]) | (w == keys[1]))) return;
        }
    }
    enter_raw_text(name_begin, len);
}

template <class Calls>
[[gnu::noinline]] void Tokeniser<Calls>::enter_raw_text(const char* name_begin, std::size_t len) {
    const char* name_end = name_begin + len;
    for (const RawElement& r : kRawElements) {
        if (r.len == len && same_letters(name_begin, name_end, r.name)) {
            content = r.content;
            raw = &r;
            return;
        }
    }
}

// p is at "<" inside raw text: is this the end tag of the open element,
// "</name" in any letter case followed by a blank, "/" or ">"?
template <class Calls>
bool Tokeniser<Calls>::ends_raw_text(const char* p) const {
    const std::size_t len = raw->len;
    if (static_cast<std::size_t>(end - p) < len + 3 || p[1] != '/') return false;
    const char* n = p + 2;
    if (!same_letters(n, n + len, raw->name)) return false;
    unsigned char after = n[len];
    return is_blank(after) || after == '/' || after == '>';
}

// p is past a start tag that opened raw text: does the end tag that closes
// it, whole, lie before the end?
template <class Calls>
bool Tokeniser<Calls>::raw_text_closes(const char* p) const {
    for (;;) {
        p = static_cast<const char*>(std::memchr(p, '<', end - p));
        if (!p) return false;
        if (ends_raw_text(p)) return read_tag(p + 2, end).after != nullptr;
        ++p;
    }
}

// p is past "<!--". Ends at "-->" or "--!>"; "<!-->" and "<!--->" are whole
// (empty) comments as browsers read them.
template <class Calls>
const char* Tokeniser<Calls>::comment(const char* p) {
    if (p < end && *p == '>') return p + 1;
    if (end - p >= 2 && p[0] == '-' && p[1] == '>') return p + 2;
    for (const char* q = p; q < end;) {
        const char* dash = static_cast<const char*>(std::memchr(q, '-', end - q));
        if (!dash) break;
        if (end - dash >= 3 && dash[1] == '-' && dash[2] == '>') return dash + 3;
        if (end - dash >= 4 && dash[1] == '-' && dash[2] == '!' && dash[3] == '>') return dash + 4;
        q = dash + 1;
    }
    return end;
}

// DOCTYPE, processing instructions and every other "<!" or "<?" end at the
// next ">".
template <class Calls>
const char* Tokeniser<Calls>::bogus_comment(const char* p) {
    const char* gt = static_cast<const char*>(std::memchr(p, '>', end - p));
    return gt ? gt + 1 : end;
}

template <class Calls>
void parse(char* buf, std::size_t n, const Calls& calls) {
    Tokeniser<Calls> t(buf + n, calls);
    t.run(buf);
}

// The bytes the events handed out cover.
template <class Calls>
std::size_t parse_part(char* buf, std::size_t n, const Calls& calls) {
    Tokeniser<Calls> t(buf + n, calls);
    t.partial = true;
    t.safe = buf;
    try {
        t.run(buf);
    } catch (const typename Tokeniser<Calls>::Stop&) {}
    return static_cast<std::size_t>(t.safe - buf);
}

} // namespace

extern "C" {

void Qrel_Tag_Parse(char* buf, size_t n, Qrel_Tag_Callback tag, Qrel_Text_Callback text) {
    if (!buf || n == 0) return;
    parse(buf, n, PlainCalls(tag, text));
}

void Qrel_Tag_Parse_Context(char* buf, size_t n, Qrel_Tag_Context_Callback tag,
                            Qrel_Text_Context_Callback text, void* context) {
    if (!buf || n == 0) return;
    parse(buf, n, ContextCalls(tag, text, context));
}

size_t Qrel_Tag_Parse_Prefix(char* buf, size_t n, Qrel_Tag_Context_Callback tag,
                             Qrel_Text_Context_Callback text, void* context) {
    if (!buf || n == 0) return 0;
    return parse_part(buf, n, ContextCalls(tag, text, context));
}

// The first attribute of that name counts, as browsers ignore repeats; a
// value without "=" is "".
char* Qrel_Tag_Attr(char* attr, const char* name) {
    if (!attr || !name) return nullptr;
    const char* p = attr;
    const char* end = attr + std::strlen(attr);
    const std::size_t name_len = std::strlen(name);
    Attribute a;
    const char* slash = nullptr;
    while (next_attribute(p, end, a, &slash) == Step::attribute) {
        std::string_view found(a.name, static_cast<std::size_t>(a.name_end - a.name));
        if (!iequals(found, std::string_view(name, name_len))) continue;
        Scratch value;
        if (a.value) append_decoded(value, a.value, a.value_end, true);
        char* out = static_cast<char*>(std::malloc(value.size() + 1));
        std::memcpy(out, value.c_str(), value.size() + 1);
        return out;
    }
    return nullptr;
}

} // extern "C"
