"""qrelb --dump: the page laid out as the browser lays it out, written as
plain text on standard output. Real Debian manuals from nginx at 40, 80 and
132 columns hold the words `w3m -dump` holds at the same width (as a
multiset), no row is wider than asked and no escape byte is written;
--links numbers every link once and lists it once; the exit statuses."""

import collections
import html.parser
import os
import shutil
import subprocess
import unicodedata
import unittest
import urllib.parse

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import dead_port, env, qrelb
from test_qrelb_render_pages import PAGES

WIDTHS = (40, 80, 132)
MIN_SEEN = 0.995


def dump(*args, stdin=subprocess.DEVNULL):
    return subprocess.run([qrelb(), "--dump", *args], capture_output=True, stdin=stdin, env=env(), timeout=120)


def columns(row):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in row)


class Hrefs(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.hrefs = []

    def handle_starttag(self, tag, attrs):
        if tag == "a" and dict(attrs).get("href") is not None:
            self.hrefs.append(dict(attrs)["href"])


class RealPages(unittest.TestCase):
    def setUp(self):
        self.port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        self.folder = os.path.join(root, "qrelb-dump-%d" % os.getpid())
        os.makedirs(self.folder)
        self.addCleanup(shutil.rmtree, self.folder, True)

    def url(self, pkg, path):
        shutil.copyfile(path, os.path.join(self.folder, pkg + ".html"))
        return "http://127.0.0.1:%s/%s/%s.html" % (self.port, os.path.basename(self.folder), pkg)

    def test_words_of_w3m_at_each_width(self):
        for pkg, path, charset in PAGES:
            url = self.url(pkg, path)
            for width in WIDTHS:
                with self.subTest(page=path, width=width):
                    proc = dump("--width", str(width), url)
                    self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                    self.assertNotIn(b"\x1b", proc.stdout)
                    text = proc.stdout.decode("utf-8", "replace")
                    self.assertTrue(text.endswith("\n"))
                    wide = [r for r in text.split("\n") if columns(r) > width]
                    self.assertEqual(wide, [])
                    want = collections.Counter(screenwords.w3m_words(path, width, charset))
                    have = collections.Counter(screenwords.WORD.findall(text))
                    seen = sum(min(n, have[w]) for w, n in want.items())
                    self.assertGreaterEqual(seen, MIN_SEEN * sum(want.values()),
                                            [w for w in want if have[w] < want[w]][:20])

    def test_links_numbered_and_listed_once(self):
        path = "/usr/share/doc/libexpat1-dev/expat.html/index.html"
        with open(path, encoding="utf-8") as f:
            parser = Hrefs()
            parser.feed(f.read())
        n = len(parser.hrefs)
        self.assertGreater(n, 50)
        url = self.url("expat", path)
        proc = dump("--links", url)
        self.assertEqual((proc.returncode, proc.stderr), (0, b""))
        text, refs = proc.stdout.decode().split("\nReferences\n\n")
        self.assertEqual([i for i in range(1, n + 1) if "[%d]" % i not in text], [])
        rows = refs.splitlines()
        self.assertEqual([r.split(" ", 1)[0] for r in rows], ["[%d]" % i for i in range(1, n + 1)])
        # Each listed resolved against the page, its fragment dropped.
        want = [urllib.parse.urldefrag(urllib.parse.urljoin(url, h))[0] for h in parser.hrefs]
        self.assertEqual([r.split(" ", 1)[1] for r in rows], want)


class Statuses(unittest.TestCase):
    def test_usage_errors_end_with_1(self):
        for args in (["--width", "0", "--dump", "x"], ["--width", "wide", "--dump", "x"], ["--width"],
                     ["--dump"], ["--links", "x"], ["--width", "80", "x"], ["--dump", "a", "b"]):
            with self.subTest(args=args):
                proc = subprocess.run([qrelb(), *args], capture_output=True, stdin=subprocess.DEVNULL,
                                      timeout=30)
                self.assertEqual((proc.returncode, proc.stdout), (1, b""))
                # The program's name first: under wine the Windows path of the .exe.
                self.assertRegex(proc.stderr, rb"^\S*qrelb(\.exe)?: \S", proc.stderr)

    def test_nothing_fetched_ends_with_2_and_why(self):
        proc = dump("http://127.0.0.1:%d/" % dead_port())
        self.assertEqual((proc.returncode, proc.stdout), (2, b""))
        self.assertIn(b"Connection refused", proc.stderr)
        proc = dump("nothing:at all")
        self.assertEqual((proc.returncode, proc.stdout), (2, b""))

    def test_any_status_writes_the_body_and_bytes_stay_off_the_terminal(self):
        with PageServer() as srv:
            srv.page("/gone", b"<title>T</title><p>Not <i>here</i>\x1b[31m red\x07</p>", status=404,
                     ctype="text/html")
            srv.page("/plain", b"one\x1b]0;x\x07\ntwo\n", ctype="text/plain")
            proc = dump("--width", "20", srv.url("/gone"))
            self.assertEqual((proc.returncode, proc.stderr), (0, b""))
            self.assertEqual(proc.stdout, b"Not here?[31m red?\n")
            proc = dump(srv.url("/plain"))
            self.assertEqual((proc.returncode, proc.stdout), (0, b"one?]0;x?\ntwo\n"))


if __name__ == "__main__":
    unittest.main()
