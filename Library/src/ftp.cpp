// FTP (RFC 959, RFC 2428) on the shared conversation: the library's own
// log-in, passive data connections for transfers, and the retrieval mode of
// a handle whose method is GET.
//
// A data connection always goes to the control connection's peer, whatever
// address a PASV reply names: following it would let a server aim us at a
// third host.
#include "conversation.h"

#include "bounds.h"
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
        for (; i < text.size() && is_digit(text[i]) && digits < 4; ++digits, ++i) v = v * 10 + (text[i] - '0');
        if (!digits || v > 255) return 0;
        n[k] = v;
    }
    int port = n[4] * 256 + n[5];
    return port >= 1 ? port : 0;
}

class FtpConversation : public Conversation {
public:
    FtpConversation() : Conversation(ReplyReader::Dialect::Ftp) {}

protected:
    Command capture(const Qrel& q) const override {
        Command c;
        c.verb = q.method;
        if (verb_is(c, "CWD") || verb_is(c, "LIST")) c.arg = q.path;
        return c;
    }

    void start(Qrel& q) override {
        if (iequals(q.method, "GET")) {
            get_mode_ = true;
            get_path_ = q.path;
        }
    }

    bool is_final(int code) const override { return code >= 200; }

    Qrel_Reply_Handler reply_handler(const Qrel& q) const override { return q.on_ftpresp; }

    void before_send(Qrel&) override {
        Command* f = front();
        if (f && is_transfer(*f) && !data_) push_first(Command{epsv_refused_ ? "PASV" : "EPSV", "", true});
    }

    bool before_report(Qrel& q, const Command* cmd, int code) override {
        if (!cmd) {
            if (code == 220) push_own(Command{"USER", q.ftp_username.value_or("anonymous"), true});
        } else if (cmd->own && verb_is(*cmd, "USER")) {
            if (code == 331) {
                Command pass{"PASS", q.ftp_password.value_or(q.ftp_username ? "" : "anonymous@"), true};
                pass.keep_arg = pass.secret = true;
                push_own(std::move(pass));
            } else if (code == 230) {
                logged_in();
            }
        } else if (cmd->own && verb_is(*cmd, "PASS")) {
            if (code == 230 || code == 202) logged_in();
        } else if (is_transfer(*cmd) && data_) {
            // Every byte of the transfer is reported before its final reply.
            if (code >= 200 && code < 300) drain(q);
            else if (code >= 300) data_.reset();
        }
        return false;
    }

    bool after_report(Qrel& q, Wire& w, const Command* cmd, int code) override {
        if (!cmd) return true;
        if (cmd->own && (verb_is(*cmd, "EPSV") || verb_is(*cmd, "PASV"))) {
            bool epsv = verb_is(*cmd, "EPSV");
            if (epsv && code >= 500) {
                epsv_refused_ = true;
                push_first(Command{"PASV", "", true});
                return true;
            }
            int port = code == (epsv ? 229 : 227) ? (epsv ? epsv_port : pasv_port)(last_text()) : 0;
            if (port) data_ = w.open_data(port, q.connect_timeout_ms);
            // No data connection: the transfer waiting for it is not sent.
            if (!data_ && front() && is_transfer(*front())) drop_front();
            return true;
        }
        if (is_transfer(*cmd)) {
            if (code < 200 && data_) drain(q);
            if (code >= 200) data_.reset();
            if (get_mode_ && cmd->own && verb_is(*cmd, "RETR") && code == 550)
                push_own(Command{"LIST", get_path_, true});
        }
        return true;
    }

private:
    void logged_in() {
        if (!get_mode_) return;
        push_own(Command{"TYPE", "I", true});
        bool folder = !get_path_.empty() && get_path_.back() == '/';
        push_own(Command{folder ? "LIST" : "RETR", get_path_, true});
    }

    void drain(Qrel& q) {
        buf_.resize(kReadChunk + 1);
        for (;;) {
            ssize_t r = data_->read(buf_.data(), kReadChunk, q.idle_timeout_ms);
            if (r <= 0) break;
            buf_[static_cast<std::size_t>(r)] = '\0';
            if (!report_data(q, buf_.data(), static_cast<std::size_t>(r))) break;
        }
        data_.reset();
    }

    std::unique_ptr<Wire> data_;
    bool epsv_refused_ = false;
    bool get_mode_ = false;
    std::string get_path_;
    std::string buf_;
};

} // namespace

std::unique_ptr<Conversation> make_ftp_conversation() { return std::make_unique<FtpConversation>(); }
std::unique_ptr<Engine> make_ftp_engine() { return make_ftp_conversation(); }

} // namespace qrel
