"""newswalk against a scripted news server: reply lines, text blocks, the
walk's commands, its exit status, and its argument errors."""
import os
import subprocess
import time
import unittest

import ptyrun
from checks import assert_clean, free_port, interleaves
from nntpfake import CLOSE, HANG, NntpFake

BIN = os.environ.get("QREL_BIN", "build-test/bin")
NEWSWALK = os.path.join(BIN, "newswalk")


def program_env(idle_ms=5000):
    return dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS=str(idle_ms))


def run(args, argv0=NEWSWALK, timeout=60, idle_ms=5000):
    proc = subprocess.run([argv0] + args, executable=NEWSWALK, env=program_env(idle_ms),
                          capture_output=True, timeout=timeout)
    assert_clean(proc.stderr)
    return proc


def article(n):
    """An article whose body holds lines the server must dot-stuff."""
    head = "From: Tester <tester@localhost>\r\nSubject: article %d\r\nMessage-ID: <%d@fake.invalid>\r\n" % (n, n)
    body = "Body of article %d.\r\n.a line that began with a dot\r\n.\r\nlast line\r\n" % n
    return head, body


GROUPS = {"misc.test": [article(n) for n in (1, 2, 3)], "misc.empty": []}
LIST_BLOCK = b"misc.test 3 1 y\r\nmisc.empty 0 1 y\r\n"
WALK = ["LIST", "GROUP misc.test"] + ["HEAD", "BODY", "NEXT"] * 3


def walk_events(count, greeting="200 nntpfake ready"):
    """(reply line, the block it carries or b"") of a walk of misc.test to its
    421, in order: blocks unstuffed, without the terminating dot line, line
    ends as sent."""
    events = [(greeting, b""), ("215 list follows", LIST_BLOCK),
              ("211 %d 1 %d misc.test" % (count, count), b"")]
    for n in range(1, count + 1):
        head, body = GROUPS["misc.test"][n - 1]
        events += [("221 %d <%d@fake.invalid>" % (n, n), head.encode()),
                   ("222 %d <%d@fake.invalid>" % (n, n), body.encode()),
                   ("223 %d <%d@fake.invalid>" % (n + 1, n + 1) if n < count
                    else "421 no next article", b"")]
    return [((r + "\n").encode(), b) for r, b in events]


def walk_streams(count, greeting="200 nntpfake ready"):
    """The reply lines and the text blocks of that walk, each on its own."""
    events = walk_events(count, greeting)
    return b"".join(r for r, _ in events), b"".join(b for _, b in events)


class Walk(unittest.TestCase):
    def assertStreams(self, out, replies, blocks, blocks_least=None):
        self.assertTrue(interleaves(out, replies, blocks, blocks_least),
                        "stdout %r is not replies %r merged with blocks %r" % (out, replies, blocks))

    def assertWalkCommands(self, commands, expected):
        # The library closes with QUIT or by dropping the connection.
        self.assertEqual(commands[:len(expected)], expected)
        self.assertIn(commands[len(expected):], ([], ["QUIT"]), commands)

    def test_walks_a_group_to_its_421(self):
        # 201 (no posting) is walked like 200; credentials and further
        # arguments are ignored, and so is the scheme: nntps or http still
        # get plain NNTP.
        for greeting, scheme in (("200 nntpfake ready", "news"), ("201 reading only %s%n", "news"),
                                 ("200 nntpfake ready", "nntps"), ("200 nntpfake ready", "http")):
            with self.subTest(greeting=greeting, scheme=scheme), \
                    NntpFake(GROUPS, greeting=greeting + "\r\n") as news:
                proc = run(["%s://u:p@127.0.0.1:%d/misc.test" % (scheme, news.port), "news://127.0.0.2/x"])
                news.wait_idle()
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, b"")
                self.assertStreams(proc.stdout, *walk_streams(3, greeting))
                self.assertWalkCommands(news.commands, WALK)

    def test_ends_of_the_walk(self):
        # (path, greeting, exit status, reply lines, commands before the end)
        cases = [
            ("/misc.empty", "200 ready", 0,
             ["200 ready", "215 list follows", "211 0 0 0 misc.empty", "420 no current article"],
             ["LIST", "GROUP misc.empty", "HEAD"]),
            ("/no.such", "200 ready", 2,
             ["200 ready", "215 list follows", "411 no such group"], ["LIST", "GROUP no.such"]),
            ("/", "200 ready", 2, ["200 ready", "215 list follows", "411 no such group"], ["LIST"]),
            ("/misc.test", "502 service permanently unavailable", 2,
             ["502 service permanently unavailable"], []),
        ]
        for path, greeting, status, lines, sent in cases:
            with self.subTest(path=path, greeting=greeting), \
                    NntpFake(GROUPS, greeting=greeting + "\r\n") as news:
                proc = run(["news://127.0.0.1:%d%s" % (news.port, path)])
                news.wait_idle()
                commands = news.commands
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertStreams(proc.stdout, "".join(l + "\n" for l in lines).encode(),
                                   LIST_BLOCK if sent else b"")
                if path == "/":
                    # GROUP goes out with an empty name, however the library spells it.
                    self.assertEqual([c.strip() for c in commands[1:2]], ["GROUP"])
                    commands = commands[:1] + commands[2:]
                self.assertWalkCommands(commands, sent)

    def test_server_that_stops_answering_exits_2(self):
        with NntpFake(GROUPS, script={"NEXT": HANG}) as news:
            started = time.monotonic()
            proc = run(["news://127.0.0.1:%d/misc.test" % news.port], idle_ms=500)
            self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        replies, blocks = walk_streams(3)
        replies = replies[:replies.index(b"223 2 ")]
        self.assertStreams(proc.stdout, replies, blocks[:blocks.index(GROUPS["misc.test"][1][0].encode())])

    def test_refused_article_ends_the_walk(self):
        # The second article refused: nothing is skipped over. 423 belongs to
        # the no-article family that ends a walk well; 430 does not.
        for verb, refusal, status in (("HEAD", "423 no article with that number", 0),
                                      ("BODY", "430 no such article", 2)):
            uses = []

            def refuse_second(line, server):
                uses.append(line)
                return refusal + "\r\n" if len(uses) == 2 else None

            with self.subTest(refusal=refusal), NntpFake(GROUPS, script={verb: refuse_second}) as news:
                proc = run(["news://127.0.0.1:%d/misc.test" % news.port])
                news.wait_idle()
                self.assertEqual(proc.returncode, status, proc.stderr)
                replies, blocks = walk_streams(3)
                head2 = blocks.index(GROUPS["misc.test"][1][0].encode())
                if verb == "HEAD":
                    replies = replies[:replies.index(b"221 2 ")]
                    blocks = blocks[:head2]
                else:
                    replies = replies[:replies.index(b"222 2 ")]
                    blocks = blocks[:blocks.index(b"Body of article 2.")]
                self.assertStreams(proc.stdout, replies + refusal.encode() + b"\n", blocks)
                sent = WALK[:6] if verb == "HEAD" else WALK[:7]
                self.assertWalkCommands(news.commands, sent)

    def test_line_end_in_group_name_sends_no_extra_command(self):
        for path in ("/misc.test%0D%0APOST", "/misc.test\r\nPOST"):
            with self.subTest(path=path), NntpFake(GROUPS) as news:
                run(["news://127.0.0.1:%d%s" % (news.port, path)])
                news.wait_idle()
                self.assertFalse([c for c in news.commands if c.upper().startswith("POST")],
                                 news.commands)

    def test_connection_closed_in_a_body_exits_2(self):
        bodies = []

        def cut_second_body(line, server):
            bodies.append(line)
            if len(bodies) == 2:
                return ["222 2 <2@fake.invalid>\r\n", "Body of article 2.\r\n", 0.2, CLOSE]
            return None

        with NntpFake(GROUPS, script={"BODY": cut_second_body}) as news:
            proc = run(["news://127.0.0.1:%d/misc.test" % news.port])
            news.wait_idle()
        self.assertEqual(proc.returncode, 2, proc.stderr)
        replies, blocks = walk_streams(3)
        replies = replies[:replies.index(b"222 2 ") + len(b"222 2 <2@fake.invalid>\n")]
        # Every block before the cut body is whole; how much of the cut line
        # is reported is the library's choice, and nothing beyond it.
        cut = blocks.index(b"Body of article 2.")
        self.assertStreams(proc.stdout, replies, blocks[:cut + len(b"Body of article 2.\r\n")], cut)
        self.assertEqual(news.commands[:7], WALK[:7])


class Streams(unittest.TestCase):
    def test_reply_lines_buffered_text_blocks_raw(self):
        # On a terminal the stream is line-buffered, so both come out in the
        # order of the events. On a pipe nothing flushes the reply lines (far
        # fewer bytes than the stream's buffer) before the end, while the
        # blocks go out as they arrive.
        for where in ("terminal", "pipe"):
            with self.subTest(where=where), NntpFake(GROUPS) as news:
                url = "news://127.0.0.1:%d/misc.test" % news.port
                if where == "terminal":
                    status, out, err = ptyrun.run([NEWSWALK, url], env=program_env())
                    assert_clean(err)
                else:
                    proc = run([url])
                    status, out, err = proc.returncode, proc.stdout, proc.stderr
                news.wait_idle()
                self.assertEqual(status, 0, err)
                replies, blocks = walk_streams(3)
                self.assertEqual(out, b"".join(r + b for r, b in walk_events(3)) if where == "terminal"
                                 else blocks + replies)


class Arguments(unittest.TestCase):
    def test_usage_names_the_program_as_invoked(self):
        proc = run([], argv0="some/where/nw")
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (1, b"", b"some/where/nw: usage: some/where/nw url\n"))

    def test_unparsable_url_and_nothing_listening(self):
        for url in ("news://[oops/", "news://127.0.0.1:%d/misc.test" % free_port()):
            with self.subTest(url=url):
                proc = run([url])
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, b"", b""))


if __name__ == "__main__":
    unittest.main(verbosity=2)
