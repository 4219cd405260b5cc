"""qrelb on news URLs: the page is the greeting, its underline of dashes and
the head of every article of the group, against a scripted news server and
against INN."""

import os
import socket
import ssl
import unittest

import ptyrun
from nntpfake import NntpFake, article
from pagefake import PageServer
from qrelbkit import CLEAR, MARGINS_OFF, bar, message, prompt, run

ROWS = 400  # the whole page on one screen
COLS = 300  # a real server's greeting on the top row, beside the title bar


def page_of(case, out, url):
    """The page bytes of the last screen of a fetch from the command line."""
    tail = bar("Raw: " + url, COLS) + prompt(ROWS, True)
    case.assertTrue(out.endswith(tail), out[-200:])
    return out.split(CLEAR)[-1][:-len(tail)]


def split_greeting(case, page):
    """The greeting text and what follows its underline of n + 3 dashes."""
    greeting, rest = page.split(b"\n", 1)
    underline, rest = rest.split(b"\n", 1)
    case.assertEqual(underline, b"-" * (len(greeting) + 3))
    return greeting, rest


def lines(data):
    return [l for l in data.replace(b"\r\n", b"\n").split(b"\n") if l]


class ScriptedServer(unittest.TestCase):
    def heads(self, arts):
        return [l.encode() for head, _ in arts for l in head.split("\r\n") if l]

    def test_group_walked_head_by_head(self):
        arts = [article(n) for n in (1, 2, 3)]
        for greeting in ("200 nntpfake ready\r\n", "201 posting prohibited\r\n"):
            with self.subTest(greeting=greeting), NntpFake(groups={"misc.test": arts},
                                                          greeting=greeting) as srv:
                url = "news://127.0.0.1:%d/misc.test" % srv.port
                rc, out, err = run(self, [url], b"q\n", rows=ROWS, cols=COLS)
                srv.wait_idle()
                self.assertEqual((rc, err), (0, b""))
                page = page_of(self, out, url)
                # The raw view drops the carriage return of every line end.
                self.assertEqual(out.split(CLEAR)[0], b"%d bytes\n" % (len(page) + len(self.heads(arts))) + MARGINS_OFF)
                self.assertNotIn(b"\r", page)
                text, rest = split_greeting(self, page)
                self.assertIn(greeting[4:-2].encode(), text)
                self.assertEqual(lines(rest), self.heads(arts))  # heads only, in order
                cmds = srv.commands[srv.commands.index("GROUP misc.test"):]
                self.assertEqual(cmds[:7], ["GROUP misc.test", "HEAD", "NEXT", "HEAD", "NEXT",
                                                    "HEAD", "NEXT"])
                self.assertNotIn("BODY", srv.commands)

    def test_group_is_the_path_less_its_first_character(self):
        for path, group in (("/a.b/c", "a.b/c"), ("/", "")):
            with self.subTest(path=path), NntpFake(groups={"misc.test": [article(1)]}) as srv:
                url = "news://127.0.0.1:%d%s" % (srv.port, path)
                rc, out, _ = run(self, [url], b"q\n", rows=ROWS, cols=COLS)
                srv.wait_idle()
                groups = [c for c in srv.commands if c.upper().startswith("GROUP")]
                self.assertEqual([c.rstrip() for c in groups], [("GROUP " + group).rstrip()])
                _, rest = split_greeting(self, page_of(self, out, url))
                self.assertEqual(rest, b"")  # refused: the greeting alone

    def test_greeting_refused_leaves_no_page(self):
        with NntpFake(groups={"misc.test": [article(1)]}, greeting="400 go away\r\n") as srv:
            url = "news://127.0.0.1:%d/misc.test" % srv.port
            rc, out, _ = run(self, [url], b"q\n", rows=ROWS, cols=COLS)
            self.assertEqual(rc, 0)
            self.assertEqual(out, b"0 bytes\n" + MARGINS_OFF + CLEAR + CLEAR + message("No page", ROWS) + prompt(ROWS, True))

    def test_news_after_a_redirect_keeps_its_heads(self):
        arts = [article(n) for n in (1, 2)]
        with PageServer() as web, NntpFake(groups={"misc.test": arts}) as news:
            web.page("/moved", b"gone", status=399, ctype="text/plain")
            url = "news://127.0.0.1:%d/misc.test" % news.port
            rc, out, err = run(self, [web.url("/moved")], b"o %s\nq\n" % url.encode(), rows=ROWS, cols=COLS)
            self.assertEqual((rc, err), (0, b""))
            _, rest = split_greeting(self, page_of(self, out, url))
            self.assertEqual(lines(rest), self.heads(arts))


def tls_fake_context():
    """The nginx peer's test certificate (it names 127.0.0.1) and its CA."""
    (ca,) = ptyrun.peer_env("QREL_NGINX_CA")
    certs = os.path.dirname(ca)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
    return ctx, ca


def login_script(refuse_at=None):
    """Reads only after AUTHINFO USER u / PASS pw: every other command is
    answered 480 until then; the `refuse_at`th command after a log-in is
    answered 480 once more (a session that expired)."""
    state = {"in": False, "n": 0}

    def authinfo(line, server):
        if line == "AUTHINFO USER u":
            return "381 password please\r\n"
        if line == "AUTHINFO PASS pw":
            state["in"] = True
            return "281 welcome\r\n"
        return "481 rejected\r\n"

    def command(line, server):
        if not state["in"]:
            return "480 log in first\r\n"
        state["n"] += 1
        if state["n"] == refuse_at:
            state["in"] = False
            return "480 log in again\r\n"
        return None
    return dict({"AUTHINFO": authinfo}, **{v: command for v in ("GROUP", "HEAD", "NEXT")})


class LogIn(unittest.TestCase):
    def heads(self, arts):
        return [l.encode() for head, _ in arts for l in head.split("\r\n") if l]

    def test_user_and_password_log_in_over_tls(self):
        arts = [article(n) for n in (1, 2, 3)]
        ctx, ca = tls_fake_context()
        # Logged in after the greeting, and again when a HEAD is answered 480.
        for refuse_at in (None, 3):
            with self.subTest(refuse_at=refuse_at), \
                    NntpFake(groups={"misc.test": arts}, script=login_script(refuse_at), tls=ctx) as srv:
                url = "nntps://u:pw@127.0.0.1:%d/misc.test" % srv.port
                rc, out, err = run(self, [url], b"q\n", rows=ROWS, cols=COLS, extra_env={"SSL_CERT_FILE": ca})
                srv.wait_idle()
                self.assertEqual((rc, err), (0, b""))
                _, rest = split_greeting(self, page_of(self, out, "nntps://127.0.0.1:%d/misc.test" % srv.port))
                self.assertEqual(lines(rest), self.heads(arts))
                self.assertEqual(srv.commands[:3], ["AUTHINFO USER u", "AUTHINFO PASS pw", "GROUP misc.test"])
                self.assertEqual(srv.commands.count("AUTHINFO PASS pw"), 1 if refuse_at is None else 2)
                self.assertNotIn(b"pw@", out)

    def test_password_over_a_plain_connection_is_refused(self):
        with NntpFake(groups={"misc.test": [article(1)]}, script=login_script()) as srv:
            for scheme in ("news", "nntp", "NEWS"):
                with self.subTest(scheme=scheme):
                    url = "%s://u:pw@127.0.0.1:%d/misc.test" % (scheme, srv.port)
                    rc, out, err = run(self, [url], b"q\n")
                    self.assertEqual((rc, err), (0, b""))
                    self.assertIn(message("Not connected: a news password is sent only over TLS: use nntps://"),
                                  out)
                    self.assertNotIn(b"nntpfake", out)
            # A user name alone may go: there is no password to give away.
            rc, out, err = run(self, ["news://u@127.0.0.1:%d/misc.test" % srv.port], b"q\n")
            self.assertEqual(rc, 0)
        self.assertEqual(srv.commands[:1], ["AUTHINFO USER u"])
        self.assertEqual(srv.connections, 1)  # the user name alone connected


def inn_heads(port, group):
    """The group's heads as a plain client reads them: one list of lines each."""
    sock = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    f = sock.makefile("rb")

    def reply(cmd=None):
        if cmd:
            sock.sendall(cmd.encode() + b"\r\n")
        return f.readline()

    reply()
    heads = []
    if reply("GROUP " + group)[:3] == b"211":
        while True:
            if reply("HEAD")[:3] != b"221":
                break
            head = []
            while True:
                line = f.readline().rstrip(b"\r\n")
                if line == b".":
                    break
                head.append(line[1:] if line.startswith(b"..") else line)
            heads.append(head)
            if reply("NEXT")[:3] != b"223":
                break
    reply("QUIT")
    sock.close()
    return heads


class RealServer(unittest.TestCase):
    def test_inn_group(self):
        port, group = ptyrun.peer_env("QREL_NNTP_PORT", "QREL_NNTP_SMALL_GROUP")
        heads = inn_heads(port, group)
        self.assertTrue(heads, "the news peer's small group holds no article")
        url = "news://127.0.0.1:%s/%s" % (port, group)
        rc, out, err = run(self, [url], b"q\n", rows=ROWS, cols=COLS, timeout=120)
        self.assertEqual((rc, err), (0, b""))
        text, rest = split_greeting(self, page_of(self, out, url))
        self.assertTrue(text)
        self.assertEqual(lines(rest), [l for h in heads for l in h if l])

    def test_inn_reader_that_demands_a_log_in_over_nntps(self):
        port, tls_port, user, password, ca, group = ptyrun.peer_env(
            "QREL_NNTP_PORT", "QREL_NNTP_LOGIN_TLS_PORT", "QREL_NNTP_USER", "QREL_NNTP_PASS", "QREL_NNTP_CA",
            "QREL_NNTP_SMALL_GROUP")
        heads = inn_heads(port, group)
        url = "nntps://%s:%s@127.0.0.1:%s/%s" % (user, password, tls_port, group)
        rc, out, err = run(self, [url], b"q\n", rows=ROWS, cols=COLS, timeout=120,
                           extra_env={"SSL_CERT_FILE": ca})
        self.assertEqual((rc, err), (0, b""))
        _, rest = split_greeting(self, page_of(self, out, "nntps://127.0.0.1:%s/%s" % (tls_port, group)))
        self.assertEqual(lines(rest), [l for h in heads for l in h if l])  # as a reader without log-in
        self.assertNotIn(password.encode(), out)


if __name__ == "__main__":
    unittest.main()
