"""newswalk against the real news server (INN) started by the test command:
a group of a few hundred articles walked completely, every head and body in
order, compared with a plain client doing the same commands."""
import os
import socket
import subprocess
import unittest

from checks import assert_clean, interleaves

BIN = os.environ.get("QREL_BIN", "build-test/bin")
NEWSWALK = os.path.join(BIN, "newswalk")
PEER_ENV = ("QREL_NNTP_PORT", "QREL_NNTP_SMALL_GROUP", "QREL_NNTP_BIG_GROUP", "QREL_NNTP_BIG_COUNT",
            "QREL_NNTP_EMPTY_GROUP", "QREL_NNTP_HOLES_GROUP")
BLOCK_CODES = (215, 221, 222)


def run(args, timeout=300, env=None):
    env = dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS="10000", **(env or {}))
    proc = subprocess.run([NEWSWALK] + args, env=env, capture_output=True, timeout=timeout)
    assert_clean(proc.stderr)
    return proc


class Reference:
    """The walk done by hand over a socket: the reply lines and the blocks
    (unstuffed, without their terminating line) that newswalk should print."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buf = b""
        self.replies, self.blocks = [], []

    def line(self):
        while b"\n" not in self.buf:
            chunk = self.sock.recv(65536)
            # The server sends a reply and its block in two writes; without
            # quick acknowledgements each waits for our delayed ACK.
            self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
            if not chunk:
                raise EOFError
            self.buf += chunk
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"

    def command(self, text):
        if text:
            self.sock.sendall(text.encode() + b"\r\n")
        reply = self.line().rstrip(b"\r\n")
        self.replies.append(reply + b"\n")
        code = int(reply[:3])
        if code in BLOCK_CODES:
            block = []
            while (line := self.line()) not in (b".\r\n", b".\n"):
                block.append(line[1:] if line.startswith(b".") else line)
            self.blocks.append(b"".join(block))
        return code

    def walk(self, group):
        code = self.command(None)
        if code in (200, 201) and self.command("LIST") == 215 and self.command("GROUP " + group) == 211:
            code = self.command("HEAD")
            while code in (221, 222, 223):
                code = self.command({221: "BODY", 222: "NEXT", 223: "HEAD"}[code])
        self.sock.sendall(b"QUIT\r\n")
        self.sock.close()
        return b"".join(self.replies), b"".join(self.blocks)


@unittest.skipIf(not all(os.environ.get(k) for k in PEER_ENV)
                 and os.environ.get("QREL_REQUIRE_PEERS") != "1", "no news server started")
class RealServer(unittest.TestCase):
    def setUp(self):
        missing = [k for k in PEER_ENV if not os.environ.get(k)]
        self.assertFalse(missing, "news server environment missing")
        self.port = int(os.environ["QREL_NNTP_PORT"])

    def walk(self, group):
        replies, blocks = Reference(self.port).walk(group)
        proc = run(["news://127.0.0.1:%d/%s" % (self.port, group)])
        self.assertTrue(interleaves(proc.stdout, replies, blocks),
                        "stdout (%d bytes) is not the reference walk's replies (%d) merged with "
                        "its blocks (%d)" % (len(proc.stdout), len(replies), len(blocks)))
        return proc, replies

    def test_walks_a_big_group_completely(self):
        count = int(os.environ["QREL_NNTP_BIG_COUNT"])
        proc, replies = self.walk(os.environ["QREL_NNTP_BIG_GROUP"])
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        lines = replies.split(b"\n")
        self.assertEqual(sum(l.startswith(b"221 ") for l in lines), count)
        self.assertEqual(sum(l.startswith(b"222 ") for l in lines), count)
        self.assertTrue(lines[-2].startswith(b"421 "), lines[-2])

    def test_walks_a_group_with_dot_lines(self):
        proc, replies = self.walk(os.environ["QREL_NNTP_SMALL_GROUP"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(b"\n.starts with a dot", proc.stdout)

    def test_empty_group_ends_on_a_no_article_reply(self):
        proc, replies = self.walk(os.environ["QREL_NNTP_EMPTY_GROUP"])
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertIn(replies.split(b"\n")[-2][:3], (b"420", b"423"))

    def test_pipelined_walk_is_the_unpipelined_walk(self):
        # Byte for byte, on every group: the big one, the one whose lines
        # begin with dots, the empty one, and the one with cancelled
        # articles between the others.
        for group in ("QREL_NNTP_BIG_GROUP", "QREL_NNTP_SMALL_GROUP", "QREL_NNTP_EMPTY_GROUP",
                      "QREL_NNTP_HOLES_GROUP"):
            with self.subTest(group=group):
                url = "news://127.0.0.1:%d/%s" % (self.port, os.environ[group])
                pipelined, plain = run([url]), run(["--no-pipelining", url])
                self.assertEqual((pipelined.returncode, plain.returncode), (0, 0), pipelined.stderr)
                self.assertEqual(pipelined.stdout, plain.stdout)
        self.assertIn(b"\n223 5 <", plain.stdout)  # 3 and 4 were cancelled
        self.assertNotIn(b"\n221 3 <", plain.stdout)


LOGIN_ENV = ("QREL_NNTP_LOGIN_PORT", "QREL_NNTP_LOGIN_TLS_PORT", "QREL_NNTP_USER", "QREL_NNTP_PASS",
             "QREL_NNTP_CA")


@unittest.skipIf(not all(os.environ.get(k) for k in PEER_ENV + LOGIN_ENV)
                 and os.environ.get("QREL_REQUIRE_PEERS") != "1", "no news server started")
class RealLogIn(unittest.TestCase):
    """The same spool behind readers that demand AUTHINFO USER/PASS first,
    in clear and over TLS."""

    def setUp(self):
        missing = [k for k in PEER_ENV + LOGIN_ENV if not os.environ.get(k)]
        self.assertFalse(missing, "news server environment missing")
        self.user, self.password = os.environ["QREL_NNTP_USER"], os.environ["QREL_NNTP_PASS"]

    def url(self, scheme, port_env, password=None, group="QREL_NNTP_SMALL_GROUP"):
        return "%s://%s:%s@127.0.0.1:%s/%s" % (scheme, self.user, password or self.password,
                                                os.environ[port_env], os.environ[group])

    def walk(self, args):
        env = {"SSL_CERT_FILE": os.environ["QREL_NNTP_CA"]}
        return run(args, env=env)

    def test_walk_after_the_log_in_is_the_walk_without_one(self):
        plain = run(["news://127.0.0.1:%s/%s" % (os.environ["QREL_NNTP_PORT"], os.environ["QREL_NNTP_BIG_GROUP"])])
        self.assertEqual(plain.returncode, 0, plain.stderr)
        for args in ([self.url("nntps", "QREL_NNTP_LOGIN_TLS_PORT", group="QREL_NNTP_BIG_GROUP")],
                     ["--plain-password", self.url("news", "QREL_NNTP_LOGIN_PORT", group="QREL_NNTP_BIG_GROUP")]):
            with self.subTest(scheme=args[-1].split(":")[0]):
                proc = self.walk(args)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                # The greetings differ (posting allowed or not); then come
                # the AUTHINFO replies, and then the very same walk.
                lines = proc.stdout.split(b"\n", 3)
                self.assertEqual([l[:4] for l in lines[1:3]], [b"381 ", b"281 "])
                self.assertEqual(lines[3], plain.stdout.split(b"\n", 1)[1])
                self.assertNotIn(self.password.encode(), proc.stdout + proc.stderr)

    def test_refusals(self):
        # A wrong password: exit 2 at the server's 481. A password for a
        # plain URL: exit 1 before connecting. No credentials: the server's 480.
        cases = [
            ([self.url("nntps", "QREL_NNTP_LOGIN_TLS_PORT", password="wrong")], 2, b"481 "),
            ([self.url("news", "QREL_NNTP_LOGIN_PORT")], 1, None),
            (["nntps://127.0.0.1:%s/%s" % (os.environ["QREL_NNTP_LOGIN_TLS_PORT"],
                                           os.environ["QREL_NNTP_SMALL_GROUP"])], 2, b"480 "),
        ]
        for args, status, last in cases:
            with self.subTest(args=args):
                proc = self.walk(args)
                self.assertEqual(proc.returncode, status, proc.stderr)
                if last is None:
                    self.assertEqual(proc.stdout, b"")
                    self.assertEqual(proc.stderr.count(b"\n"), 1, proc.stderr)
                else:
                    self.assertTrue(proc.stdout.split(b"\n")[-2].startswith(last), proc.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
