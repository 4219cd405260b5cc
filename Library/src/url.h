// URL helpers inside the library (the exported record is in QrelURL.h).
#pragma once

#include "QrelURL.h"

#include <optional>
#include <string>

namespace qrel {

// Resolves `ref` (absolute, or relative to `base`) against the URL text
// `base`, as a redirect's Location is resolved; nullopt when either cannot
// be parsed.
std::optional<std::string> resolve_url(const std::string& base, const std::string& ref);

// Qrel_Parse_URL without touching Qrel_Last_Error: a URL the library reads
// for itself (a redirect's target) is not the program's call failing.
QrelURL* parse_url(const char* text);

// "protocol://host[:port]/path" for a request the library makes: the port
// only when it is not the protocol's default, an IPv6 host in brackets, a
// "/" before a path that lacks one.
std::string absolute_url(const std::string& protocol, const std::string& host, int port,
                         const std::string& path);

} // namespace qrel
