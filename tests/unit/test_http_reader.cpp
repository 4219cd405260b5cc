// The response reader must give the same events for any split of the bytes,
// find each framing fault, and keep to its limits.
#include "bounds.h"
#include "http_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qrel::HttpReader;

// Writes events as text; consecutive body pieces merge, so that any split of
// the input gives the same transcript.
class Transcript : public qrel::HttpSink {
public:
    std::string text;
    // The pointers lead into the buffer given to feed and are good for as long as that buffer
    // lives. They are kept to compare addresses, not to read the data later.
    std::vector<std::pair<const char*, std::size_t>> pieces;
    void on_status(int code) override { text += "status " + std::to_string(code) + "\n"; }
    void on_header(std::string_view n, std::string_view v) override {
        text += "header " + std::string(n) + "=" + std::string(v) + "|\n";
    }
    void on_body(char* data, std::size_t n) override {
        // The label is written before the first piece alone, so "he" and "llo" read the same as
        // "hello".
        if (!in_body_) text += "body ";
        in_body_ = true;
        text.append(data, n);
        pieces.emplace_back(data, n);
    }
    // The reader reports no end of body, so run calls this once the reader has stopped. Tests that
    // use a Transcript directly get the text without this newline.
    void close_body() {
        if (in_body_) text += "\n";
        in_body_ = false;
    }

private:
    bool in_body_ = false;
};

// Feeds `wire` in the pieces that `cuts` (ascending offsets) make, then the
// close of the connection if the reader still wants more.
std::string run(const std::string& wire, const std::vector<std::size_t>& cuts, bool head = false) {
    Transcript t;
    HttpReader r(t, head);
    // The reader takes a pointer to writable bytes and the input is const, so it works on a copy.
    // The copy stays in one place for the whole run, as the pieces point into it.
    std::string buf = wire;
    std::size_t from = 0;
    // An empty input never enters feed. Starting from NeedMore sends it on to finish, which
    // reports a connection closed before a response.
    HttpReader::Result res = HttpReader::Result::NeedMore;
    std::vector<std::size_t> ends = cuts;
    // The end of the input is the last cut, so an empty list of cuts means one feed with
    // everything.
    ends.push_back(buf.size());
    for (std::size_t to : ends) {
        // Cuts that would make an empty piece are skipped, and so is the single cut at 0 that an
        // empty input has.
        if (to <= from) continue;
        res = r.feed(buf.data() + from, to - from);
        from = to;
        // After Done or Error the remaining pieces are not fed. What the reader does with later
        // bytes has a test of its own.
        if (res != HttpReader::Result::NeedMore) break;
    }
    // The close of the connection can be a proper end or a fault: a body without a length is
    // complete here, while one that is short of its length becomes an error.
    if (res == HttpReader::Result::NeedMore) res = r.finish();
    t.close_body();
    if (res == HttpReader::Result::Done) return t.text + "end";
    return t.text + "error: " + r.error();
}

// Whole, each split in two, and byte by byte: one answer.
std::string run_every_split(const std::string& wire, bool head = false) {
    // The unsplit run is the reference. The splits are compared with it, not with the expected
    // text, so a framing fault is not confused with a splitting fault.
    std::string whole = run(wire, {}, head);
    for (std::size_t cut = 1; cut < wire.size(); ++cut)
        EXPECT_EQ(run(wire, {cut}, head), whole) << "split at " << cut;
    std::vector<std::size_t> bytes;
    // Cuts at 1, 2 and so on up to the size less one give pieces of a single byte, which splits
    // every CR LF pair and every number.
    for (std::size_t i = 1; i < wire.size(); ++i) bytes.push_back(i);
    EXPECT_EQ(run(wire, bytes, head), whole) << "byte by byte";
    return whole;
}

struct Case {
    const char* what;
    std::string wire;
    std::string events;
    // Tells the reader that the request was HEAD. It comes last with a default, so the other rows
    // can leave it out.
    bool head = false;
};

TEST(HttpReader, WellFormedResponsesGiveTheSameEventsForEverySplit) {
    // Values lose the blanks around them but keep those inside: "  a b \t" is reported as "a b".
    // Lengths are compared as numbers, so "3, 3" and "003" agree and the body is "abc" out of
    // "abcdef". Chunked counts as the framing when it is the last coding; with gzip after it, the
    // body runs to the close and the Content-Length of 1 is ignored.
    const Case cases[] = {
        {"content-length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-A:  a b \t\r\n\r\nhello",
         "status 200\nheader Content-Length=5|\nheader X-A=a b|\nbody hello\nend"},
        {"chunked with extensions and trailers",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5;name=val\r\nhello\r\n1 ; x\r\n,\r\nA\r\n0123456789\r\n0\r\nX-T: t\r\n\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\nbody hello,0123456789\nend"},
        {"close-delimited", "HTTP/1.0 200 OK\r\nServer: s\r\n\r\nuntil the end\r\n",
         "status 200\nheader Server=s|\nbody until the end\r\n\nend"},
        {"204 ignores a length", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
         "status 204\nheader Content-Length=9|\nend"},
        {"304", "HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n",
         "status 304\nheader Transfer-Encoding=chunked|\nend"},
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n",
         "status 200\nheader Content-Length=100|\nend", true},
        {"interim responses are skipped",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
         "status 200\nheader Content-Length=2|\nbody ok\nend"},
        {"LF-only line ends", "HTTP/1.1 200 OK\nContent-Length: 2\nA: b\n\nok",
         "status 200\nheader Content-Length=2|\nheader A=b|\nbody ok\nend"},
        {"LF-only chunked", "HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n2\nok\n0\n\n",
         "status 200\nheader Transfer-Encoding=chunked|\nbody ok\nend"},
        {"chunked overrides a length",
         "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"
         "3\r\nabc\r\n0\r\n\r\n",
         "status 200\nheader Content-Length=1|\nheader Transfer-Encoding=gzip, chunked|\n"
         "body abc\nend"},
        {"another coding last runs to the close",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n"
         "Content-Length: 1\r\n\r\nxyz",
         "status 200\nheader Transfer-Encoding=chunked|\nheader Transfer-Encoding=gzip|\n"
         "header Content-Length=1|\nbody xyz\nend"},
        {"identical lengths agree",
         "HTTP/1.1 200 OK\r\nContent-Length: 3, 3\r\ncontent-length: 003\r\n\r\nabcdef",
         "status 200\nheader Content-Length=3, 3|\nheader content-length=003|\nbody abc\nend"},
        {"zero length", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "status 404\nheader Content-Length=0|\nend"},
        {"no reason phrase, empty value, 8-bit value",
         "HTTP/1.1 200\r\nX-E:\r\nX-U: \xc3\xa9t\xc3\xa9\r\nContent-Length: 0\r\n\r\n",
         "status 200\nheader X-E=|\nheader X-U=\xc3\xa9t\xc3\xa9|\nheader Content-Length=0|\nend"},
        {"empty close-delimited body", "HTTP/1.1 200 OK\r\n\r\n", "status 200\nend"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each wire goes through all its splits, which takes a number of runs equal to its size.
        // The wires in these tables are kept short for that reason.
        EXPECT_EQ(run_every_split(c.wire, c.head), c.events);
    }
}

TEST(HttpReader, FramingFaultsEndTheResponseAtThatPoint) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // A response head that is complete and leads into chunks, so what is added to it starts at the
    // first chunk size.
    const std::string te = ok + "Transfer-Encoding: chunked\r\n\r\n";
    const struct {
        std::string wire;
        // Events reported before the fault stand, but the line at fault is not reported itself: of
        // the lengths 3 and 4 just the first appears. The same goes for data: with size 2 and
        // "abc", "ab" is delivered and the fault is found at the "c". The sizes
        // 18446744073709551616 in decimal and 10000000000000000 in hex are both 2^64, one more
        // than 64 bits can hold, and leading zeros must neither hide such a value nor trip the
        // check.
        std::string events; // what was reported before the fault, then its reason
    } cases[] = {
        {ok + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
         "status 200\nheader Content-Length=3|\nerror: bad or conflicting Content-Length"},
        {ok + "Content-Length: 3, 4\r\n\r\nabcd", "status 200\nerror: bad or conflicting Content-Length"},
        {ok + "Content-Length: -1\r\n\r\n", "status 200\nerror: bad or conflicting Content-Length"},
        {ok + "Content-Length: 1x\r\n\r\n", "status 200\nerror: bad or conflicting Content-Length"},
        {ok + "Content-Length:\r\n\r\n", "status 200\nerror: bad or conflicting Content-Length"},
        {ok + "Content-Length: 18446744073709551616\r\n\r\n",
         "status 200\nerror: bad or conflicting Content-Length"},
        {te + "10000000000000000\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\n"
         "error: chunk size too large"},
        {te + "0000000000000000010000000000000000\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\nerror: chunk size too large"},
        {te + "zz\r\n", "status 200\nheader Transfer-Encoding=chunked|\nerror: bad chunk size"},
        {te + "\r\n", "status 200\nheader Transfer-Encoding=chunked|\nerror: bad chunk size"},
        {te + "-1\r\n", "status 200\nheader Transfer-Encoding=chunked|\nerror: bad chunk size"},
        {te + "2 x\r\n", "status 200\nheader Transfer-Encoding=chunked|\nerror: bad chunk size"},
        {te + "2\r\nabc\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\nbody ab\n"
         "error: chunk data not followed by a line end"},
        {te + "2\r\nab\r\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\nbody ab\n"
         "error: chunk data not followed by a line end"},
        {te + "0\r\nbad trailer\r\n\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\nerror: bad trailer line"},
        {ok + "X\x01Y: v\r\n\r\n", "status 200\nerror: bad byte in header name"},
        {ok + "X-A : v\r\n\r\n", "status 200\nerror: bad byte in header name"},
        {ok + ": v\r\n\r\n", "status 200\nerror: header line without a name"},
        {ok + "no colon\r\n\r\n", "status 200\nerror: header line without a name"},
        {ok + "X-A: a\r\n b\r\n\r\n", "status 200\nheader X-A=a|\nerror: folded header line"},
        {ok + "X-A: a" + '\0' + "b\r\n\r\n", "status 200\nerror: control byte in header value"},
        {ok + "X-A: a\rb\r\n\r\n", "status 200\nerror: control byte in header value"},
        {"HTTP/1.1 200 OK\r\x1b[2J\r\n\r\n", "error: control byte in status line"},
        {"ICY 200 OK\r\n\r\n", "error: not an HTTP/1 status line"},
        {"HTTP/2.0 200 OK\r\n\r\n", "error: not an HTTP/1 status line"},
        {"\r\nHTTP/1.1 200 OK\r\n\r\n", "error: not an HTTP/1 status line"},
        {"HTTP/1.1 2x0 OK\r\n\r\n", "error: bad status code"},
        {"HTTP/1.1 099 Low\r\n\r\n", "error: bad status code"},
        {"HTTP/1.1 600 High\r\n\r\n", "error: bad status code"},
        {"HTTP/1.1 2000 OK\r\n\r\n", "error: bad status code"},
        {"HTTP/1.1 100 Continue\r\nX: y\r\n\r\nnonsense\r\n", "error: not an HTTP/1 status line"},
        // The connection closes too early.
        {"", "error: connection closed before a response"},
        {"HTTP/1.1 200 O", "error: connection closed inside the headers"},
        {ok + "A: b\r\n", "status 200\nheader A=b|\nerror: connection closed inside the headers"},
        {ok + "Content-Length: 5\r\n\r\nabc",
         "status 200\nheader Content-Length=5|\nbody abc\nerror: connection closed before the end of the "
         "body"},
        {te + "5\r\nab",
         "status 200\nheader Transfer-Encoding=chunked|\nbody ab\n"
         "error: connection closed inside the chunked body"},
        {te + "0\r\n",
         "status 200\nheader Transfer-Encoding=chunked|\n"
         "error: connection closed inside the chunked body"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        // A fault also has to be found at the same point for every split, with the same reason,
        // even where a piece ends in the middle of the offending line.
        EXPECT_EQ(run_every_split(c.wire), c.events);
    }
}

TEST(HttpReader, BytesAfterTheEndAndAfterAFaultAreNotRead) {
    Transcript t;
    HttpReader r(t, false);
    std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP/1.1 500 X\r\n\r\n";
    // Done is returned although bytes are left over. The second status line in the buffer must not
    // produce an event.
    EXPECT_EQ(r.feed(wire.data(), wire.size()), HttpReader::Result::Done);
    // Done is final: neither more input nor the close of the connection may change the result or
    // add to the transcript.
    std::string more = "junk";
    EXPECT_EQ(r.feed(more.data(), more.size()), HttpReader::Result::Done);
    EXPECT_EQ(r.finish(), HttpReader::Result::Done);
    EXPECT_EQ(t.text, "status 200\nheader Content-Length=2|\nbody ok");

    Transcript t2;
    HttpReader bad(t2, false);
    std::string wire2 = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\nX: y\r\n\r\nab";
    // The lengths 1 and 2 conflict, and the fault ends the parsing inside this feed, so the X
    // header after them is missing from the transcript.
    EXPECT_EQ(bad.feed(wire2.data(), wire2.size()), HttpReader::Result::Error);
    // An error is final too. Starting afresh on later bytes would take the middle of a broken
    // response for a new one.
    EXPECT_EQ(bad.feed(more.data(), more.size()), HttpReader::Result::Error);
    EXPECT_EQ(t2.text, "status 200\nheader Content-Length=1|\n");
}

TEST(HttpReader, BodyIsReportedInPlaceNotCopied) {
    Transcript t;
    HttpReader r(t, false);
    std::string wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                       "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
    ASSERT_EQ(r.feed(wire.data(), wire.size()), HttpReader::Result::Done);
    // The whole response arrives in one feed, so each of the two data chunks is handed over as one
    // piece and the closing zero chunk gives none.
    ASSERT_EQ(t.pieces.size(), 2u);
    // Addresses are compared, not contents: the piece must lie in the input buffer itself. A
    // reader that copied the data first would pass the other tests and fail here.
    EXPECT_EQ(t.pieces[0].first, wire.data() + wire.find("abc"));
    EXPECT_EQ(t.pieces[1].first, wire.data() + wire.find("defg"));
    EXPECT_EQ(t.pieces[1].second, 4u);
}

TEST(HttpReader, LineLimits) {
    // The limit counts the line without its line end. "X: " takes 3 bytes, so a value of max - 3
    // fills the line exactly.
    const std::size_t max = qrel::kMaxLine;
    // A header line of exactly the limit passes, one byte more does not.
    std::string at_limit = "X: " + std::string(max - 3, 'v');
    std::string wire = "HTTP/1.1 200 OK\r\n" + at_limit + "\r\nContent-Length: 0\r\n\r\n";
    EXPECT_EQ(run(wire, {}),
              "status 200\nheader X=" + at_limit.substr(3) + "|\nheader Content-Length=0|\nend");
    // Split right between the CR and the LF of the longest allowed line.
    EXPECT_EQ(run(wire, {17 + max + 1}), run(wire, {}));
    // One more byte passes the limit. The same is tried below with a bare LF, as the allowance for
    // a CR must not let an extra character through.
    wire = "HTTP/1.1 200 OK\r\n" + at_limit + "v\r\n\r\n";
    EXPECT_EQ(run(wire, {}), "status 200\nerror: line too long");
    wire = "HTTP/1.1 200 OK\n" + at_limit + "v\n\n";
    EXPECT_EQ(run(wire, {}), "status 200\nerror: line too long");

    // "HTTP/1.1 200 " is 13 bytes long, so a reason phrase of max - 13 fills the line exactly and
    // max - 12 is one too many. A status line has its own error text, and no status is reported
    // for it.
    wire = "HTTP/1.1 200 " + std::string(max - 13, 'r') + "\r\n\r\n";
    EXPECT_EQ(run(wire, {}), "status 200\nend");
    wire = "HTTP/1.1 200 " + std::string(max - 12, 'r') + "\r\n\r\n";
    EXPECT_EQ(run(wire, {}), "error: status line too long");

    // A line that never ends is refused once it passes the limit, without
    // waiting for its end.
    Transcript t;
    HttpReader r(t, false);
    std::string head = "HTTP/1.1 200 OK\r\nX: ";
    // The header line has been started but not ended, so the reader has to keep it over all the
    // pieces that follow.
    ASSERT_EQ(r.feed(head.data(), head.size()), HttpReader::Result::NeedMore);
    std::string piece(4096, 'v');
    HttpReader::Result res = HttpReader::Result::NeedMore;
    std::size_t fed = 0;
    // The second condition ends the loop even if the reader never objects, so a lost limit shows
    // up as a failed test and not as a hang.
    while (res == HttpReader::Result::NeedMore && fed < 2 * max) {
        res = r.feed(piece.data(), piece.size());
        fed += piece.size();
    }
    EXPECT_EQ(res, HttpReader::Result::Error);
    // The refusal may come at most one piece late, which bounds what a line without an end can
    // make the reader store.
    EXPECT_LE(fed, max + piece.size());

    // So is a chunk-size line (long extensions).
    wire = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(max, 'e') + "\r\n";
    // The extension text is of no use to the reader but still counts: the "1;" and max further
    // bytes are 2 over the limit.
    EXPECT_EQ(run(wire, {}), "status 200\nheader Transfer-Encoding=chunked|\nerror: line too long");
}

TEST(HttpReader, AllHeadersTogetherAreLimited) {
    // A response head of exactly `total` bytes, line ends counted.
    auto head_of = [](std::size_t total) {
        std::string wire = "HTTP/1.1 200 OK\r\n";
        // One filler line is 1009 bytes: 7 for the name and blank, 1000 for the value and 2 for
        // the line end. That is far below the line limit, so just the total is put to the test.
        const std::string line = "X-Pad: " + std::string(1000, 'p') + "\r\n";
        while (wire.size() + line.size() + 2 + 10 <= total) wire += line;
        // The 2 bytes taken off are the blank line that ends the head. The loop stops while at
        // least 10 bytes remain besides it, so the last line always has room for its 5 fixed bytes
        // and a value.
        std::size_t rest = total - wire.size() - 2;
        // The fixed bytes are "Y: " and the CR LF. With 10 left over, the value is 5 bytes long
        // and the head comes out at exactly the total.
        return wire + "Y: " + std::string(rest - 5, 'q') + "\r\n\r\n";
    };
    std::string exact = head_of(qrel::kMaxHeaderBytes);
    // Checks the builder itself; if its sum were off, the two limit checks below would prove
    // nothing.
    ASSERT_EQ(exact.size(), qrel::kMaxHeaderBytes);
    // No length is given, so the body runs to the close and is empty. A head that is exactly as
    // large as allowed therefore ends without an error.
    EXPECT_TRUE(run(exact, {}).ends_with("end"));
    EXPECT_TRUE(run(head_of(qrel::kMaxHeaderBytes + 1), {}).ends_with("error: headers too large"));

    // Interim responses count toward the same limit: endless 100s end.
    std::string interim;
    while (interim.size() <= qrel::kMaxHeaderBytes) interim += "HTTP/1.1 100 Continue\r\n\r\n";
    // No status appears before the error because interim responses are not reported. A limit that
    // began again with each response would let such a stream run without end.
    EXPECT_EQ(run(interim, {}), "error: headers too large");
}

} // namespace
