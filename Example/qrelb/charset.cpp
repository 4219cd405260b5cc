/*
 * Turns a page's bytes into UTF-8 text. One table maps a charset label to an encoding name, and a
 * second maps that name to the platform's converter. Sniffing picks the name, and the converter
 * then runs over the whole page for page_text, which keeps its result for the current page
 * generation. It can also run piece by piece, through decode_arriving_begin, decode_arriving and
 * decode_arriving_end in that order. Both the kept text and the arriving decoder are file-wide
 * state without a lock, so each serves one page at a time.
 */
#include "charset.h"

#include "page.h"

#include "../common/terminal_text.h"

#include "QrelTag.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <strings.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <iconv.h>
#endif

namespace {

// Labels are written in lower case because encoding_of_label lowers its input and then compares
// exactly. The encoding must be spelled just as in the converters table, where strcmp looks it up;
// UTF-8 alone has no row there.
struct label_entry {
    const char* label;
    const char* encoding;
};

// The Encoding standard's labels of the encodings this browser decodes.
const label_entry labels[] = {
    {"unicode-1-1-utf-8", "UTF-8"},
    {"unicode11utf8", "UTF-8"},
    {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"},
    {"utf8", "UTF-8"},
    {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"},
    {"cp866", "IBM866"},
    {"csibm866", "IBM866"},
    {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"},
    {"iso-8859-2", "ISO-8859-2"},
    {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"},
    {"iso88592", "ISO-8859-2"},
    {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"},
    {"l2", "ISO-8859-2"},
    {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"},
    {"iso-8859-3", "ISO-8859-3"},
    {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"},
    {"iso88593", "ISO-8859-3"},
    {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"},
    {"l3", "ISO-8859-3"},
    {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"},
    {"iso-8859-4", "ISO-8859-4"},
    {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"},
    {"iso88594", "ISO-8859-4"},
    {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"},
    {"l4", "ISO-8859-4"},
    {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"},
    {"cyrillic", "ISO-8859-5"},
    {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"},
    {"iso8859-5", "ISO-8859-5"},
    {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"},
    {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"},
    {"asmo-708", "ISO-8859-6"},
    {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"},
    {"csisolatinarabic", "ISO-8859-6"},
    {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"},
    {"iso-8859-6-e", "ISO-8859-6"},
    {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"},
    {"iso8859-6", "ISO-8859-6"},
    {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"},
    {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"},
    {"ecma-118", "ISO-8859-7"},
    {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"},
    {"greek8", "ISO-8859-7"},
    {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"},
    {"iso8859-7", "ISO-8859-7"},
    {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"},
    {"iso_8859-7:1987", "ISO-8859-7"},
    {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"},
    {"csisolatinhebrew", "ISO-8859-8"},
    {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"},
    {"iso-8859-8-e", "ISO-8859-8"},
    {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"},
    {"iso88598", "ISO-8859-8"},
    {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"},
    {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"},
    {"iso-8859-8-i", "ISO-8859-8-I"},
    {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"},
    {"iso-8859-10", "ISO-8859-10"},
    {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"},
    {"iso885910", "ISO-8859-10"},
    {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"},
    {"iso8859-13", "ISO-8859-13"},
    {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"},
    {"iso8859-14", "ISO-8859-14"},
    {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"},
    {"iso-8859-15", "ISO-8859-15"},
    {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"},
    {"iso_8859-15", "ISO-8859-15"},
    {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"},
    {"koi", "KOI8-R"},
    {"koi8", "KOI8-R"},
    {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"},
    {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"csisolatin5", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"},
    {"iso_8859-9:1989", "windows-1254"},
    {"l5", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-cp1258", "windows-1258"},
    {"chinese", "GBK"},
    {"csgb2312", "GBK"},
    {"csiso58gb231280", "GBK"},
    {"gb2312", "GBK"},
    {"gb_2312", "GBK"},
    {"gb_2312-80", "GBK"},
    {"gbk", "GBK"},
    {"iso-ir-58", "GBK"},
    {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"},
    {"big5-hkscs", "Big5"},
    {"cn-big5", "Big5"},
    {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"},
    {"euc-jp", "EUC-JP"},
    {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"},
    {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"},
    {"ms932", "Shift_JIS"},
    {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"},
    {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"},
    {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"},
    {"csksc56011987", "EUC-KR"},
    {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"},
    {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"},
    {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"unicodefffe", "UTF-16BE"},
    {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"},
    {"iso-10646-ucs-2", "UTF-16LE"},
    {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"},
    {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
};

// One row serves both builds: the iconv build reads iconv_name, the Windows build windows_page.
struct converter {
    const char* encoding;
    const char* iconv_name; // glibc's name of the same mapping
    // 1200 and 1201 are never passed to MultiByteToWideChar; platform_decode tests for them and
    // reads the units itself.
    unsigned windows_page;  // its Windows code page
};

// Where the Encoding standard's mapping is a superset of the older one
// (Shift_JIS is windows-31j, EUC-KR is windows-949, Big5 takes HKSCS), the
// converter of the superset.
const converter converters[] = {
    {"IBM866", "IBM866", 866},
    {"ISO-8859-2", "ISO-8859-2", 28592},
    {"ISO-8859-3", "ISO-8859-3", 28593},
    {"ISO-8859-4", "ISO-8859-4", 28594},
    {"ISO-8859-5", "ISO-8859-5", 28595},
    {"ISO-8859-6", "ISO-8859-6", 28596},
    {"ISO-8859-7", "ISO-8859-7", 28597},
    {"ISO-8859-8", "ISO-8859-8", 28598},
    {"ISO-8859-8-I", "ISO-8859-8", 38598},
    {"ISO-8859-10", "ISO-8859-10", 28600},
    {"ISO-8859-13", "ISO-8859-13", 28603},
    {"ISO-8859-14", "ISO-8859-14", 28604},
    {"ISO-8859-15", "ISO-8859-15", 28605},
    {"ISO-8859-16", "ISO-8859-16", 28606},
    {"KOI8-R", "KOI8-R", 20866},
    {"KOI8-U", "KOI8-U", 21866},
    {"macintosh", "MACINTOSH", 10000},
    {"windows-874", "CP874", 874},
    {"windows-1250", "CP1250", 1250},
    {"windows-1251", "CP1251", 1251},
    {"windows-1252", "CP1252", 1252},
    {"windows-1253", "CP1253", 1253},
    {"windows-1254", "CP1254", 1254},
    {"windows-1255", "CP1255", 1255},
    {"windows-1256", "CP1256", 1256},
    {"windows-1257", "CP1257", 1257},
    {"windows-1258", "CP1258", 1258},
    {"GBK", "GBK", 936},
    {"gb18030", "GB18030", 54936},
    {"Big5", "BIG5-HKSCS", 950},
    {"EUC-JP", "EUC-JP", 20932},
    {"ISO-2022-JP", "ISO-2022-JP", 50220},
    {"Shift_JIS", "CP932", 932},
    {"EUC-KR", "CP949", 949},
    {"UTF-16BE", "UTF-16BE", 1201},
    {"UTF-16LE", "UTF-16LE", 1200},
};

// The pointer is into a static table, so it may be kept, as arriving_converter does. UTF-8 gives
// NULL, so a caller has to deal with UTF-8 bytes before asking for a converter.
const converter* converter_of(const char* encoding) {
    for (const converter& c : converters)
        if (strcmp(c.encoding, encoding) == 0) return &c;
    return nullptr;
}

// A fixed set rather than isspace, so the locale has no say; a vertical tab is not in it.
bool ascii_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Needs the whole text, not a prefix: a character cut by the end counts as ill-formed. No bytes at
// all are valid, so an empty page is sniffed as UTF-8.
bool valid_utf8(const unsigned char* p, size_t n) {
    uint32_t cp;
    for (const unsigned char *q = p, *end = p + n; q < end;) {
        int len = utf8_char(q, end, &cp);
        if (len <= 0) return false; // ill-formed, or cut by the end
        q += len;
    }
    return true;
}

// The charset of a <meta> in the first bytes: its charset attribute, or
// the charset in the content of one that is http-equiv="Content-Type".
struct meta_scan {
    // Also the sign that the search is over. A label that is not in the table leaves it NULL, so a
    // later <meta> still gets its chance.
    const char* encoding = nullptr;
};

// Called back for the tags of the page's head, with the meta_scan as context. The first <meta>
// that names a known encoding wins, and later ones return at once.
void meta_tag(void* context, char* name, char* attr) {
    meta_scan& m = *(meta_scan*)context;
    if (m.encoding || strcasecmp(name, "meta") != 0) return;
    // A charset attribute settles this tag even when its label is unknown: content is then not
    // looked at. The strings Qrel_Tag_Attr returns are freed here.
    char* charset = Qrel_Tag_Attr(attr, "charset");
    if (charset) {
        m.encoding = encoding_of_label(charset);
        free(charset);
        return;
    }
    char* equiv = Qrel_Tag_Attr(attr, "http-equiv");
    char* content = Qrel_Tag_Attr(attr, "content");
    // Either attribute may be missing, so both pointers are tested before the comparison; free
    // takes the NULL ones below.
    if (equiv && content && strcasecmp(equiv, "content-type") == 0) {
        std::string c = content;
        size_t semi = c.find(';');
        // For "text/html; charset=koi8-r" the part after the semicolon is " charset=koi8-r", which
        // gives "koi8-r" and then "KOI8-R". Without a semicolon there are no parameters to search.
        if (semi != std::string::npos) m.encoding = encoding_of_label(charset_parameter(c.substr(semi + 1)));
    }
    free(equiv);
    free(content);
}

// Fills the parser's text callback; only tags matter to this scan.
void meta_text(void*, char*) {}

// Scans a copy of at most SNIFF_BYTES bytes, because the parser is given a writable buffer and the
// page's bytes are const.
const char* meta_encoding(const char* p, size_t n) {
    std::string head(p, n < SNIFF_BYTES ? n : SNIFF_BYTES);
    meta_scan m;
    Qrel_Tag_Parse_Context(&head[0], head.size(), meta_tag, meta_text, &m);
    // A page that says it is UTF-16 in its own ASCII bytes is not.
    if (m.encoding && strncmp(m.encoding, "UTF-16", 6) == 0) return "UTF-8";
    // NULL when no <meta> named a known encoding, which lets the caller go on to its next source.
    return m.encoding;
}

#ifdef _WIN32
// One code point as UTF-8.
void put_utf8(uint32_t cp, std::string& out) {
    // Surrogates are not checked for here. The callers pair them or write "?" first, since one
    // written alone would make ill-formed UTF-8.
    if (cp < 0x80) {
        out.push_back((char)cp);
    } else if (cp < 0x800) {
        out.push_back((char)(0xc0 | (cp >> 6)));
        out.push_back((char)(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
        // U+20AC, for example: the top four bits are 2 and give e2, the middle six are 02 and give
        // 82, the low six are 2c and give ac.
        out.push_back((char)(0xe0 | (cp >> 12)));
        out.push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back((char)(0x80 | (cp & 0x3f)));
    } else {
        out.push_back((char)(0xf0 | (cp >> 18)));
        out.push_back((char)(0x80 | ((cp >> 12) & 0x3f)));
        out.push_back((char)(0x80 | ((cp >> 6) & 0x3f)));
        out.push_back((char)(0x80 | (cp & 0x3f)));
    }
}

// UTF-16 is not one of MultiByteToWideChar's code pages: its units are
// read here; a lone surrogate or an odd last byte is "?".
void utf16_to_utf8(const unsigned char* p, size_t n, bool big, std::string& out) {
    // Reads two bytes, so i + 1 must be below n.
    auto unit = [&](size_t i) -> uint32_t { return big ? (p[i] << 8 | p[i + 1]) : (p[i + 1] << 8 | p[i]); };
    size_t i = 0;
    // Written as i + 1 < n because n - 1 would wrap round when n is 0.
    for (; i + 1 < n; i += 2) {
        uint32_t u = unit(i);
        // A pair needs all four bytes, hence i + 3 < n before the second unit is read. A high
        // surrogate without its low one falls to the branch below.
        if (u >= 0xd800 && u <= 0xdbff && i + 3 < n && unit(i + 2) >= 0xdc00 && unit(i + 2) <= 0xdfff) {
            // d83d de00, for example: 3d shifted left by ten is f400, the low unit adds 200, and
            // with 10000 the sum is U+1F600.
            put_utf8(0x10000 + ((u - 0xd800) << 10) + (unit(i + 2) - 0xdc00), out);
            // Passes the low unit; the loop's own step passes the high one.
            i += 2;
        } else if (u >= 0xd800 && u <= 0xdfff) {
            out.push_back('?');
        } else {
            put_utf8(u, out);
        }
    }
    if (i < n) out.push_back('?');
}

// One piece to UTF-16. Windows puts its own character (U+30FB for Shift_JIS)
// where a byte does not decode: in a double-byte code page such a piece is
// taken a character at a time, and what does not decode becomes U+FFFD,
// which is drawn as "?". Other code pages keep the system's character.
bool wide_piece(unsigned cp, const char* p, size_t len, std::wstring& wide) {
    // With no output buffer the call only measures. The flag makes it fail on bytes that do not
    // decode, instead of putting in a substitute. len must be at least 1, as the call fails on an
    // empty input.
    int w = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, (int)len, nullptr, 0);
    if (w > 0) {
        wide.resize((size_t)w);
        MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p, (int)len, &wide[0], w);
        return true;
    }
    CPINFO info;
    // Only a real decoding failure is retried by character. A code page that refuses the flag, as
    // 50220 does, fails with another error and goes to the call without flags below.
    if (GetLastError() == ERROR_NO_UNICODE_TRANSLATION && GetCPInfo(cp, &info) && info.MaxCharSize == 2) {
        wide.clear();
        for (size_t i = 0; i < len;) {
            // A lead byte that ends the piece has no partner and is tried alone.
            int k = IsDBCSLeadByteEx(cp, (BYTE)p[i]) && i + 1 < len ? 2 : 1;
            wchar_t one[2];
            int got = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, p + i, k, one, 2);
            if (got > 0) {
                wide.append(one, (size_t)got);
                i += (size_t)k;
            } else {
                wide.push_back((wchar_t)0xfffd);
                // Steps one byte, not k: the byte after a bad lead byte may be a character of its
                // own, such as a quote or "<", and must not be swallowed with it.
                ++i;
            }
        }
        return true;
    }
    // Without the flag the system puts its own substitute for what does not decode, so this fails
    // only where the code page cannot be used at all.
    w = MultiByteToWideChar(cp, 0, p, (int)len, nullptr, 0);
    if (w <= 0) return false;
    wide.resize((size_t)w);
    MultiByteToWideChar(cp, 0, p, (int)len, &wide[0], w);
    return true;
}

// Appends to out. A false return can come after earlier pieces were already appended, which is why
// decode_to_utf8 hands in a string of its own.
bool platform_decode(const char* p, size_t n, const converter& c, std::string& out) {
    if (c.windows_page == 1200 || c.windows_page == 1201) {
        utf16_to_utf8((const unsigned char*)p, n, c.windows_page == 1201, out);
        return true;
    }
    if (!IsValidCodePage(c.windows_page)) return false;
    // Pieces the int counts hold; a piece ends after an ASCII byte, so that
    // no character of these code pages is cut (ISO-2022-JP's escapes are
    // ASCII too).
    static const size_t PIECE = 1u << 24;
    std::wstring wide;
    size_t at = 0;
    while (at < n) {
        size_t len = n - at;
        if (len > PIECE) {
            // Keeps the length within the int that MultiByteToWideChar takes, then steps back to
            // just after an ASCII byte.
            len = PIECE;
            while (len > 1 && (unsigned char)p[at + len - 1] >= 0x80) --len;
        }
        if (!wide_piece(c.windows_page, p + at, len, wide)) return false;
        // wchar_t holds 16 bits on Windows, so a character above U+FFFF arrives as two units and
        // is joined here before it is written.
        for (size_t i = 0; i < wide.size(); ++i) {
            uint32_t u = (uint16_t)wide[i];
            if (u >= 0xd800 && u <= 0xdbff && i + 1 < wide.size()) {
                uint32_t lo = (uint16_t)wide[i + 1];
                if (lo >= 0xdc00 && lo <= 0xdfff) {
                    put_utf8(0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00), out);
                    ++i;
                    continue;
                }
            }
            // What did not decode comes back as U+FFFD, or as a surrogate alone.
            if (u == 0xfffd || (u >= 0xd800 && u <= 0xdfff))
                out.push_back('?');
            else
                put_utf8(u, out);
        }
        at += len;
    }
    return true;
}
#else
// The bytes of [p, p + n) through cd into out; the bytes taken. Unless
// `at_end`, a character the end cuts waits, untaken, for the bytes after it.
size_t iconv_run(iconv_t cd, const char* p, size_t n, bool at_end, std::string& out) {
    // Output goes through this fixed block and is appended after each iconv call, so the size of
    // the result need not be known beforehand.
    char buf[16 * 1024];
    // iconv's parameter is not const, but the input bytes are only read.
    char* in = const_cast<char*>(p);
    size_t left = n;
    while (left > 0) {
        char* o = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &in, &left, &o, &room);
        // Appended before the result is looked at: a call that stops with an error has still
        // converted everything before that point.
        out.append(buf, (size_t)(o - buf));
        if (r != (size_t)-1) continue;
        // The block is full, not the input bad. The next round starts with an empty block and goes
        // on where in now points.
        if (errno == E2BIG) continue;
        // The cut character stays counted in left, so the return value tells the caller to pass
        // those bytes again.
        if (errno == EINVAL && !at_end) break;
        // A byte that begins no character, or a character cut by the end.
        out.push_back('?');
        // At the true end no more bytes can complete the character, so all that is left of it
        // becomes the one "?" above.
        if (errno == EINVAL) {
            left = 0;
            break;
        }
        // Skips a single byte and tries again from the next, so one bad byte costs one "?" and the
        // good characters after it survive.
        ++in;
        --left;
    }
    if (at_end) {
        char* o = buf;
        size_t room = sizeof buf;
        // A NULL input asks iconv to finish: a converter may still hold back a character to see
        // whether a combining mark follows, and it is written out now.
        iconv(cd, nullptr, nullptr, &o, &room); // the end of a stateful encoding
        out.append(buf, (size_t)(o - buf));
    }
    return n - left;
}

// False means only that iconv has no such converter; bytes that do not decode become "?" and still
// count as success. Appends to out.
bool platform_decode(const char* p, size_t n, const converter& c, std::string& out) {
    iconv_t cd = iconv_open("UTF-8", c.iconv_name);
    if (cd == (iconv_t)-1) return false;
    iconv_run(cd, p, n, true, out);
    iconv_close(cd);
    return true;
}
#endif

// The generation that the three values below belong to. Starting at ~0u makes the first call a
// miss, unless page_generation() returns that very number.
unsigned cached_generation = ~0u;
bool cached_own = false; // the text is `decoded`, not the page's bytes
bool cached_binary = false;
// page_text may hand out views into this string, so a view is good only until the next page is
// decoded.
std::string decoded;

// Ignores case. The size test comes first, since a string shorter than the tail would otherwise be
// read from before its beginning.
bool ends_with(const std::string& s, const char* tail) {
    size_t n = strlen(tail);
    return s.size() >= n && strcasecmp(s.c_str() + s.size() - n, tail) == 0;
}

// A type a reader reads as text; a page with none is shown as it is.
bool text_type(const std::string& t) {
    return t.empty() || strncasecmp(t.c_str(), "text/", 5) == 0 || ends_with(t, "+xml") ||
        ends_with(t, "/xml") || ends_with(t, "/json") || ends_with(t, "/javascript");
}

// The text of a text page, as page_text gives it.
std::string_view text_of_page(void);

// No copy: the view points into the page's buffer and lasts only as long as those bytes stay put.
std::string_view page_bytes(const page& pg) { return std::string_view(pg.databuf.data(), pg.databuf.size()); }

} // namespace

// Trims, lowers and compares whole: " Latin1 " becomes "latin1" and gives "windows-1252". The
// result is a static string, never to be freed.
const char* encoding_of_label(const std::string& label) {
    size_t b = 0, e = label.size();
    while (b < e && ascii_white(label[b])) ++b;
    while (e > b && ascii_white(label[e - 1])) --e;
    std::string l = label.substr(b, e - b);
    // Lowered by hand for A to Z only, so the locale cannot change which label matches.
    for (char& c : l)
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    for (const label_entry& x : labels)
        if (l == x.label) return x.encoding;
    return nullptr;
}

// Takes the parts between semicolons one by one, and the first one named charset decides. From
// format=flowed; Charset="UTF-8" the second part gives UTF-8, its quotes removed.
std::string charset_parameter(const std::string& params) {
    size_t at = 0;
    while (at < params.size()) {
        size_t end = params.find(';', at);
        if (end == std::string::npos) end = params.size();
        std::string p = params.substr(at, end - at);
        size_t eq = p.find('=');
        if (eq != std::string::npos) {
            std::string name = p.substr(0, eq);
            size_t b = 0, e = name.size();
            while (b < e && ascii_white(name[b])) ++b;
            while (e > b && ascii_white(name[e - 1])) --e;
            // The length test is needed beside the comparison, which looks at seven characters
            // only and would also accept a name such as "charset2".
            if (strncasecmp(name.c_str() + b, "charset", 7) == 0 && e - b == 7) {
                std::string v = p.substr(eq + 1);
                size_t vb = 0, ve = v.size();
                while (vb < ve && ascii_white(v[vb])) ++vb;
                while (ve > vb && ascii_white(v[ve - 1])) --ve;
                v = v.substr(vb, ve - vb);
                // At least two characters, so that a lone quote is not taken for both the opening
                // and the closing one.
                if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0])
                    v = v.substr(1, v.size() - 2);
                return v;
            }
        }
        // After the last part this lies beyond the size, which ends the loop.
        at = end + 1;
    }
    return "";
}

// Unlike sniff_declared it always names an encoding, and text_of_page relies on that when it
// compares the name. p and n must cover the whole page, because the fallback judges all of its
// bytes.
sniffed sniff_encoding(const char* p, size_t n, const std::string& header, bool html) {
    sniffed s = sniff_declared(p, n, header, html);
    if (s.encoding) return s;
    // Plain ASCII is valid UTF-8 and is called so. A byte e9 followed by a space is not, and makes
    // the page windows-1252.
    return {valid_utf8((const unsigned char*)p, n) ? "UTF-8" : "windows-1252", 0};
}

// Counts whole characters from p; the caller passes whatever lies beyond the count again, with
// more bytes behind it.
size_t utf8_whole(const char* p, size_t n, bool at_end, bool* bad) {
    const unsigned char* u = (const unsigned char*)p;
    const unsigned char *q = u, *end = u + n;
    *bad = false;
    uint32_t cp;
    // Before the end, the last three bytes can be left over even if they are whole: of ten ASCII
    // bytes seven are counted, and ten with at_end. With four bytes at hand a failure means an
    // ill-formed character, never a cut one.
    while (q < end && (at_end || end - q >= 4)) { // no character is longer
        int len = utf8_char(q, end, &cp);
        if (len <= 0) {
            *bad = true;
            break;
        }
        q += len;
    }
    return (size_t)(q - u);
}

// The order is the precedence: a byte-order mark beats the header, and the header beats a <meta>.
sniffed sniff_declared(const char* p, size_t n, const std::string& header, bool html) {
    const unsigned char* u = (const unsigned char*)p;
    // The 3 is the number of bytes a caller skips to reach the text.
    if (n >= 3 && u[0] == 0xef && u[1] == 0xbb && u[2] == 0xbf) return {"UTF-8", 3};
    if (n >= 2 && u[0] == 0xfe && u[1] == 0xff) return {"UTF-16BE", 2};
    if (n >= 2 && u[0] == 0xff && u[1] == 0xfe) return {"UTF-16LE", 2};
    if (!header.empty()) {
        const char* e = encoding_of_label(header);
        // A header label that is not in the table does not end the search; the <meta> is still
        // asked.
        if (e) return {e, 0};
    }
    if (html) {
        const char* e = meta_encoding(p, n);
        if (e) return {e, 0};
    }
    return {nullptr, 0};
}

namespace {

// The decoder of a page that arrives.
const converter* arriving_converter = nullptr;
#ifndef _WIN32
// (iconv_t)-1 is what iconv_open returns on failure, and here it stands for no open descriptor.
iconv_t arriving_cd = (iconv_t)-1;
#endif

} // namespace

// Ends any earlier decoding first, so the descriptor of a page that was given up is closed. It is
// false for "UTF-8" too, which has no converter row.
bool decode_arriving_begin(const char* encoding) {
    decode_arriving_end();
    arriving_converter = converter_of(encoding);
    if (arriving_converter == nullptr) return false;
#ifndef _WIN32
    arriving_cd = iconv_open("UTF-8", arriving_converter->iconv_name);
    // Keeps the rule decode_arriving depends on: a non-NULL converter means the descriptor is
    // open.
    if (arriving_cd == (iconv_t)-1) arriving_converter = nullptr;
#else
    // ISO-2022-JP's shifts would not last from piece to piece: decoded whole.
    unsigned cp = arriving_converter->windows_page;
    // 1200 and 1201 skip the system's check because their units are read by utf16_to_utf8.
    if (cp == 50220 || (cp != 1200 && cp != 1201 && !IsValidCodePage(cp))) arriving_converter = nullptr;
#endif
    return arriving_converter != nullptr;
}

// Appends to *out. A return of 0 can mean no converter, or simply too few bytes to make a
// character; bytes not taken must come first in the next call.
size_t decode_arriving(const char* p, size_t n, bool at_end, std::string* out) {
    if (arriving_converter == nullptr) return 0;
#ifndef _WIN32
    // The same descriptor is used for each piece, so a shift state set in one piece still holds in
    // the next.
    return iconv_run(arriving_cd, p, n, at_end, *out);
#else
    // Pieces end where no character can be cut: after an ASCII byte, or for
    // UTF-16 at a unit that is no high surrogate.
    size_t len = n;
    // Outside UTF-16, a piece without any ASCII byte shrinks to nothing: 0 is returned and the
    // bytes wait for more.
    if (!at_end) {
        if (arriving_converter->windows_page == 1200 || arriving_converter->windows_page == 1201) {
            bool big = arriving_converter->windows_page == 1201;
            // Drops an odd last byte, which is half a unit.
            len &= ~(size_t)1;
            if (len >= 2) {
                unsigned u = big ? ((unsigned char)p[len - 2] << 8 | (unsigned char)p[len - 1])
                                 : ((unsigned char)p[len - 1] << 8 | (unsigned char)p[len - 2]);
                // A high surrogate waits for its partner. Of the UTF-16LE bytes 41 00 3d d8 the
                // last unit is d83d, so two bytes are taken and two wait.
                if (u >= 0xd800 && u <= 0xdbff) len -= 2;
            }
        } else {
            while (len > 0 && (unsigned char)p[len - 1] >= 0x80) --len;
        }
    }
    if (len > 0 && !platform_decode(p, len, *arriving_converter, *out)) return 0;
    return len;
#endif
}

// May be called at any time, even twice or with nothing begun. Afterwards decode_arriving takes
// nothing until the next successful begin.
void decode_arriving_end(void) {
#ifndef _WIN32
    if (arriving_cd != (iconv_t)-1) iconv_close(arriving_cd);
    arriving_cd = (iconv_t)-1;
#endif
    arriving_converter = nullptr;
}

bool decode_to_utf8(const char* p, size_t n, const char* encoding, std::string* out) {
    // Cleared before p is read, so p must not point into *out.
    out->clear();
    const converter* c = converter_of(encoding);
    if (c == nullptr) return false;
    // Decoded aside and moved over only on success, so a failure part of the way leaves *out
    // empty.
    std::string got;
    // Room for half as much again: 1000 bytes reserve 1500. Text that needs more, such as Cyrillic
    // at two bytes a letter, makes the string grow.
    got.reserve(n + n / 2);
    if (!platform_decode(p, n, *c, got)) return false;
    *out = std::move(got);
    return true;
}

// Works once for each page generation and answers later calls from the cache, the notice for a
// binary page included. The view points into the page or into `decoded`.
std::string_view page_text(void) {
    const page& pg = page_now();
    // Holds only if the generation changes whenever the page's bytes or type do; otherwise an old
    // text would be returned.
    if (cached_generation == page_generation())
        return cached_own ? std::string_view(decoded) : page_bytes(pg);
    cached_binary = false;
    bool texty = text_type(pg.ctype);
    if (texty) {
        // This call also fills cached_generation and cached_own, so returning its result needs no
        // further bookkeeping.
        std::string_view t = text_of_page();
        // An untyped page (news, a reply without a type) is shown as it is.
        if (pg.ctype.empty() ||
            memchr(t.data(), '\0', t.size() < SNIFF_BYTES ? t.size() : SNIFF_BYTES) == nullptr)
            return t;
    }
    // Not drawn: a line that says what it is and how to keep it.
    cached_generation = page_generation();
    cached_binary = true;
    cached_own = true;
    // Writes over what text_of_page may have decoded, so t must not be used from here on.
    decoded = "Binary content: " + (pg.ctype.empty() ? std::string("no type") : pg.ctype) + ", " +
        std::to_string(pg.databuf.size()) + " bytes\n\n\"s FILE\" saves them to FILE.\n";
    return decoded;
}

// The call is made for its side effect: cached_binary speaks of the current page only after
// page_text has run. On a new page this therefore costs a full decoding.
bool page_is_binary(void) {
    page_text();
    return cached_binary;
}

// The type is asked first, so a page that is not HTML is not decoded just to answer this.
bool page_drawn_as_html(void) { return page_now().is_html() && !page_is_binary(); }

namespace {

std::string_view text_of_page(void) {
    const page& pg = page_now();
    // Stamped before the work, so a decoding that fails is not tried again for the same page; the
    // raw bytes are then its text.
    cached_generation = page_generation();
    cached_own = false;
    decoded.clear();
    // Gives back the last page's memory before room for this one is asked for.
    decoded.shrink_to_fit();
    bool html = pg.is_html();
    if (!html && strncasecmp(pg.ctype.c_str(), "text/", 5) != 0) return page_bytes(pg); // not text: as it is
    sniffed s =
        sniff_encoding(pg.databuf.data(), pg.databuf.size(), charset_parameter(pg.ctype_params), html);
    if (strcmp(s.encoding, "UTF-8") == 0) {
        if (s.bom == 0) return page_bytes(pg); // as the page came, no copy
        // The mark must not reach the layout, so the text after it is copied. If memory is short,
        // the page's bytes are returned with the mark still in front.
        try {
            decoded.assign(pg.databuf.data() + s.bom, pg.databuf.size() - s.bom);
            cached_own = true;
        } catch (const std::bad_alloc&) {}
        return cached_own ? std::string_view(decoded) : page_bytes(pg);
    }
    try {
        // The mark is skipped here as well. False, when there is no converter, leaves the page's
        // own bytes as the text.
        cached_own =
            decode_to_utf8(pg.databuf.data() + s.bom, pg.databuf.size() - s.bom, s.encoding, &decoded);
    } catch (const std::bad_alloc&) {
        cached_own = false; // out of memory: the bytes as they are
        decoded.clear();
    }
    return cached_own ? std::string_view(decoded) : page_bytes(pg);
}

} // namespace
