// Placeholder until the NNTP and FTP engines land (delete this file then).
#include "engine.h"
#include "handle.h"
namespace qrel {
namespace {
class NullConversation : public Engine {
public:
    int run(Qrel&) override { return -1; }
};
} // namespace
std::unique_ptr<Engine> make_nntp_engine() { return std::make_unique<NullConversation>(); }
std::unique_ptr<Engine> make_ftp_engine() { return std::make_unique<NullConversation>(); }
} // namespace qrel
