/*
 * Fills the page store from this machine: standard input, or the file or folder that a file: URL
 * names. A command-line path is made absolute and percent-escaped into such a URL, and read_local
 * later undoes the escaping to get the path back. A folder becomes an HTML page built in memory.
 * Standard input is at its end after one read, so its bytes and type are kept in static variables,
 * from which show_standard_input rebuilds the page. Each page is stored in the same order: begin,
 * content type, then bytes.
 */
#include "local.h"

#include "messages.h"
#include "page.h"
#include "urls.h"

#include "QrelUtil.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define read _read
#define open _open
#define close _close
#else
#include <dirent.h>
#include <unistd.h>
#endif

static const size_t READ_CHUNK = 64 * 1024;
static const size_t LISTING_MAX = 100000; // entries of a folder listed; the rest are counted
static const int LISTING_NAME_COLS = 40;  // sizes line up after names this long
static const char html_type[] = "text/html";
static const char plain_type[] = "text/plain";

namespace {

bool stdin_read = false;
std::string stdin_bytes; // what standard input gave, for "b" back to it
std::string stdin_type;

} // namespace

// An empty input still makes a page: the loop ends at once and the commit follows. A read error
// drops even the bytes that had arrived, whereas read_local keeps what it got.
bool read_standard_input(const char* type) {
    stdin_type = type && *type ? type : html_type;
    page_begin("");
    page_set_ctype(stdin_type.c_str());
    // Static, so 64 KiB stay off the stack.
    static char chunk[READ_CHUNK];
    for (;;) {
        long n = (long)read(0, chunk, (unsigned)sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any byte came; the input goes on.
            if (errno == EINTR) continue;
            set_failure("Failed to read standard input", strerror(errno));
            page_drop_incoming();
            return false;
        }
        if (!page_append(chunk, (size_t)n)) break; // full: the rest is not the page's
    }
    page_commit(); // what it replaces is the welcome page, built in
    try {
        // Copied from the page store, not from the input, so a page that was cut when full is cut
        // in the same place when shown again.
        stdin_bytes.assign(page_now().databuf.data(), page_now().databuf.size());
        stdin_read = true;
    } catch (const std::bad_alloc&) {
        stdin_read = false; // shown once, not again
    }
    return true;
}

// Unlike read_standard_input, this does not call page_commit itself.
bool show_standard_input(void) {
    if (!stdin_read) return false;
    page_begin("");
    page_set_ctype(stdin_type.c_str());
    page_append(stdin_bytes.data(), stdin_bytes.size());
    return true;
}

namespace {

// Bytes a path keeps in a URL as they are; every other one is escaped.
bool url_safe(unsigned char c) {
    // strchr also matches the zero that ends its string, so a zero byte would pass here; escaped
    // tests for it first. "?", "#" and "%" are left out because path_of_url gives them a meaning
    // of their own.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
        strchr("-._~/!$&'()*+,;=:@", c);
}

// A file named "a b#1" becomes "a%20b%231", so path_of_url does not take "#1" for a fragment.
std::string escaped(const std::string& path) {
    std::string out;
    for (unsigned char c : path) {
        if (c != 0 && url_safe(c)) {
            out.push_back((char)c);
        } else {
            put_percent_escape(out, c);
        }
    }
    return out;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path a file: URL names, unescaped; its query and fragment dropped.
// Empty: it names a file on another host, which is not opened.
std::string path_of_url(const char* url) {
    // Needs a URL that is_file_url accepts: five characters are skipped unchecked.
    std::string u = url + 5; // after "file:"
    // Cut before unescaping, so that an escaped "?" or "#" stays part of the name.
    u = u.substr(0, u.find_first_of("?#"));
    if (u.compare(0, 2, "//") == 0) {
        size_t slash = u.find('/', 2);
        std::string host = u.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        if (!host.empty() && strcasecmp(host.c_str(), "localhost") != 0) return "";
        u = slash == std::string::npos ? "/" : u.substr(slash);
    }
    std::string path;
    for (size_t i = 0; i < u.size(); ++i) {
        int hi, lo;
        // "%41" gives 4 * 16 + 1 = 65, "A". A "%" without two hex digits after it is kept as it
        // stands.
        if (u[i] == '%' && i + 2 < u.size() && (hi = hex_value(u[i + 1])) >= 0 &&
            (lo = hex_value(u[i + 2])) >= 0) {
            char c = (char)(hi * 16 + lo);
            if (c == '\0') return ""; // no path holds one
            path.push_back(c);
            i += 2;
        } else {
            path.push_back(u[i]);
        }
    }
#ifdef _WIN32
    // "/C:/dir" is the drive's path.
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
#endif
    return path;
}

bool has_scheme(const char* arg) {
    const char* p = arg;
    if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z'))) return false;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
           strchr("+-.", *p))
        ++p;
#ifdef _WIN32
    if (p - arg == 1) return false; // a drive letter
#endif
    return *p == ':' && p > arg;
}

// The double quote matters because listing puts the result inside a quoted href.
std::string html_escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '"')
            out += "&quot;";
        else
            out.push_back(c);
    }
    return out;
}

struct entry {
    std::string name;
    bool folder;
    // In bytes; -1 when the entry could not be examined, which the listing shows as "?".
    long long size;
};

// The entries of a folder, but "." and ".."; false with errno set.
bool read_folder(const std::string& path, std::vector<entry>& out, size_t& more) {
    more = 0;
#ifdef _WIN32
    WIN32_FIND_DATAA fd;
    std::string pattern = path + (path.empty() || path.back() == '/' || path.back() == '\\' ? "*" : "/*");
    HANDLE h = FindFirstFileA(pattern.c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) {
        // FindFirstFileA does not report through errno, from which read_local words its message,
        // so one is chosen for every failure here.
        errno = EACCES;
        return false;
    }
    do {
        std::string n = fd.cFileName;
        if (n == "." || n == "..") continue;
        // With 100005 entries, `out` gets 100000 and `more` ends at 5. The cut comes before
        // sorting, so the system's order decides which are left out, not their names.
        if (out.size() >= LISTING_MAX) {
            ++more;
            continue;
        }
        bool folder = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        out.push_back(
            entry{n, folder, (long long)(((unsigned long long)fd.nFileSizeHigh << 32) | fd.nFileSizeLow)});
    } while (FindNextFileA(h, &fd));
    FindClose(h);
#else
    DIR* d = opendir(path.c_str());
    if (d == nullptr) return false;
    while (struct dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        if (out.size() >= LISTING_MAX) {
            ++more;
            continue;
        }
        struct stat st;
        // Flags of 0 follow symbolic links: a link to a folder is listed as a folder, and a
        // dangling one as a file of unknown size.
        bool ok = fstatat(dirfd(d), e->d_name, &st, 0) == 0;
        out.push_back(entry{n, ok && S_ISDIR(st.st_mode), ok ? (long long)st.st_size : -1});
    }
    closedir(d);
#endif
    return true;
}

// A folder as a page: a link up, then its folders and files, each sorted
// by name, with the files' sizes.
std::string listing(const std::string& path, std::vector<entry>& entries, size_t more) {
    // Names compare by byte, so "B" comes before "a".
    std::sort(entries.begin(), entries.end(), [](const entry& a, const entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.name < b.name;
    });
    std::string title = html_escaped("Index of " + path);
    std::string page = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1><pre>";
    page += "<a href=\"../\">../</a>\n";
    for (const entry& e : entries) {
        std::string shown = e.name + (e.folder ? "/" : "");
        // Escaped twice, for the URL and then for the attribute: "&" is legal in a path and passes
        // the first step unchanged, but must be "&amp;" in HTML.
        page += "<a href=\"" + html_escaped(escaped(e.name)) + (e.folder ? "/" : "") + "\">" +
            html_escaped(shown) + "</a>";
        if (!e.folder) {
            // "notes.txt" has 9 bytes and gets 31 blanks, so its size starts after column 40. A
            // name of 39 bytes or more gets one blank, so the two never touch.
            int pad = LISTING_NAME_COLS - (int)shown.size();
            page.append(pad > 1 ? (size_t)pad : 1, ' ');
            page += e.size < 0 ? "?" : std::to_string(e.size);
        }
        page += "\n";
    }
    if (more) page += std::to_string(more) + " more entries not listed\n";
    page += "</pre></body></html>\n";
    return page;
}

// A dot counts only in the last part of the path: "/site.html/readme" has a slash after its last
// dot and is not HTML.
bool html_name(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    return strcasecmp(ext.c_str(), "html") == 0 || strcasecmp(ext.c_str(), "htm") == 0 ||
        strcasecmp(ext.c_str(), "xhtml") == 0;
}

// Returns false so that read_local can report and leave in one statement.
bool fail_local(const char* why) {
    set_failure("Failed to open", why);
    return false;
}

} // namespace

bool is_file_url(const char* url) { return strncasecmp(url, "file:", 5) == 0; }

char* file_url_of_argument(const char* arg) {
    if (*arg == '\0' || has_scheme(arg)) return nullptr;
    struct stat st;
    bool exists = stat(arg, &st) == 0;
    // A bare word that names nothing here, such as "example.com", is left to be a URL; "./missing"
    // stays a path, so the failure will be about a file.
    if (!exists && arg[0] != '/' && arg[0] != '.' && arg[0] != '\\') return nullptr;
    std::string path = arg;
#ifdef _WIN32
    char full[MAX_PATH * 4];
    DWORD n = GetFullPathNameA(arg, sizeof full, full, nullptr);
    // On success n is the length without the ending zero; when the buffer is too small it is the
    // size needed, and the argument is kept as given.
    if (n > 0 && n < sizeof full) path = full;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() >= 2 && path[1] == ':') path = "/" + path;
#else
    if (path[0] != '/') {
        std::vector<char> cwd(4096);
        // ERANGE means the buffer is too short, so it doubles from 4096 bytes; once 2 MiB is
        // refused too, the argument is taken as a URL.
        while (getcwd(cwd.data(), cwd.size()) == nullptr) {
            if (errno != ERANGE || cwd.size() > (1u << 20)) return nullptr;
            cwd.resize(cwd.size() * 2);
        }
        std::string base = cwd.data();
        path = base + (base.back() == '/' ? "" : "/") + path;
    }
#endif
    if (exists && S_ISDIR(st.st_mode) && path.back() != '/') path += "/";
    return __Qrel_Strdup(("file://" + escaped(path)).c_str());
}

// Everything that can refuse the whole request (the path, stat, the folder, open) comes before
// page_begin, so a failure there leaves the old page in place.
bool read_local(const char* url) {
    std::string path = path_of_url(url);
    if (path.empty()) return fail_local("not a file on this machine");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return fail_local(strerror(errno));
    if (S_ISDIR(st.st_mode)) {
        std::vector<entry> entries;
        size_t more;
        if (!read_folder(path, entries, more)) return fail_local(strerror(errno));
        std::string page = listing(path, entries, more);
        std::string at = url;
        at = at.substr(0, at.find_first_of("?#"));
        if (at.back() != '/') at += "/"; // its entries are relative to it
        page_begin(at.c_str());
        page_set_ctype(html_type);
        page_append(page.data(), page.size());
        return true;
    }
    // Without O_BINARY, Windows would translate line ends and stop at a Ctrl-Z byte.
    int fd = open(path.c_str(),
                  O_RDONLY
#ifdef _WIN32
                      | O_BINARY
#endif
    );
    if (fd < 0) return fail_local(strerror(errno));
    page_begin(url);
    page_set_ctype(html_name(path) ? html_type : plain_type);
    static char chunk[READ_CHUNK];
    for (;;) {
        long n = (long)read(fd, chunk, (unsigned)sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            // What was read is the page, as a fetch cut short.
            set_failure("Failed to read", strerror(errno));
            break;
        }
        // A full page ends the loop but not the function, so the descriptor is still closed.
        if (!page_append(chunk, (size_t)n)) break;
    }
    close(fd);
    return true;
}
