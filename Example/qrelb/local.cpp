#include "local.h"

#include "messages.h"
#include "page.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#ifdef _WIN32
#include <io.h>
#define read _read
#else
#include <unistd.h>
#endif

static const size_t READ_CHUNK = 64 * 1024;
static const char html_type[] = "text/html";

namespace {

bool stdin_read = false;
std::string stdin_bytes; // what standard input gave, for "b" back to it
std::string stdin_type;

} // namespace

bool read_standard_input(const char* type) {
    stdin_type = type && *type ? type : html_type;
    page_begin("");
    page_set_ctype(stdin_type.c_str());
    static char chunk[READ_CHUNK];
    for (;;) {
        long n = (long)read(0, chunk, (unsigned)sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            set_failure("Failed to read standard input", strerror(errno));
            return false;
        }
        if (!page_append(chunk, (size_t)n)) break; // full: the rest is not the page's
    }
    try {
        stdin_bytes = page_now().databuf;
        stdin_read = true;
    } catch (const std::bad_alloc&) {
        stdin_read = false; // shown once, not again
    }
    return true;
}

bool show_standard_input(void) {
    if (!stdin_read) return false;
    page_begin("");
    page_set_ctype(stdin_type.c_str());
    page_append(stdin_bytes.data(), stdin_bytes.size());
    return true;
}
