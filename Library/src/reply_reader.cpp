// Reply lines with their three-digit codes (FTP's multi-line replies joined)
// and dot-terminated blocks, unstuffed, each under the line cap.
#include "reply_reader.h"

#include "bounds.h"
#include "text.h"

#include <algorithm>
#include <cstring>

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

} // namespace qrel
