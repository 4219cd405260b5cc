// URL records and redirect resolution, on uriparser. uriparser checks the
// grammar; the rules that are ours (default ports, which paths are decoded,
// what may never reach a request or command line) are applied here.
#include "QrelURL.h"
#include "last_error.h"
#include "protocols.h"
#include "text.h"
#include "url.h"

#include <uriparser/Uri.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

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

// Control bytes and blanks never belong in a URL that is sent on.
bool has_forbidden_byte(const char* s) {
    for (; *s; ++s) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (c < 0x21 || c == 0x7f) return true;
    }
    return false;
}

// Percent-decodes; false when a decoded byte would end or break a command
// line (NUL, CR, LF). uriparser has already refused malformed escapes.
bool decode(const std::string& in, std::string* out) {
    out->clear();
    out->reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c == '%' && i + 2 < in.size() && qrel::hex_value(in[i + 1]) >= 0 && qrel::hex_value(in[i + 2]) >= 0) {
            c = static_cast<char>(qrel::hex_value(in[i + 1]) * 16 + qrel::hex_value(in[i + 2]));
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
        if (!qrel::is_digit(c)) return 0;
        v = v * 10 + (c - '0');
        if (v > 65535) return 0;
    }
    return static_cast<int>(v);
}

// Path and query as written: what follows the authority, up to "#".
// (uriparser's empty segments do not point into the text, so the range is
// taken from the text itself.)
std::string path_and_query(const char* text, const UriUriA& u) {
    const char* p = u.hostText.afterLast;
    if (u.hostData.ip6) ++p; // the closing "]"
    if (*p == ':')
        for (++p; qrel::is_digit(*p); ++p) {
        }
    const char* end = std::strchr(p, '#');
    return std::string(p, end ? end : text + std::strlen(text));
}

char* dup(const std::string& s) {
    char* p = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(p, s.data(), s.size() + 1);
    return p;
}

struct Fields {
    std::string protocol, host, path;
    int port = 0;
    bool has_user = false, has_password = false;
    std::string username, password;
};

bool parse_fields(const char* text, Fields* f) {
    if (!text || has_forbidden_byte(text)) return false;
    ParsedUri p(text);
    if (!p.ok) return false;
    const UriUriA& u = p.uri;
    if (!present(u.scheme) || !present(u.hostText) || u.hostText.first == u.hostText.afterLast) return false;
    if (u.hostData.ipFuture.first) return false;

    f->protocol = qrel::ascii_lower(text_of(u.scheme));

    f->host = text_of(u.hostText);
    if (u.hostData.ip6) f->host = "[" + f->host + "]";

    // A scheme the library does not speak parses only with its port given.
    const qrel::Protocol* known = qrel::find_protocol(f->protocol);
    std::string port = text_of(u.portText);
    f->port = port.empty() ? (known ? known->default_port : 0) : port_number(port);
    if (f->port == 0) return false;

    if (present(u.userInfo)) {
        std::string info = text_of(u.userInfo);
        size_t colon = info.find(':');
        f->has_user = true;
        if (!decode(info.substr(0, colon), &f->username)) return false;
        if (colon != std::string::npos) {
            f->has_password = true;
            if (!decode(info.substr(colon + 1), &f->password)) return false;
        }
    }

    std::string path = path_and_query(text, u);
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
