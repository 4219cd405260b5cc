// NNTP (RFC 3977) on the shared conversation: the greeting comes first, the
// method is the command, GROUP alone takes the path, and the command with
// the reply code says whether a block follows (the table below).
#include "conversation.h"
#include "handle.h"
#include "text.h"

namespace qrel {

namespace {

// Replies that carry a dot-terminated block, by command and code.
constexpr BlockReply kBlockReplies[] = {
    {"LIST", 215},      {"HEAD", 221},     {"BODY", 222},     {"ARTICLE", 220},
    {"LISTGROUP", 211}, {"OVER", 224},     {"XOVER", 224},    {"HELP", 100},
    {"CAPABILITIES", 101}, {"NEWGROUPS", 231}, {"NEWNEWS", 230}, {"HDR", 225},
    {"XHDR", 221},
};

class NntpConversation : public Conversation {
public:
    NntpConversation() : Conversation(ReplyReader::Dialect::Nntp, kBlockReplies) {}

protected:
    bool takes_path(const std::string& verb) const override { return iequals(verb, "GROUP"); }

    // Nothing of the library's own follows any reply: the program leads.
    Follows on_reply(Qrel&, Wire&, const Command*, int) override { return Follows::Nothing; }

    Qrel_Reply_Handler reply_handler(const Qrel& q) const override { return q.on_nntpresp; }

    // An AUTHINFO PASS the program sends itself.
    std::string shown(const Command& c) const override {
        std::string line = c.wire();
        bool pass = iequals(word_of(line, 0), "AUTHINFO") && iequals(word_of(line, 1), "PASS");
        return pass ? masked_after(line, 2) : Conversation::shown(c);
    }
};

} // namespace

std::unique_ptr<Conversation> make_nntp_conversation() { return std::make_unique<NntpConversation>(); }
std::unique_ptr<Engine> make_nntp_engine() { return make_nntp_conversation(); }

} // namespace qrel
