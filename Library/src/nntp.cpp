// NNTP (RFC 3977) on the shared conversation: the greeting comes first, the
// method is the command, GROUP alone takes the path, and the command with
// the reply code says whether a block follows (the table below). The
// library's own log-in (RFC 4643 AUTHINFO USER/PASS) and pipelining of the
// program's commands (RFC 3977 3.5) when the program asks for them.
#include "conversation.h"
#include "handle.h"
#include "text.h"

namespace qrel {

namespace {

// Replies that carry a dot-terminated block, by command and code.
constexpr BlockReply kBlockReplies[] = {
    {"LIST", 215},    {"HEAD", 221},  {"BODY", 222}, {"ARTICLE", 220},      {"LISTGROUP", 211},
    {"OVER", 224},    {"XOVER", 224}, {"HELP", 100}, {"CAPABILITIES", 101}, {"NEWGROUPS", 231},
    {"NEWNEWS", 230}, {"HDR", 225},   {"XHDR", 221},
};

bool is_authinfo(const Command& c, const char* what) {
    return iequals(word_of(c.verb, 0), "AUTHINFO") && iequals(word_of(c.verb, 1), what);
}

class NntpConversation : public Conversation {
public:
    NntpConversation() : Conversation(ReplyReader::Dialect::Nntp, kBlockReplies) {}

protected:
    bool takes_path(const std::string& verb) const override { return iequals(verb, "GROUP"); }

    std::size_t window(const Qrel& q) const override { return q.nntp_window; }
    // The program's commands; the log-in waits for every reply before it.
    bool pipelinable(const Command& c) const override { return !c.own; }

    Follows on_reply(Qrel& q, Wire&, const Command* cmd, int code) override {
        if (!cmd) {
            if ((code == 200 || code == 201) && q.nntp_username) log_in(q);
            return Follows::Nothing;
        }
        if (cmd->own && is_authinfo(*cmd, "USER")) {
            // The round of 480s that asked for it is over: all were in
            // flight before it went out.
            login_queued_ = false;
            resent_ = 0;
            if (code == 381 && q.nntp_password) {
                Command pass{"AUTHINFO PASS", *q.nntp_password, true};
                pass.secret = true;
                push_first(std::move(pass));
            }
            return Follows::Nothing;
        }
        if (cmd->own) return Follows::Nothing;
        if (code == 480 && q.nntp_username) {
            if (cmd->resent) {
                end_after_reply("the server asked for a log-in again after one it accepted");
                return Follows::Nothing;
            }
            // Nothing was done for it: it goes out again after the log-in,
            // behind the others of its round, in their order.
            Command again = *cmd;
            again.resent = true;
            if (!login_queued_) {
                push_first(Command{"AUTHINFO USER", *q.nntp_username, true});
                login_queued_ = true;
            }
            insert_queued(1 + resent_++, std::move(again));
        } else if (login_queued_) {
            // A command behind a refused one was carried out: its reply
            // would come before the refused one's, out of order.
            end_after_reply("the server answered a command sent behind one it refused for want of a log-in");
        }
        return Follows::Nothing;
    }

    Qrel_Reply_Handler reply_handler(const Qrel& q) const override { return q.on_nntpresp; }

    // An AUTHINFO PASS the program sends itself.
    std::string shown(const Command& c) const override {
        std::string line = c.wire();
        bool pass = iequals(word_of(line, 0), "AUTHINFO") && iequals(word_of(line, 1), "PASS");
        return pass ? masked_after(line, 2) : Conversation::shown(c);
    }

private:
    void log_in(const Qrel& q) { push_own(Command{"AUTHINFO USER", *q.nntp_username, true}); }

    bool login_queued_ = false; // an AUTHINFO USER waits in the queue
    std::size_t resent_ = 0;    // commands queued behind it to go out again
};

} // namespace

std::unique_ptr<Conversation> make_nntp_conversation() { return std::make_unique<NntpConversation>(); }
std::unique_ptr<Engine> make_nntp_engine() { return make_nntp_conversation(); }

} // namespace qrel
