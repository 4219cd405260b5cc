// The protocols the library speaks, one row each: everything that depends on
// the protocol's name is read from here.
#pragma once

#include <string_view>

namespace qrel {

enum class EngineKind { Http, Nntp, Ftp };

struct Protocol {
    std::string_view name; // lower case, as a URL's scheme
    EngineKind engine;
    bool tls;
    int default_port;
    // The path names a directory or a group, not a request target, so a URL's
    // path is percent-decoded before it becomes a command argument.
    bool decodes_path;
};

// The row for a lower-case name; nullptr for a protocol the library does not speak.
const Protocol* find_protocol(std::string_view lower_name);

} // namespace qrel
