// The reason Qrel_Last_Error reports, kept per thread.
#pragma once

#include <string>

namespace qrel {

// "" clears it.
void set_last_error(std::string why);
const std::string& last_error();

// A failure's reason: kept for Qrel_Last_Error and shown as a debug note.
// Returns -1, what the failing call returns.
int fail_with(std::string why);

} // namespace qrel
