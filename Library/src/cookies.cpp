#include "cookies.h"

#include "QrelCookie.h"
#include "bounds.h"
#include "last_error.h"
#include "text.h"
#include "url.h"

#include <libpsl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qrel {
namespace {

constexpr std::int64_t kLongAgo = std::numeric_limits<std::int64_t>::min();

bool is_wsp(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_wsp(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_wsp(s.back())) s.remove_suffix(1);
    return s;
}

// Control bytes would break the Cookie line or a cookie file's line.
bool has_control(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f) return true;
    return false;
}

bool is_ip_address(std::string_view host) {
    if (host.find(':') != std::string_view::npos) return true; // IPv6
    if (host.empty()) return false;
    int dots = 0;
    for (char c : host) {
        if (c == '.')
            ++dots;
        else if (!is_digit(c))
            return false;
    }
    return dots == 3;
}

// RFC 6265 5.1.3.
bool domain_match(std::string_view host, std::string_view domain) {
    if (host == domain) return true;
    if (is_ip_address(host) || domain.empty() || host.size() <= domain.size()) return false;
    return host.substr(host.size() - domain.size()) == domain && host[host.size() - domain.size() - 1] == '.';
}

std::string_view path_only(std::string_view target) {
    std::size_t q = target.find_first_of("?#");
    return q == std::string_view::npos ? target : target.substr(0, q);
}

// RFC 6265 5.1.4: the directory of the request's path.
std::string default_path(std::string_view target) {
    std::string_view p = path_only(target);
    if (p.empty() || p.front() != '/') return "/";
    std::size_t last = p.rfind('/');
    if (last == 0) return "/";
    return std::string(p.substr(0, last));
}

bool path_match(std::string_view target, std::string_view cookie_path) {
    std::string_view p = path_only(target);
    if (p.empty()) p = "/";
    if (p == cookie_path) return true;
    if (p.size() <= cookie_path.size() || p.substr(0, cookie_path.size()) != cookie_path) return false;
    return cookie_path.back() == '/' || p[cookie_path.size()] == '/';
}

bool is_delimiter(unsigned char c) {
    return c == 0x09 || (c >= 0x20 && c <= 0x2f) || (c >= 0x3b && c <= 0x40) || (c >= 0x5b && c <= 0x60) ||
        (c >= 0x7b && c <= 0x7e);
}

// Leading digits of `tok`, between min and max of them and followed by a
// non-digit or the end; -1 when not so.
int leading_number(std::string_view tok, std::size_t min, std::size_t max, std::size_t* used = nullptr) {
    std::size_t n = 0;
    int v = 0;
    while (n < tok.size() && is_digit(tok[n])) {
        if (n == max) return -1;
        v = v * 10 + (tok[n] - '0');
        ++n;
    }
    if (n < min) return -1;
    if (used) *used = n;
    return v;
}

bool parse_time(std::string_view tok, int* h, int* m, int* s) {
    int* f[3] = {h, m, s};
    for (int i = 0; i < 3; ++i) {
        std::size_t used = 0;
        int v = leading_number(tok, 1, 2, &used);
        if (v < 0) return false;
        *f[i] = v;
        tok.remove_prefix(used);
        if (i < 2) {
            if (tok.empty() || tok.front() != ':') return false;
            tok.remove_prefix(1);
        }
    }
    return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

const psl_ctx_t* suffix_list() {
    // The newer of the built-in list and the system's file (where the
    // system has one); kept for the life of the process.
    static const psl_ctx_t* ctx = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest ? latest : psl_builtin();
    }();
    return ctx;
}

} // namespace

std::optional<std::int64_t> parse_cookie_date(std::string_view text) {
    bool have_time = false, have_day = false, have_month = false, have_year = false;
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
    static const char* months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_delimiter(static_cast<unsigned char>(text[i]))) ++i;
        std::string_view tok = text.substr(start, i - start);
        if (tok.empty()) continue;
        int v;
        if (!have_time && parse_time(tok, &hour, &minute, &second)) {
            have_time = true;
        } else if (!have_day && (v = leading_number(tok, 1, 2)) >= 0) {
            have_day = true;
            day = v;
        } else if (!have_month && tok.size() >= 3 &&
                   std::find_if(std::begin(months), std::end(months), [&](const char* m) {
                       return iequals(tok.substr(0, 3), m);
                   }) != std::end(months)) {
            have_month = true;
            for (int k = 0; k < 12; ++k)
                if (iequals(tok.substr(0, 3), months[k])) month = k + 1;
        } else if (!have_year && (v = leading_number(tok, 2, 4)) >= 0) {
            have_year = true;
            year = v;
        }
    }
    if (year >= 70 && year <= 99)
        year += 1900;
    else if (year >= 0 && year <= 69)
        year += 2000;
    if (!have_time || !have_day || !have_month || !have_year) return std::nullopt;
    if (day < 1 || day > 31 || year < 1601 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    if (day > days_in_month(year, month)) return std::nullopt;
    return days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
}

bool is_public_suffix(const std::string& domain) {
    const psl_ctx_t* psl = suffix_list();
    return psl && psl_is_public_suffix(psl, domain.c_str()) != 0;
}

std::optional<CookieOrigin> cookie_origin_of(const char* url) {
    if (!url) return std::nullopt;
    QrelURL* u = parse_url(url);
    if (!u) return std::nullopt;
    CookieOrigin o;
    std::string proto = u->protocol;
    std::string host = u->host;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    o.host = ascii_lower(host);
    o.path = u->path;
    o.secure = proto == "https";
    Qrel_Free_URL(u);
    if (proto != "http" && proto != "https") return std::nullopt;
    return o;
}

bool CookieStore::take(const CookieOrigin& from, std::string_view line, std::int64_t now) {
    if (line.size() > kMaxCookieBytes) return false;
    std::size_t semi = line.find(';');
    std::string_view pair = line.substr(0, semi);
    std::size_t eq = pair.find('=');
    if (eq == std::string_view::npos) return false;
    Cookie c;
    c.name = std::string(trim(pair.substr(0, eq)));
    c.value = std::string(trim(pair.substr(eq + 1)));
    if (c.name.empty() || has_control(c.name) || has_control(c.value)) return false;

    std::optional<std::int64_t> expires, max_age;
    std::optional<std::string> domain;
    c.path = default_path(from.path);
    std::string_view rest = semi == std::string_view::npos ? std::string_view() : line.substr(semi + 1);
    while (!rest.empty()) {
        std::size_t next = rest.find(';');
        std::string_view av = rest.substr(0, next);
        rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
        std::size_t aeq = av.find('=');
        std::string_view key = trim(av.substr(0, aeq));
        std::string_view val = aeq == std::string_view::npos ? std::string_view() : trim(av.substr(aeq + 1));
        if (iequals(key, "Expires")) {
            if (auto t = parse_cookie_date(val)) expires = *t;
        } else if (iequals(key, "Max-Age")) {
            if (val.empty() || !(is_digit(val.front()) || val.front() == '-')) continue;
            bool negative = val.front() == '-';
            std::string_view digits = negative ? val.substr(1) : val;
            if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) continue;
            std::int64_t delta = 0;
            for (char d : digits) {
                delta = delta * 10 + (d - '0');
                if (delta > 400LL * 86400 * 365) break; // far enough: the sum below cannot overflow
            }
            max_age = negative || delta == 0 ? kLongAgo : now + delta;
        } else if (iequals(key, "Domain")) {
            if (val.empty()) continue;
            if (val.front() == '.') val.remove_prefix(1);
            domain = ascii_lower(val);
        } else if (iequals(key, "Path")) {
            c.path = !val.empty() && val.front() == '/' ? std::string(val) : default_path(from.path);
        } else if (iequals(key, "Secure")) {
            c.secure = true;
        } else if (iequals(key, "HttpOnly")) {
            c.http_only = true;
        }
    }
    if (has_control(c.path)) return false;
    // The name prefixes browsers hold to: a "__Secure-" cookie is Secure, a
    // "__Host-" one also host-only for the whole site.
    if (c.name.rfind("__Secure-", 0) == 0 && !c.secure) return false;
    if (c.name.rfind("__Host-", 0) == 0 && (!c.secure || domain || c.path != "/")) return false;
    // A page sent in the clear cannot set what only secure pages are to see.
    if (c.secure && !from.secure) return false;
    if (max_age)
        c.persistent = true, c.expires = *max_age;
    else if (expires)
        c.persistent = true, c.expires = *expires;

    if (domain && !domain->empty()) {
        if (is_public_suffix(*domain)) {
            if (*domain != from.host) return false;
            domain.reset(); // the host itself: a host-only cookie
        }
    }
    if (domain && !domain->empty()) {
        if (!domain_match(from.host, *domain)) return false;
        c.host_only = false;
        c.domain = *domain;
    } else {
        c.host_only = true;
        c.domain = from.host;
    }
    if (c.domain.empty()) return false;
    return store(std::move(c), now);
}

void CookieStore::erase(std::list<Cookie>::iterator it) {
    auto d = by_domain_.find(it->domain);
    if (d != by_domain_.end()) {
        auto& v = d->second;
        v.erase(std::remove(v.begin(), v.end(), it), v.end());
        if (v.empty()) by_domain_.erase(d);
    }
    all_.erase(it);
}

bool CookieStore::store(Cookie c, std::int64_t now) {
    std::vector<std::list<Cookie>::iterator>& same = by_domain_[c.domain];
    auto old = std::find_if(same.begin(), same.end(),
                            [&](auto it) { return it->name == c.name && it->path == c.path; });
    bool expired = c.persistent && c.expires <= now;
    if (old != same.end()) {
        if (expired) {
            erase(*old);
            return true;
        }
        c.created = (*old)->created; // a replacement keeps its age and place
        **old = std::move(c);
        return true;
    }
    if (expired) {
        if (same.empty()) by_domain_.erase(c.domain);
        return false;
    }
    c.created = next_created_++;
    all_.push_back(std::move(c));
    same.push_back(std::prev(all_.end()));
    if (same.size() > kMaxCookiesPerDomain) {
        auto oldest = *std::min_element(same.begin(), same.end(),
                                        [](auto a, auto b) { return a->created < b->created; });
        erase(oldest);
    }
    // Expired cookies go before live ones do; one sweep a second at most,
    // so that a full store does not cost a sweep per cookie.
    if (all_.size() > kMaxCookies && now != last_sweep_) {
        last_sweep_ = now;
        drop_expired(now);
    }
    while (all_.size() > kMaxCookies) erase(all_.begin());
    return true;
}

void CookieStore::drop_expired(std::int64_t now) {
    for (auto it = all_.begin(); it != all_.end();) {
        auto next = std::next(it);
        if (it->persistent && it->expires <= now) erase(it);
        it = next;
    }
}

std::string CookieStore::header(const CookieOrigin& to, std::int64_t now) {
    std::vector<const Cookie*> send;
    // The domains a cookie for this host can have: the host, then each of
    // its parents (an address has none).
    std::string_view d = to.host;
    for (;;) {
        auto found = by_domain_.find(d);
        if (found != by_domain_.end())
            for (auto it : found->second) {
                const Cookie& c = *it;
                if (c.host_only ? c.domain != to.host : !domain_match(to.host, c.domain)) continue;
                if (!path_match(to.path, c.path) || (c.secure && !to.secure)) continue;
                if (c.persistent && c.expires <= now) continue;
                send.push_back(&c);
            }
        std::size_t dot = d.find('.');
        if (is_ip_address(to.host) || dot == std::string_view::npos) break;
        d.remove_prefix(dot + 1);
    }
    std::sort(send.begin(), send.end(), [](const Cookie* a, const Cookie* b) {
        if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
        return a->created < b->created;
    });
    std::string out;
    for (const Cookie* c : send) {
        if (!out.empty()) out += "; ";
        out += c->name;
        out += '=';
        out += c->value;
    }
    return out;
}

std::size_t CookieStore::count(std::int64_t now) {
    drop_expired(now);
    return all_.size();
}

std::string CookieStore::netscape_text(std::int64_t now) {
    drop_expired(now);
    std::string out = "# Netscape HTTP Cookie File\n";
    for (const Cookie& c : all_) {
        if (c.http_only) out += "#HttpOnly_";
        if (!c.host_only) out += '.';
        out += c.domain;
        out += c.host_only ? "\tFALSE\t" : "\tTRUE\t";
        out += c.path;
        out += c.secure ? "\tTRUE\t" : "\tFALSE\t";
        out += std::to_string(c.persistent ? std::max<std::int64_t>(c.expires, 1) : 0);
        out += '\t';
        out += c.name;
        out += '\t';
        out += c.value;
        out += '\n';
    }
    return out;
}

int CookieStore::read_netscape(std::string_view text, std::int64_t now) {
    int taken = 0;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        Cookie c;
        constexpr std::string_view kHttpOnly = "#HttpOnly_";
        if (line.substr(0, kHttpOnly.size()) == kHttpOnly) {
            c.http_only = true;
            line.remove_prefix(kHttpOnly.size());
        } else if (line.empty() || line.front() == '#') {
            continue;
        }
        if (line.size() > kMaxCookieBytes) continue;
        std::string_view f[7];
        int n = 0;
        while (n < 7) {
            std::size_t tab = n < 6 ? line.find('\t') : std::string_view::npos;
            f[n++] = line.substr(0, tab);
            if (tab == std::string_view::npos) break;
            line.remove_prefix(tab + 1);
        }
        if (n < 6) continue;
        std::string_view domain = f[0];
        if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
        c.domain = ascii_lower(domain);
        c.host_only = f[1] != "TRUE";
        c.path = std::string(f[2]);
        c.secure = f[3] == "TRUE";
        c.name = std::string(f[5]);
        c.value = n == 7 ? std::string(f[6]) : std::string();
        std::string_view exp = f[4];
        if (exp.empty() || !std::all_of(exp.begin(), exp.end(), is_digit) || exp.size() > 18) continue;
        std::int64_t e = std::strtoll(std::string(exp).c_str(), nullptr, 10);
        c.persistent = e != 0;
        c.expires = e;
        if (c.domain.empty() || c.name.empty() || c.path.empty() || c.path.front() != '/') continue;
        if (has_control(c.name) || has_control(c.value) || has_control(c.domain)) continue;
        // A file is trusted no more than a server: no cookie for a whole
        // public suffix.
        if (!c.host_only && is_public_suffix(c.domain)) continue;
        if (c.persistent && c.expires <= now) continue;
        if (store(std::move(c), now)) ++taken;
    }
    return taken;
}

} // namespace qrel

namespace {

std::int64_t now_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

#ifdef _WIN32
constexpr int kCreateMode = _S_IREAD | _S_IWRITE;
constexpr int kWriteFlags = _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY;
#else
constexpr int kCreateMode = S_IRUSR | S_IWUSR;
constexpr int kWriteFlags = O_WRONLY | O_CREAT | O_TRUNC;
#endif

bool write_all_fd(int fd, const std::string& data) {
    std::size_t at = 0;
    while (at < data.size()) {
#ifdef _WIN32
        int w = _write(fd, data.data() + at,
                       static_cast<unsigned>(std::min<std::size_t>(data.size() - at, 1 << 20)));
#else
        ssize_t w = ::write(fd, data.data() + at, data.size() - at);
        if (w < 0 && errno == EINTR) continue;
#endif
        if (w <= 0) return false;
        at += static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace

extern "C" {

QrelCookies* Qrel_Cookies_Create(void) { return new (std::nothrow) QrelCookies(); }

void Qrel_Cookies_Free(QrelCookies* cookies) { delete cookies; }

int Qrel_Cookies_Take(QrelCookies* cookies, const char* url, const char* set_cookie) {
    if (!cookies || !set_cookie) return 0;
    std::optional<qrel::CookieOrigin> from = qrel::cookie_origin_of(url);
    if (!from) return 0;
    std::lock_guard<std::mutex> hold(cookies->store.lock);
    return cookies->store.take(*from, set_cookie, now_seconds()) ? 1 : 0;
}

char* Qrel_Cookies_Header(QrelCookies* cookies, const char* url) {
    if (!cookies) return nullptr;
    std::optional<qrel::CookieOrigin> to = qrel::cookie_origin_of(url);
    if (!to) return nullptr;
    std::string h;
    {
        std::lock_guard<std::mutex> hold(cookies->store.lock);
        h = cookies->store.header(*to, now_seconds());
    }
    if (h.empty()) return nullptr;
    char* out = static_cast<char*>(std::malloc(h.size() + 1));
    if (out) std::memcpy(out, h.c_str(), h.size() + 1);
    return out;
}

size_t Qrel_Cookies_Count(QrelCookies* cookies) {
    if (!cookies) return 0;
    std::lock_guard<std::mutex> hold(cookies->store.lock);
    return cookies->store.count(now_seconds());
}

int Qrel_Cookies_Read_File(QrelCookies* cookies, const char* path) {
    qrel::set_last_error("");
    if (!cookies || !path) return qrel::fail_with("no cookie store or file");
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return qrel::fail_with(std::string("cannot read ") + path + ": " + std::strerror(errno));
    std::string text;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (text.size() + n > qrel::kMaxCookieFileBytes) {
            std::fclose(f);
            return qrel::fail_with(std::string(path) + ": larger than a cookie file can be");
        }
        text.append(buf, n);
    }
    bool failed = std::ferror(f);
    std::fclose(f);
    if (failed) return qrel::fail_with(std::string("cannot read ") + path);
    std::lock_guard<std::mutex> hold(cookies->store.lock);
    return cookies->store.read_netscape(text, now_seconds());
}

int Qrel_Cookies_Write_File(QrelCookies* cookies, const char* path) {
    qrel::set_last_error("");
    if (!cookies || !path || !*path) return qrel::fail_with("no cookie store or file");
    std::string text;
    {
        std::lock_guard<std::mutex> hold(cookies->store.lock);
        text = cookies->store.netscape_text(now_seconds());
    }
    // Written beside the file and moved over it, so that a failure halfway
    // leaves the old file whole.
    std::string tmp = std::string(path) + ".new";
#ifdef _WIN32
    int fd = _open(tmp.c_str(), kWriteFlags, kCreateMode);
#else
    int fd = ::open(tmp.c_str(), kWriteFlags | O_CLOEXEC, kCreateMode);
#endif
    if (fd < 0) return qrel::fail_with("cannot write " + tmp + ": " + std::strerror(errno));
    bool ok = true;
#ifndef _WIN32
    ok = ::fchmod(fd, kCreateMode) == 0; // one left by an earlier try may have been wider
#endif
    ok = ok && write_all_fd(fd, text);
#ifdef _WIN32
    ok = _close(fd) == 0 && ok;
#else
    ok = ::close(fd) == 0 && ok;
#endif
    std::error_code ec;
    if (ok) std::filesystem::rename(tmp, path, ec);
    if (!ok || ec) {
        std::remove(tmp.c_str());
        return qrel::fail_with(std::string("cannot write ") + path + (ec ? ": " + ec.message() : ""));
    }
    return 0;
}

} // extern "C"
