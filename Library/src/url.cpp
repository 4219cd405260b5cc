// URL records and redirect resolution, on uriparser (on Windows, on the
// system's own URI parser in urlmon). The parser checks the grammar; the rules
// that are ours (default ports, which paths are decoded, what may never reach
// a request or command line) are applied here.
#include "QrelURL.h"
#include "last_error.h"
#include "protocols.h"
#include "text.h"
#include "url.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <shlwapi.h> // the URL_ combine flags
#include <urlmon.h>
#else
#include <uriparser/Uri.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Control bytes and blanks never belong in a URL that is sent on.
bool has_forbidden_byte(const char* s) {
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x21 || c == 0x7f) return true;
    }
    return false;
}

using qrel::hex_value;
using qrel::is_digit;

// Percent-decodes; false when a decoded byte would end or break a command
// line (NUL, CR, LF). uriparser has already refused malformed escapes.
bool decode(const std::string& in, std::string* out) {
    out->clear();
    out->reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 && hex_value(in[i + 2]) >= 0) {
            c = static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
            i += 2;
        }
        if (c == '\0' || c == '\r' || c == '\n') return false;
        out->push_back(c);
    }
    return true;
}

// 1..65535 from the port text; 0 when out of range or not digits.
int port_number(const std::string& text) {
    if (text.empty()) return 0;
    long v = 0;
    for (char c : text) {
        if (!is_digit(c)) return 0;
        v = v * 10 + (c - '0');
        if (v > 65535) return 0;
    }
    return static_cast<int>(v);
}

char* dup(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    if (p) std::memcpy(p, s.data(), s.size() + 1);
    return p;
}

// The parts of an absolute URL with a host, as written.
struct Pieces {
    std::string scheme, host, port, userinfo, path_and_query;
    bool has_userinfo = false;
};

#ifndef _WIN32

struct ParsedUri {
    UriUriA uri{};
    bool ok = false;
    explicit ParsedUri(const char* text) {
        const char* err = nullptr;
        ok = uriParseSingleUriA(&uri, text, &err) == URI_SUCCESS;
    }
    ~ParsedUri() { uriFreeUriMembersA(&uri); }
    ParsedUri(const ParsedUri&) = delete;
    ParsedUri& operator=(const ParsedUri&) = delete;
};

std::string text_of(const UriTextRangeA& r) {
    return r.first && r.afterLast ? std::string(r.first, r.afterLast) : std::string();
}
bool present(const UriTextRangeA& r) { return r.first != nullptr; }

// Path and query as written: what follows the authority, up to "#".
// (uriparser's empty segments do not point into the text, so the range is
// taken from the text itself.)
std::string path_and_query(const char* text, const UriUriA& u) {
    const char* p = u.hostText.afterLast;
    if (u.hostData.ip6) ++p; // the closing "]"
    if (*p == ':')
        for (++p; is_digit(*p); ++p) {}
    const char* end = std::strchr(p, '#');
    return std::string(p, end ? end : text + std::strlen(text));
}

bool split_url(const char* text, Pieces* out) {
    ParsedUri p(text);
    if (!p.ok) return false;
    const UriUriA& u = p.uri;
    if (!present(u.scheme) || !present(u.hostText) || u.hostText.first == u.hostText.afterLast) return false;
    if (u.hostData.ipFuture.first) return false;
    out->scheme = text_of(u.scheme);
    out->host = text_of(u.hostText);
    if (u.hostData.ip6) out->host = "[" + out->host + "]";
    out->port = text_of(u.portText);
    out->has_userinfo = present(u.userInfo);
    out->userinfo = text_of(u.userInfo);
    out->path_and_query = path_and_query(text, u);
    return true;
}

} // namespace

namespace qrel {

std::optional<std::string> resolve_url(const std::string& base, const std::string& ref) {
    if (base.find('\0') != std::string::npos || ref.find('\0') != std::string::npos) return std::nullopt;
    if (has_forbidden_byte(ref.c_str())) return std::nullopt;
    ParsedUri b(base.c_str());
    ParsedUri r(ref.c_str());
    if (!b.ok || !r.ok || !present(b.uri.scheme)) return std::nullopt;

    UriUriA out{};
    std::optional<std::string> result;
    if (uriAddBaseUriExA(&out, &r.uri, &b.uri, URI_RESOLVE_STRICTLY) == URI_SUCCESS) {
        // uriparser writes an IPv6 host in its full expanded form; writing it
        // as the text it came as keeps "[::1]" as it was.
        UriIp6* ip6 = out.hostData.ip6;
        if (ip6) {
            out.hostData.ip6 = nullptr;
            out.hostData.ipFuture = out.hostText;
        }
        int len = 0;
        if (uriToStringCharsRequiredA(&out, &len) == URI_SUCCESS) {
            std::string s(static_cast<size_t>(len) + 1, '\0');
            if (uriToStringA(s.data(), &out, len + 1, nullptr) == URI_SUCCESS) {
                s.resize(std::strlen(s.c_str()));
                result = std::move(s);
            }
        }
        if (ip6) {
            out.hostData.ip6 = ip6;
            out.hostData.ipFuture = UriTextRangeA{nullptr, nullptr};
        }
    }
    uriFreeUriMembersA(&out);
    return result;
}

} // namespace qrel

namespace {

#else

// urlmon accepts more than RFC 3986 allows (bytes outside the URL alphabet,
// malformed escapes) and repairs it; such text is refused before it is asked.
bool in_url_alphabet(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 >= s.size() || hex_value(s[i + 1]) < 0 || hex_value(s[i + 2]) < 0) return false;
            i += 2;
            continue;
        }
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~:/?#[]@!$&'()*+,;=", c) != nullptr;
        if (!ok || c == '\0') return false;
    }
    return true;
}

// The scheme of a reference that has one ("g:h", "http:g"), else "".
std::string scheme_of(const std::string& ref) {
    if (ref.empty() || !std::isalpha(static_cast<unsigned char>(ref[0]))) return {};
    size_t i = 1;
    while (i < ref.size() && (std::isalnum(static_cast<unsigned char>(ref[i])) || std::strchr("+-.", ref[i])))
        ++i;
    return i < ref.size() && ref[i] == ':' ? ref.substr(0, i) : std::string();
}

// Where the path of a reference with an authority ("//g", "http://g?q")
// begins, or npos when it has none.
size_t path_after_authority(const std::string& ref) {
    size_t at = scheme_of(ref).size();
    if (at) ++at; // the ":"
    if (ref.compare(at, 2, "//") != 0) return std::string::npos;
    return std::min(ref.find_first_of("/?#", at + 2), ref.size());
}

// A path with a "." or ".." segment.
bool has_dot_segment(const std::string& path) {
    size_t from = 0;
    for (;;) {
        size_t end = std::min(path.find('/', from), path.size());
        std::string seg = path.substr(from, end - from);
        if (seg == "." || seg == "..") return true;
        if (end == path.size()) return false;
        from = end + 1;
    }
}

struct ComUri {
    IUri* p = nullptr;
    ComUri() = default;
    ComUri(const ComUri&) = delete;
    ComUri& operator=(const ComUri&) = delete;
    ~ComUri() {
        if (p) p->Release();
    }
};

struct Bstr {
    BSTR s = nullptr;
    Bstr() = default;
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    ~Bstr() { SysFreeString(s); }
    // The text is ASCII: only such text was given to urlmon.
    std::string narrow() const {
        std::string out;
        for (UINT i = 0, n = s ? SysStringLen(s) : 0; i < n; ++i) out.push_back(static_cast<char>(s[i]));
        return out;
    }
};

// As written: no canonical form, no decoding, no IE settings; unknown
// schemes still split into their parts.
constexpr DWORD kCreateFlags = Uri_CREATE_NO_CANONICALIZE | Uri_CREATE_NO_DECODE_EXTRA_INFO |
    Uri_CREATE_CRACK_UNKNOWN_SCHEMES | Uri_CREATE_NO_PRE_PROCESS_HTML_URI | Uri_CREATE_NO_IE_SETTINGS |
    Uri_CREATE_NO_ENCODE_FORBIDDEN_CHARACTERS;

bool create_uri(const std::string& text, DWORD extra, ComUri* out) {
    std::wstring w(text.begin(), text.end());
    return SUCCEEDED(CreateUri(w.c_str(), kCreateFlags | extra, 0, &out->p)) && out->p;
}

// urlmon checks the grammar and names scheme and host; the parts are then
// taken from the text itself, between the delimiters RFC 3986 fixes (the
// authority runs from "//" to the first "/", "?" or "#"), and must agree with
// what urlmon found.
bool split_url(const char* text, Pieces* out) {
    std::string s = text;
    if (!in_url_alphabet(s)) return false;
    ComUri u;
    if (!create_uri(s, 0, &u)) return false;
    DWORD props = 0;
    if (FAILED(u.p->GetProperties(&props)) || !(props & Uri_HAS_SCHEME_NAME) || !(props & Uri_HAS_HOST))
        return false;
    Bstr scheme, host;
    DWORD host_type = 0;
    if (u.p->GetSchemeName(&scheme.s) != S_OK || u.p->GetHost(&host.s) != S_OK ||
        FAILED(u.p->GetHostType(&host_type)))
        return false;
    out->scheme = scheme.narrow();

    std::string lead = out->scheme + "://";
    if (s.size() < lead.size() || !qrel::iequals(s.substr(0, lead.size()), lead)) return false;
    size_t a = lead.size();
    size_t end = s.find_first_of("/?#", a);
    if (end == std::string::npos) end = s.size();
    std::string authority = s.substr(a, end - a);

    size_t at = authority.find('@');
    out->has_userinfo = at != std::string::npos;
    out->userinfo = out->has_userinfo ? authority.substr(0, at) : std::string();
    std::string hostport = out->has_userinfo ? authority.substr(at + 1) : authority;
    size_t host_end;
    if (!hostport.empty() && hostport[0] == '[') {
        size_t close = hostport.find(']');
        if (close == std::string::npos || host_type != Uri_HOST_IPV6) return false;
        host_end = close + 1;
    } else {
        host_end = hostport.find(':');
        if (host_end == std::string::npos) host_end = hostport.size();
    }
    out->host = hostport.substr(0, host_end);
    // Brackets only ever enclose an IP literal.
    if (out->host.empty() ||
        (host_type != Uri_HOST_IPV6 && out->host.find_first_of("[]") != std::string::npos))
        return false;
    std::string bare = host_type == Uri_HOST_IPV6 ? out->host.substr(1, out->host.size() - 2) : out->host;
    if (!qrel::iequals(bare, host.narrow())) return false;
    if (host_end < hostport.size()) {
        if (hostport[host_end] != ':') return false;
        out->port = hostport.substr(host_end + 1);
    }
    size_t hash = s.find('#', end);
    out->path_and_query = s.substr(end, (hash == std::string::npos ? s.size() : hash) - end);
    return true;
}

} // namespace

namespace qrel {

std::optional<std::string> resolve_url(const std::string& base, const std::string& ref) {
    if (base.find('\0') != std::string::npos || ref.find('\0') != std::string::npos) return std::nullopt;
    if (has_forbidden_byte(ref.c_str()) || !in_url_alphabet(ref) || !in_url_alphabet(base))
        return std::nullopt;
    ComUri b;
    if (!create_uri(base, 0, &b)) return std::nullopt;
    DWORD props = 0;
    if (FAILED(b.p->GetProperties(&props)) || !(props & Uri_HAS_SCHEME_NAME)) return std::nullopt;
    // An empty reference is the base document itself (urlmon refuses "").
    if (ref.empty()) return base.substr(0, base.find('#'));
    // A reference of a scheme without an authority ("g:h", and "http:g",
    // which RFC 3986 reads strictly) is its own target, as written when it
    // has no dot segment to remove; urlmon takes no such reference.
    std::string scheme = scheme_of(ref);
    if (!scheme.empty() && path_after_authority(ref) == std::string::npos) {
        std::string rest = ref.substr(scheme.size() + 1);
        if (has_dot_segment(rest.substr(0, rest.find_first_of("?#")))) return std::nullopt;
        return ref;
    }
    ComUri r, out;
    if (!create_uri(ref, Uri_CREATE_ALLOW_RELATIVE, &r)) return std::nullopt;
    if (FAILED(CoInternetCombineIUri(b.p, r.p, URL_DONT_UNESCAPE_EXTRA_INFO, &out.p, 0)) || !out.p)
        return std::nullopt;
    Bstr text;
    if (out.p->GetAbsoluteUri(&text.s) != S_OK) return std::nullopt;
    // A reference that names a scheme is taken as written even when it is no
    // URL ("http://[x/", where urlmon sees a host "[x"): a result with a host
    // must split as Qrel_Parse_URL splits it.
    std::string result = text.narrow();
    // urlmon gives an empty path after an authority as "/" ("//g" becomes
    // "http://g/"); the reference's empty path stays empty.
    size_t ref_path = path_after_authority(ref);
    if (ref_path != std::string::npos && (ref_path == ref.size() || ref[ref_path] != '/')) {
        size_t lead = result.find("://");
        size_t slash = lead == std::string::npos ? lead : result.find_first_of("/?#", lead + 3);
        if (slash != std::string::npos && result[slash] == '/' &&
            (slash + 1 == result.size() || result[slash + 1] == '?' || result[slash + 1] == '#'))
            result.erase(slash, 1);
    }
    DWORD out_props = 0;
    Pieces pieces;
    if (FAILED(out.p->GetProperties(&out_props)) ||
        ((out_props & Uri_HAS_HOST) && !split_url(result.c_str(), &pieces)))
        return std::nullopt;
    return result;
}

} // namespace qrel

namespace {

#endif

struct Fields {
    std::string protocol, host, path;
    int port = 0;
    bool has_user = false, has_password = false;
    std::string username, password;
};

bool parse_fields(const char* text, Fields* f) {
    if (!text || has_forbidden_byte(text)) return false;
    Pieces u;
    if (!split_url(text, &u)) return false;

    f->protocol = qrel::ascii_lower(u.scheme);
    f->host = u.host;
    // A scheme the library does not speak parses only with its port given.
    const qrel::Protocol* known = qrel::find_protocol(f->protocol);
    f->port = u.port.empty() ? (known ? known->default_port : 0) : port_number(u.port);
    if (f->port == 0) return false;

    if (u.has_userinfo) {
        const std::string& info = u.userinfo;
        size_t colon = info.find(':');
        f->has_user = true;
        if (!decode(info.substr(0, colon), &f->username)) return false;
        if (colon != std::string::npos) {
            f->has_password = true;
            if (!decode(info.substr(colon + 1), &f->password)) return false;
        }
    }

    std::string path = u.path_and_query;
    if (known && known->decodes_path) {
        std::string decoded;
        if (!decode(path, &decoded)) return false;
        path = decoded;
    }
    f->path.clear();
    if (path.empty() || path[0] != '/') f->path.push_back('/');
    f->path += path;
    return true;
}

} // namespace

namespace qrel {

std::string absolute_url(const std::string& protocol, const std::string& host, int port,
                         const std::string& path) {
    std::string url = protocol + "://";
    bool v6 = host.find(':') != std::string::npos && host.front() != '[';
    if (v6) url += '[';
    url += host;
    if (v6) url += ']';
    const Protocol* p = find_protocol(protocol);
    if (!p || port != p->default_port) {
        url += ':';
        url += std::to_string(port);
    }
    if (path.empty() || path.front() != '/') url += '/';
    return url + path;
}

QrelURL* parse_url(const char* text) {
    Fields f;
    if (!parse_fields(text, &f)) return nullptr;
    auto* url = static_cast<QrelURL*>(std::malloc(sizeof(QrelURL)));
    url->protocol = dup(f.protocol);
    url->host = dup(f.host);
    url->port = f.port;
    url->path = dup(f.path);
    url->username = f.has_user ? dup(f.username) : nullptr;
    url->password = f.has_password ? dup(f.password) : nullptr;
    return url;
}

} // namespace qrel

extern "C" {

QrelURL* Qrel_Parse_URL(const char* text) {
    QrelURL* url = qrel::parse_url(text);
    qrel::set_last_error(url ? "" : "not a URL this library can use");
    return url;
}

char* Qrel_Resolve_URL(const char* base, const char* reference) {
    if (!base || !reference) return nullptr;
    std::optional<std::string> url = qrel::resolve_url(base, reference);
    return url ? dup(*url) : nullptr;
}

void Qrel_Free_URL(QrelURL* url) {
    if (!url) return;
    std::free(url->protocol);
    std::free(url->host);
    std::free(url->path);
    std::free(url->username);
    std::free(url->password);
    std::free(url);
}

} // extern "C"
