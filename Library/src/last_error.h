// The reason Qrel_Last_Error reports, kept per thread.
#pragma once

#include <string>

namespace qrel {

// "" clears it.
void set_last_error(std::string why);

} // namespace qrel
