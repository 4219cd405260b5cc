#include "protocols.h"

namespace qrel {

namespace {

constexpr Protocol kProtocols[] = {
    {"http", EngineKind::Http, false, 80, false}, {"https", EngineKind::Http, true, 443, false},
    {"nntp", EngineKind::Nntp, false, 119, true}, {"news", EngineKind::Nntp, false, 119, true},
    {"nntps", EngineKind::Nntp, true, 563, true}, {"snews", EngineKind::Nntp, true, 563, true},
    {"ftp", EngineKind::Ftp, false, 21, true},    {"ftps", EngineKind::Ftp, true, 990, true},
};

} // namespace

const Protocol* find_protocol(std::string_view lower_name) {
    // The match is exact: "HTTP" finds nothing.
    for (const Protocol& p : kProtocols)
        if (p.name == lower_name) return &p;
    return nullptr;
}

} // namespace qrel
