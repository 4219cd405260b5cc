// The reply-driven loop that NNTP and FTP share: a command queue, a reply
// reader over bytes, multi-line blocks, event dispatch and the idle end.
//
// Conventions inside: the reader never touches a socket; it is fed bytes and
// says what it found. The loop reads through a Wire so that tests and fuzzers
// drive the very same code from a buffer.
#pragma once

#include "QrelCore.h"
#include "engine.h"

#include <sys/types.h>

#include <cstddef>
#include <deque>
#include <memory>
#include <string>

struct Qrel;

namespace qrel {

// Reply reader: a restartable parser. Feed it bytes with next(); it consumes
// what it can and reports one finding at a time.
class ReplyReader {
public:
    enum class Dialect { Nntp, Ftp };
    enum class Found { NeedMore, Reply, Data, BlockEnd, Error };

    explicit ReplyReader(Dialect d) : dialect_(d) {}

    // Reads from [p, p + n); *used is set to the bytes consumed. NeedMore
    // always consumes all n bytes (partial lines are kept inside).
    Found next(const char* p, std::size_t n, std::size_t* used);

    // After Reply: the code and the text (after the code and its separator,
    // no line end; FTP multi-line replies joined with "\n").
    int code() const { return code_; }
    const std::string& text() const { return text_; }
    // After Reply, when a dot-terminated block follows it (NNTP).
    void expect_block();
    bool in_block() const { return mode_ == Mode::Block; }
    // After Data: the unstuffed bytes found by that call; take them before
    // the next call.
    std::string& data() { return data_; }
    // After Error: why.
    const char* error() const { return error_; }

private:
    enum class Mode { Lines, Block, Failed };
    enum class Bol { Start, Dot, DotCr, Mid };
    Found line_mode(const char* p, std::size_t n, std::size_t* used);
    Found block_mode(const char* p, std::size_t n, std::size_t* used);
    Found take_line(std::string& line);
    Found fail(const char* why);

    Dialect dialect_;
    Mode mode_ = Mode::Lines;
    std::string line_;      // the partial line being read
    int code_ = 0;
    std::string text_;
    int multi_code_ = 0;    // FTP: code of the multi-line reply being read
    std::string multi_text_;
    Bol bol_ = Bol::Start;  // block: where in its line the reader stands
    std::size_t block_line_ = 0;
    bool block_done_ = false;
    std::string data_;
    const char* error_ = "";
};

// A command as the program queued it: method and argument captured at the
// time of the send call.
struct Command {
    std::string verb;
    std::string arg;
    bool own = false;      // the library's own (log-in, passive mode, retrieval)
    bool keep_arg = false; // "VERB " even with an empty argument (PASS)
    bool secret = false;   // the argument never reaches debug output
    std::string wire() const { return arg.empty() && !keep_arg ? verb : verb + " " + arg; }
    // The line as debug output shows it: a password, ours or one the program
    // put in its own PASS or AUTHINFO PASS, as "****".
    std::string shown() const;
    bool sendable() const; // no CR, LF or NUL anywhere
};

// Where a conversation's bytes come from and go to.
class Wire {
public:
    virtual ~Wire() = default;
    // >0 bytes read, 0 at an orderly close, -1 on error or timeout.
    virtual ssize_t read(char* buf, std::size_t n, int timeout_ms) = 0;
    virtual bool write(const char* data, std::size_t n, int timeout_ms) = 0;
    // A data connection to `port` at the control connection's peer (FTP).
    virtual std::unique_ptr<Wire> open_data(int port, int connect_timeout_ms);
};

// Wire over the handle's connection.
std::unique_ptr<Wire> connection_wire(Qrel& q);

// The shared engine. A protocol says which replies carry a block, reacts to
// replies with its own commands and handles data transfers.
class Conversation : public Engine {
public:
    explicit Conversation(ReplyReader::Dialect d) : reader_(d) {}

    int run(Qrel& q) override;
    void queue_command(Qrel& q) override;
    void disconnect(Qrel& q) override;

    // The loop over any wire; run() uses the handle's connection.
    int run_on(Qrel& q, Wire& w);

protected:
    // The command that becomes the wire line for the handle's method and
    // path (which commands take the path is the protocol's business).
    virtual Command capture(const Qrel& q) const = 0;
    // Before the loop: commands of the library's own (FTP retrieval mode).
    virtual void start(Qrel& q) { (void)q; }
    // Before the front command goes out; FTP puts passive mode before a
    // transfer here (push_first).
    virtual void before_send(Qrel& q) { (void)q; }
    // Called for each reply before the handler sees it; may queue own
    // commands in front (push_own). Returns true when a block follows (NNTP).
    virtual bool before_report(Qrel& q, const Command* cmd, int code) = 0;
    // After a reply was reported: FTP reads a transfer's data here.
    virtual bool after_report(Qrel& q, Wire& w, const Command* cmd, int code) {
        (void)q, (void)w, (void)cmd, (void)code;
        return true;
    }
    // A reply code that answers a command for good (FTP 1xx do not).
    virtual bool is_final(int code) const { (void)code; return true; }
    // The handler replies go to ("nntpresp" or "ftpresp").
    virtual Qrel_Reply_Handler reply_handler(const Qrel& q) const = 0;

    // Reports bytes to the "data" handler (p must be followed by a byte the
    // handler may overwrite: NUL-terminated); false once the program asked
    // to disconnect.
    bool report_data(Qrel& q, char* p, std::size_t n);
    void push_own(Command c);   // after the own commands already in front
    void push_first(Command c); // before everything
    Command* front() { return queue_.empty() ? nullptr : &queue_.front(); }
    void drop_front();
    const std::string& last_text() const { return reader_.text(); }

    bool disconnected_ = false;

private:
    // Ends the conversation over a command of the program's that is not
    // queued; Qrel_Send_Request then fails with `why`.
    void refuse(std::string why);
    bool read_reply(Qrel& q, Wire& w);
    bool read_block(Qrel& q, Wire& w);
    bool fill(Qrel& q, Wire& w);
    bool write_line(Qrel& q, Wire& w, const Command& cmd);
    void quit(Qrel& q, Wire& w);

    ReplyReader reader_;
    std::deque<Command> queue_;
    std::unique_ptr<Command> pending_; // sent, awaiting its final reply
    std::string refused_; // why a command was refused; "" while none was
    bool ran_ = false;
    std::string in_;        // bytes read and not yet consumed
    std::size_t in_pos_ = 0;
    std::size_t in_len_ = 0;
};

// Engines over a given wire, for tests and fuzzers.
std::unique_ptr<Conversation> make_nntp_conversation();
std::unique_ptr<Conversation> make_ftp_conversation();

} // namespace qrel
