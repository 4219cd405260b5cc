// Placeholder until the HTTP engine lands (delete this file then).
#include "engine.h"
#include "handle.h"
namespace qrel {
namespace {
class NullHttp : public Engine {
public:
    int run(Qrel&) override { return -1; }
};
} // namespace
std::unique_ptr<Engine> make_http_engine() { return std::make_unique<NullHttp>(); }
} // namespace qrel
