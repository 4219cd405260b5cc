"""qrelb's screens as a person sees them: every screen read back from a
terminal emulator (python3-pyte) on a terminal whose line feeds return the
carriage. Rows are laid out by the browser: nothing scrolls, the window is
exact, no page text lies under the title bar or on the prompt row, and a
failed command says why on the row above the prompt."""

import os
import random
import unittest

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import dead_port, env, qrelb

PROMPT = "(O)pen, (Q)uit, Go (u)p, Go (d)own?"


def walk(case, url, rows=24, cols=80, extra_env=None, most=400):
    """Pages from the top until a screen shows no page text; returns the
    page rows of every screen, the last (empty) one left out. Fails `case`
    when a screen scrolled or the prompt row holds anything but the prompt."""
    screens = []
    with screenwords.Terminal([qrelb(), url], rows, cols, env=env(**(extra_env or {}))) as t:
        scrolled = t.wait_prompt()
        for _ in range(most):
            case.assertEqual(scrolled, 0, "a screen scrolled")
            case.assertEqual(t.lines()[-1], PROMPT)
            got = t.page_lines()
            if not any(got):
                break
            screens.append(got)
            scrolled = t.key(b"d\n")
        rc, err = t.close()
    case.assertEqual(rc, 0)
    case.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])
    return screens


def window(screen):
    """A screen's window: its page rows but the message row above the prompt."""
    return screen[:-1]


class Window(unittest.TestCase):
    def test_paragraph_across_screens(self):
        # One paragraph of numbered words across many screens: each word
        # once, in order, and every window row but the last of the page full.
        words = ["w%04d" % i for i in range(2000)]
        with PageServer() as srv:
            srv.page("/p", ("<title>Words</title><p>" + " ".join(words)).encode(), ctype="text/html")
            screens = walk(self, srv.url("/p"))
        self.assertGreater(len(screens), 3)
        seen = [w for s in screens for row in s for w in row.split()]
        self.assertEqual(seen, words)
        for s in screens:
            self.assertEqual(s[-1], "")  # the row above the prompt holds nothing of the page
        for s in screens[1:-1]:
            self.assertTrue(all(window(s)), s)  # 22 rows of text, none left empty

    def test_mixed_text_at_many_sizes(self):
        # Seeded random pages: words of one to twelve characters (ASCII, some
        # two-column, some accented), glued across italic tags, runs of white
        # space, breaks and blocks, at several window sizes. Every word shows
        # once, whole, in order, and no screen scrolls.
        rnd = random.Random(14)
        alphabet = ["abcdefghijklmnopqrstuvwxyz0123456789", "\u65e5\u672c\u8a9e", "\u00e9\u00fc\u00e5"]
        for case in range(6):
            words, parts = [], ["<title>%s</title>" % ("T" * rnd.randint(1, 12))]
            for i in range(400):
                letters = rnd.choice(alphabet)
                word = "".join(rnd.choice(letters) for _ in range(rnd.randint(1, 12 if len(letters) > 3 else 5)))
                words.append(word)
                cut = rnd.randint(0, len(word))
                glued = word[:cut] + "<i>" + word[cut:] + "</i>" if rnd.random() < 0.1 else word
                parts.append(glued + rnd.choice([" ", " ", " ", "\n", "  \t ", "<br>", "<p>", "<li>", " <b>x</b> "[:1]]))
            rows, cols = rnd.choice([(24, 80), (12, 40), (10, 37), (30, 132)])  # the prompt needs 36
            with self.subTest(case=case, size=(rows, cols)), PageServer() as srv:
                srv.page("/m", "".join(parts).encode(), ctype="text/html")
                screens = walk(self, srv.url("/m"), rows=rows, cols=cols)
                seen = [w for sc in screens for row in sc for w in row.replace("*", " ").split()]
                self.assertEqual(seen, words)

    def test_long_preformatted_block_pages_by_22_rows(self):
        lines = ["line %03d" % i for i in range(200)]
        with PageServer() as srv:
            srv.page("/pre", ("<pre>" + "\n".join(lines) + "\n</pre>").encode(), ctype="text/html")
            screens = walk(self, srv.url("/pre"))
        rows = [r for s in screens for r in window(s)]
        # "pre" begins a row of its own (empty), then one row a line.
        self.assertEqual(rows[:201], [""] + lines)
        self.assertEqual(len(screens), 10)  # 202 rows in windows of 22
        self.assertEqual(window(screens[1])[0], "line 021")

    def test_title_bar_over_a_full_top_row(self):
        # The bar " Bar " takes columns 76-80: the top row of every screen
        # ends in column 75, one before it, and no word lies under it.
        words = ["y" * 69] + ["w%04d" % i for i in range(2000)]
        with PageServer() as srv:
            srv.page("/t", ("<title>Bar</title>" + " ".join(words)).encode(), ctype="text/html")
            with screenwords.Terminal([qrelb(), srv.url("/t")], 24, 80, env=env()) as t:
                scrolled = t.wait_prompt()
                self.assertEqual(t.lines()[0], "y" * 69 + " w0000 Bar")  # 75 columns, then the bar
                self.assertGreater(len(t.lines()[1]), 75)  # the next row is not narrowed
                seen = []
                while any(t.page_lines()):
                    self.assertEqual(scrolled, 0)
                    self.assertEqual(t.bar_columns(), list(range(76, 81)))
                    self.assertLessEqual(len(t.page_lines()[0]), 75)
                    seen += [w for row in t.page_lines() for w in row.split()]
                    scrolled = t.key(b"d\n")
                rc, _ = t.close()
        self.assertEqual(rc, 0)
        self.assertEqual(seen, words)

    def test_rows_of_exactly_the_width(self):
        cases = [
            # page, the first rows of the window
            (b"<br>" + b"a" * 80 + b"<br>b", ["", "a" * 80, "b"]),
            (b"<pre>" + b"c" * 80 + b"\nd</pre>", ["", "c" * 80, "d"]),
            (b"<br>" + b"a" * 81, ["", "a" * 80, "a"]),
            # A word that fits a row is not cut on the narrowed top row: it begins the next.
            (b"a" * 80 + b" b", ["", "a" * 80, "b"]),
        ]
        with PageServer() as srv:
            for i, (page, first) in enumerate(cases):
                with self.subTest(page=page[:20]):
                    srv.page("/w%d" % i, page, ctype="text/html")
                    screens = walk(self, srv.url("/w%d" % i))
                    self.assertEqual(screens[0][:len(first)], first)
                    self.assertEqual(screens[0][len(first):], [""] * (23 - len(first)))

    def test_characters_and_columns(self):
        cases = [
            # page, the rows after the first (empty) one
            ("<br>" + "\u65e5" * 41, ["\u65e5" * 40, "\u65e5"]),             # two columns each
            ("<br>a" + "\u65e5" * 40, ["a" + "\u65e5" * 39, "\u65e5"]),      # not split over rows
            # combining marks take no column (the emulator composes them)
            ("<br>" + "e\u0301" * 79 + " x", ["\u00e9" * 79, "x"]),
            ("<br>" + "caf\u00e9 " * 20, ["caf\u00e9 " * 15 + "caf\u00e9", "caf\u00e9 " * 3 + "caf\u00e9"]),
            ("<pre>a\tb\n\tc\n1234567\td\n12345678\te</pre>",
             ["a       b", "        c", "1234567 d", "12345678        e"]),     # tabs to multiples of 8
            ("<br>a\x1b[31mb\x9bc\xffd", ["a?[31mb?c?d"]),                      # nothing steers the terminal
            ("<br>100 EUR&#13;999", ["100 EUR 999"]),                           # a carriage return is a blank
            ("<pre>100 EUR\r999\r\n</pre>", ["100 EUR?999"]),
        ]
        with PageServer() as srv:
            for i, (page, rows) in enumerate(cases):
                with self.subTest(page=page[:30]):
                    body = page.encode("latin-1") if i == 5 else page.encode()
                    srv.page("/c%d" % i, body, ctype="text/html")
                    screens = walk(self, srv.url("/c%d" % i))
                    self.assertEqual(screens[0][1:1 + len(rows)], rows)

    def test_lists_tables_and_divisions(self):
        page = (b"<ul><li>alpha</li><li>beta<ol><li>one<li>two</ol></li></ul>"
                b"<table><caption>Sizes</caption><tr><th>Name</th><th>Size</th></tr>"
                b"<tr><td>foo</td><td>10</td></tr><tr><td>bar</td><td>20</td></tr></table>"
                b"<div>a<div>b<div>c</div></div>d</div><section>e</section><blockquote>f</blockquote>g")
        want = ["* alpha", "* beta", "* one", "* two", "Sizes", "Name Size", "foo 10", "bar 20",
                "a", "b", "c", "d", "e", "f", "g"]
        with PageServer() as srv:
            srv.page("/l", page, ctype="text/html")
            screens = walk(self, srv.url("/l"))
        self.assertEqual(screens[0][:len(want)], want)
        self.assertEqual(screens[0][len(want):], [""] * (23 - len(want)))

    def test_raw_view(self):
        page = b"a\tb\r\nc\rd\n" + b"x" * 100 + b"\n\x85\xc2\x9b\n" + b"".join(b"%d\n" % i for i in range(40))
        with PageServer() as srv:
            srv.page("/r", page, ctype="text/plain")
            screens = walk(self, srv.url("/r"))
        rows = [r for s in screens for r in window(s)]
        self.assertEqual(rows[:5], ["a       b", "c?d", "x" * 80, "x" * 20, "??"])
        self.assertEqual(rows[5:45], [str(i) for i in range(40)])
        self.assertEqual(len(screens), 3)


class Failures(unittest.TestCase):
    def assert_shown(self, url, keys, want, after=("page a",), cols=80, extra_env=None):
        """After `keys`, the rows above the prompt hold `want`; after one
        more command ("u") they are gone, and the page shows `after`."""
        with PageServer() as srv:
            srv.page("/a", b"<title>A</title>page a", ctype="text/html")
            with screenwords.Terminal([qrelb(), srv.url("/a")], 24, cols,
                                      env=env(**(extra_env or {}))) as t:
                t.wait_prompt()
                # (Only "%d bytes" may scroll the old screen, before the redraw clears it.)
                t.key(keys.replace(b"URL", url.encode()))
                lines = t.lines()
                self.assertEqual(lines[-1 - len(want):-1], want)
                self.assertEqual(t.key(b"u\n"), 0)
                self.assertEqual(t.page_lines(), list(after) + [""] * (23 - len(after)))
                rc, _ = t.close()
        self.assertEqual(rc, 0)

    def test_each_failure_says_why(self):
        port = dead_port()
        cases = [
            ("::", ["Failed to parse: not a URL this library can use"]),
            ("http://127.0.0.1:%d/" % port, ["Failed to connect: 127.0.0.1:%d: Connection refused" % port]),
        ]
        for url, want in cases:
            with self.subTest(url=url):
                self.assert_shown(url, b"o URL\n", want)

    def test_reply_with_no_page(self):
        with PageServer() as srv:
            srv.page("/none", status=204, nobody=True, ctype="text/plain")
            self.assert_shown(srv.url("/none"), b"o URL\n", ["No page"], after=())

    def test_untrusted_certificate_says_how_to_trust_it(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTPS_PORT", "QREL_NGINX_ROOT")
        url = "https://127.0.0.1:%s/" % port
        with screenwords.Terminal([qrelb(), url], 24, 80, env=env(SSL_CERT_FILE=os.devnull)) as t:
            t.wait_prompt()
            text = " ".join(l for l in t.lines()[-5:-1] if l)
            rc, err = t.close()
        self.assertEqual(err, b"Failed to connect\n")
        self.assertIn("Failed to connect: 127.0.0.1:%s: certificate refused" % port, text)
        self.assertIn("set SSL_CERT_FILE to its PEM file", text)


if __name__ == "__main__":
    unittest.main()
