// NNTP (RFC 3977) on the shared conversation: the greeting comes first, the
// method is the command, GROUP alone takes the path, and the command with
// the reply code says whether a block follows.
#include "conversation.h"
#include "handle.h"
#include "text.h"

namespace qrel {

namespace {

// Replies that carry a dot-terminated block, by command and code.
struct BlockReply {
    const char* verb;
    int code;
};
constexpr BlockReply kBlockReplies[] = {
    {"LIST", 215},      {"HEAD", 221},     {"BODY", 222},     {"ARTICLE", 220},
    {"LISTGROUP", 211}, {"OVER", 224},     {"XOVER", 224},    {"HELP", 100},
    {"CAPABILITIES", 101}, {"NEWGROUPS", 231}, {"NEWNEWS", 230}, {"HDR", 225},
    {"XHDR", 221},
};

class NntpConversation : public Conversation {
public:
    NntpConversation() : Conversation(ReplyReader::Dialect::Nntp) {}

protected:
    Command capture(const Qrel& q) const override {
        Command c;
        c.verb = q.method;
        if (iequals(q.method, "GROUP")) c.arg = q.path;
        return c;
    }

    bool before_report(Qrel&, const Command* cmd, int code) override {
        if (!cmd) return false; // the greeting
        // "LIST ACTIVE" and friends: the first word decides.
        std::string verb = cmd->verb.substr(0, cmd->verb.find(' '));
        for (const auto& b : kBlockReplies)
            if (b.code == code && iequals(b.verb, verb)) return true;
        return false;
    }

    Qrel_Reply_Handler reply_handler(const Qrel& q) const override { return q.on_nntpresp; }
};

} // namespace

std::unique_ptr<Conversation> make_nntp_conversation() { return std::make_unique<NntpConversation>(); }
std::unique_ptr<Engine> make_nntp_engine() { return make_nntp_conversation(); }

} // namespace qrel
