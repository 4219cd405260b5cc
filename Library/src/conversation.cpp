// The conversation loop shared by NNTP and FTP, and its reply reader.
//
// One command is outstanding at a time: the next queued command goes out
// once the previous one has its final reply (and block). Handlers only
// queue, so they never nest, however long the walk.
#include "conversation.h"

#include "bounds.h"
#include "handle.h"
#include "text.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace qrel {

namespace {

bool three_digits(const std::string& s) {
    return s.size() >= 3 && is_digit(s[0]) && is_digit(s[1]) && is_digit(s[2]);
}

int code_of(const std::string& s) { return (s[0] - '0') * 100 + (s[1] - '0') * 10 + (s[2] - '0'); }

void strip_line_end(std::string& line) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
}

} // namespace

// ---- ReplyReader ----

ReplyReader::Found ReplyReader::fail(const char* why) {
    mode_ = Mode::Failed;
    error_ = why;
    return Found::Error;
}

void ReplyReader::expect_block() {
    mode_ = Mode::Block;
    bol_ = Bol::Start;
    block_line_ = 0;
}

ReplyReader::Found ReplyReader::next(const char* p, std::size_t n, std::size_t* used) {
    *used = 0;
    if (mode_ == Mode::Failed) return Found::Error;
    if (block_done_) {
        block_done_ = false;
        return Found::BlockEnd;
    }
    if (mode_ == Mode::Block) return block_mode(p, n, used);
    while (*used < n) {
        std::size_t step = 0;
        Found f = line_mode(p + *used, n - *used, &step);
        *used += step;
        if (f != Found::NeedMore) return f;
    }
    return Found::NeedMore;
}

// Takes bytes up to and including one line end; a complete line is parsed.
ReplyReader::Found ReplyReader::line_mode(const char* p, std::size_t n, std::size_t* used) {
    const void* nl = std::memchr(p, '\n', n);
    std::size_t take = nl ? static_cast<const char*>(nl) - p + 1 : n;
    line_.append(p, take);
    *used = take;
    if (!nl) {
        if (unended_line_too_long(line_.size())) return fail("reply line too long");
        return Found::NeedMore;
    }
    strip_line_end(line_);
    if (line_too_long(line_.size())) return fail("reply line too long");
    Found f = take_line(line_);
    line_.clear();
    return f;
}

ReplyReader::Found ReplyReader::take_line(std::string& line) {
    if (dialect_ == Dialect::Ftp && multi_code_) {
        // Inside a multi-line reply: "NNN " (or a bare "NNN") ends it, a
        // leading "NNN-" is dropped, any other line is text as it stands.
        bool own_code = three_digits(line) && code_of(line) == multi_code_;
        bool last = own_code && (line.size() == 3 || line[3] == ' ');
        std::size_t skip = own_code && (last || line[3] == '-') ? std::min<std::size_t>(4, line.size()) : 0;
        if (multi_text_.size() + line.size() + 1 > kMaxReplyBytes) return fail("reply too long");
        multi_text_ += '\n';
        multi_text_.append(line, skip, std::string::npos);
        if (!last) return Found::NeedMore;
        code_ = multi_code_;
        text_.swap(multi_text_);
        multi_text_.clear();
        multi_code_ = 0;
        return Found::Reply;
    }
    if (!three_digits(line)) return fail("reply without a three-digit code");
    char sep = line.size() > 3 ? line[3] : ' ';
    if (dialect_ == Dialect::Ftp && sep == '-') {
        multi_code_ = code_of(line);
        multi_text_.assign(line, 4, std::string::npos);
        return Found::NeedMore;
    }
    if (sep != ' ') return fail("reply without a three-digit code");
    code_ = code_of(line);
    text_.assign(line, line.size() > 3 ? 4 : 3, std::string::npos);
    return Found::Reply;
}

// Copies the block's bytes to data_, dropping the stuffed dot of each line
// that starts with one, until the "." line. Line ends are kept as sent.
ReplyReader::Found ReplyReader::block_mode(const char* p, std::size_t n, std::size_t* used) {
    std::size_t i = 0;
    bool ended = false;
    while (i < n && !ended) {
        switch (bol_) {
        case Bol::Start:
            if (p[i] == '.') {
                bol_ = Bol::Dot;
                ++i;
            } else {
                bol_ = Bol::Mid;
            }
            break;
        case Bol::Dot:
            if (p[i] == '\n') {
                ++i;
                ended = true;
            } else if (p[i] == '\r') {
                bol_ = Bol::DotCr;
                ++i;
            } else {
                bol_ = Bol::Mid;
                block_line_ = 1;
            }
            break;
        case Bol::DotCr:
            if (p[i] == '\n') {
                ++i;
                ended = true;
            } else {
                data_ += '\r';
                block_line_ = 2;
                bol_ = Bol::Mid;
            }
            break;
        case Bol::Mid: {
            const void* nl = std::memchr(p + i, '\n', n - i);
            std::size_t end = nl ? static_cast<const char*>(nl) - p + 1 : n;
            data_.append(p + i, end - i);
            block_line_ += end - i;
            // Content plus CR LF; the line limit holds inside blocks too.
            if (block_line_ > kMaxLine + 2) return fail("block line too long");
            i = end;
            if (nl) {
                bol_ = Bol::Start;
                block_line_ = 0;
            }
            break;
        }
        }
    }
    *used = i;
    if (ended) {
        mode_ = Mode::Lines;
        bol_ = Bol::Start;
        if (data_.empty()) return Found::BlockEnd;
        block_done_ = true;
        return Found::Data;
    }
    return data_.empty() ? Found::NeedMore : Found::Data;
}

// ---- Command ----

bool Command::sendable() const {
    return !breaks_line(verb) && !breaks_line(arg);
}

namespace {

// The first words of a line, split at blanks.
std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (words.size() < 3) {
        at = line.find_first_not_of(' ', at);
        if (at == std::string_view::npos) break;
        std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

} // namespace

std::string Command::shown() const {
    if (secret) return verb + " ****";
    std::string line = wire();
    std::vector<std::string_view> w = words_of(line);
    if (w.size() >= 2 && iequals(w[0], "PASS")) return std::string(w[0]) + " ****";
    if (w.size() >= 3 && iequals(w[0], "AUTHINFO") && iequals(w[1], "PASS"))
        return std::string(w[0]) + " " + std::string(w[1]) + " ****";
    return line;
}

// ---- Wires ----

std::unique_ptr<Wire> Wire::open_data(int, int) { return nullptr; }

namespace {

class ConnectionWire : public Wire {
public:
    explicit ConnectionWire(Connection& c) : c_(c) {}
    ssize_t read(char* buf, std::size_t n, int timeout_ms) override { return c_.read_some(buf, n, timeout_ms); }
    bool write(const char* data, std::size_t n, int timeout_ms) override { return c_.write_all(data, n, timeout_ms); }
    std::unique_ptr<Wire> open_data(int port, int connect_timeout_ms) override;

private:
    Connection& c_;
};

// A data connection owns its Connection.
class OwnedWire : public ConnectionWire {
public:
    explicit OwnedWire(std::unique_ptr<Connection> c) : ConnectionWire(*c), own_(std::move(c)) {}

private:
    std::unique_ptr<Connection> own_;
};

std::unique_ptr<Wire> ConnectionWire::open_data(int port, int connect_timeout_ms) {
    std::string err;
    auto c = c_.open_to_peer(port, connect_timeout_ms, &err);
    if (!c) {
        if (debug_enabled()) {
            std::string line = "data connection: " + err;
            debug_line("* ", line.data(), line.size());
        }
        return nullptr;
    }
    return std::make_unique<OwnedWire>(std::move(c));
}

} // namespace

std::unique_ptr<Wire> connection_wire(Qrel& q) {
    if (!q.conn) return nullptr;
    return std::make_unique<ConnectionWire>(*q.conn);
}

// ---- Conversation ----

int Conversation::run(Qrel& q) {
    auto w = connection_wire(q);
    if (!w) return -1;
    q.conn->set_quick_ack(true);
    return run_on(q, *w);
}

void Conversation::queue_command(Qrel& q) {
    if (disconnected_) return;
    Command c = capture(q);
    if (!c.sendable()) {
        // Never sent: a CR or LF would smuggle a second command in.
        static const char why[] = "refused a command holding CR, LF or NUL";
        debug_line("* ", why, sizeof why - 1);
        refused_ = disconnected_ = true;
        return;
    }
    queue_.push_back(std::move(c));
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

bool Conversation::write_line(Qrel& q, Wire& w, const Command& cmd) {
    if (debug_enabled()) {
        std::string shown = cmd.shown();
        debug_line("> ", shown.data(), shown.size());
    }
    std::string line = cmd.wire() + "\r\n";
    return w.write(line.data(), line.size(), q.idle_timeout_ms);
}

bool Conversation::fill(Qrel& q, Wire& w) {
    if (in_.size() < kReadChunk + 1) in_.resize(kReadChunk + 1);
    ssize_t r = w.read(in_.data(), kReadChunk, q.idle_timeout_ms);
    if (r <= 0) {
        if (debug_enabled()) {
            const char* why = r == 0 ? "server closed the connection" : "read failed or timed out";
            debug_line("* ", why, std::strlen(why));
        }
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
            if (debug_enabled()) debug_line("* ", reader_.error(), std::strlen(reader_.error()));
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
        case ReplyReader::Found::BlockEnd: return true;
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
            if (debug_enabled()) debug_line("* ", reader_.error(), std::strlen(reader_.error()));
            return false;
        }
    }
}

bool Conversation::report_data(Qrel& q, char* p, std::size_t n) {
    if (disconnected_) return false;
    if (q.on_data && n) q.on_data(&q, p, n);
    return !disconnected_;
}

void Conversation::quit(Qrel& q, Wire& w) {
    Command c{"QUIT", "", true};
    write_line(q, w, c);
}

int Conversation::run_on(Qrel& q, Wire& w) {
    if (ran_) return -1;
    ran_ = true;
    start(q);
    bool awaiting = true; // the greeting comes first
    for (;;) {
        if (!awaiting) {
            if (queue_.empty()) {
                quit(q, w);
                return 0;
            }
            if (!queue_.front().sendable()) {
                // The library's own commands carry user input too (user
                // name, password, retrieval path).
                static const char why[] = "refused a command holding CR, LF or NUL";
                debug_line("* ", why, sizeof why - 1);
                quit(q, w);
                return -1;
            }
            before_send(q);
            pending_ = std::make_unique<Command>(std::move(queue_.front()));
            queue_.pop_front();
            if (!write_line(q, w, *pending_)) return -1;
            awaiting = true;
        }
        if (!read_reply(q, w)) return -1;
        int code = reader_.code();
        if (debug_enabled()) {
            // One debug line per line of a multi-line reply.
            std::string line = std::to_string(code) + " " + reader_.text();
            for (std::size_t at = 0; at <= line.size();) {
                std::size_t nl = std::min(line.find('\n', at), line.size());
                debug_line("< ", line.data() + at, nl - at);
                at = nl + 1;
            }
        }
        const Command* cmd = pending_.get();
        bool block = before_report(q, cmd, code);
        if (!disconnected_) {
            Qrel_Reply_Handler h = reply_handler(q);
            if (h) {
                std::string text = reader_.text();
                h(&q, code, text.data());
            }
        }
        if (block) {
            reader_.expect_block();
            if (!disconnected_ && !read_block(q, w)) return -1;
        }
        if (!disconnected_ && !after_report(q, w, cmd, code)) return -1;
        if (is_final(code)) {
            awaiting = false;
            pending_.reset();
        }
        if (disconnected_) {
            quit(q, w);
            return refused_ ? -1 : 0;
        }
    }
}

} // namespace qrel
