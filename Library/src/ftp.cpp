// FTP (RFC 959, RFC 2428) on the shared conversation: the library's own
// log-in, passive data connections for transfers, and the retrieval mode of
// a handle whose method is GET.
//
// Over TLS (RFC 4217: implicit on ftps, or AUTH TLS) the data connections
// are TLS too and offer the control connection's session, which servers may
// require to be sure the data connection is ours.
//
// A data connection always goes to the control connection's peer, whatever
// address a PASV reply names: following it would let a server aim us at a
// third host.
#include "conversation.h"

#include "handle.h"
#include "text.h"

#include <string>

namespace qrel {

namespace {

bool verb_is(const Command& c, const char* v) { return iequals(c.verb, v); }

bool is_transfer(const Command& c) {
    return verb_is(c, "LIST") || verb_is(c, "NLST") || verb_is(c, "MLSD") || verb_is(c, "RETR");
}

// "229 Entering Extended Passive Mode (|||port|)": the port, or 0.
int epsv_port(const std::string& text) {
    std::size_t open = text.find('(');
    if (open == std::string::npos || open + 4 >= text.size()) return 0;
    char d = text[open + 1];
    if (d < 33 || d > 126 || is_digit(d) || text[open + 2] != d || text[open + 3] != d) return 0;
    long port = 0;
    std::size_t i = open + 4;
    for (; i < text.size() && is_digit(text[i]) && port <= 65535; ++i) port = port * 10 + (text[i] - '0');
    if (i == open + 4 || i >= text.size() || text[i] != d || port < 1 || port > 65535) return 0;
    return static_cast<int>(port);
}

// "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the port, or 0. The
// address is read only to check the form; it is never used.
int pasv_port(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && !is_digit(text[i])) ++i;
    int n[6];
    for (int k = 0; k < 6; ++k) {
        if (k) {
            if (i >= text.size() || text[i] != ',') return 0;
            ++i;
        }
        int v = 0, digits = 0;
        for (; i < text.size() && is_digit(text[i]) && digits < 4; ++digits, ++i)
            v = v * 10 + (text[i] - '0');
        if (!digits || v > 255) return 0;
        n[k] = v;
    }
    int port = n[4] * 256 + n[5];
    return port >= 1 ? port : 0;
}

// Where the data connection of the next transfer stands.
enum class Transfer {
    None,             // no data connection, none asked for
    PassiveRequested, // EPSV or PASV sent, the transfer waits behind it
    DataOpen,         // connected; the transfer goes out next
    Draining,         // the preliminary reply came and the bytes were read
};

// What a reply means, by the command it answers and its code. Every code
// the library does not act on is named too: the program sees it and that is
// all that happens.
enum class Outcome {
    Greeted,                // 220: log in (after TLS when asked for)
    TlsAccepted,            // 234 to our AUTH TLS
    TlsRefused,             // anything else to it
    ProtectionSet,          // 2xx to our PBSZ or PROT
    ProtectionRefused,      // anything else to them
    NotGreeted,             // any other greeting
    PasswordAsked,          // 331 to our USER
    LoggedIn,               // 230 to our USER, 230 or 202 to our PASS
    LogInRefused,           // anything else to our USER or PASS
    PassiveOffered,         // 229 to EPSV, 227 to PASV
    ExtendedPassiveRefused, // 5xx to EPSV: PASV instead
    PassiveRefused,         // anything else to EPSV or PASV
    TransferStarted,        // 1xx to a transfer
    TransferDone,           // 2xx to a transfer
    TransferRefused,        // 3xx to 5xx to a transfer
    Answered,               // a reply to the program's own command
};

Outcome outcome_of(const Command* cmd, int code) {
    if (!cmd) return code == 220 ? Outcome::Greeted : Outcome::NotGreeted;
    if (cmd->own && verb_is(*cmd, "AUTH")) return code == 234 ? Outcome::TlsAccepted : Outcome::TlsRefused;
    if (cmd->own && (verb_is(*cmd, "PBSZ") || verb_is(*cmd, "PROT")))
        return code >= 200 && code < 300 ? Outcome::ProtectionSet : Outcome::ProtectionRefused;
    if (cmd->own && verb_is(*cmd, "USER")) {
        if (code == 331) return Outcome::PasswordAsked;
        return code == 230 ? Outcome::LoggedIn : Outcome::LogInRefused;
    }
    if (cmd->own && verb_is(*cmd, "PASS"))
        return code == 230 || code == 202 ? Outcome::LoggedIn : Outcome::LogInRefused;
    if (cmd->own && verb_is(*cmd, "EPSV")) {
        if (code == 229) return Outcome::PassiveOffered;
        return code >= 500 ? Outcome::ExtendedPassiveRefused : Outcome::PassiveRefused;
    }
    if (cmd->own && verb_is(*cmd, "PASV"))
        return code == 227 ? Outcome::PassiveOffered : Outcome::PassiveRefused;
    if (is_transfer(*cmd)) {
        if (code < 200) return Outcome::TransferStarted;
        return code < 300 ? Outcome::TransferDone : Outcome::TransferRefused;
    }
    return Outcome::Answered;
}

class FtpConversation : public Conversation {
public:
    FtpConversation() : Conversation(ReplyReader::Dialect::Ftp, {}) {}

protected:
    bool takes_path(const std::string& verb) const override {
        return iequals(verb, "CWD") || iequals(verb, "LIST");
    }

    void start(Qrel& q) override {
        // ftps: TLS from the first byte, data connections too.
        data_tls_ = q.tls;
        if (iequals(q.method, "GET")) {
            get_mode_ = true;
            get_path_ = q.path;
        }
    }

    bool is_final(int code) const override { return code >= 200; }

    Qrel_Reply_Handler reply_handler(const Qrel& q) const override { return q.on_ftpresp; }

    // A PASS the program sends itself.
    std::string shown(const Command& c) const override {
        if (c.secret) return Conversation::shown(c);
        std::string line = c.wire();
        return iequals(word_of(line, 0), "PASS") ? masked_after(line, 1) : line;
    }

    // A transfer goes out only over a data connection asked for just before.
    std::optional<Command> before_send(const Command& next) override {
        if (!is_transfer(next) || transfer_ != Transfer::None) return std::nullopt;
        transfer_ = Transfer::PassiveRequested;
        return Command{epsv_refused_ ? "PASV" : "EPSV", "", true};
    }

    Follows on_reply(Qrel& q, Wire& w, const Command* cmd, int code) override {
        switch (outcome_of(cmd, code)) {
        case Outcome::Greeted:
            if (q.ftp_explicit_tls && !q.tls)
                push_own(Command{"AUTH", "TLS", true});
            else
                log_in(q);
            break;
        case Outcome::TlsAccepted: {
            // Whatever came in clear behind the 234 would be read as if it
            // had come over TLS.
            std::string err;
            if (input_pending())
                err = "the server sent more after accepting AUTH TLS";
            else if (w.start_tls(q.host, q.connect_timeout_ms, nullptr, &err)) {
                data_tls_ = true;
                log_in(q);
                break;
            }
            end_after_reply(err);
            break;
        }
        case Outcome::TlsRefused:
            end_after_reply("the server refused AUTH TLS");
            break;
        case Outcome::ProtectionSet:
            break;
        case Outcome::ProtectionRefused:
            end_after_reply(std::string("the server refused ") +
                            (verb_is(*cmd, "PBSZ") ? "PBSZ 0" : "PROT P"));
            break;
        case Outcome::PasswordAsked: {
            Command pass{"PASS", q.ftp_password.value_or(q.ftp_username ? "" : "anonymous@"), true};
            pass.keep_arg = pass.secret = true;
            push_own(std::move(pass));
            break;
        }
        case Outcome::LoggedIn:
            logged_in();
            break;
        case Outcome::ExtendedPassiveRefused:
            epsv_refused_ = true;
            push_first(Command{"PASV", "", true});
            break;
        case Outcome::PassiveOffered: {
            bool epsv = verb_is(*cmd, "EPSV");
            int port = (epsv ? epsv_port : pasv_port)(reply_text());
            if (port && open_data(q, w, port))
                transfer_ = Transfer::DataOpen;
            else
                no_data_connection();
            break;
        }
        case Outcome::PassiveRefused:
            no_data_connection();
            break;
        case Outcome::TransferStarted:
            if (transfer_ != Transfer::DataOpen) break;
            transfer_ = Transfer::Draining;
            if (!protect_data(q, w)) break;
            return Follows::DataAfter;
        case Outcome::TransferDone: {
            // Every byte of the transfer is reported before its final reply.
            bool open = transfer_ == Transfer::DataOpen;
            transfer_ = Transfer::None;
            if (open && protect_data(q, w)) return Follows::DataFirst;
            break;
        }
        case Outcome::TransferRefused:
            close_data();
            transfer_ = Transfer::None;
            if (get_mode_ && cmd->own && verb_is(*cmd, "RETR") && code == 550)
                push_own(Command{"LIST", get_path_, true});
            break;
        case Outcome::NotGreeted:
        case Outcome::LogInRefused:
        case Outcome::Answered:
            break;
        }
        return Follows::Nothing;
    }

private:
    // Over TLS the protection of data connections is set before the log-in:
    // every server that speaks TLS takes PBSZ and PROT then.
    void log_in(const Qrel& q) {
        if (data_tls_) {
            push_own(Command{"PBSZ", "0", true});
            push_own(Command{"PROT", "P", true});
        }
        push_own(Command{"USER", q.ftp_username.value_or("anonymous"), true});
    }

    // The TLS handshake of a data connection, once the server has taken the
    // transfer; false (the data connection closed, the conversation ending
    // after this reply) when it fails.
    bool protect_data(Qrel& q, Wire& w) {
        if (!data_tls_ || !data_open()) return true;
        std::string err;
        if (secure_data(q, w, &err)) return true;
        close_data();
        end_after_reply("data connection: " + err);
        return false;
    }

    void logged_in() {
        if (!get_mode_) return;
        push_own(Command{"TYPE", "I", true});
        bool folder = !get_path_.empty() && get_path_.back() == '/';
        push_own(Command{folder ? "LIST" : "RETR", get_path_, true});
    }

    // The transfer waiting for the data connection is not sent.
    void no_data_connection() {
        transfer_ = Transfer::None;
        if (front() && is_transfer(*front())) drop_front();
    }

    Transfer transfer_ = Transfer::None;
    bool epsv_refused_ = false;
    bool data_tls_ = false; // data connections speak TLS (PROT P)
    bool get_mode_ = false;
    std::string get_path_;
};

} // namespace

std::unique_ptr<Conversation> make_ftp_conversation() { return std::make_unique<FtpConversation>(); }
std::unique_ptr<Engine> make_ftp_engine() { return make_ftp_conversation(); }

} // namespace qrel
