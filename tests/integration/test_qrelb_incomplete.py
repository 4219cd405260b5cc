"""A page cut short keeps what arrived and says so on the row above the
prompt, with the library's reason and the counts where known: a bare TCP
close inside a Content-Length or a chunked body over TLS (no close_notify,
as a truncation attack would end it), a reset, a silent server over plain
HTTP, and a news conversation cut off. A whole page says nothing."""

import ssl
import tempfile
import unittest

import ptyrun
from hostile import RESET, STALL, RawServer, play
from nntpfake import CLOSE, NntpFake, article
from qrelbkit import env, qrelb
from tlsca import make_ca

ROWS, COLS = 24, 160  # wide enough for every message whole


FOLDER = tempfile.TemporaryDirectory(prefix="qrel-incomplete.")
CA, CERT, KEY = make_ca(FOLDER.name, "incomplete test CA")
CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(CERT, KEY)

HALF = b"".join(b"line %04d of the page\n" % i for i in range(93)) + b"x\n"  # 2,048 bytes
assert len(HALF) == 2048


def serving(steps, tls=False):
    def serve(peer):
        if tls:
            try:
                peer.sock = CONTEXT.wrap_socket(peer.sock, server_side=True)
            except (ssl.SSLError, OSError):
                return
        peer.read_head()
        play(peer, list(steps))  # the end: a bare close
    return serve


def chunked(data):
    return b"%x\r\n%s\r\n" % (len(data), data)


def browse(url, extra_env=None):
    e = env(QREL_IDLE_TIMEOUT_MS="1500", SSL_CERT_FILE=CA, **(extra_env or {}))
    rc, out, err = ptyrun.run([qrelb(), url], b"q\n", ROWS, COLS, env=e, timeout=60)
    report = ptyrun.sanitizer_report(err)
    assert report is None, report
    return rc, out


def message_row(out):
    """What the browser wrote on the row above the prompt, or None."""
    mark = b"\x1b[%d;1H\x1b[K" % (ROWS - 1)
    i = out.rfind(mark)
    return None if i < 0 else out[i + len(mark):].split(b"\x1b", 1)[0].decode()


TEXT = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"


class CutShort(unittest.TestCase):
    def test_cut_pages_say_so_with_their_counts(self):
        cases = [
            # name, scheme, server steps, how the message ends (the reason is the library's)
            ("TLS close inside a Content-Length body", "https",
             [TEXT + b"Content-Length: 4096\r\n\r\n" + HALF],
             "(2,048 of 4,096 bytes)"),
            ("TLS close inside a chunked body", "https",
             [TEXT + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(HALF)], "(2,048 bytes)"),
            ("plain close inside a Content-Length body", "http",
             [TEXT + b"Content-Length: 4096\r\n\r\n" + HALF],
             ": connection closed before the end of the body (2,048 of 4,096 bytes)"),
            ("reset inside a chunked body", "http",
             [TEXT + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(HALF), 0.3, RESET], "(2,048 bytes)"),
            ("silent server inside a Content-Length body", "http",
             [TEXT + b"Content-Length: 4096\r\n\r\n" + HALF, STALL], "(2,048 of 4,096 bytes)"),
        ]
        for name, scheme, steps, message in cases:
            with self.subTest(name), RawServer(serving(steps, tls=scheme == "https")) as srv:
                rc, out = browse(srv.url("/page", scheme=scheme))
                self.assertEqual(rc, 0)
                self.assertIn(b"2048 bytes\n", out[:200])
                self.assertIn(b"line 0001 of the page\n", out)  # what arrived is drawn
                shown = message_row(out)
                self.assertIsNotNone(shown, out[-300:])
                self.assertTrue(shown.startswith("Incomplete: "), shown)
                self.assertTrue(shown.endswith(message), shown)

    def test_whole_pages_say_nothing(self):
        cases = [
            ("https", [TEXT + b"Content-Length: 2048\r\n\r\n" + HALF]),
            ("http", [TEXT + b"Transfer-Encoding: chunked\r\n\r\n" + chunked(HALF) + b"0\r\n\r\n"]),
        ]
        for scheme, steps in cases:
            with self.subTest(scheme), RawServer(serving(steps, tls=scheme == "https")) as srv:
                rc, out = browse(srv.url("/page", scheme=scheme))
                self.assertEqual(rc, 0)
                self.assertIsNone(message_row(out), out[-300:])

    def test_a_news_walk_cut_off_says_so(self):
        groups = {"misc.test": [article(1), article(2)]}
        with NntpFake(groups) as whole:
            rc, out = browse("news://127.0.0.1:%d/misc.test" % whole.port)
        self.assertEqual(rc, 0)
        self.assertIsNone(message_row(out), out[-300:])
        with NntpFake(groups, script={"NEXT": CLOSE}) as cut:
            rc, out = browse("news://127.0.0.1:%d/misc.test" % cut.port)
        self.assertEqual(rc, 0)
        self.assertIn(b"Subject: article 1", out)
        shown = message_row(out)
        self.assertIsNotNone(shown, out[-300:])
        self.assertRegex(shown, r"^Incomplete: .+ \([0-9,]+ bytes\)$")

if __name__ == "__main__":
    unittest.main()
