// The reply reader of NNTP and FTP: a restartable parser over bytes. It never
// touches a socket; it is fed bytes and says what it found, so tests and
// fuzzers drive it from any split of a transcript.
#pragma once

#include <cstddef>
#include <string>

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
    std::string line_; // the partial line being read
    int code_ = 0;
    std::string text_;
    int multi_code_ = 0; // FTP: code of the multi-line reply being read
    std::string multi_text_;
    Bol bol_ = Bol::Start; // block: where in its line the reader stands
    std::size_t block_line_ = 0;
    bool block_done_ = false;
    std::string data_;
    const char* error_ = "";
};

} // namespace qrel
