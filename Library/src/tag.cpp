// The HTML tokeniser: Qrel_Tag_Parse and Qrel_Tag_Attr.
//
// Conventions that hold in this file:
// - Input is a byte range [p, end) with no terminator; every read is guarded
//   by `p < end` (or a length check), and the caller's bytes are never written.
// - Each state is a small function that takes the position of its first byte
//   and returns the position after what it consumed.
// - What is handed to a callback lives in the Tokeniser's own buffers, which
//   are reused from piece to piece; a NUL byte of the input becomes U+FFFD in
//   them, so every string is a proper C string.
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

#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <string>
#include <string_view>

namespace {

using qrel::Entity;
using qrel::iequals;
using qrel::is_digit;

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

bool is_alpha(unsigned char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool is_alnum(unsigned char c) { return is_alpha(c) || is_digit(c); }
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

void append_utf8(std::string& out, unsigned long cp) {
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
void append_raw(std::string& out, const char* s, const char* e) {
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
constexpr unsigned short kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

unsigned long sanitise_code_point(unsigned long cp) {
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  if (cp >= 0x80 && cp <= 0x9F && kWindows1252[cp - 0x80]) return kWindows1252[cp - 0x80];
  return cp;
}

const Entity* find_entity(const char* s, std::size_t len) {
  std::string_view key(s, len);
  std::size_t lo = 0, hi = qrel::kEntityCount;
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    std::string_view name(qrel::kEntities[mid].name, qrel::kEntities[mid].name_len);
    int c = name.compare(key);
    if (c == 0) return &qrel::kEntities[mid];
    if (c < 0) lo = mid + 1;
    else hi = mid;
  }
  return nullptr;
}

// p is just past "&#". Returns the end of the reference, or nullptr when no
// digit follows (then it is kept as written).
const char* numeric_reference(const char* p, const char* end, std::string& out) {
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
const char* named_reference(const char* p, const char* end, bool in_attr, std::string& out) {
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

// p is at "&". Decodes the reference into out and returns what follows it;
// anything that is no reference leaves "&" as text.
const char* reference(const char* p, const char* end, bool in_attr, std::string& out) {
  const char* q = p + 1;
  const char* after = nullptr;
  if (q < end && *q == '#') after = numeric_reference(q + 1, end, out);
  else if (q < end && is_alnum(*q)) after = named_reference(q, end, in_attr, out);
  if (after) return after;
  out.push_back('&');
  return q;
}

// Decodes [s, e): references and NULs. Used for attribute values.
void append_decoded(std::string& out, const char* s, const char* e, bool in_attr) {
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
  const char* value;      // nullptr: written without "="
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
    ++p;  // a stray "/" separates like a blank
  }
  // The first byte belongs to the name whatever it is, even "=".
  a.name = p++;
  while (p < end && !is_blank(*p) && *p != '/' && *p != '>' && *p != '=') ++p;
  a.name_end = p;
  a.value = a.value_end = nullptr;
  while (p < end && is_blank(*p)) ++p;
  if (p == end || *p != '=') return Step::attribute;
  ++p;
  while (p < end && is_blank(*p)) ++p;
  if (p < end && (*p == '"' || *p == '\'')) {
    char quote = *p++;
    const char* close = static_cast<const char*>(std::memchr(p, quote, end - p));
    a.value = p;
    a.value_end = close ? close : end;
    p = close ? close + 1 : end;
  } else {
    a.value = p;
    while (p < end && !is_blank(*p) && *p != '>') ++p;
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
    {"script", 6, Content::rawtext},   {"style", 5, Content::rawtext},
    {"title", 5, Content::rcdata},     {"textarea", 8, Content::rcdata},
    {"xmp", 3, Content::rawtext},      {"noembed", 7, Content::rawtext},
    {"noframes", 8, Content::rawtext}, {"iframe", 6, Content::rawtext},
};

bool same_letters(const char* s, const char* e, const char* lower_name) {
  return iequals(std::string_view(s, static_cast<std::size_t>(e - s)), lower_name);
}

// Finds the next byte that ends a plain stretch of text: "<", NUL and, where
// references count, "&". Sixteen bytes at a time where SSE2 is there, never
// loading a byte at or past end.
const char* stretch_end(const char* p, const char* end, bool references) {
  const char amp = references ? '&' : '<';
#ifdef __SSE2__
  const __m128i lt = _mm_set1_epi8('<'), am = _mm_set1_epi8(amp), nul = _mm_setzero_si128();
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, am)),
                               _mm_cmpeq_epi8(v, nul));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && *p != '<' && *p != amp && *p != '\0') ++p;
  return p;
}

struct Tokeniser {
  Tokeniser(const char* e, Qrel_Tag_Callback t, Qrel_Text_Callback x) : end(e), on_tag(t), on_text(x) {}

  const char* end;
  Qrel_Tag_Callback on_tag;
  Qrel_Text_Callback on_text;
  Content content = Content::data;
  const RawElement* raw = nullptr;  // the element whose end tag ends raw text
  std::string text, name, attr;

  void run(const char* p);
  const char* markup(const char* p);
  const char* tag(const char* p, bool closing);
  const char* comment(const char* p);
  const char* bogus_comment(const char* p);
  bool ends_raw_text(const char* p) const;
  void flush_text();
  void enter_content(const char* name_begin, const char* name_end);
};

void Tokeniser::run(const char* p) {
  while (p < end) {
    const char* s = p;
    p = stretch_end(p, end, content != Content::rawtext);
    text.append(s, p - s);
    if (p == end) break;
    if (*p == '\0') {
      text.append(kReplacement, 3);
      ++p;
    } else if (*p == '&') {
      p = reference(p, end, false, text);
    } else if (content == Content::data) {
      p = markup(p);
    } else if (ends_raw_text(p)) {
      content = Content::data;
      p = markup(p);
    } else {
      text.push_back('<');
      ++p;
    }
  }
  flush_text();
}

void Tokeniser::flush_text() {
  if (text.empty()) return;
  if (on_text) on_text(text.data());
  text.clear();
}

// p is at "<". Returns past the markup, or past the "<" when it is text.
const char* Tokeniser::markup(const char* p) {
  const char* q = p + 1;
  if (q < end) {
    if (is_alpha(*q)) return tag(q, false);
    if (*q == '/' && q + 1 < end && is_alpha(q[1])) return tag(q + 1, true);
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
const char* Tokeniser::tag(const char* p, bool closing) {
  const char* name_begin = p;
  while (p < end && !is_blank(*p) && *p != '/' && *p != '>') ++p;
  const char* name_end = p;
  const char* slash = nullptr;
  Attribute a;
  Step step;
  while ((step = next_attribute(p, end, a, &slash)) == Step::attribute) {
  }
  if (step == Step::eof) return end;  // unterminated: dropped

  const char* attr_end = step == Step::self_close ? slash : p - 1;
  flush_text();
  name.clear();
  if (closing) name.push_back('/');
  append_raw(name, name_begin, name_end);
  attr.clear();
  append_raw(attr, name_end, attr_end);
  if (on_tag) on_tag(name.data(), attr.data());
  if (!closing) enter_content(name_begin, name_end);
  return p;
}

void Tokeniser::enter_content(const char* name_begin, const char* name_end) {
  const std::size_t len = name_end - name_begin;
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
bool Tokeniser::ends_raw_text(const char* p) const {
  const std::size_t len = raw->len;
  if (static_cast<std::size_t>(end - p) < len + 3 || p[1] != '/') return false;
  const char* n = p + 2;
  if (!same_letters(n, n + len, raw->name)) return false;
  unsigned char after = n[len];
  return is_blank(after) || after == '/' || after == '>';
}

// p is past "<!--". Ends at "-->" or "--!>"; "<!-->" and "<!--->" are whole
// (empty) comments as browsers read them.
const char* Tokeniser::comment(const char* p) {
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
const char* Tokeniser::bogus_comment(const char* p) {
  const char* gt = static_cast<const char*>(std::memchr(p, '>', end - p));
  return gt ? gt + 1 : end;
}

} // namespace

extern "C" {

void Qrel_Tag_Parse(char* buf, size_t n, Qrel_Tag_Callback tag, Qrel_Text_Callback text) {
  if (!buf || n == 0) return;
  Tokeniser t(buf + n, tag, text);
  t.run(buf);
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
    std::string value;
    if (a.value) append_decoded(value, a.value, a.value_end, true);
    char* out = static_cast<char*>(std::malloc(value.size() + 1));
    std::memcpy(out, value.c_str(), value.size() + 1);
    return out;
  }
  return nullptr;
}

} // extern "C"
