"""qrelb on real HTML no one here wrote: documentation that Debian packages
install, served by nginx and paged through to its end on an 80x24 terminal.
Every word that `w3m -dump` shows of a page must appear as a word on some
screen, but where the page runs list items or table cells together with no
white space (no tag of the browser breaks there). A few of the pages are
also read back through a terminal emulator as a person sees them, their
words counted as a multiset against w3m's (bench/qrelb_words.sh does this
for every page at two sizes)."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import unittest

import ptyrun
import screenwords
from qrelbkit import CLEAR, env, qrelb

# package (for the install list), file, its charset (for w3m)
PAGES = [
    ("libjson-c5", "/usr/share/doc/libjson-c5/README.html", "utf-8"),
    ("w3m", "/usr/share/doc/w3m/STORY.html", "utf-8"),
    ("base-passwd", "/usr/share/doc/base-passwd/users-and-groups.html", "utf-8"),
    ("zlib1g-dev", "/usr/share/doc/zlib1g-dev/examples/zlib_how.html", "utf-8"),
    ("fontconfig", "/usr/share/doc/fontconfig/fontconfig-user.html", "utf-8"),
    ("gcc-12", "/usr/share/doc/gcc-12-base/NEWS.html", "utf-8"),
    ("time", "/usr/share/doc/time/time.html", "utf-8"),
    ("bc", "/usr/share/doc/bc/bc.html", "utf-8"),
    ("ninja-build", "/usr/share/doc/ninja-build/manual.html", "utf-8"),
    ("exim4-base", "/usr/share/doc/exim4-base/README.Debian.html", "latin-1"),
    ("libexpat1-dev", "/usr/share/doc/libexpat1-dev/expat.html/index.html", "utf-8"),
    ("bzip2-doc", "/usr/share/doc/bzip2/manual.html", "utf-8"),
]
ROWS, COLS = 24, 80
MAX_SCREENS = 5000
MAX_EMPTY = 60
WORD = re.compile(r"\w+")
LIST_MARK = re.compile(r"^\s*(\d+|[A-Za-z]|[ivxlcdm]+|[IVXLCDM]+)\.(?=\s)", re.M)


def screens_of(url, want, joined_in_source):
    """Pages the browser down from the top to the page's end (where "d" says
    "End of page"), or until the screens show every word of `want` after
    many screens in a row that show nothing (a piece drawn whole can cover
    several windows); returns (screens, status, stderr)."""
    tail_mark = b"(O)pen, (Q)uit, Go (u)p, Go (d)own? "
    screens = []
    with ptyrun.Session([qrelb(), url], ROWS, COLS, env=env()) as s:
        first = s.expect(tail_mark, timeout=60)
        screens.append(first.split(CLEAR, 2)[-1])
        empty = 0
        for _ in range(MAX_SCREENS):
            s.send(b"d\n")
            got = s.expect(tail_mark, timeout=60)
            if b"End of page" in got and CLEAR not in got:
                break
            got = got[len(CLEAR):]
            screens.append(got)
            if got.split(b"\x1b[1;", 1)[0]:
                empty = 0
                continue
            empty += 1
            if empty >= MAX_EMPTY or not lost_words(want, shown_words(screens), joined_in_source):
                break
        s.send(b"q\n")
        rc = s.wait(60)
        return screens, rc, bytes(s.err)


def lost_words(want, have, joined_in_source):
    """Words of `want` missing from `have`, but those that are part of a
    longer word shown that the page's text itself runs together (cells or
    items with no white space between their tags)."""
    missing = [w for w in want if w not in have]
    wanted = set(want)
    joined = [w for w in have if w not in wanted and w in joined_in_source]
    return [w for w in missing if not any(w in j for j in joined)]


def source_words(path):
    """The words of the page with its tags taken out and nothing put between."""
    with open(path, "rb") as f:
        text = text_of(f.read())
    return set(WORD.findall(re.sub(r"<[^>]*>", "", text)))


def w3m_words(path, charset):
    out = subprocess.run(["w3m", "-dump", "-cols", str(COLS), "-T", "text/html", "-I", charset,
                          "-O", "UTF-8", path], capture_output=True, timeout=120, check=True,
                         env=dict(os.environ, LANG="C.UTF-8")).stdout
    # w3m numbers ordered lists itself ("7.", "G."); those are not the page's.
    text = LIST_MARK.sub("", out.decode("utf-8", "replace"))
    return WORD.findall(text)


def text_of(data):
    """Bytes as text: UTF-8 where they are (character references come out so),
    each other byte as the Latin-1 character it is."""
    s = data.decode("utf-8", "surrogateescape")
    return "".join(chr(ord(c) - 0xDC00) if 0xDC80 <= ord(c) <= 0xDCFF else c for c in s)


def shown_words(screens):
    words = set()
    for screen in screens:
        # The bar and the prompt are ours, not the page's.
        body = screen.rsplit(b"\x1b[1;", 1)[0] if b"\x1b[1;" in screen else screen
        words.update(WORD.findall(text_of(ptyrun.strip_escapes(body))))
    return words


# pages read back through the emulator, and the loose bounds they keep
SEEN_PAGES = ["libjson-c5", "base-passwd", "zlib1g-dev", "fontconfig", "ninja-build"]  # the last two: tables, lists
MIN_SEEN = 0.98   # of w3m's words, as often as w3m shows them
MAX_TWICE = 0.02  # of w3m's words, shown more often than w3m shows them


class RealPages(unittest.TestCase):
    def test_words_seen_as_a_person_sees_them(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        folder = os.path.join(root, "qrelb-seen-%d" % os.getpid())
        os.makedirs(folder)
        try:
            for (pkg, path, charset), (rows, cols) in [(p, size) for p in PAGES for size in ((ROWS, COLS), (12, 40))]:
                if pkg not in SEEN_PAGES:
                    continue
                with self.subTest(page=path, size=(rows, cols)):
                    shutil.copyfile(path, os.path.join(folder, pkg + ".html"))
                    url = "http://127.0.0.1:%s/%s/%s.html" % (port, os.path.basename(folder), pkg)
                    screens, scrolled, rc, err = screenwords.read_screens([qrelb(), url], rows, cols,
                                                                          env=env())
                    self.assertEqual(rc, 0)
                    self.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])
                    seen, twice, total = screenwords.compare(screenwords.w3m_words(path, cols, charset),
                                                             screens)
                    print("%-60s %dx%d %5d screens %6d words, %5.1f%% seen, %4.1f%% seen twice"
                          % (path, cols, rows, len(screens), total, 100.0 * seen / total, 100.0 * twice / total),
                          file=sys.stderr)
                    self.assertTrue(all(len(r.rstrip()) <= cols for s in screens for r in s))
                    self.assertEqual(sum(scrolled), 0, "rows scrolled off the screen")
                    self.assertGreaterEqual(seen, MIN_SEEN * total)
                    self.assertLessEqual(twice, MAX_TWICE * total)
        finally:
            shutil.rmtree(folder, ignore_errors=True)

    def test_pages_paged_to_the_end(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        missing = [pkg for pkg, path, _ in PAGES if not os.path.exists(path)]
        self.assertEqual(missing, [], "install these packages: " + " ".join(missing))
        folder = os.path.join(root, "qrelb-pages-%d" % os.getpid())
        os.makedirs(folder)
        try:
            jobs = []
            for i, (pkg, path, charset) in enumerate(PAGES):
                name = "%02d-%s.html" % (i, pkg)
                shutil.copyfile(path, os.path.join(folder, name))
                url = "http://127.0.0.1:%s/%s/%s" % (port, os.path.basename(folder), name)
                jobs.append((pkg, path, charset, url))
            def walk(job):
                pkg, path, charset, url = job
                want = w3m_words(path, charset)
                joined = source_words(path)
                return job, want, joined, screens_of(url, want, joined)

            with concurrent.futures.ThreadPoolExecutor(4) as pool:
                results = list(pool.map(walk, jobs))
            for (pkg, path, charset, url), want, joined, (screens, rc, err) in results:
                with self.subTest(page=path):
                    self.assertEqual(rc, 0)
                    self.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])
                    have = shown_words(screens)
                    missing = [w for w in want if w not in have]
                    lost = lost_words(want, have, joined)
                    print("%-60s %5d screens %6d words, %5.1f%% shown as words (%d not), %d lost"
                          % (path, len(screens), len(want),
                             100.0 * (len(want) - len(missing)) / max(1, len(want)), len(missing), len(lost)),
                          file=sys.stderr)
                    self.assertEqual(lost, [], "words w3m shows that never appear")
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class KeysAtOnce(unittest.TestCase):
    NETTLE = "/usr/share/doc/nettle-dev/nettle.html"  # 547 KB, its contents a thousand links

    def test_reading_a_manual_to_its_end_takes_no_more_keys_than_w3m(self):
        # A Space a screen to its end: no more screens than w3m pages, a
        # Space each 23 rows of its dump at 80x24 (its status row the only
        # one not the page's; here every row is the page's).
        if not os.path.exists(self.NETTLE):
            self.skipTest("no %s (scripts/install-deps installs nettle-dev)" % self.NETTLE)
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        folder = os.path.join(root, "qrelb-keys-%d" % os.getpid())
        os.makedirs(folder)
        try:
            shutil.copyfile(self.NETTLE, os.path.join(folder, "nettle.html"))
            url = "http://127.0.0.1:%s/%s/nettle.html" % (port, os.path.basename(folder))
            with screenwords.Terminal([qrelb(), "--keys-at-once", url], ROWS, COLS, env=env()) as t:
                t.wait_prompt(timeout=120)
                keys, screens = 0, 1
                while keys < MAX_SCREENS:
                    t.key(b" ", )
                    keys += 1
                    if t.lines()[-1] == "End of page":  # over the page's bottom row
                        break
                    screens += 1
                rc, err = t.close()
            self.assertEqual(rc, 0)
            self.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])
            self.assertEqual(keys, screens)  # one Space a screen, the last one's saying so
            w3m_rows = len(subprocess.run(["w3m", "-dump", "-cols", str(COLS), "-T", "text/html", self.NETTLE],
                                          capture_output=True, timeout=120).stdout.splitlines())
            w3m_screens = -(-w3m_rows // (ROWS - 1))
            print("nettle.html at %dx%d: %d keys to its end with keys at once; w3m: %d (a Space each %d rows)"
                  % (COLS, ROWS, keys, w3m_screens, ROWS - 1), file=sys.stderr)
            self.assertLessEqual(keys, w3m_screens)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
