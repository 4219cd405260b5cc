/*
 * Keeps one failure reason per thread, so a failure on one thread never alters what another reads.
 */
#include "last_error.h"

#include "debug.h"

namespace qrel {

namespace {
thread_local std::string t_last_error;
}

void set_last_error(std::string why) { t_last_error = std::move(why); }

const std::string& last_error() { return t_last_error; }

int fail_with(std::string why) {
    // Noted before the move below, which leaves why unspecified.
    debug_note(why);
    t_last_error = std::move(why);
    return -1;
}

} // namespace qrel
