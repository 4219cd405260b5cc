// The cookie store behind QrelCookie.h (RFC 6265, section 5): parsing of
// Set-Cookie and of cookie dates, the storage model with the public suffix
// check, the bounds of bounds.h, and the Cookie header of a request.
// Times are seconds since 1970 and passed in, so tests choose the clock.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qrel {

// Where a request goes or a reply came from, as cookies see it.
struct CookieOrigin {
    std::string host;    // lower case, without brackets
    std::string path;    // the request target's path, query included or not
    bool secure = false; // https
};

struct Cookie {
    std::string name, value;
    std::string domain; // lower case, no leading dot
    std::string path;
    bool host_only = true;
    bool secure = false;
    bool http_only = false;
    bool persistent = false;
    std::int64_t expires = 0;  // when persistent
    std::uint64_t created = 0; // order of creation: lower is older
};

// A cookie-date (RFC 6265 5.1.1) as seconds since 1970; nullopt when it is
// not one.
std::optional<std::int64_t> parse_cookie_date(std::string_view text);

// Whether `domain` (lower case) is a public suffix by the public suffix list.
bool is_public_suffix(const std::string& domain);

class CookieStore {
public:
    // One Set-Cookie value from a reply to `from`; true when it changed the
    // store (stored, or deleted a cookie by an expiry in the past).
    bool take(const CookieOrigin& from, std::string_view set_cookie, std::int64_t now);
    // The Cookie header value for a request to `to`; "" for none.
    std::string header(const CookieOrigin& to, std::int64_t now);
    std::size_t count(std::int64_t now);

    // The Netscape cookie-file text of the store, and cookies read from one;
    // read returns how many it took.
    std::string netscape_text(std::int64_t now);
    int read_netscape(std::string_view text, std::int64_t now);

    std::mutex lock; // held by the C calls around each of the above

private:
    bool store(Cookie c, std::int64_t now);
    void drop_expired(std::int64_t now);
    void erase(std::list<Cookie>::iterator it);

    std::list<Cookie> all_; // oldest first
    // By domain, the cookies of that domain (at most kMaxCookiesPerDomain + 1).
    std::map<std::string, std::vector<std::list<Cookie>::iterator>, std::less<>> by_domain_;
    std::uint64_t next_created_ = 1;
    std::int64_t last_sweep_ = 0; // when expired cookies were last dropped for room
};

// A URL's parts as cookies see them; nullopt for a URL that is not http or https.
std::optional<CookieOrigin> cookie_origin_of(const char* url);

} // namespace qrel

// The store a QrelCookies* of the C interface points to.
struct QrelCookies {
    qrel::CookieStore store;
};
