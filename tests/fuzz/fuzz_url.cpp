// Qrel_Parse_URL on arbitrary bytes, and resolve_url on a base and a
// reference split at the first line feed. A record that is made must hold
// what a request or command line may carry.
#include "QrelURL.h"
#include "url.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void check_record(const char* text) {
    QrelURL* u = Qrel_Parse_URL(text);
    if (!u) return;
    if (!u->protocol || !u->host || !u->path || u->path[0] != '/' || u->port < 1 || u->port > 65535) abort();
    for (const char* field : {u->protocol, u->host, u->path, u->username, u->password}) {
        if (!field) continue;
        for (const char* p = field; *p; ++p)
            if (*p == '\r' || *p == '\n') abort();
    }
    for (const char* p = u->host; *p; ++p)
        if (static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7f) abort();
    Qrel_Free_URL(u);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    check_record(text.c_str());

    size_t nl = text.find('\n');
    if (nl != std::string::npos) {
        auto resolved = qrel::resolve_url(text.substr(0, nl), text.substr(nl + 1));
        if (resolved) check_record(resolved->c_str());
    }
    return 0;
}
