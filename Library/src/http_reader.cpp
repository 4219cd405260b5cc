#include "http_reader.h"

#include "bounds.h"
#include "text.h"

#include <algorithm>
#include <cstring>

namespace qrel {
namespace {

bool is_tchar(unsigned char c) {
    if (is_digit(static_cast<char>(c)) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // strchr also finds the terminating NUL of its string, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Control bytes other than HTAB; bytes from 0x80 up (obs-text) are allowed.
bool has_control(std::string_view s) {
    // The unsigned type matters: as a signed char, a byte such as 0xC3 would be negative and count
    // as below 0x20.
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7f) return true;
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Calls f on each element of a comma-separated list, blanks trimmed, empty
// elements skipped (as list syntax allows); stops when f returns false.
template <class F>
bool for_each_element(std::string_view list, F f) {
    while (true) {
        std::size_t comma = list.find(',');
        std::string_view elem = trim(list.substr(0, comma));
        if (!elem.empty() && !f(elem)) return false;
        if (comma == std::string_view::npos) return true;
        list.remove_prefix(comma + 1);
    }
}

// Accepts digits only, with no sign or blanks, and writes *out only on success.
bool parse_decimal(std::string_view s, std::uint64_t* out) {
    if (s.empty()) return false;
    std::uint64_t v = 0;
    for (char c : s) {
        if (!is_digit(c)) return false;
        unsigned d = static_cast<unsigned>(c - '0');
        // Tested before multiplying, so v never wraps. With v at 1844674407370955161 a further 5
        // gives exactly UINT64_MAX and passes, while a 6 is refused.
        if (v > (UINT64_MAX - d) / 10) return false;
        v = v * 10 + d;
    }
    *out = v;
    return true;
}

} // namespace

HttpReader::HttpReader(HttpSink& sink, bool head_request) : sink_(sink), head_request_(head_request) {}

void HttpReader::fail(const char* why) {
    // The first fault is the one reported; later calls do not replace its text.
    if (state_ == State::Error) return;
    state_ = State::Error;
    result_ = Result::Error;
    error_ = why;
}

HttpReader::Result HttpReader::feed(char* data, std::size_t n) {
    std::size_t pos = 0;
    while (pos < n && state_ != State::Done && state_ != State::Error) {
        switch (state_) {
        case State::BodyLength:
        case State::BodyToClose:
        case State::ChunkData:
            pos += feed_body(data + pos, n - pos);
            break;
        case State::ChunkDataEnd: {
            // Only CRLF or LF may follow chunk data; anything else is a fault
            // at once rather than after a line's worth of bytes.
            char c = data[pos++];
            if (c == '\n') {
                state_ = State::ChunkSize;
                cr_seen_ = false;
            } else if (c == '\r' && !cr_seen_) {
                cr_seen_ = true;
            } else {
                fail("chunk data not followed by a line end");
            }
            break;
        }
        default:
            pos += feed_line(data + pos, n - pos);
            break;
        }
    }
    if (state_ == State::Done && pos < n) excess_ = true;
    return result_;
}

HttpReader::Result HttpReader::finish() {
    switch (state_) {
    case State::BodyToClose:
        to_close_ = true;
        finish_response();
        break;
    case State::Done:
    case State::Error:
        break;
    case State::StatusLine:
        if (header_bytes_ == 0)
            fail("connection closed before a response");
        else
            fail("connection closed inside the headers");
        break;
    case State::HeaderLine:
        fail("connection closed inside the headers");
        break;
    case State::BodyLength:
        fail("connection closed before the end of the body");
        break;
    default:
        fail("connection closed inside the chunked body");
        break;
    }
    return result_;
}

// Takes bytes up to and including the next LF; a line that has not ended yet
// is kept in line_, never longer than the line limit allows.
std::size_t HttpReader::feed_line(char* data, std::size_t n) {
    const char* lf = static_cast<const char*>(std::memchr(data, '\n', n));
    std::size_t take = lf ? static_cast<std::size_t>(lf - data) + 1 : n;
    bool header_part = state_ == State::StatusLine || state_ == State::HeaderLine || state_ == State::Trailer;
    if (header_part) {
        header_bytes_ += take;
        if (header_bytes_ > kMaxHeaderBytes) {
            fail("headers too large");
            return take;
        }
    }
    std::size_t content = lf ? take - 1 : take;
    if (unended_line_too_long(line_.size() + content)) {
        fail(state_ == State::StatusLine ? "status line too long" : "line too long");
        return take;
    }
    if (!lf) {
        line_.append(data, content);
        return take;
    }
    std::string_view line;
    if (line_.empty()) {
        line = std::string_view(data, content);
    } else {
        line_.append(data, content);
        line = line_;
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line_too_long(line.size()))
        fail(state_ == State::StatusLine ? "status line too long" : "line too long");
    else
        on_complete_line(line);
    line_.clear();
    return take;
}

void HttpReader::on_complete_line(std::string_view line) {
    switch (state_) {
    case State::StatusLine:
        status_line(line);
        break;
    case State::HeaderLine:
        header_line(line);
        break;
    case State::ChunkSize:
        chunk_size_line(line);
        break;
    case State::Trailer:
        trailer_line(line);
        break;
    default:
        break;
    }
}

// "HTTP/1.x SP 3DIGIT [SP reason]"
void HttpReader::status_line(std::string_view line) {
    sink_.on_line(line);
    if (line.size() < 12 || line.substr(0, 7) != "HTTP/1." || !is_digit(line[7]) || line[8] != ' ') {
        fail("not an HTTP/1 status line");
        return;
    }
    int code = 0;
    for (std::size_t i = 9; i < 12; ++i) {
        if (!is_digit(line[i])) {
            fail("bad status code");
            return;
        }
        code = code * 10 + (line[i] - '0');
    }
    if (code < 100 || code > 599 || (line.size() > 12 && line[12] != ' ')) {
        fail("bad status code");
        return;
    }
    if (has_control(line.substr(12))) {
        fail("control byte in status line");
        return;
    }
    interim_ = code < 200;
    if (code == 101) switched_ = true;
    if (!interim_) {
        http10_ = line[7] == '0';
        conn_close_ = conn_keep_alive_ = false;
        keep_alive_ms_ = -1;
    }
    chunked_ = close_delimited_ = have_length_ = false;
    length_ = 0;
    state_ = State::HeaderLine;
    if (!interim_) {
        status_ = code;
        sink_.on_status(code);
    }
}

void HttpReader::header_line(std::string_view line) {
    if (line.empty()) {
        headers_end();
        return;
    }
    sink_.on_line(line);
    if (is_blank(line.front())) {
        fail("folded header line");
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos) {
        fail("header line without a name");
        return;
    }
    std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
        if (!is_tchar(c)) {
            fail("bad byte in header name");
            return;
        }
    std::string_view value = trim(line.substr(colon + 1));
    if (has_control(value)) {
        fail("control byte in header value");
        return;
    }
    if (interim_) return;

    if (iequals(name, "Content-Length")) {
        bool ok = for_each_element(value, [&](std::string_view elem) {
            std::uint64_t v;
            if (!parse_decimal(elem, &v)) return false;
            if (have_length_ && v != length_) return false;
            have_length_ = true;
            length_ = v;
            return true;
        });
        if (!ok || !have_length_) {
            fail("bad or conflicting Content-Length");
            return;
        }
    } else if (iequals(name, "Transfer-Encoding")) {
        // The last coding decides: chunked, or the body runs to the close.
        for_each_element(value, [&](std::string_view elem) {
            std::string_view coding = trim(elem.substr(0, elem.find(';')));
            chunked_ = iequals(coding, "chunked");
            close_delimited_ = !chunked_;
            return true;
        });
    } else if (iequals(name, "Connection")) {
        for_each_element(value, [&](std::string_view elem) {
            if (iequals(elem, "close"))
                conn_close_ = true;
            else if (iequals(elem, "keep-alive"))
                conn_keep_alive_ = true;
            return true;
        });
    } else if (iequals(name, "Keep-Alive")) {
        for_each_element(value, [&](std::string_view elem) {
            std::size_t eq = elem.find('=');
            std::uint64_t s;
            if (eq != std::string_view::npos && iequals(trim(elem.substr(0, eq)), "timeout") &&
                parse_decimal(trim(elem.substr(eq + 1)), &s))
                keep_alive_ms_ = static_cast<long long>(std::min<std::uint64_t>(s, 86400) * 1000);
            return true;
        });
    }
    sink_.on_header(name, value);
}

void HttpReader::headers_end() {
    if (interim_) {
        interim_ = false;
        state_ = State::StatusLine;
        return;
    }
    sink_.on_head_end();
    if (head_request_ || status_ == 204 || status_ == 304) {
        finish_response();
    } else if (chunked_) {
        state_ = State::ChunkSize;
    } else if (close_delimited_) {
        // A transfer coding overrides Content-Length.
        state_ = State::BodyToClose;
    } else if (have_length_) {
        if (length_ == 0)
            finish_response();
        else
            state_ = State::BodyLength;
    } else {
        state_ = State::BodyToClose;
    }
}

// "HEX [BWS] [; extensions]"
void HttpReader::chunk_size_line(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t i = 0;
    for (; i < line.size(); ++i) {
        int d = hex_value(line[i]);
        if (d < 0) break;
        // If any of the top four bits is set, the shift would lose it. "1A" gives 1, then 1 * 16 +
        // 10 = 26; a 1 with sixteen zeros is refused at its 17th digit.
        if (size > (UINT64_MAX >> 4)) {
            fail("chunk size too large");
            return;
        }
        size = (size << 4) | static_cast<std::uint64_t>(d);
    }
    // Also the case of an empty line.
    if (i == 0) {
        fail("bad chunk size");
        return;
    }
    while (i < line.size() && is_blank(line[i])) ++i;
    // "1A;x=y" is read as 26 with the extension ignored, while "1A 3" is refused.
    if (i < line.size() && line[i] != ';') {
        fail("bad chunk size");
        return;
    }
    if (size == 0) {
        state_ = State::Trailer;
    } else {
        // Reuses the field that held any Content-Length, which chunked framing has already
        // overruled.
        length_ = size;
        state_ = State::ChunkData;
    }
}

// Trailer fields are read and checked but not reported: headers come before data.
void HttpReader::trailer_line(std::string_view line) {
    if (line.empty()) {
        finish_response();
        return;
    }
    // A fault here still makes the result an error, although the whole body has already gone to
    // the sink.
    sink_.on_line(line);
    std::size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](char c) { return is_tchar(static_cast<unsigned char>(c)); }))
        fail("bad trailer line");
}

bool HttpReader::connection_reusable() const {
    if (result_ != Result::Done || to_close_ || excess_ || switched_) return false;
    return http10_ ? conn_keep_alive_ && !conn_close_ : !conn_close_;
}

std::uint64_t HttpReader::body_ahead() const {
    switch (state_) {
    case State::BodyLength:
    case State::ChunkData:
        return length_;
    case State::BodyToClose:
        return UINT64_MAX;
    default:
        return 0;
    }
}

std::size_t HttpReader::feed_body(char* data, std::size_t n) {
    std::size_t take = n;
    if (state_ != State::BodyToClose) take = static_cast<std::size_t>(std::min<std::uint64_t>(n, length_));
    sink_.on_body(data, take);
    if (state_ == State::BodyToClose) return take;
    length_ -= take;
    if (length_ == 0) {
        if (state_ == State::BodyLength)
            finish_response();
        else
            state_ = State::ChunkDataEnd;
    }
    return take;
}

HttpReader::Result read_response(HttpReader& reader,
                                 const std::function<ssize_t(char*, std::size_t)>& read_some, char* buf,
                                 std::size_t cap) {
    while (true) {
        ssize_t got = read_some(buf, cap);
        if (got < 0) return HttpReader::Result::Error;
        HttpReader::Result r = got == 0 ? reader.finish() : reader.feed(buf, static_cast<std::size_t>(got));
        if (r != HttpReader::Result::NeedMore) return r;
    }
}

} // namespace qrel
