// The cookie store on arbitrary bytes: each line is a Set-Cookie from one of
// a few origins, then the whole input as a cookie file. Whatever is kept
// must stay within the bounds and give Cookie lines and a cookie file with
// no byte that would end a line early.
#include "bounds.h"
#include "cookies.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::int64_t kNow = 1700000000;

void check_line(const std::string& s) {
    for (char c : s)
        if (c == '\r' || c == '\n' || c == '\0') abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const qrel::CookieOrigin origins[] = {
        {"www.example.co.uk", "/a/b", false}, {"example.co.uk", "/", true}, {"127.0.0.1", "/x", false}};
    qrel::CookieStore store;
    std::size_t i = 0;
    for (std::string_view rest = text; !rest.empty(); ++i) {
        std::size_t nl = rest.find('\n');
        store.take(origins[i % 3], rest.substr(0, nl), kNow);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
    for (const auto& o : origins) check_line(store.header(o, kNow));
    if (store.count(kNow) > qrel::kMaxCookies) abort();
    std::string file = store.netscape_text(kNow);
    qrel::CookieStore again;
    // What the store wrote it reads back whole.
    if (static_cast<std::size_t>(again.read_netscape(file, kNow)) != store.count(kNow)) abort();
    again.read_netscape(text, kNow);
    for (const auto& o : origins) check_line(again.header(o, kNow));
    return 0;
}
