// The reply-driven loop that NNTP and FTP share: a command queue, replies
// read through the ReplyReader, blocks and transfers, event dispatch and the
// idle end.
//
// A protocol gives the loop three things: which commands take the handle's
// path, its table of replies that carry a block, and one step, on_reply,
// called for every reply before the program sees it. The loop reads through
// a Wire so that tests and fuzzers drive the very same code from a buffer.
#pragma once

#include "QrelCore.h"
#include "engine.h"
#include "reply_reader.h"
#include "wire.h"

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct Qrel;

namespace qrel {

// A command as the program queued it: method and argument captured at the
// time of the send call.
struct Command {
    std::string verb;
    std::string arg;
    bool own = false;      // the library's own (log-in, passive mode, retrieval)
    bool keep_arg = false; // "VERB " even with an empty argument (PASS)
    bool secret = false;   // the argument never reaches debug output
    bool resent = false;   // sent again after a log-in the server asked for
    std::string wire() const { return arg.empty() && !keep_arg ? verb : verb + " " + arg; }
    bool sendable() const; // no CR, LF or NUL anywhere
};

// The first `n` blank-separated words of `line` joined by single blanks and
// followed by " ****", when `line` has more than `n` words; `line` otherwise.
// What a protocol's masking hook shows for a command that carries a secret.
std::string masked_after(std::string_view line, std::size_t n);
// The `i`th blank-separated word of `line` (from 0); "" past the last.
std::string_view word_of(std::string_view line, std::size_t i);

// A reply that carries a dot-terminated block: the command's first word (any
// letter case) and the reply code.
struct BlockReply {
    const char* verb;
    int code;
};

// What comes on the data connection around a reply, as a protocol's step says.
enum class Follows {
    Nothing,
    DataFirst, // the transfer's bytes, all reported before this reply is
    DataAfter, // this (preliminary) reply reported, then the transfer's bytes
};

class Conversation : public Engine {
public:
    Conversation(ReplyReader::Dialect d, std::span<const BlockReply> blocks) : reader_(d), blocks_(blocks) {}

    int run(Qrel& q) override;
    void queue_command(Qrel& q) override;
    void disconnect(Qrel& q) override;

    // The loop over any wire; run() uses the handle's connection.
    int run_on(Qrel& q, Wire& w);

protected:
    // ---- the protocol's part ----

    // Whether the command made from the handle's method takes its path.
    virtual bool takes_path(const std::string& verb) const = 0;
    // Before the loop: commands of the library's own (FTP retrieval mode).
    virtual void start(Qrel& q) { (void)q; }
    // A command of the library's own that must go out before `next` (FTP
    // asks for a data connection before a transfer); none by default.
    virtual std::optional<Command> before_send(const Command& next) {
        (void)next;
        return std::nullopt;
    }
    // The step: a reply (code, and reply_text()) to `cmd`, nullptr for the
    // greeting, before the program's handler sees it. It may queue own
    // commands, open or close the data connection, and says what comes on
    // the data connection around the reply.
    virtual Follows on_reply(Qrel& q, Wire& w, const Command* cmd, int code) = 0;
    // A reply code that answers a command for good (FTP 1xx do not).
    virtual bool is_final(int code) const {
        (void)code;
        return true;
    }
    // The handler replies go to ("nntpresp" or "ftpresp").
    virtual Qrel_Reply_Handler reply_handler(const Qrel& q) const = 0;
    // The line as debug output shows it: a secret of ours always masked; a
    // protocol masks the passwords of the commands a program sends itself.
    virtual std::string shown(const Command& c) const;
    // How many commands may be in flight at once, and which may be among
    // them: a command goes out before the replies to those in front of it
    // only when both it and they are pipelinable. One and none by default.
    virtual std::size_t window(const Qrel& q) const {
        (void)q;
        return 1;
    }
    virtual bool pipelinable(const Command& c) const {
        (void)c;
        return false;
    }

    // ---- what the step may do ----

    void push_own(Command c);   // after the own commands already in front
    void push_first(Command c); // before everything
    Command* front() { return queue_.empty() ? nullptr : &queue_.front(); }
    void drop_front();
    // Into the queue at `pos` (0 is the front), own or not as it was.
    void insert_queued(std::size_t pos, Command c);
    // The reply being handled is reported, then the conversation ends and
    // Qrel_Send_Request fails with `why`.
    void end_after_reply(std::string why) { end_why_ = std::move(why); }
    // Bytes read past the reply being handled (a server that must wait for
    // our next step has sent none).
    bool input_pending() const { return in_pos_ < in_len_; }
    // A whole line read past the reply being handled: another reply to
    // handle before more commands go out.
    bool input_has_line() const;
    std::size_t in_flight() const { return inflight_.size(); }
    const std::string& reply_text() const { return reader_.text(); }
    // The data connection of a transfer, to `port` at the peer; false when
    // it cannot be opened. The loop reads it when the step says so and
    // closes it once read.
    bool open_data(Qrel& q, Wire& w, int port);
    void close_data() { data_.reset(); }
    // TLS on the open data connection, verified against `host` and offering
    // the session of `control`; false with the reason in *err.
    bool secure_data(Qrel& q, Wire& control, std::string* err);
    bool data_open() const { return data_ != nullptr; }

private:
    bool carries_block(const Command* cmd, int code) const;
    // Ends the conversation over a command of the program's that is not
    // queued; Qrel_Send_Request then fails with `why`.
    void refuse(std::string why);
    bool read_reply(Qrel& q, Wire& w);
    bool read_block(Qrel& q, Wire& w);
    void drain(Qrel& q);
    bool report_data(Qrel& q, char* p, std::size_t n);
    bool fill(Qrel& q, Wire& w);
    bool write_line(Qrel& q, Wire& w, const Command& cmd);
    // Sends the queued commands that may go now; false when sending failed
    // (the conversation is then over, with its reason set).
    bool send_ready(Qrel& q, Wire& w);
    void quit(Qrel& q, Wire& w);

    ReplyReader reader_;
    std::span<const BlockReply> blocks_;
    std::deque<Command> queue_;
    std::deque<Command> inflight_; // sent, awaiting their final replies, oldest first
    std::string end_why_;          // end_after_reply's reason; "" while none
    std::unique_ptr<Wire> data_;
    bool ran_ = false;
    bool disconnected_ = false;
    std::string refused_; // why a command was refused; "" while none was
    std::string in_;      // bytes read and not yet consumed
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
    std::string data_buf_;
};

// Engines over a given wire, for tests and fuzzers.
std::unique_ptr<Conversation> make_nntp_conversation();
std::unique_ptr<Conversation> make_ftp_conversation();

} // namespace qrel
