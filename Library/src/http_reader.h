// HTTP/1.x response parsing as a restartable machine over bytes: feed it any
// split of what the server sent and it reports the same events. No sockets.
//
// Conventions inside: a line ends at LF, a CR before it is dropped; limits
// come from bounds.h; the first fault ends parsing for good (error()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace qrel {

class HttpSink {
public:
    virtual ~HttpSink() = default;
    // Once per final response (1xx interim responses are not reported).
    virtual void on_status(int code) = 0;
    // Name as sent, value without leading and trailing blanks.
    virtual void on_header(std::string_view name, std::string_view value) = 0;
    // The final response's head is complete (its headers all reported).
    virtual void on_head_end() {}
    // Body bytes, pointing into the buffer that was fed.
    virtual void on_body(char* data, std::size_t n) = 0;
    // Every status, header and trailer line received, interim ones too (for
    // debug output); the line end is not included.
    virtual void on_line(std::string_view line) { (void)line; }
};

class HttpReader {
public:
    enum class Result { NeedMore, Done, Error };

    // head_request: the response to a HEAD request never has a body.
    HttpReader(HttpSink& sink, bool head_request);

    // Consumes bytes until they run out (NeedMore), the response ends (Done;
    // bytes after its end are left alone) or a fault is found (Error).
    Result feed(char* data, std::size_t n);
    // The server closed the connection: Done for a body that runs to the
    // close, Error when the response was cut short.
    Result finish();

    Result result() const { return result_; }
    // Body bytes sure to come before anything else is to be read: what is
    // left of a body of known length or of the current chunk; the most a
    // std::uint64_t holds for a body that runs to the close; else 0.
    std::uint64_t body_ahead() const;
    const std::string& error() const { return error_; }
    int status() const { return status_; }
    // The response ended and left the connection fit for another request:
    // HTTP/1.1 without "Connection: close" (HTTP/1.0 with "keep-alive"), a
    // body that did not run to the close, nothing sent after its end, and no
    // switch of protocols.
    bool connection_reusable() const;
    // The server's "Keep-Alive: timeout=N" in milliseconds; -1 when not given.
    long long keep_alive_timeout_ms() const { return keep_alive_ms_; }

private:
    enum class State {
        StatusLine,
        HeaderLine,
        BodyLength,
        BodyToClose,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailer,
        Done,
        Error,
    };

    std::size_t feed_line(char* data, std::size_t n);
    void on_complete_line(std::string_view line);
    void status_line(std::string_view line);
    void header_line(std::string_view line);
    void headers_end();
    void chunk_size_line(std::string_view line);
    void trailer_line(std::string_view line);
    std::size_t feed_body(char* data, std::size_t n);
    void fail(const char* why);
    void finish_response() {
        state_ = State::Done;
        result_ = Result::Done;
    }

    HttpSink& sink_;
    bool head_request_;
    State state_ = State::StatusLine;
    Result result_ = Result::NeedMore;
    std::string error_;
    std::string line_;             // the part of a line that came in an earlier feed
    std::size_t header_bytes_ = 0; // status, header and trailer bytes of this response
    int status_ = 0;
    bool interim_ = false; // the headers being read belong to a 1xx response
    bool chunked_ = false;
    bool cr_seen_ = false;         // the CR after chunk data has come
    bool close_delimited_ = false; // a transfer coding other than chunked came last
    bool have_length_ = false;
    std::uint64_t length_ = 0;     // Content-Length, then what is left of a body or chunk
    bool http10_ = false;          // the final response's version
    bool conn_close_ = false;      // Connection: close
    bool conn_keep_alive_ = false; // Connection: keep-alive
    bool to_close_ = false;        // the body ran to the close
    bool excess_ = false;          // bytes came after the end of the response
    bool switched_ = false;        // 101 Switching Protocols came
    long long keep_alive_ms_ = -1;
};

// Reads one response through `read_some` (a socket read, or a test's pieces:
// >0 bytes, 0 at the end of the stream, <0 on error or timeout) into `buf`
// and the reader, until the reader is done or fails.
HttpReader::Result read_response(HttpReader& reader,
                                 const std::function<ssize_t(char*, std::size_t)>& read_some, char* buf,
                                 std::size_t cap);

} // namespace qrel
