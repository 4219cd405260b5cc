"""newswalk against a scripted news server: reply lines, text blocks, the
walk's commands, its exit status, the schemes it speaks (plain and TLS),
what a terminal gets, and its argument errors."""
import os
import ssl
import subprocess
import tempfile
import time
import unittest

import ptyrun
from checks import assert_clean, free_port, interleaves
from nntpfake import CLOSE, HANG, NntpFake

BIN = os.environ.get("QREL_BIN", "build-test/bin")
NEWSWALK = os.path.join(BIN, "newswalk")


def program_env(idle_ms=5000):
    return dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS=str(idle_ms))


def run(args, argv0=NEWSWALK, timeout=60, idle_ms=5000, env=None):
    proc = subprocess.run([argv0] + args, executable=NEWSWALK, env=dict(program_env(idle_ms), **(env or {})),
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

    def assertWalkCommands(self, commands, expected, pipelined=True):
        # The library closes with QUIT or by dropping the connection. A
        # pipelined walk has sent up to 64 more of the walk's commands after
        # the one whose reply ended it; their replies are never shown.
        self.assertEqual(commands[:len(expected)], expected)
        rest = commands[len(expected):]
        if rest[-1:] == ["QUIT"]:
            rest = rest[:-1]
        if not pipelined or expected[-1:] not in (["HEAD"], ["BODY"], ["NEXT"]):
            self.assertEqual(rest, [], commands)
            return
        cycle = ["HEAD", "BODY", "NEXT"]
        ahead = [cycle[(cycle.index(expected[-1]) + 1 + i) % 3] for i in range(64)]
        self.assertEqual(rest, ahead[:len(rest)], commands)

    def test_walks_a_group_to_its_421(self):
        # 201 (no posting) is walked like 200; further arguments are ignored;
        # news and nntp are both plain NNTP.
        for greeting, scheme in (("200 nntpfake ready", "news"), ("201 reading only %s%n", "news"),
                                 ("200 nntpfake ready", "nntp"), ("200 nntpfake ready", "NEWS")):
            with self.subTest(greeting=greeting, scheme=scheme), \
                    NntpFake(GROUPS, greeting=greeting + "\r\n") as news:
                proc = run(["%s://127.0.0.1:%d/misc.test" % (scheme, news.port), "news://127.0.0.2/x"])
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
        # The library's reason, in one line.
        self.assertRegex(proc.stderr, rb"^\S*newswalk(\.exe)?: read failed or timed out\n$")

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


def login_script(password="pw", refuse_at=None):
    """A server that reads only after AUTHINFO USER u / PASS `password`: until
    then every walk command is answered 480. `refuse_at`: the nth walk
    command after a log-in is answered 480 once more (a session that expired),
    as is every one pipelined behind it until the next log-in."""
    state = {"in": False, "walk": 0}

    def authinfo(line, server):
        if line == "AUTHINFO USER u":
            return "381 password please\r\n"
        if line == "AUTHINFO PASS " + password:
            state["in"] = True
            return "281 welcome\r\n"
        return "481 rejected\r\n"

    def walk_command(line, server):
        if not state["in"]:
            return "480 log in first\r\n"
        state["walk"] += 1
        if state["walk"] == refuse_at:
            state["in"] = False
            return "480 log in again\r\n"
        return None
    return dict({"AUTHINFO": authinfo}, **{v: walk_command for v in ("LIST", "GROUP", "HEAD", "BODY", "NEXT")})


class LogIn(unittest.TestCase):
    LOGIN = [b"381 password please\n", b"281 welcome\n"]

    def test_log_in_then_the_walk_of_a_server_without_one(self):
        # The AUTHINFO replies come first, then the very walk of a server
        # that asks none; the password is never shown.
        with NntpFake(GROUPS, script=login_script()) as news:
            proc = run(["--plain-password", "news://u:pw@127.0.0.1:%d/misc.test" % news.port],
                       env={"QREL_DEBUG": "1"})
            news.wait_idle()
        self.assertEqual(proc.returncode, 0, proc.stderr)
        replies, blocks = walk_streams(3)
        greeting, rest = replies.split(b"\n", 1)
        self.assertStreams(proc.stdout, greeting + b"\n" + b"".join(self.LOGIN) + rest, blocks)
        Walk.assertWalkCommands(self, news.commands, ["AUTHINFO USER u", "AUTHINFO PASS pw"] + WALK)
        self.assertNotIn(b"pw", proc.stdout)

    def test_refusals(self):
        # (arguments, exit status, reply lines that end the output, stderr pattern)
        url = "news://u:%s@127.0.0.1:%d/misc.test"
        with NntpFake(GROUPS, script=login_script()) as news:
            cases = [
                (["--plain-password", url % ("wrong", news.port)], 2, b"481 rejected\n", b""),
                ([url % ("pw", news.port)], 1, b"", rb"^\S*newswalk(\.exe)?: .*in clear.*nntps.*--plain-password\n$"),
                (["news://127.0.0.1:%d/misc.test" % news.port], 2, b"480 log in first\n", b""),
            ]
            for args, status, last, err in cases:
                with self.subTest(args=args):
                    proc = run(args)
                    self.assertEqual(proc.returncode, status, proc.stderr)
                    self.assertTrue(proc.stdout.endswith(last), proc.stdout)
                    if err:
                        self.assertRegex(proc.stderr, err)
                    else:
                        self.assertEqual(proc.stderr, b"")
        self.assertNotIn("AUTHINFO PASS pw", news.commands)

    def test_480_in_the_middle_is_answered_with_a_log_in(self):
        # The session ends at the fifth walk command (the first NEXT) and,
        # pipelined, at the eleventh (the third HEAD, with commands behind
        # it): each time the log-in goes out, every command answered 480 goes
        # out again in order, and the walk is otherwise the plain one.
        for pipelining, refuse_at in ((False, 5), (True, 5), (True, 11)):
            with self.subTest(pipelining=pipelining, refuse_at=refuse_at), \
                    NntpFake(GROUPS, script=login_script(refuse_at=refuse_at)) as news:
                args = ["--plain-password"] + ([] if pipelining else ["--no-pipelining"])
                proc = run(args + ["news://u:pw@127.0.0.1:%d/misc.test" % news.port])
                news.wait_idle()
                self.assertEqual(proc.returncode, 0, proc.stderr)
                lines = proc.stdout.split(b"\n")
                after = lines[lines.index(b"480 log in again") + 1:]
                while after[0] == b"480 log in first":
                    after = after[1:]
                self.assertEqual(after[:2], [b"381 password please", b"281 welcome"])
                logins = [l for l in lines if l.startswith(b"281 ")]
                self.assertEqual(len(logins), 2)
                kept = b"\n".join(l for l in lines if l[:4] not in (b"480 ", b"381 ", b"281 "))
                self.assertStreams(kept, *walk_streams(3))
                if not pipelining:
                    i = news.commands.index("NEXT")
                    self.assertEqual(news.commands[i:i + 4], ["NEXT", "AUTHINFO USER u", "AUTHINFO PASS pw", "NEXT"])
                else:
                    # No command was carried out twice, none skipped.
                    self.assertEqual(news.commands.count("AUTHINFO PASS pw"), 2)

    assertStreams = Walk.assertStreams


def holes_groups(count=12):
    return {"misc.test": [article(n) for n in range(1, count + 1)]}


class Pipelining(unittest.TestCase):
    def test_pipelined_output_is_the_unpipelined_output(self):
        # Replies that end the walk in its middle, after pipelined commands
        # went out behind them: the output is byte for byte the walk sent one
        # command at a time, and nothing of the commands behind is shown.
        def nth(verb_count, reply):
            uses = []

            def answer(line, server):
                uses.append(line)
                return reply if len(uses) == verb_count else None
            return answer
        cases = [
            ("walked to its 421", None),
            ("423 to the fifth HEAD", ("HEAD", 5, "423 no such article number\r\n")),
            ("420 to the seventh BODY", ("BODY", 7, "420 no current article\r\n")),
            ("421 to the third NEXT", ("NEXT", 3, "421 no next article\r\n")),
            ("503 to the fourth NEXT", ("NEXT", 4, "503 program fault\r\n")),
            ("a BODY's reply to the sixth HEAD", ("HEAD", 6, "222 6 <6@fake.invalid>\r\n")),
        ]
        for name, fault in cases:
            with self.subTest(name):
                outs = []
                for flags in ([], ["--no-pipelining"]):
                    script = {fault[0]: nth(fault[1], fault[2])} if fault else {}
                    with NntpFake(holes_groups(), script=script) as news:
                        proc = run(flags + ["news://127.0.0.1:%d/misc.test" % news.port])
                        news.wait_idle()
                    outs.append((proc.returncode, proc.stdout, news.commands, proc.stderr))
                (rc, out, commands, err), (plain_rc, plain_out, plain_commands, _) = outs
                if not name.startswith("a BODY"):
                    self.assertEqual(out, plain_out)
                if name.startswith("a BODY"):
                    # The pipelined walk cannot answer it as the unpipelined
                    # one does (with NEXT): it ends there and says why.
                    self.assertEqual(rc, 2)
                    self.assertIn(b"the server answered HEAD with 222", err)
                    self.assertTrue(out.endswith(b"222 6 <6@fake.invalid>\n"), out[-200:])
                else:
                    self.assertEqual(rc, plain_rc)
                    Walk.assertWalkCommands(self, commands, [c for c in plain_commands if c != "QUIT"])
                    Walk.assertWalkCommands(self, plain_commands, [c for c in plain_commands if c != "QUIT"],
                                            pipelined=False)
                self.assertGreater(len(commands), 8)

class Tls(unittest.TestCase):
    def test_nntps_and_snews_walk_over_verified_tls(self):
        # The test certificate of the nginx peer names 127.0.0.1. Untrusted,
        # the handshake fails and nothing at all is sent in clear.
        (ca,) = ptyrun.peer_env("QREL_NGINX_CA")
        certs = os.path.dirname(ca)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
        with tempfile.NamedTemporaryFile(suffix=".pem") as nothing_trusted:
            for scheme in ("nntps", "snews"):
                for trust, status in ((ca, 0), (nothing_trusted.name, 1)):
                    with self.subTest(scheme=scheme, trusted=status == 0), NntpFake(GROUPS, tls=ctx) as news:
                        proc = run(["%s://127.0.0.1:%d/misc.test" % (scheme, news.port)],
                                   env={"SSL_CERT_FILE": trust})
                        news.wait_idle()
                        self.assertEqual(proc.returncode, status, proc.stderr)
                        if status == 0:
                            self.assertStreams(proc.stdout, *walk_streams(3))
                            self.assertWalkCommands(news.commands, WALK)
                        else:
                            self.assertEqual((proc.stdout, news.commands), (b"", []))
                            self.assertIn(b": certificate refused: ", proc.stderr)
                            self.assertEqual(proc.stderr.count(b"\n"), 1, proc.stderr)

    assertStreams = Walk.assertStreams
    assertWalkCommands = Walk.assertWalkCommands


def run_where(where, url):
    """newswalk on a terminal or a pipe: (status, out, err)."""
    if where == "terminal":
        status, out, err = ptyrun.run([NEWSWALK, url], env=program_env())
        assert_clean(err)
        return status, out, err
    proc = run([url])
    return proc.returncode, proc.stdout, proc.stderr


class Streams(unittest.TestCase):
    def test_output_in_the_order_of_the_events(self):
        # The buffered reply lines go out before every block written straight
        # to descriptor 1: a file or a pipe gets what a terminal gets.
        for where in ("terminal", "pipe"):
            with self.subTest(where=where), NntpFake(GROUPS) as news:
                status, out, err = run_where(where, "news://127.0.0.1:%d/misc.test" % news.port)
                news.wait_idle()
                self.assertEqual(status, 0, err)
                self.assertEqual(out, b"".join(r + b for r, b in walk_events(3)))

    def test_control_bytes_reach_a_terminal_as_question_marks(self):
        # Reply texts, heads and bodies: escape sequences (title, clear, OSC
        # 52 clipboard), other C0 controls, DEL and UTF-8 C1 controls become
        # "?"; tab, LF and a CR before a LF stay. A pipe gets every byte.
        head = "Subject: \x1b]0;owned\x07 caf\xc3\xa9\r\nX-Clip: \x1b]52;c;ZXZpbA==\x07\r\n"
        body = "a\tb\rc\x7f\x08\r\n\xc2\x9b2J \xc2\x85 end\r\n"
        shown_head = b"Subject: ?]0;owned? caf\xc3\xa9\r\nX-Clip: ?]52;c;ZXZpbA==?\r\n"
        shown_body = b"a\tb?c??\r\n?2J ? end\r\n"
        groups = {"misc.test": [(head, body)]}
        greeting = "200 \x1b[2J\xc2\x9d hi\r\n"
        for where in ("terminal", "pipe"):
            with self.subTest(where=where), NntpFake(groups, greeting=greeting) as news:
                status, out, err = run_where(where, "news://127.0.0.1:%d/misc.test" % news.port)
                news.wait_idle()
                self.assertEqual(status, 0, err)
                if where == "terminal":
                    self.assertTrue(out.startswith(b"200 ?[2J? hi\n"), out)
                    self.assertIn(shown_head + b"222 ", out)
                    self.assertIn(shown_body + b"421 ", out)
                    self.assertNotIn(b"\x1b", out)
                else:
                    self.assertTrue(out.startswith(greeting.encode("latin-1").replace(b"\r\n", b"\n")), out)
                    self.assertIn(head.encode("latin-1") + b"222 ", out)
                    self.assertIn(body.encode("latin-1") + b"421 ", out)


class Arguments(unittest.TestCase):
    def test_usage_names_the_program_as_invoked(self):
        proc = run([], argv0="some/where/nw")
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr),
                         (1, b"", b"some/where/nw: usage: some/where/nw url\n"))

    def test_unparsable_url_and_nothing_listening(self):
        # An unparsable URL is refused silently; a failed connection says why.
        proc = run(["news://[oops/"])
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, b"", b""))
        port = free_port()
        proc = run(["news://127.0.0.1:%d/misc.test" % port])
        self.assertEqual((proc.returncode, proc.stdout), (1, b""))
        self.assertRegex(proc.stderr, rb"^\S*newswalk(\.exe)?: 127\.0\.0\.1:%d: .*refused\n$" % port)

    def test_flags_before_the_url(self):
        # Flags come before the URL ("--" ends them); after it nothing is read.
        with NntpFake(GROUPS) as news:
            url = "news://127.0.0.1:%d/misc.test" % news.port
            for args in (["--no-pipelining", url], ["--", url], [url, "--bogus"]):
                with self.subTest(args=args):
                    proc = run(args)
                    self.assertEqual(proc.returncode, 0, proc.stderr)
        proc = run(["--bogus", "news://127.0.0.2/x"])
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr.endswith(b": unknown option: --bogus\n")),
                         (1, b"", True), proc.stderr)
        proc = run(["--plain-password"])
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(proc.stderr.endswith(b" url\n"), proc.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
