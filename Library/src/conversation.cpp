// The conversation loop shared by NNTP and FTP.
//
// One command is outstanding at a time, unless the protocol lets some be
// pipelined: the next queued command goes out once the previous one has its
// final reply (and block, and transfer), or, pipelined, while up to the
// window's count await theirs. Replies are matched to the commands in flight
// in order. Handlers only queue, so they never nest, however long the walk.
#include "conversation.h"

#include "bounds.h"
#include "debug.h"
#include "handle.h"
#include "last_error.h"
#include "text.h"

#include <algorithm>
#include <cstring>

namespace qrel {

namespace {

constexpr char kRefused[] = "refused a command holding CR, LF or NUL";

} // namespace

// ---- Command ----

bool Command::sendable() const { return !breaks_line(verb) && !breaks_line(arg); }

std::string_view word_of(std::string_view line, std::size_t i) {
    std::size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) return {};
        std::size_t end = std::min(line.find(' ', at), line.size());
        if (i-- == 0) return line.substr(at, end - at);
        at = end;
    }
}

std::string masked_after(std::string_view line, std::size_t n) {
    if (word_of(line, n).empty()) return std::string(line);
    std::string shown;
    for (std::size_t i = 0; i < n; ++i) {
        shown += word_of(line, i);
        shown += ' ';
    }
    return shown + "****";
}

// ---- Conversation: queue and services for the protocol's step ----

int Conversation::run(Qrel& q) {
    auto w = connection_wire(q);
    if (!w) return fail_with("no connection to send on");
    q.conn->set_quick_ack(true);
    return run_on(q, *w);
}

void Conversation::queue_command(Qrel& q) {
    if (disconnected_) return;
    Command c;
    c.verb = q.method;
    if (takes_path(c.verb)) c.arg = q.path;
    // Never sent: a CR or LF would smuggle a second command in.
    if (!c.sendable()) return refuse(kRefused);
    // A server that answers every command with a reply the program answers
    // with two commands would grow the queue without end.
    if (queue_.size() >= kMaxQueuedCommands)
        return refuse("more than " + std::to_string(kMaxQueuedCommands) + " commands waiting for replies");
    queue_.push_back(std::move(c));
}

void Conversation::refuse(std::string why) {
    debug_note(why);
    refused_ = std::move(why);
    disconnected_ = true;
}

void Conversation::disconnect(Qrel&) { disconnected_ = true; }

void Conversation::push_own(Command c) {
    c.own = true;
    auto it = queue_.begin();
    while (it != queue_.end() && it->own) ++it;
    queue_.insert(it, std::move(c));
}

void Conversation::push_first(Command c) {
    c.own = true;
    queue_.push_front(std::move(c));
}

void Conversation::drop_front() {
    if (!queue_.empty()) queue_.pop_front();
}

bool Conversation::open_data(Qrel& q, Wire& w, int port) {
    data_ = w.open_data(port, q.connect_timeout_ms);
    return data_ != nullptr;
}

std::string Conversation::shown(const Command& c) const { return c.secret ? c.verb + " ****" : c.wire(); }

bool Conversation::carries_block(const Command* cmd, int code) const {
    if (!cmd) return false; // the greeting
    // "LIST ACTIVE" and friends: the first word decides.
    std::string_view verb = word_of(cmd->verb, 0);
    for (const BlockReply& b : blocks_)
        if (b.code == code && iequals(b.verb, verb)) return true;
    return false;
}

// ---- Conversation: the wire ----

bool Conversation::write_line(Qrel& q, Wire& w, const Command& cmd) {
    if (debug_enabled()) {
        std::string line = shown(cmd);
        debug_line("> ", line.data(), line.size());
    }
    std::string line = cmd.wire() + "\r\n";
    return w.write(line.data(), line.size(), q.idle_timeout_ms);
}

bool Conversation::fill(Qrel& q, Wire& w) {
    if (in_.size() < kReadChunk + 1) in_.resize(kReadChunk + 1);
    w.set_replies_due(inflight_.size());
    ssize_t r = w.read(in_.data(), kReadChunk, q.idle_timeout_ms);
    if (r <= 0) {
        fail_with(r == 0 ? "server closed the connection" : "read failed or timed out");
        return false;
    }
    in_pos_ = 0;
    in_len_ = static_cast<std::size_t>(r);
    return true;
}

bool Conversation::read_reply(Qrel& q, Wire& w) {
    for (;;) {
        std::size_t used = 0;
        auto f = reader_.next(in_.data() + in_pos_, in_len_ - in_pos_, &used);
        in_pos_ += used;
        if (f == ReplyReader::Found::Reply) return true;
        if (f == ReplyReader::Found::Error) {
            fail_with(reader_.error());
            return false;
        }
        if (!fill(q, w)) return false;
    }
}

bool Conversation::read_block(Qrel& q, Wire& w) {
    for (;;) {
        std::size_t used = 0;
        auto f = reader_.next(in_.data() + in_pos_, in_len_ - in_pos_, &used);
        in_pos_ += used;
        switch (f) {
        case ReplyReader::Found::BlockEnd:
            return true;
        case ReplyReader::Found::Data: {
            std::string& d = reader_.data();
            bool go_on = report_data(q, d.data(), d.size());
            d.clear();
            if (!go_on) return true;
            break;
        }
        case ReplyReader::Found::NeedMore:
            if (!fill(q, w)) return false;
            break;
        default:
            fail_with(reader_.error());
            return false;
        }
    }
}

// The transfer's bytes to the end of the data connection, which is closed then.
void Conversation::drain(Qrel& q) {
    if (!data_) return;
    data_buf_.resize(kReadChunk + 1);
    for (;;) {
        ssize_t r = data_->read(data_buf_.data(), kReadChunk, q.idle_timeout_ms);
        if (r <= 0) break;
        data_buf_[static_cast<std::size_t>(r)] = '\0';
        if (!report_data(q, data_buf_.data(), static_cast<std::size_t>(r))) break;
    }
    data_.reset();
}

// Bytes to the "data" handler (p is followed by a byte the handler may
// overwrite: NUL-terminated); false once the program asked to disconnect.
bool Conversation::report_data(Qrel& q, char* p, std::size_t n) {
    if (disconnected_) return false;
    if (q.on_data && n) q.on_data(&q, p, n);
    return !disconnected_;
}

void Conversation::quit(Qrel& q, Wire& w) {
    data_.reset(); // a transfer the program ended is not read on
    Command c{"QUIT", "", true};
    write_line(q, w, c);
}

// ---- Conversation: the loop ----

bool Conversation::send_ready(Qrel& q, Wire& w) {
    std::string out;
    while (!queue_.empty()) {
        if (!inflight_.empty()) {
            // Behind commands in flight only within the window, only
            // pipelinable ones, and only once the replies already read are
            // handled, so that the commands of several replies go out in one
            // write.
            if (inflight_.size() >= window(q) || !pipelinable(inflight_.back()) ||
                !pipelinable(queue_.front()) || input_has_line())
                break;
        }
        if (!queue_.front().sendable()) {
            // The library's own commands carry user input too (user
            // name, password, retrieval path).
            fail_with(kRefused);
            quit(q, w);
            return false;
        }
        if (std::optional<Command> first = before_send(queue_.front())) push_first(std::move(*first));
        inflight_.push_back(std::move(queue_.front()));
        queue_.pop_front();
        const Command& c = inflight_.back();
        if (debug_enabled()) {
            std::string line = shown(c);
            debug_line("> ", line.data(), line.size());
        }
        out += c.wire();
        out += "\r\n";
    }
    if (!out.empty() && !w.write(out.data(), out.size(), q.idle_timeout_ms)) {
        fail_with("sending a command failed");
        return false;
    }
    return true;
}

bool Conversation::input_has_line() const {
    return in_pos_ < in_len_ && std::memchr(in_.data() + in_pos_, '\n', in_len_ - in_pos_) != nullptr;
}

void Conversation::insert_queued(std::size_t pos, Command c) {
    queue_.insert(queue_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, queue_.size())), std::move(c));
}

bool Conversation::secure_data(Qrel& q, Wire& control, std::string* err) {
    if (!data_) {
        *err = "no data connection";
        return false;
    }
    return data_->start_tls(q.host, q.connect_timeout_ms, &control, err);
}

int Conversation::run_on(Qrel& q, Wire& w) {
    if (ran_) {
        set_last_error("this handle's exchange has already run");
        return -1;
    }
    ran_ = true;
    start(q);
    bool greeted = false; // the greeting comes first, before anything is sent
    for (;;) {
        if (greeted) {
            if (!send_ready(q, w)) return -1;
            if (inflight_.empty()) {
                quit(q, w);
                return 0;
            }
        }
        if (!read_reply(q, w)) return -1;
        int code = reader_.code();
        debug_reply(code, reader_.text());
        const Command* cmd = greeted ? &inflight_.front() : nullptr;
        Follows follows = on_reply(q, w, cmd, code);
        if (follows == Follows::DataFirst) drain(q);
        if (!disconnected_) {
            Qrel_Reply_Handler h = reply_handler(q);
            if (h) {
                std::string text = reader_.text();
                h(&q, code, text.data());
            }
        }
        if (!end_why_.empty() && refused_.empty()) refuse(end_why_);
        if (carries_block(cmd, code)) {
            reader_.expect_block();
            if (!disconnected_ && !read_block(q, w)) return -1;
        }
        if (!disconnected_ && follows == Follows::DataAfter) drain(q);
        if (is_final(code)) {
            if (greeted) inflight_.pop_front();
            greeted = true;
        }
        if (disconnected_) {
            quit(q, w);
            if (refused_.empty()) return 0;
            set_last_error(refused_);
            return -1;
        }
    }
}

} // namespace qrel
