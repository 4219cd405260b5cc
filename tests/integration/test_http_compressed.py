"""Compressed replies (Qrel_HTTP_Accept_Compressed): nginx with gzip and
brotli on serves a manual and a text compressed (br, or gzip to a request
that names only gzip) only to a request that asks, the
body reaches the data event as it is on disk, and the browser's pages and
screens from nginx equal the same pages read from disk; a decompression bomb, a corrupt
stream and one cut short end with their reason in bounded memory, what
decoded before kept."""

import brotli
import gzip
import os
import shutil
import subprocess
import tempfile
import unittest
import zlib

import itertools

import hostile
import ptyrun
from httpfake import FakeHTTP
from httpprobe import probe
from qrelbkit import env, qrelb, walk

MANUAL = "/usr/share/doc/bc/bc.html"
BOMB_BYTES = 512 * 1024 * 1024  # zeros, about 500 KiB as gzip, under 1 KiB as br
MAX_PEAK_KB = 96 * 1024


def br_bomb():
    c = brotli.Compressor(quality=5)
    zeros = bytes(1 << 20)
    return c.process(b"<p>ok ") + b"".join(c.process(zeros) for _ in range(BOMB_BYTES >> 20)) + c.finish()


def assert_dump_as_file(case, url, path):
    """The browser's dump of url, at a narrow and a wide width, is that of
    the file at path."""
    for width in ("40", "132"):
        with case.subTest(url=url, width=width):
            served = subprocess.run([qrelb(), "--dump", "--width", width, url],
                                    capture_output=True, env=env(), timeout=60)
            case.assertEqual((served.returncode, served.stderr), (0, b""))
            disk = subprocess.run([qrelb(), "--dump", "--width", width, path], capture_output=True,
                                  env=env(), timeout=60)
            case.assertEqual(served.stdout, disk.stdout)


def reply(body, encoding="gzip", ctype="text/html"):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Encoding: %s\r\nContent-Length: %d\r\n\r\n"
            % (ctype.encode(), encoding.encode(), len(body)) + body)


class Nginx(unittest.TestCase):
    def setUp(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        self.site = tempfile.mkdtemp(prefix="qrel-gzip-", dir=root)
        os.chmod(self.site, 0o755)
        self.addCleanup(shutil.rmtree, self.site, True)
        self.base = "http://127.0.0.1:%s/%s/" % (port, os.path.basename(self.site))
        shutil.copyfile(MANUAL, os.path.join(self.site, "manual.html"))
        self.text = b"".join(b"line %06d of the text\n" % i for i in range(20000))
        with open(os.path.join(self.site, "text.txt"), "wb") as f:
            f.write(self.text)

    def test_compressed_only_when_asked_and_decoded(self):
        with open(MANUAL, "rb") as f:
            manual = f.read()
        # What the library asks for gets br; a program's own Accept-Encoding
        # naming gzip alone gets gzip, decoded all the same.
        for (name, data), (encoding, extra) in itertools.product(
                (("manual.html", manual), ("text.txt", self.text)),
                (("br", ()), ("gzip", ("--header", "Accept-Encoding:gzip")))):
            with self.subTest(name=name, encoding=encoding), tempfile.TemporaryDirectory() as tmp:
                out = os.path.join(tmp, "body")
                res = probe(self.base + name, "--compressed", "--body", out, *extra)
                self.assertIn("header Content-Encoding: " + encoding, res.lines)
                self.assertEqual(res.lines[-1], "result 0")
                with open(out, "rb") as f:
                    self.assertEqual(f.read(), data)
                plain = probe(self.base + name)
                self.assertFalse([l for l in plain.lines if l.startswith("header Content-Encoding")])

    def test_browser_pages_equal_the_files(self):
        for name, path in (("manual.html", MANUAL), ("text.txt", os.path.join(self.site, "text.txt"))):
            assert_dump_as_file(self, self.base + name, path)

    def test_screens_equal_those_of_the_file(self):
        self.assertEqual(walk(self, self.base + "manual.html"), walk(self, "file://" + MANUAL))


class Hostile(unittest.TestCase):
    def test_request_asks_for_gzip_deflate_and_br(self):
        with FakeHTTP() as srv:
            srv.replies = [reply(zlib.compress(b"<p>deflated"), "deflate")]
            res = probe(srv.url("/"), "--compressed")
            self.assertIn(b"\r\nAccept-Encoding: gzip, deflate, br\r\n", srv.requests[0])
            self.assertIn("data 11", res.events)
            # One the program set is sent in its place.
            probe(srv.url("/"), "--compressed", "--header", "Accept-Encoding:identity")
            self.assertNotIn(b"gzip", srv.requests[1])
            self.assertIn(b"\r\nAccept-Encoding: identity\r\n", srv.requests[1])
            # The browser asks too, and draws what it decoded.
            d = subprocess.run([qrelb(), "--dump", srv.url("/")], capture_output=True, env=env(), timeout=30)
            self.assertIn(b"\r\nAccept-Encoding: gzip, deflate, br\r\n", srv.requests[2])
            self.assertEqual((d.returncode, d.stdout), (0, b"deflated\n"))

    def test_br_page_drawn_as_the_file(self):
        with open(MANUAL, "rb") as f:
            manual = f.read()
        with FakeHTTP() as srv, tempfile.TemporaryDirectory() as tmp:
            srv.replies = [reply(brotli.compress(manual), "br")]
            out = os.path.join(tmp, "body")
            res = probe(srv.url("/"), "--compressed", "--body", out)
            self.assertEqual(res.lines[-1], "result 0")
            with open(out, "rb") as f:
                self.assertEqual(f.read(), manual)
            assert_dump_as_file(self, srv.url("/"), MANUAL)

    def test_bad_bodies_end_with_a_reason(self):
        page = b"<p>" + b"a readable page " * 4000
        good = gzip.compress(page)
        bomb = gzip.compress(b"<p>ok " + b"\0" * BOMB_BYTES, 9)
        # br makes far less of a page this regular: its half would hold no text.
        good_br = brotli.compress(b"<p>" + b"".join(b"line %d of the page " % (i * 7919 % 10007) for i in range(4000)))
        cases = [
            # name, body, encoding, reason, decoded bytes at least
            ("a bomb", bomb, "gzip", "more than 1000 times its size", 6),
            ("a corrupt stream", good[:40] + bytes(b ^ 0x55 for b in good[40:200]) + good[200:], "gzip",
             "does not decode", 0),
            ("cut short", good[:len(good) // 2], "gzip", "cut short", 1000),
            ("a br bomb", br_bomb(), "br", "more than 1000 times its size", 6),
            ("a corrupt br stream", good_br[:20] + bytes(b ^ 0x55 for b in good_br[20:80]) + good_br[80:], "br",
             "the br stream is corrupt", 0),
            ("a br stream cut short", good_br[:len(good_br) // 2], "br", "cut short", 1000),
            ("an encoding not asked for", b"xyz", "zstd", "Content-Encoding zstd", 0),
        ]
        for name, body, encoding, why, least in cases:
            with self.subTest(name=name), FakeHTTP() as srv:
                srv.replies = [reply(body, encoding)]
                argv = [hostile.prog("qrel_http_probe"), "--compressed", "--why", "--no-data-lines", srv.url("/")]
                r = hostile.run(argv, env=hostile.small_quarantine(), timeout=120)
                self.assertIsNone(r.sanitizer(), r.summary())
                lines = r.out.decode().splitlines()
                self.assertEqual(lines[-2], "result -1", lines)
                self.assertIn(why, lines[-1])
                self.assertGreaterEqual(int(lines[-3].split()[1]), least)
                self.assertLess(r.peak_kb, MAX_PEAK_KB)
                # The browser keeps what decoded and says why it ends there.
                if least:
                    d = subprocess.run([qrelb(), "--dump", srv.url("/")], capture_output=True, env=env(),
                                       timeout=120)
                    self.assertEqual(d.returncode, 0)
                    self.assertIn(b"the page is cut short: ", d.stderr)
                    self.assertIn(why.encode(), d.stderr)


if __name__ == "__main__":
    unittest.main()
