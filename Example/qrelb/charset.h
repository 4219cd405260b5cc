// The page's bytes as UTF-8: which encoding they are in (a byte-order mark,
// the Content-Type's charset, a <meta> near the top, else UTF-8 when they
// are valid UTF-8, else windows-1252), and the platform's converter from
// it (iconv; MultiByteToWideChar on Windows).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

static const size_t SNIFF_BYTES = 1024; // where a <meta> charset is looked for

// The encoding a label names, by the Encoding standard's table
// ("latin1" is "windows-1252"); NULL: no encoding this browser knows.
const char* encoding_of_label(const std::string& label);
// The charset parameter of a Content-Type's parameters (what follows its
// ";"); empty: none.
std::string charset_parameter(const std::string& params);

struct sniffed {
    const char* encoding; // as encoding_of_label names it
    size_t bom;           // bytes of a byte-order mark before the text
};
// `header`: the Content-Type's charset, or empty; `html`: <meta> counts.
sniffed sniff_encoding(const char* p, size_t n, const std::string& header, bool html);
// The same from what the first bytes say alone (the mark, the header, a
// <meta> in the first SNIFF_BYTES): a NULL encoding where they say nothing,
// and the whole page's bytes decide.
sniffed sniff_declared(const char* p, size_t n, const std::string& header, bool html);
// The bytes of [p, p + n) that are whole valid UTF-8 characters, from p; a
// character the end may still cut short is left out unless `at_end`. *bad:
// an ill-formed one ends them.
size_t utf8_whole(const char* p, size_t n, bool at_end, bool* bad);

// Bytes of `encoding` as UTF-8, what does not decode as "?"; false (and
// nothing in *out) when the platform has no converter for it.
bool decode_to_utf8(const char* p, size_t n, const char* encoding, std::string* out);

// Bytes of `encoding` decoded as a page arrives: each call takes the bytes
// that came since the bytes it took last and hands back how many it took (a
// character they cut waits for the next call); with `at_end` all of them.
// The text made is what decode_to_utf8 makes of the bytes at once, as far as
// the platform's converter allows: one laid out from it is checked against
// page_text() before it is kept. False from the beginning: no converter.
bool decode_arriving_begin(const char* encoding);
size_t decode_arriving(const char* p, size_t n, bool at_end, std::string* out);
void decode_arriving_end(void);

// The page store's text as the layout reads it: an HTML or text/* page
// decoded to UTF-8, an untyped one as it is; for a binary page, the notice
// that stands in its place.
std::string_view page_text(void);
// Not drawn: its type is neither HTML nor text (text/*, *+xml, */xml,
// */json, */javascript), or its first SNIFF_BYTES hold a NUL.
bool page_is_binary(void);
// Laid out through the tokeniser: HTML, and not binary.
bool page_drawn_as_html(void);
