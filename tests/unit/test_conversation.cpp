// The reply reader fed at every split, and the conversation loop over a
// scripted wire: order of events, command capture, refusal of CR and LF.
#include "QrelFTP.h"
#include "QrelNNTP.h"
#include "bounds.h"
#include "conversation.h"
#include "handle.h"
#include "last_error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using qrel::ReplyReader;
using Found = ReplyReader::Found;

namespace {

// Runs the reader over the input cut into the given pieces and writes what
// it found as a trace: "R<code>:<text>|" per reply, "D:<bytes>|" per block
// (data pieces joined), "E|" on error. After a reply whose code is in
// `blocks` the reader is told a block follows.
std::string trace(ReplyReader::Dialect d, const std::vector<std::string>& pieces,
                  const std::vector<int>& blocks) {
    // One reader serves all the pieces, so whatever it holds of an unfinished line has to carry
    // over from one piece to the next.
    ReplyReader r(d);
    std::string out, block;
    bool in_block = false;
    for (const std::string& piece : pieces) {
        std::size_t pos = 0;
        // One piece can hold several replies and blocks, so the reader is asked again from where
        // it stopped until it says NeedMore. Only then does the next piece come in.
        for (;;) {
            std::size_t used = 0;
            Found f = r.next(piece.data() + pos, piece.size() - pos, &used);
            pos += used;
            if (f == Found::NeedMore) break;
            // An error ends the trace at once, and block bytes gathered but not yet closed are
            // dropped from it. That is why a block line over the cap gives "R222:b|E|" with no D
            // part.
            if (f == Found::Error) return out + "E|";
            if (f == Found::Reply) {
                out += "R" + std::to_string(r.code()) + ":" + r.text() + "|";
                // The reader cannot tell from a code alone that a block follows. It has to be told
                // here, before the next call to next(), or the first line of the block would be
                // read as a reply.
                for (int b : blocks)
                    if (b == r.code()) {
                        r.expect_block();
                        in_block = true;
                    }
            } else if (f == Found::Data) {
                // How a block is cut into Data results may differ from split to split. Joining
                // them until BlockEnd makes the traces comparable as plain strings.
                block += r.data();
                r.data().clear();
            } else if (f == Found::BlockEnd) {
                out += "D:" + block + "|";
                block.clear();
                in_block = false;
            }
        }
    }
    // Input that ends inside a block gets a mark of its own, so a block left open cannot pass for
    // a finished one: "222 b\r\nhalf" gives "D(open):half|".
    if (in_block) out += "D(open):" + block + "|";
    return out;
}

// Every way of cutting the input in two, plus byte by byte: all must agree.
void expect_every_split(ReplyReader::Dialect d, const std::string& in, const std::vector<int>& blocks,
                        const std::string& want) {
    // The uncut input goes first: if this fails the fault is in the parsing itself, not in what is
    // kept between pieces.
    EXPECT_EQ(trace(d, {in}, blocks), want) << "whole input";
    // k runs from 1 to size - 1, so neither part is empty: the four bytes of "205\n" are cut after
    // 1, 2 and 3. ASSERT leaves this helper at the first bad split, and the caller goes on with
    // its next case.
    for (std::size_t k = 1; k < in.size(); ++k)
        ASSERT_EQ(trace(d, {in.substr(0, k), in.substr(k)}, blocks), want) << "split at " << k;
    // With one byte a piece, the reader has to stop and resume at each position within a single
    // run, where a cut in two tests one position at a time.
    std::vector<std::string> bytes;
    for (char c : in) bytes.emplace_back(1, c);
    EXPECT_EQ(trace(d, bytes, blocks), want) << "byte by byte";
}

// One input and its expected trace. `blocks` names the reply codes after which trace() announces a
// block, and `want` is written in the notation of trace().
struct Case {
    const char* name;
    std::string in;
    std::vector<int> blocks;
    std::string want;
};

TEST(ReplyReader, NntpRepliesAndBlocksAtEverySplit) {
    // In a block one leading dot is taken off a line, so "..one" becomes ".one" and ".x" becomes
    // "x", while a dot alone on its line ends the block. The hard split is right after ".\r": a LF
    // next would end the block, but in ".\rX" the CR turns out to be data. Reply text loses its
    // line end; block lines keep theirs.
    const Case cases[] = {
        {"plain reply", "200 server ready\r\n", {}, "R200:server ready|"},
        {"bare LF, code alone", "205\n", {}, "R205:|"},
        {"text keeps inner blanks", "211 3 1 3  misc\r\n", {}, "R211:3 1 3  misc|"},
        {"two replies", "200 a\r\n211 b\r\n", {}, "R200:a|R211:b|"},
        {"block, line ends as sent",
         "221 1 <a>\r\nA: 1\r\nB: 2\n.\r\n223 next\r\n",
         {221},
         "R221:1 <a>|D:A: 1\r\nB: 2\n|R223:next|"},
        {"dot-stuffing undone",
         "222 b\r\n..one\r\n...two\r\n.x\r\n\r\n.\r\n",
         {222},
         "R222:b|D:.one\r\n..two\r\nx\r\n\r\n|"},
        {"empty block", "215 list\r\n.\r\n", {215}, "R215:list|D:|"},
        {"terminator with bare LF", "215 list\r\na\n.\n", {215}, "R215:list|D:a\n|"},
        {"dot CR not ending the block", "222 b\r\n.\rX\r\n.\r\n", {222}, "R222:b|D:\rX\r\n|"},
        {"dot inside a line is data", "222 b\r\na.\r\n.b.\r\n.\r\n", {222}, "R222:b|D:a.\r\nb.\r\n|"},
        {"block left open", "222 b\r\nhalf", {222}, "R222:b|D(open):half|"},
        {"letters for a code", "2x0 no\r\n", {}, "E|"},
        {"four digits", "2000 no\r\n", {}, "E|"},
        {"two digits", "20\r\n", {}, "E|"},
        {"dash is not an NNTP separator", "200-no\r\n", {}, "E|"},
        {"reply after junk is not reached", "junk\r\n200 x\r\n", {}, "E|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_every_split(ReplyReader::Dialect::Nntp, c.in, c.blocks, c.want);
    }
}

TEST(ReplyReader, FtpMultiLineRepliesAtEverySplit) {
    // The code of the first line decides what ends the reply: after "220-a" the line "150 not the
    // end" is text, and "220 end" closes it. A closing line of the bare code adds an empty last
    // line, so "214-help" and "214" give "help\n".
    const Case cases[] = {
        {"single line", "220 ready\r\n", {}, "R220:ready|"},
        {"multi-line joined, prefixes dropped",
         "230-Welcome\r\n230-to here\r\n230 done\r\n",
         {},
         "R230:Welcome\nto here\ndone|"},
        {"inner lines without code kept whole",
         "211-Features:\r\n EPSV\r\n PASV\r\n211 End\r\n",
         {},
         "R211:Features:\n EPSV\n PASV\nEnd|"},
        {"other codes inside are text",
         "220-a\r\n150 not the end\r\n220 end\r\n",
         {},
         "R220:a\n150 not the end\nend|"},
        {"bare code ends it", "214-help\r\n214\r\n", {}, "R214:help\n|"},
        {"then the next reply", "250-a\r\n250 b\r\n226 ok\r\n", {}, "R250:a\nb|R226:ok|"},
        {"bad code", "22 x\r\n", {}, "E|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_every_split(ReplyReader::Dialect::Ftp, c.in, c.blocks, c.want);
    }
}

TEST(ReplyReader, LinesOverTheCapEndWithAnError) {
    // The four bytes of "200 " and kMaxLine - 4 letters make a line of exactly kMaxLine bytes. It
    // is accepted with CR LF behind it, so the line end does not count towards the cap.
    std::string at_cap(qrel::kMaxLine - 4, 'a');
    EXPECT_EQ(trace(ReplyReader::Dialect::Nntp, {"200 " + at_cap + "\r\n"}, {}), "R200:" + at_cap + "|");
    std::string over(qrel::kMaxLine, 'a');
    // Here the letters alone fill the cap and "200 " takes the line four bytes over it.
    EXPECT_EQ(trace(ReplyReader::Dialect::Nntp, {"200 " + over + "\r\n"}, {}), "E|");
    // Without any line end the reader stops once the cap is passed.
    EXPECT_EQ(trace(ReplyReader::Dialect::Nntp, {std::string(qrel::kMaxLine + 2, '2')}, {}), "E|");
    // Block lines are capped too.
    std::string block_line(qrel::kMaxLine + 3, 'b');
    // The reply in front of the block is still reported; the error comes from the block line,
    // which has no line end at all.
    EXPECT_EQ(trace(ReplyReader::Dialect::Nntp, {"222 b\r\n" + block_line}, {222}), "R222:b|E|");
    // A multi-line FTP reply that never ends is capped as a whole.
    std::string many = "230-x\r\n";
    while (many.size() < 2 * qrel::kMaxReplyBytes) many += " " + std::string(1000, 'l') + "\r\n";
    // Each inner line starts with a blank, so none can be taken for the closing "230 " line. The
    // reply keeps growing to at least twice kMaxReplyBytes, and the cap on the whole reply has to
    // stop it.
    EXPECT_EQ(trace(ReplyReader::Dialect::Ftp, {many}, {}), "E|");
}

// The double parentheses are needed: the commas inside the braces would otherwise split the
// macro's argument.
TEST(Command, AnyCrLfOrNulMakesItUnsendable) {
    EXPECT_TRUE((qrel::Command{"GROUP", "a.b"}.sendable()));
    EXPECT_FALSE((qrel::Command{"GROUP", "a\r\nQUIT"}.sendable()));
    EXPECT_FALSE((qrel::Command{"GROUP", "a\nb"}.sendable()));
    // The method is checked as well as the path, since both end up on the same command line.
    EXPECT_FALSE((qrel::Command{"HE\rAD", ""}.sendable()));
    // The explicit length 3 keeps the NUL and the "b" behind it; built from the literal alone the
    // string would end at "a".
    EXPECT_FALSE((qrel::Command{"CWD", std::string("a\0b", 3)}.sendable()));
}

// ---- the loop over a scripted wire ----

// Serves the server's side as a fixed transcript, in the given read sizes,
// and records what the client wrote.
class ScriptWire : public qrel::Wire {
public:
    // `piece` is the most bytes one read returns; 0 sets no limit beyond the caller's buffer.
    ScriptWire(std::string in, std::size_t piece = 0) : in_(std::move(in)), piece_(piece) {}
    ssize_t read(char* buf, std::size_t n, int) override {
        // Reading past the transcript returns 0, which the conversation takes as the server
        // closing the connection. A script must therefore hold a reply for each command whose
        // answer is awaited, or the run fails.
        if (pos_ >= in_.size()) return 0;
        std::size_t k = std::min(n, in_.size() - pos_);
        if (piece_) k = std::min(k, piece_);
        in_.copy(buf, k, pos_);
        pos_ += k;
        return static_cast<ssize_t>(k);
    }
    // Writes succeed and are kept in two forms: `out` joins them for tests of content and order,
    // `writes` keeps their bounds for tests of what went out together.
    bool write(const char* d, std::size_t n, int) override {
        out.append(d, n);
        writes.emplace_back(d, n);
        return true;
    }
    // Each call takes the next transcript from the front of `data`, so the transcripts must stand
    // in the order of the transfers. With none left it returns null, as for a connection that
    // cannot be made. The port is recorded either way.
    std::unique_ptr<qrel::Wire> open_data(int port, int) override {
        data_ports.push_back(port);
        if (data.empty()) return nullptr;
        auto w = std::make_unique<ScriptWire>(data.front());
        data.erase(data.begin());
        return w;
    }
    std::string out;
    std::vector<std::string> writes; // each write, as it was made
    std::vector<std::string> data;   // one transcript per data connection
    std::vector<int> data_ports;

private:
    std::string in_;
    std::size_t pos_ = 0;
    std::size_t piece_;
};

// Data events in a row are joined in the trace: how bytes are cut into
// chunks depends on the reads.
std::string events;
// This state is at namespace scope because the library's callbacks are plain function pointers and
// can capture nothing. Loop resets it for each conversation.
bool last_was_data = false;
int depth = 0, deepest = 0;
// What the program does on a reply. It is emptied by Loop's constructor, so a test has to set it
// after building its Loop.
std::function<void(Qrel*, int)> answer;

// The reply is added to the trace before `answer` runs, so a report made from within a send would
// appear after it. Such a nested call would also raise `deepest` to 2, since `depth` goes down
// only once `answer` has returned.
void on_reply(Qrel* q, int code, char* text) {
    ++depth;
    deepest = std::max(deepest, depth);
    events += "R" + std::to_string(code) + ":" + text + "|";
    last_was_data = false;
    if (answer) answer(q, code);
    --depth;
}

// The data has to be followed by a NUL that is not counted in n, so that a program may treat a
// chunk as a C string.
void on_data(Qrel*, char* p, std::size_t n) {
    EXPECT_EQ(p[n], '\0');
    // A chunk that follows another takes off the closing bar and writes on: "D:ab|" and then "c"
    // become "D:abc|". A reply in between clears the flag and so starts a new D entry.
    if (last_was_data)
        events.pop_back();
    else
        events += "D:";
    events += std::string(p, n) + "|";
    last_was_data = true;
}

// A handle with its callbacks and engine, ready to run over a wire instead of a socket. The
// constructor wipes the shared trace state, so only the newest Loop may be in use. It sets just
// one of the two reply callbacks, and send() relies on that to tell FTP from NNTP.
struct Loop {
    Qrel q;
    explicit Loop(bool ftp) {
        events.clear();
        last_was_data = false;
        depth = deepest = 0;
        answer = nullptr;
        if (ftp)
            q.on_ftpresp = on_reply;
        else
            q.on_nntpresp = on_reply;
        q.on_data = on_data;
        q.engine = ftp ? qrel::make_ftp_conversation() : qrel::make_nntp_conversation();
    }
    // The cast needs an engine made by one of the two factories in the constructor; run_on works
    // on a wire the test supplies.
    int run(qrel::Wire& w) { return static_cast<qrel::Conversation&>(*q.engine).run_on(q, w); }
};

// The path stays on the handle between calls: with none given, the one set earlier remains. Method
// and path are set before the request call, since the command takes the values they have at that
// moment.
void send(Qrel* q, const char* method, const char* path = nullptr) {
    Qrel_Set_Method(q, method);
    if (path) Qrel_Set_Path(q, path);
    if (q->on_ftpresp)
        Qrel_FTP_Send_Request(q);
    else
        Qrel_NNTP_Send_Request(q);
}

TEST(Conversation, NntpWalkKeepsOrderAndNeverNests) {
    // Greeting, GROUP, then HEAD/BODY/NEXT over two articles; each reply's
    // block comes between it and the next reply, whatever the read sizes.
    std::string server = "200 hi\r\n211 2 1 2 g\r\n221 1\r\nH: 1\r\n.\r\n222 1\r\n..b1\r\n.\r\n"
                         "223 2\r\n221 2\r\nH: 2\r\n.\r\n222 2\r\nb2\r\n.\r\n421 none\r\n";
    // 0 leaves the read size to the caller's buffer; 1, 3 and 7 cut the lines and block ends at
    // changing places.
    for (std::size_t piece : {0, 1, 3, 7}) {
        SCOPED_TRACE(piece);
        Loop l(false);
        // The code alone picks the next command: 200 gives GROUP, 211 and 223 give HEAD, 221 BODY
        // and 222 NEXT. The 421 after the second article ends the walk.
        answer = [](Qrel* q, int code) {
            if (code == 200)
                send(q, "GROUP", "g");
            else if (code == 211 || code == 223)
                send(q, "HEAD");
            else if (code == 221)
                send(q, "BODY");
            else if (code == 222)
                send(q, "NEXT");
            else
                Qrel_NNTP_Disconnect(q);
        };
        ScriptWire w(server, piece);
        EXPECT_EQ(l.run(w), 0);
        EXPECT_EQ(events,
                  "R200:hi|R211:2 1 2 g|R221:1|D:H: 1\r\n|R222:1|D:.b1\r\n|R223:2|R221:2|D:H: 2\r\n|"
                  "R222:2|D:b2\r\n|R421:none|");
        // The path "g" is still set on the handle after GROUP, yet HEAD, BODY and NEXT go out
        // without it. The QUIT comes from the library on the disconnect.
        EXPECT_EQ(w.out, "GROUP g\r\nHEAD\r\nBODY\r\nNEXT\r\nHEAD\r\nBODY\r\nNEXT\r\nQUIT\r\n");
        // Commands sent from inside a callback are queued and handled after it returns; a loop
        // that handled them on the spot would show a depth of 2 or more here.
        EXPECT_EQ(deepest, 1);
    }
}

TEST(Conversation, CommandAndCodeSayWhetherABlockFollows) {
    // A misread shows: an unexpected block swallows the next reply, and a
    // missed one makes its first line a malformed reply.
    const struct {
        // Neither the command nor the code is enough alone. 211 brings a block after LISTGROUP but
        // not after GROUP, and 221 after HEAD but not after BODY. "head" shows that case does not
        // matter, "LIST ACTIVE" that the verb may carry an argument.
        const char* verb;
        int code;
        bool block;
    } rows[] = {
        {"LIST", 215, true},  {"LIST ACTIVE", 215, true},  {"GROUP", 211, false},    {"LISTGROUP", 211, true},
        {"HEAD", 221, true},  {"head", 221, true},         {"BODY", 222, true},      {"ARTICLE", 220, true},
        {"STAT", 223, false}, {"NEXT", 223, false},        {"OVER", 224, true},      {"XOVER", 224, true},
        {"HELP", 100, true},  {"CAPABILITIES", 101, true}, {"NEWGROUPS", 231, true}, {"NEWNEWS", 230, true},
        {"HEAD", 423, false}, {"BODY", 221, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.verb);
        Loop l(false);
        // Being static, these can be used in the lambda without a capture. They are assigned anew
        // for each row, before the run starts.
        static const char* verb;
        static int code;
        verb = row.verb;
        code = row.code;
        // The tested reply is answered with DATE, whose 111 takes no block. That reply is the
        // marker showing that the reader is back at the start of a line.
        answer = [](Qrel* q, int c) {
            if (c == 200)
                send(q, verb);
            else if (c == code)
                send(q, "DATE");
        };
        std::string reply = std::to_string(row.code) + " t\r\n";
        ScriptWire w("200 hi\r\n" + reply + (row.block ? "line\r\n.\r\n" : "") + "111 20261220000000\r\n");
        // Once the last reply is in and nothing is queued, the conversation ends by itself with 0;
        // no disconnect is needed.
        EXPECT_EQ(l.run(w), 0);
        EXPECT_EQ(events,
                  "R200:hi|R" + std::to_string(row.code) + ":t|" + (row.block ? "D:line\r\n|" : "") +
                      "R111:20261220000000|");
    }
}

TEST(Conversation, EachSendCapturesMethodAndPathOfItsCall) {
    Loop l(false);
    answer = [](Qrel* q, int code) {
        if (code != 200) return;
        // All three are sent within one callback, so the first is still waiting when the path
        // changes. Had the queue kept only a reference to the handle, both GROUP commands would
        // name the same group.
        send(q, "GROUP", "first.group");
        send(q, "GROUP", "second.group");
        send(q, "LIST"); // path still "second.group": LIST goes out bare
        // A change after the last send must not reach a command already queued.
        Qrel_Set_Path(q, "changed.after");
    };
    ScriptWire w("200 hi\r\n211 0 0 0 first.group\r\n211 0 0 0 second.group\r\n215 x\r\n.\r\n");
    EXPECT_EQ(l.run(w), 0);
    EXPECT_EQ(w.out, "GROUP first.group\r\nGROUP second.group\r\nLIST\r\nQUIT\r\n");
}

TEST(Conversation, CommandWithCrOrLfIsNeverSentAndEndsTheConversation) {
    // CR LF, a lone LF and a lone CR are each enough to refuse the command.
    for (const char* bad : {"a\r\nQUIT", "a\nPOST", "a\rb"}) {
        SCOPED_TRACE(bad);
        Loop l(false);
        static const char* path;
        path = bad;
        answer = [](Qrel* q, int code) {
            if (code == 200) send(q, "GROUP", path);
        };
        // The 211 is there to show that the refusal ends the run: it is neither reported nor taken
        // as the answer to anything.
        ScriptWire w("200 hi\r\n211 more replies are not read\r\n");
        EXPECT_EQ(l.run(w), -1);
        // QUIT still goes out, so the connection is closed in order, with no byte of the refused
        // command in front of it.
        EXPECT_EQ(w.out, "QUIT\r\n");
        EXPECT_EQ(events, "R200:hi|");
        EXPECT_STREQ(Qrel_Last_Error(), "refused a command holding CR, LF or NUL");
    }
    // The same holds for FTP, whose path goes out with CWD.
    Loop l(true);
    // With no user name set the library logs in as "anonymous" and answers the 331 with
    // "anonymous@"; the program's own command comes only after the 230.
    answer = [](Qrel* q, int code) {
        if (code == 230) send(q, "CWD", "/x\r\nDELE y");
    };
    ScriptWire w("220 hi\r\n331 pw\r\n230 in\r\n250 never\r\n");
    EXPECT_EQ(l.run(w), -1);
    EXPECT_EQ(w.out, "USER anonymous\r\nPASS anonymous@\r\nQUIT\r\n");
}

TEST(Conversation, QueueOverItsLimitEndsTheConversation) {
    // A server that answers every command with the reply the program answers
    // with two more: the queue grows by one a reply until the limit ends it.
    const struct {
        bool ftp;
        const char* greeting;
        const char* reply;
    } rows[] = {
        {false, "200 hi\r\n", "200 again\r\n"},
        {true, "220 hi\r\n", "230 again\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ftp ? "ftp" : "nntp");
        Loop l(row.ftp);
        // Each reply takes one command off the queue and puts two on, so after n such replies
        // about n are waiting.
        answer = [](Qrel* q, int code) {
            if (code == 200 || code == 230) {
                send(q, q->on_ftpresp ? "CWD" : "DATE", "/");
                send(q, q->on_ftpresp ? "NOOP" : "HELP");
            }
        };
        std::string server = row.greeting;
        // The script has to outlast the filling of the queue, or the run would end with the
        // server's close instead of the limit.
        for (int i = 0; i < 1000; ++i) server += row.reply;
        ScriptWire w(server);
        // Clears what an earlier run left, so that the text checked below must come from this one.
        qrel::set_last_error("");
        EXPECT_EQ(l.run(w), -1);
        EXPECT_NE(std::string(Qrel_Last_Error()).find(std::to_string(qrel::kMaxQueuedCommands) + " commands"),
                  std::string::npos)
            << Qrel_Last_Error();
        // The queue limit also bounds what was sent: far fewer lines than the script has replies
        // for.
        std::size_t lines = static_cast<std::size_t>(std::count(w.out.begin(), w.out.end(), '\n'));
        EXPECT_LE(lines, 2 * qrel::kMaxQueuedCommands) << w.out;
        // The last six bytes are the four letters of QUIT and its CR LF.
        EXPECT_EQ(w.out.substr(w.out.size() - 6), "QUIT\r\n");
    }
    // Right at the limit nothing is refused.
    Loop l(false);
    answer = [](Qrel* q, int code) {
        if (code != 200) return;
        // All of them are queued in one callback, before any reply can take one off, so the queue
        // does reach its limit.
        for (std::size_t i = 0; i < qrel::kMaxQueuedCommands; ++i) send(q, "DATE");
    };
    std::string server = "200 hi\r\n";
    // One reply for each command, so that the run ends with 0 and not with the server closing
    // early.
    for (std::size_t i = 0; i < qrel::kMaxQueuedCommands; ++i) server += "111 20261220000000\r\n";
    ScriptWire w(server);
    EXPECT_EQ(l.run(w), 0);
}

TEST(Conversation, OwnCommandsWithCrOrLfAreNeverSentEither) {
    // Each round puts the line break into another value the library sends by itself: the user
    // name, the password, then the path of a GET.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        Loop l(true);
        l.q.ftp_username = which == 0 ? "u\r\nDELE x" : "u";
        l.q.ftp_password = which == 1 ? "p\nDELE x" : "p";
        // A method set before the run is carried out by the library after the log-in, with no
        // command from a callback.
        if (which == 2) {
            l.q.method = "GET";
            l.q.path = "/f\r\nDELE x";
        }
        ScriptWire w("220 hi\r\n331 pw\r\n230 in\r\n200 binary\r\n");
        EXPECT_EQ(l.run(w), -1);
        EXPECT_EQ(w.out.find("DELE"), std::string::npos);
        EXPECT_EQ(w.out.substr(w.out.size() - 6), "QUIT\r\n");
    }
}

TEST(Conversation, NothingIsReportedAfterADisconnect) {
    Loop l(false);
    answer = [](Qrel* q, int code) {
        // BODY is queued before the disconnect but has not gone out by then, so it is dropped. The
        // block of the 221 is already in the script and is not reported either.
        if (code == 200) send(q, "HEAD");
        if (code == 221) {
            send(q, "BODY");
            Qrel_NNTP_Disconnect(q);
        }
    };
    ScriptWire w("200 hi\r\n221 1\r\nhead\r\n.\r\n222 1\r\n.\r\n");
    EXPECT_EQ(l.run(w), 0);
    EXPECT_EQ(events, "R200:hi|R221:1|");
    EXPECT_EQ(w.out, "HEAD\r\nQUIT\r\n");
}

TEST(Conversation, ServerCloseMidBlockEndsIt) {
    Loop l(false);
    answer = [](Qrel* q, int code) {
        if (code == 200) send(q, "BODY");
    };
    // The script stops inside the block. The bytes that did arrive are still handed on, and the
    // failure shows in the result and the last error.
    ScriptWire w("200 hi\r\n222 1\r\npart of a bo");
    EXPECT_EQ(l.run(w), -1);
    EXPECT_EQ(events, "R200:hi|R222:1|D:part of a bo|");
    EXPECT_STREQ(Qrel_Last_Error(), "server closed the connection");
}

TEST(Conversation, FtpLogInTransferAndPassiveFallback) {
    Loop l(true);
    l.q.ftp_username = "u";
    l.q.ftp_password = "p";
    answer = [](Qrel* q, int code) {
        if (code == 230) {
            send(q, "CWD", "/pub");
            send(q, "LIST", "/");
        }
    };
    // The two greeting lines are one reply. The 500 to EPSV makes the library try PASV, and the
    // 227 gives the port in its last two numbers: 4 * 256 + 1 = 1025. The wire is asked for that
    // port only; the address in the reply is not passed to it.
    ScriptWire w("220-Hello\r\n220 there\r\n331 pw\r\n230 in\r\n250 ok\r\n500 no EPSV\r\n"
                 "227 Entering Passive Mode (127,0,0,2,4,1)\r\n150 here\r\n226 done\r\n");
    w.data = {"a\r\nb\r\n"};
    EXPECT_EQ(l.run(w), 0);
    EXPECT_EQ(w.out, "USER u\r\nPASS p\r\nCWD /pub\r\nEPSV\r\nPASV\r\nLIST /\r\nQUIT\r\n");
    EXPECT_EQ(w.data_ports, std::vector<int>{1025});
    // The listing stands between the 150 and the 226, although the 226 is in the script right
    // behind the 150.
    EXPECT_EQ(events,
              "R220:Hello\nthere|R331:pw|R230:in|R250:ok|R500:no EPSV|"
              "R227:Entering Passive Mode (127,0,0,2,4,1)|R150:here|D:a\r\nb\r\n|R226:done|");
}

TEST(Conversation, FtpListingBytesPrecedeAFinalReplyWithoutPreliminary) {
    Loop l(true);
    answer = [](Qrel* q, int code) {
        if (code == 230) send(q, "LIST", "/");
    };
    // The 230 comes straight after USER, so no PASS is sent. No 150 announces the listing, and the
    // 226 follows the 229 directly, so the library has to read the data connection to its end
    // before it reports the 226.
    ScriptWire w("220 hi\r\n230 in\r\n229 (|||2121|)\r\n226 done\r\n");
    w.data = {"listing\r\n"};
    EXPECT_EQ(l.run(w), 0);
    EXPECT_EQ(w.out, "USER anonymous\r\nEPSV\r\nLIST /\r\nQUIT\r\n");
    EXPECT_EQ(events, "R220:hi|R230:in|R229:(|||2121|)|D:listing\r\n|R226:done|");
}

TEST(Conversation, FtpWithoutADataConnectionDropsTheTransfer) {
    // Ports 0 and 70000 lie outside 1 to 65535, the third reply holds no port, and the last is a
    // refusal. Unlike the 500 in the test above, the 425 does not lead to PASV.
    const char* bad_passive[] = {"229 (|||0|)\r\n", "229 (|||70000|)\r\n", "229 no port\r\n",
                                 "425 cannot\r\n"};
    for (const char* reply : bad_passive) {
        SCOPED_TRACE(reply);
        Loop l(true);
        answer = [](Qrel* q, int code) {
            if (code == 230) send(q, "LIST", "/");
        };
        ScriptWire w(std::string("220 hi\r\n230 in\r\n") + reply);
        // Dropping the transfer is not a failure of the conversation: LIST is not sent, and the
        // run still ends with QUIT and 0.
        EXPECT_EQ(l.run(w), 0);
        EXPECT_EQ(w.out, "USER anonymous\r\nEPSV\r\nQUIT\r\n");
    }
}

TEST(Conversation, FtpGetRetrievesAFileOrListsOnRefusal) {
    {
        Loop l(true);
        l.q.method = "GET";
        l.q.path = "/f.bin";
        // The 200 answers TYPE I, which goes out before the data connection is asked for. No
        // `answer` is set, so the whole exchange is the library's own.
        ScriptWire w("220 hi\r\n230 in\r\n200 binary\r\n229 (|||2000|)\r\n150 go\r\n226 ok\r\n");
        w.data = {std::string("\0\1\2", 3)};
        EXPECT_EQ(l.run(w), 0);
        EXPECT_EQ(w.out, "USER anonymous\r\nTYPE I\r\nEPSV\r\nRETR /f.bin\r\nQUIT\r\n");
        // Six bytes: "D:", the three data bytes and the bar. The length is given because the first
        // data byte is a NUL.
        EXPECT_NE(events.find(std::string("D:\0\1\2|", 6)), std::string::npos);
    }
    {
        Loop l(true);
        l.q.method = "GET";
        l.q.path = "/dir";
        // The 550 refuses RETR, so the library asks for a second data connection and sends LIST
        // with the same path.
        ScriptWire w("220 hi\r\n230 in\r\n200 binary\r\n229 (|||2000|)\r\n550 folder\r\n"
                     "229 (|||2001|)\r\n150 go\r\n226 ok\r\n");
        // The empty transcript belongs to the refused RETR. Without it that transfer would take
        // the listing's connection and leave none for LIST.
        w.data = {"", "entry\r\n"};
        EXPECT_EQ(l.run(w), 0);
        EXPECT_EQ(w.out, "USER anonymous\r\nTYPE I\r\nEPSV\r\nRETR /dir\r\nEPSV\r\nLIST /dir\r\nQUIT\r\n");
        EXPECT_NE(events.find("D:entry\r\n|R226:ok|"), std::string::npos);
    }
}

TEST(Conversation, PasswordNeverReachesDebugOutput) {
    Loop l(true);
    l.q.ftp_username = "u";
    l.q.ftp_password = "hunter2";
    ScriptWire w("220 hi\r\n331 pw\r\n530 no\r\n");
    // Debug output is a setting of the whole process, so it is turned off again below; left on, it
    // would carry into later tests.
    Qrel_Do_Debug(true);
    testing::internal::CaptureStderr();
    l.run(w);
    std::string err = testing::internal::GetCapturedStderr();
    Qrel_Do_Debug(false);
    EXPECT_NE(err.find("> PASS ****"), std::string::npos);
    EXPECT_EQ(err.find("hunter2"), std::string::npos);
    // Only the debug line is masked; the server gets the real password.
    EXPECT_EQ(w.out, "USER u\r\nPASS hunter2\r\nQUIT\r\n");
}

TEST(Conversation, PasswordSentByTheProgramNeverReachesDebugOutput) {
    // News has no log-in of the library's own: a program authenticates with
    // commands it sends itself, the password inside the method.
    const struct {
        bool ftp;
        // The mask ignores the case of the command and the number of blanks before the password,
        // and shows the words as the program wrote them, so "pass  hunter2" becomes "pass ****".
        const char* greeting;
        const char* method;
        const char* shown;
    } rows[] = {
        {false, "200 hi\r\n", "AUTHINFO PASS hunter2", "> AUTHINFO PASS ****"},
        {false, "200 hi\r\n", "authinfo pass hunter2", "> authinfo pass ****"},
        {true, "220 hi\r\n230 in\r\n", "PASS hunter2", "> PASS ****"},
        {true, "220 hi\r\n230 in\r\n", "pass  hunter2", "> pass ****"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.method);
        Loop l(row.ftp);
        static const char* method;
        method = row.method;
        answer = [](Qrel* q, int code) {
            if (code == 200 || code == 230) send(q, method);
        };
        ScriptWire w(std::string(row.greeting) + "281 ok\r\n");
        Qrel_Do_Debug(true);
        testing::internal::CaptureStderr();
        l.run(w);
        std::string err = testing::internal::GetCapturedStderr();
        Qrel_Do_Debug(false);
        // The line break right behind the stars shows that nothing of the password follows them.
        EXPECT_NE(err.find(std::string(row.shown) + "\n"), std::string::npos) << err;
        EXPECT_EQ(err.find("hunter2"), std::string::npos) << err;
        EXPECT_NE(w.out.find(std::string(row.method) + "\r\n"), std::string::npos);
    }
}

// A server that answers each command in one write: each read returns one
// piece of the transcript.
class PieceWire : public ScriptWire {
public:
    // The base gets an empty transcript because read() is replaced here; the recording of writes
    // is used as it is.
    explicit PieceWire(std::vector<std::string> pieces) : ScriptWire(""), pieces_(std::move(pieces)) {}
    ssize_t read(char* buf, std::size_t n, int) override {
        if (next_ >= pieces_.size()) return 0;
        std::string& p = pieces_[next_];
        // A read does not cross from one piece into the next, and a piece larger than the buffer
        // is spread over several reads. Pieces must not be empty, as the 0 returned for one would
        // look like the server closing.
        std::size_t k = std::min(n, p.size());
        p.copy(buf, k);
        p.erase(0, k);
        if (p.empty()) ++next_;
        return static_cast<ssize_t>(k);
    }

private:
    std::vector<std::string> pieces_;
    std::size_t next_ = 0;
};

TEST(Conversation, PipelinedCommandsGoOutWithinTheWindow) {
    // Five commands queued at once: at most `window` in flight, those that
    // may go out together in one write, and the events those of the same
    // conversation one command at a time, the server answering each
    // command's reply in a write of its own, or all at once.
    const std::vector<std::string> replies = {
        "200 hi\r\n", "211 2 1 2 g\r\n",        "221 1\r\nH: 1\r\n.\r\n", "222 1\r\nb1\r\n.\r\n",
        "223 2\r\n",  "221 2\r\nH: 2\r\n.\r\n", "222 2\r\nb2\r\n.\r\n"};
    const std::string want =
        "R200:hi|R211:2 1 2 g|R221:1|D:H: 1\r\n|R222:1|D:b1\r\n|R223:2|R221:2|D:H: 2\r\n|"
        "R222:2|D:b2\r\n|";
    const struct {
        // The most commands that may be awaiting a reply at once.
        int window;
        bool at_once;
        // One entry per write. GROUP goes alone, as the rest are queued only on its 211. With a
        // window of 3 the first three share a write, then each finished reply frees one place, so
        // HEAD and BODY follow singly; with 16 all five go together.
        std::vector<std::string> writes;
    } rows[] = {
        {1, false, {"GROUP g\r\n", "HEAD\r\n", "BODY\r\n", "NEXT\r\n", "HEAD\r\n", "BODY\r\n", "QUIT\r\n"}},
        {3, false, {"GROUP g\r\n", "HEAD\r\nBODY\r\nNEXT\r\n", "HEAD\r\n", "BODY\r\n", "QUIT\r\n"}},
        {16, false, {"GROUP g\r\n", "HEAD\r\nBODY\r\nNEXT\r\nHEAD\r\nBODY\r\n", "QUIT\r\n"}},
        // Replies already read are handled before more goes out.
        {16, true, {"GROUP g\r\n", "HEAD\r\n", "BODY\r\n", "NEXT\r\n", "HEAD\r\n", "BODY\r\n", "QUIT\r\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.window);
        Loop l(false);
        Qrel_NNTP_Set_Pipeline(&l.q, row.window);
        answer = [](Qrel* q, int code) {
            if (code == 200) send(q, "GROUP", "g");
            if (code != 211) return;
            // Queued in one callback, so the window alone decides how many leave together.
            for (const char* v : {"HEAD", "BODY", "NEXT", "HEAD", "BODY"}) send(q, v);
        };
        std::string all;
        for (const std::string& r : replies) all += r;
        // With `at_once` the whole transcript arrives in the first read, so each reply finds the
        // next one already waiting.
        PieceWire w(row.at_once ? std::vector<std::string>{all} : replies);
        EXPECT_EQ(l.run(w), 0);
        EXPECT_EQ(events, want);
        EXPECT_EQ(w.writes, row.writes);
    }
}

TEST(Conversation, NntpLogInAfterTheGreetingAndWhenAsked) {
    // (window, the server's replies, what goes out, result): the log-in goes
    // before the program's first command; a 480 is answered with a log-in
    // and every command refused goes out again, in order; a 480 to a
    // command sent again, or a reply carried out behind a refused one, ends
    // the conversation.
    const std::string au = "AUTHINFO USER u\r\n", ap = "AUTHINFO PASS p\r\n";
    const struct {
        // With window 1 a 480 concerns GROUP alone. With 4, GROUP and LIST are both out: two 480s
        // lead to one log-in and both are sent again.
        int window;
        std::vector<std::string> in;
        std::string out;
        // The last row fails because LIST was carried out while GROUP was refused: sending GROUP
        // again would now put it behind LIST and change the order the program asked for.
        int result;
    } rows[] = {
        {1,
         {"200 hi\r\n", "381 pw?\r\n", "281 in\r\n", "211 0 0 0 g\r\n", "215 l\r\n.\r\n"},
         au + ap + "GROUP g\r\nLIST\r\nQUIT\r\n",
         0},
        {1,
         {"200 hi\r\n", "381 pw?\r\n", "281 in\r\n", "480 again\r\n", "381 pw?\r\n", "281 in\r\n",
          "211 0 0 0 g\r\n", "215 l\r\n.\r\n"},
         au + ap + "GROUP g\r\n" + au + ap + "GROUP g\r\nLIST\r\nQUIT\r\n",
         0},
        {4,
         {"201 hi\r\n", "381 pw?\r\n", "281 in\r\n", "480 a\r\n", "480 b\r\n", "381 pw?\r\n", "281 in\r\n",
          "211 0 0 0 g\r\n", "215 l\r\n.\r\n"},
         au + ap + "GROUP g\r\nLIST\r\n" + au + ap + "GROUP g\r\nLIST\r\nQUIT\r\n",
         0},
        {1,
         {"200 hi\r\n", "381 pw?\r\n", "281 in\r\n", "480 a\r\n", "381 pw?\r\n", "281 in\r\n", "480 b\r\n"},
         au + ap + "GROUP g\r\n" + au + ap + "GROUP g\r\nQUIT\r\n",
         -1},
        {4,
         {"200 hi\r\n", "381 pw?\r\n", "281 in\r\n", "480 a\r\n", "215 l\r\n.\r\n"},
         au + ap + "GROUP g\r\nLIST\r\nQUIT\r\n",
         -1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        Loop l(false);
        l.q.nntp_username = "u";
        l.q.nntp_password = "p";
        Qrel_NNTP_Set_Pipeline(&l.q, row.window);
        // The program queues both commands on the greeting, 200 or 201, yet the log-in has to go
        // out in front of them.
        answer = [](Qrel* q, int code) {
            if (code != 200 && code != 201) return;
            send(q, "GROUP", "g");
            send(q, "LIST");
        };
        PieceWire w(row.in);
        Qrel_Do_Debug(true);
        testing::internal::CaptureStderr();
        EXPECT_EQ(l.run(w), row.result) << qrel::last_error();
        std::string err = testing::internal::GetCapturedStderr();
        Qrel_Do_Debug(false);
        EXPECT_EQ(w.out, row.out);
        EXPECT_NE(err.find("> AUTHINFO PASS ****"), std::string::npos) << err;
        // The password is the single letter "p", which other output may well hold, so the search
        // is for the whole command.
        EXPECT_EQ(err.find("AUTHINFO PASS p"), std::string::npos) << err;
    }
}

TEST(Conversation, FtpTlsRefusedOrFailedEndsBeforeTheUserName) {
    // AUTH TLS refused, accepted with bytes in clear behind the 234, or
    // accepted on a wire where the handshake fails: the reply is reported,
    // the conversation fails with the reason, and no USER goes out.
    const struct {
        // In the second row the 230 came in clear. Were it kept for after the handshake, it would
        // be taken for a reply made under TLS.
        const char* in;
        const char* events;
        const char* why;
    } rows[] = {
        {"220 hi\r\n502 no TLS here\r\n", "R220:hi|R502:no TLS here|", "the server refused AUTH TLS"},
        {"220 hi\r\n234 go\r\n230 injected\r\n", "R220:hi|R234:go|",
         "the server sent more after accepting AUTH TLS"},
        {"220 hi\r\n234 go\r\n", "R220:hi|R234:go|", "TLS is not offered on this wire"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        Loop l(true);
        l.q.ftp_username = "u";
        l.q.ftp_password = "p";
        Qrel_FTP_Use_TLS(&l.q);
        // ScriptWire adds no TLS of its own, so in the third row the step after the 234 fails.
        ScriptWire w(row.in);
        EXPECT_EQ(l.run(w), -1);
        EXPECT_EQ(qrel::last_error(), row.why);
        EXPECT_EQ(events, row.events);
        // QUIT is sent even now, but neither the user name nor the password leaves in clear.
        EXPECT_EQ(w.out, "AUTH TLS\r\nQUIT\r\n");
    }
}

} // namespace

namespace {

TEST(Conversation, EachFailureLeavesItsReason) {
    const struct {
        bool ftp;
        const char* server;
        const char* path; // GROUP or CWD argument sent after the greeting
        // Just one row succeeds, the one whose single command gets its complete reply. In the
        // fifth, "250-a" opens a reply that is not closed, so it is not reported and the run
        // fails.
        int result;
        const char* reason;
    } rows[] = {
        {false, "200 hi\r\n", "g", -1, "server closed the connection"},
        {false, "hello\r\n", "g", -1, "reply without a three-digit code"},
        {false, "200 hi\r\n", "g\r\nQUIT", -1, "refused a command holding CR, LF or NUL"},
        {false, "200 hi\r\n211 0 0 0 g\r\n", "g", 0, ""},
        {true, "220 hi\r\n230 in\r\n250-a\r\n", "/", -1, "server closed the connection"},
        {true, "220 hi\r\n230 in\r\n", "/x\ny", -1, "refused a command holding CR, LF or NUL"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.server);
        Loop l(row.ftp);
        static const char* path;
        path = row.path;
        answer = [](Qrel* q, int code) {
            if (code == 200 || code == 230) send(q, q->on_ftpresp ? "CWD" : "GROUP", path);
        };
        ScriptWire w(row.server);
        // The error text outlives a run. Emptied here, it shows in the row that succeeds that a
        // good run leaves no reason behind.
        qrel::set_last_error("");
        EXPECT_EQ(l.run(w), row.result);
        EXPECT_STREQ(Qrel_Last_Error(), row.reason);
    }
}

} // namespace

namespace {

TEST(Conversation, FtpAsksForADataConnectionForEachTransfer) {
    // A refused transfer closes its data connection; the next transfer asks
    // for one of its own, and a command between them asks for none.
    Loop l(true);
    answer = [](Qrel* q, int code) {
        if (code == 230) {
            send(q, "LIST", "/gone");
            send(q, "NOOP");
            send(q, "LIST", "/pub");
        }
    };
    ScriptWire w("220 hi\r\n230 in\r\n229 (|||2000|)\r\n550 no such\r\n200 ok\r\n"
                 "229 (|||2001|)\r\n150 go\r\n226 done\r\n");
    // The first transcript belongs to the refused listing: its connection is opened on the 229,
    // and none of its bytes may show up in the events.
    w.data = {"never read\r\n", "pub\r\n"};
    EXPECT_EQ(l.run(w), 0);
    EXPECT_EQ(w.out, "USER anonymous\r\nEPSV\r\nLIST /gone\r\nNOOP\r\nEPSV\r\nLIST /pub\r\nQUIT\r\n");
    // Two ports for three commands: NOOP between the listings asked for none, and the second
    // listing did not reuse port 2000.
    EXPECT_EQ(w.data_ports, (std::vector<int>{2000, 2001}));
    EXPECT_EQ(events,
              "R220:hi|R230:in|R229:(|||2000|)|R550:no such|R200:ok|R229:(|||2001|)|R150:go|"
              "D:pub\r\n|R226:done|");
}

} // namespace
