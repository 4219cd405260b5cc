#include "urls.h"

#include "QrelUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

static const char masked_password[] = "****";

// A link's href resolved against the page's URL by the rules of RFC 3986
// (section 5.2), on the URL's text: the library's own resolver is not part
// of its interface. The fragment is dropped, and bytes a URL may not carry
// are percent-encoded, as browsers send them.

static bool is_scheme_char(char c) { return isalnum((unsigned char)c) || c == '+' || c == '-' || c == '.'; }

// The length of a scheme and its ":" at the start of s, or 0.
static size_t scheme_length(const std::string& s) {
    if (s.empty() || !isalpha((unsigned char)s[0])) return 0;
    size_t i = 1;
    while (i < s.size() && is_scheme_char(s[i])) ++i;
    return i < s.size() && s[i] == ':' ? i + 1 : 0;
}

static std::string remove_dot_segments(const std::string& path) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t slash = path.find('/', from);
        std::string seg = path.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        bool last = slash == std::string::npos;
        if (seg == "." || seg == "..") {
            if (seg == ".." && out.size() > 1) out.pop_back(); // out[0] is the root's empty segment
            if (last) out.push_back("");
        } else {
            out.push_back(seg);
        }
        if (last) break;
        from = slash + 1;
    }
    std::string joined;
    for (size_t i = 0; i < out.size(); ++i) joined += (i ? "/" : "") + out[i];
    return joined.empty() ? "/" : joined;
}

// NULL when ref is relative and there is no base to resolve it against.
char* resolve_link(const char* base, const char* href) {
    std::string ref;
    const char* b = href;
    const char* e = href + strlen(href);
    while (b < e && (unsigned char)*b <= ' ') ++b;
    while (e > b && (unsigned char)e[-1] <= ' ') --e;
    for (const char* p = b; p < e; ++p)
        if (*p != '\t' && *p != '\n' && *p != '\r') ref.push_back(*p);
    size_t hash = ref.find('#');
    if (hash != std::string::npos) ref.resize(hash);

    std::string out;
    if (scheme_length(ref) > 0) {
        out = ref;
    } else {
        if (base == nullptr) return nullptr;
        std::string bs(base);
        hash = bs.find('#');
        if (hash != std::string::npos) bs.resize(hash);
        size_t sl = scheme_length(bs);
        if (sl == 0) return nullptr;
        std::string scheme = bs.substr(0, sl), auth, bpath, bquery;
        size_t at = sl;
        bool has_auth = bs.compare(at, 2, "//") == 0;
        if (has_auth) {
            size_t end = bs.find_first_of("/?", at + 2);
            auth = bs.substr(at, end == std::string::npos ? std::string::npos : end - at);
            at = end == std::string::npos ? bs.size() : end;
        }
        size_t q = bs.find('?', at);
        bpath = bs.substr(at, q == std::string::npos ? std::string::npos : q - at);
        if (q != std::string::npos) bquery = bs.substr(q);
        size_t rq = ref.find('?');
        std::string rpath = ref.substr(0, rq), rquery = rq == std::string::npos ? "" : ref.substr(rq);
        if (ref.compare(0, 2, "//") == 0) {
            out = scheme + ref;
        } else if (ref.empty()) {
            out = scheme + auth + bpath + bquery;
        } else if (rpath.empty()) {
            out = scheme + auth + bpath + rquery;
        } else if (rpath[0] == '/') {
            out = scheme + auth + remove_dot_segments(rpath) + rquery;
        } else {
            std::string merged = has_auth && bpath.empty() ? "/" + rpath
                                                           : bpath.substr(0, bpath.rfind('/') + 1) + rpath;
            if (merged[0] != '/') merged = "/" + merged;
            out = scheme + auth + remove_dot_segments(merged) + rquery;
        }
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string sent;
    for (unsigned char c : out) {
        if (c > 0x20 && c < 0x7f) {
            sent.push_back((char)c);
        } else {
            sent.push_back('%');
            sent.push_back(hex[c >> 4]);
            sent.push_back(hex[c & 15]);
        }
    }
    return __Qrel_Strdup(sent.c_str());
}

// Targets that are recorded but not fetched.
bool is_unfollowed(const char* target) {
    return strncasecmp(target, "javascript:", 11) == 0 || strncasecmp(target, "mailto:", 7) == 0;
}

// The URL as a row may show it: the password of its user information as "****".
char* masked_url(const char* url) {
    const char* sep = strstr(url, "://");
    if (sep == nullptr) return __Qrel_Strdup(url);
    const char* auth = sep + 3;
    const char* end = auth + strcspn(auth, "/?#");
    const char* at = nullptr;
    for (const char* p = auth; p < end; ++p)
        if (*p == '@') at = p;
    const char* colon = at ? (const char*)memchr(auth, ':', (size_t)(at - auth)) : nullptr;
    if (colon == nullptr || colon + 1 == at) return __Qrel_Strdup(url);
    std::string shown(url, (size_t)(colon + 1 - url));
    shown += masked_password;
    shown += at;
    return __Qrel_Strdup(shown.c_str());
}

