#include "urls.h"

#include "QrelURL.h"
#include "QrelUtil.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

static const char masked_password[] = "****";

void put_percent_escape(std::string& out, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
}

// A link's href as a page writes it made a reference the library resolves:
// blanks around it trimmed, tabs and line ends inside dropped, the fragment
// dropped, and bytes a URL may not carry percent-encoded, as browsers send
// them (a "%" that begins no escape too).
static std::string cleaned_href(const char* href) {
    const char* b = href;
    const char* e = href + strlen(href);
    while (b < e && (unsigned char)*b <= ' ') ++b;
    while (e > b && (unsigned char)e[-1] <= ' ') --e;
    std::string ref;
    for (const char* p = b; p < e && *p != '#'; ++p) {
        unsigned char c = (unsigned char)*p;
        if (c == '\t' || c == '\n' || c == '\r') continue;
        bool escape =
            c == '%' && (e - p < 3 || !isxdigit((unsigned char)p[1]) || !isxdigit((unsigned char)p[2]));
        if (c > 0x20 && c < 0x7f && !escape) {
            ref.push_back((char)c);
        } else {
            put_percent_escape(ref, c);
        }
    }
    return ref;
}

// The bytes RFC 3986 allows nowhere in a reference ("[" and "]" only in the
// authority) percent-encoded too, for the library's strict reader.
static std::string strict_reference(const std::string& ref) {
    size_t auth = ref.find("//"), auth_end = 0;
    if (auth != std::string::npos && ref.find_first_of("/?") == auth) {
        auth_end = ref.find_first_of("/?", auth + 2);
        if (auth_end == std::string::npos) auth_end = ref.size();
    } else {
        auth = std::string::npos;
    }
    std::string out;
    for (size_t i = 0; i < ref.size(); ++i) {
        unsigned char c = (unsigned char)ref[i];
        bool in_auth = auth != std::string::npos && i >= auth && i < auth_end;
        if (strchr("\"<>\\^`{|}", c) || ((c == '[' || c == ']') && !in_auth)) {
            put_percent_escape(out, c);
        } else {
            out.push_back((char)c);
        }
    }
    return out;
}

char* resolve_link(const char* base, const char* href) {
    std::string ref = cleaned_href(href);
    // Never fetched: shown as the page wrote it.
    if (is_unfollowed(ref.c_str())) return __Qrel_Strdup(ref.c_str());
    // Without a base only an absolute reference leads anywhere: it is its own base.
    char* to = Qrel_Resolve_URL(base ? base : ref.c_str(), ref.c_str());
    if (to == nullptr) {
        std::string strict = strict_reference(ref);
        if (strict != ref) to = Qrel_Resolve_URL(base ? base : strict.c_str(), strict.c_str());
    }
    return to;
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
