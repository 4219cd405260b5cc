/*
 * Turns the arguments into an options value without printing or exiting; the caller acts on its
 * mode. One pass takes the arguments in order and stops as soon as the mode is no longer browse,
 * and the rules that join several options are checked after it.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// The value of an option that takes one, or NULL when it is the last argument.
const char* value_of(int argc, char** argv, int& i) { return i + 1 < argc ? argv[++i] : nullptr; }

// strtol would accept leading blanks or a sign, so the first character must be a digit. "80"
// passes; "80x" stops short of its end and "7" is under the minimum, and both leave `width` as it
// was.
bool read_width(const char* v, int& width) {
    if (v == nullptr || *v < '0' || *v > '9') return false;
    char* end = nullptr;
    errno = 0;
    long n = strtol(v, &end, 10);
    if (*end != '\0' || errno != 0 || n < DUMP_WIDTH_MIN || n > DUMP_WIDTH_MAX) return false;
    width = (int)n;
    return true;
}

void fail(options& o, const std::string& line) {
    o.mode = run_mode::usage_error;
    o.error = line;
}

} // namespace

options read_options(int argc, char** argv) {
    options o;
    for (int i = 1; i < argc && o.mode == run_mode::browse; ++i) {
        const char* a = argv[i];
        if (strcmp(a, "--help") == 0) {
            o.mode = run_mode::help;
        } else if (strcmp(a, "--version") == 0) {
            o.mode = run_mode::version;
        } else if (strcmp(a, "--keys-at-once") == 0) {
            o.keys_at_once = true;
        } else if (strcmp(a, "--dump") == 0) {
            o.dump = true;
        } else if (strcmp(a, "--links") == 0) {
            o.links = true;
        } else if (strcmp(a, "--width") == 0) {
            if (!read_width(value_of(argc, argv, i), o.width))
                fail(o,
                     "--width takes a number of columns from " + std::to_string(DUMP_WIDTH_MIN) + " to " +
                         std::to_string(DUMP_WIDTH_MAX));
            o.width_given = true;
        } else if (strcmp(a, "--type") == 0) {
            const char* v = value_of(argc, argv, i);
            if (v == nullptr || *v == '\0')
                fail(o, "--type takes a content type");
            else
                o.type = v;
        } else if (strcmp(a, "--cookies") == 0 || strncmp(a, "--cookies=", 10) == 0) {
            // "--cookies" has nine characters, so a[9] is "=" or the ending zero. The pointer goes
            // into argv and is not copied.
            const char* v = a[9] == '=' ? a + 10 : value_of(argc, argv, i);
            if (v == nullptr)
                fail(o, "--cookies needs a FILE");
            else
                o.cookies = v;
        } else if (a[0] == '-' && a[1] != '\0') {
            // A lone "-" is not an option and falls through to be the source.
            fail(o, std::string("unknown option: ") + a);
        } else if (o.has_source) {
            fail(o, "garbage argument found");
        } else {
            o.has_source = true;
            o.source = a;
        }
    }
    if (o.mode != run_mode::browse) return o;
    // Checked only now, so "--links" may come before "--dump".
    if ((o.width_given || o.links) && !o.dump)
        fail(o, "--width and --links go with --dump");
    else if (!o.type.empty() && o.source != "-")
        fail(o, "--type goes with - (standard input)");
    else if (o.dump && !o.has_source)
        fail(o, "--dump needs a URL, a path or -");
    return o;
}
