"""qrelb drawing HTML: text runs, the tag table, the title bar and paging
through a long page, on a terminal against a scripted HTTP server; every
screen is compared byte for byte."""

import re
import unittest

import ptyrun
from pagefake import PageServer
from qrelbkit import CLEAR, ITALIC, RESET as R, bar, env, prompt, qrelb, run

FIRST = CLEAR + CLEAR

# name, page, what the page draws, title shown, rows, columns
CASES = [
    ("collapse", b"<p> \t Hello \t\n world  ", b"\nHello world " + R, None, 24, 80),
    ("blank kept across a tag", b"<p>foo<b> bar</b>", b"\nfoo" + R + b" bar" + R, None, 24, 80),
    ("blank before a tag", b"<p>foo <b>bar</b>", b"\nfoo " + R + b"bar" + R, None, 24, 80),
    ("blanks on both sides", b"<p>foo <b> bar", b"\nfoo " + R + b"bar" + R, None, 24, 80),
    ("cells apart by a line end", b"<td>a</td>\n<td>b</td>", b"a" + R + b" " + R + b"b" + R, None, 24, 80),
    ("blank dropped after a line break", b"a<br> b<dd> c<hr> d", b"a" + R + b"\nb" + R + b"\n    c" + R
     + b"\n " + b"-" * 78 + b"\nd" + R, None, 24, 80),
    ("white space alone at a line start", b"<p> \n <br>x", b"\n" + R + b"\nx" + R, None, 24, 80),
    ("carriage return is no white space", b"<p>a\r\nb", b"\na\r b" + R, None, 24, 80),
    ("italic runs and resets", b"<i>it</i>al<i>x",
     ITALIC + b"it" + R + b"al" + R + ITALIC + b"x" + R, None, 24, 80),
    ("italic is a switch", b"<i><i>a</i>b", ITALIC + b"a" + R + b"b" + R, None, 24, 80),
    ("tag names in any case", b"<P>x<Br>y<bR>z", b"\nx" + R + b"\ny" + R + b"\nz" + R, None, 24, 80),
    ("block tags",
     b"<h2>Head</h2><p>one</p><p>two<br>three</p><dl><dt>term<dd>definition</dl>",
     b"\nHead" + R + b"\n\none" + R + b"\n\ntwo" + R + b"\nthree" + R + b"\n\n\nterm" + R
     + b"\n    definition" + R + b"\n", None, 24, 80),
    ("all headings", b"<h1>1</h1><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6>",
     b"".join(b"\n%d" % n + R + b"\n" for n in (1, 3, 4, 5, 6)), None, 24, 80),
    ("rule at 80", b"a<hr>b", b"a" + R + b"\n " + b"-" * 78 + b"\nb" + R, None, 24, 80),
    ("rule at 40", b"a<hr>b", b"a" + R + b"\n " + b"-" * 38 + b"\nb" + R, None, 24, 40),
    ("images", b'<img src=x alt="Logo"><img src=y><img alt="L"> text',
     b"[Logo][IMG][L] text" + R, None, 24, 80),
    ("style and script blocks",
     b"<style>p {color: red}<br><title>no</title></STYLE>after<script>var a = 1;<br></style>"
     b"still</script>end",
     b"after" + R + b"end" + R, None, 24, 80),
    ("preformatted", b"<pre>a\n  b\t c\n</pre>d", b"\na\n  b\t c\n" + R + b"\nd" + R, None, 24, 80),
    ("title", b"<title>The  title</title>x", b"x" + R, "The title", 24, 80),
    ("title white space", b"<title>\n  Two\n\tlines \r </title>", b"", "Two lines", 24, 80),
    ("no title", b"x", b"x" + R, "No title", 24, 80),
    # The reset counts as columns: 77 letters and "\x1b[m" fill the 80 columns.
    ("escape sequences are columns", b"<p>" + b"a" * 77 + b"<br>B<br>C",
     b"\n" + b"a" * 77 + R + b"\n", None, 5, 80),
    ("one column short", b"<p>" + b"a" * 76 + b"<br>B<br>C",
     b"\n" + b"a" * 76 + R + b"\nB" + R + b"\n", None, 5, 80),
    ("image text folds", b"<p>" + b"a" * 72 + b'<img alt="Company logo">b<br>c<br>d',
     b"\n" + b"a" * 72 + R + b"[Company logo]b" + R + b"\n", None, 5, 80),
    # Line feeds of preformatted text count as lines: "c" starts line 4, outside.
    ("preformatted lines counted", b"<pre>a\nb\n</pre>c<br>d", b"\na\nb\n" + R + b"\n", None, 6, 80),
    ("dd indentation counted", b"<dl><dd>" + b"x" * 73 + b"<br>y",
     b"\n\n    " + b"x" * 73 + R, None, 5, 80),
    # With the window full, even the title tag is not seen.
    ("title after the window is full", b"<br><br><title>Late</title>", b"\n\n", "No title", 4, 80),
    ("a window too small for anything", b"<title>T</title>x", b"", "No title", 2, 80),
    ("escape bytes made harmless",
     b'<title>Bad\x1b]0;x\x07 \xc2\x9d title</title><p>a\x1b[2Jb\xc2\x9b1m<img alt="c\x1b[5md">'
     b'<pre>\x1b[H\x7f\n</pre>',
     b"\na?[2Jb??1m" + R + b"[c?[5md]\n?[H?\n" + R + b"\n", "Bad?]0;x? ?? title", 24, 80),
]


class Runs(unittest.TestCase):
    def test_cases(self):
        with PageServer() as srv:
            for i, (name, page, body, title, rows, cols) in enumerate(CASES):
                with self.subTest(name):
                    path = "/case%d" % i
                    srv.page(path, page, ctype="text/html")
                    rc, out, err = run(self, [srv.url(path)], b"q\n", rows=rows, cols=cols)
                    self.assertEqual((rc, err), (0, b""))
                    shown = bar(title if title is not None else "No title", cols)
                    self.assertEqual(out, b"%d bytes\n" % len(page) + FIRST + body + shown
                                     + prompt(rows, True))

    def test_long_titles_are_cut_to_the_row(self):
        cases = [
            # title, columns, shown
            ("x" * 30, 20, "x" * 18),
            ("a" + "\u00e9" * 10, 20, "a" + "\u00e9" * 8),  # not inside a character
            ("\u00e9" * 20, 20, "\u00e9" * 9),
            ("fits", 6, "fits"),
            ("toolong", 3, "t"),
            ("anything", 2, ""),
        ]
        with PageServer() as srv:
            for i, (title, cols, shown) in enumerate(cases):
                with self.subTest(title=title, cols=cols):
                    path = "/t%d" % i
                    srv.page(path, b"<title>" + title.encode() + b"</title>", ctype="text/html")
                    rc, out, _ = run(self, [srv.url(path)], b"q\n", rows=10, cols=cols)
                    self.assertTrue(out.endswith(bar(shown, cols) + prompt(10, True)), out[-120:])


def screen_parts(screen, tail):
    """The page bytes of one screen: what lies between the clear and the bar."""
    assert screen.startswith(CLEAR) and screen.endswith(tail), screen[-200:]
    return screen[len(CLEAR):-len(tail)]


class Paging(unittest.TestCase):
    def test_same_page_same_bytes(self):
        # What one render leaves behind must not change the next: the column
        # would move the folds, a page that ends in a word would keep the
        # blank that begins the next render's first piece, and an element
        # left open at the end would restyle, hide or retitle the page.
        cases = [
            (b"a" * 75 + b"<br>b", b"a" * 75 + R + b"\nb" + R),
            (b" a<br>b", b"a" + R + b"\nb" + R),
            (b"a<i>", b"a" + R),
            (b"a  b<pre>", b"a b" + R + b"\n"),
            (b"a<style>", b"a" + R),
            (b"a<script>", b"a" + R),
            (b"a<title>", b"a" + R),
        ]
        with PageServer() as srv:
            for i, (page, drawn) in enumerate(cases):
                with self.subTest(page=page):
                    srv.page("/p%d" % i, page, ctype="text/html")
                    rc, out, _ = run(self, [srv.url("/p%d" % i)], b"u\nu\nq\n", rows=4, cols=80)
                    screens = out.split(CLEAR)[2:]
                    self.assertEqual(screens[0], drawn + bar("No title") + prompt(4, True))
                    self.assertEqual(screens[1:], screens[:1] * 2)

    def test_columns_before_the_first_shown_line_count(self):
        # Five rows: three page lines a screen. The indentation and the image
        # text take their columns on the second screen as on the first, so
        # the long piece folds there too and "W" starts line 3 both times.
        cases = [
            (b"<dd>" + b"a" * 74 + b"<br>W<br>X", b"\n    " + b"a" * 74 + R + b"\n"),
            (b'<br><img alt="iiii">' + b"a" * 72 + b"<br>W<br>X", b"\n[iiii]" + b"a" * 72 + R + b"\n"),
        ]
        with PageServer() as srv:
            for i, (page, first) in enumerate(cases):
                with self.subTest(page=page):
                    srv.page("/c%d" % i, page, ctype="text/html")
                    rc, out, _ = run(self, [srv.url("/c%d" % i)], b"d\nq\n", rows=5, cols=80)
                    tail = bar("No title") + prompt(5, True)
                    self.assertEqual(out.split(CLEAR)[2:], [first + tail, b"W" + R + b"\nX" + R + tail])

    def test_tags_just_before_the_first_shown_line(self):
        # Five rows: "d" moves the first shown line to 3. A tag that begins on
        # line 2 or 1 writes only the part of it that falls on line 3 or later.
        cases = [
            # page, second screen
            (b"<br><br><hr>z", b"-" * 78 + b"\nz" + R),  # rule from the first column
            (b"<br><hr>z", b"z" + R),                    # the whole rule lies before
            (b"<br><br><dd>z", b"    z" + R),             # indentation without its line feed
            (b"<br><pre>a\nb\n</pre>c", b"a\nb\n" + R + b"\nc" + R),  # the piece written whole
        ]
        tail = bar("No title") + prompt(5, True)
        with PageServer() as srv:
            for i, (page, second) in enumerate(cases):
                with self.subTest(page=page):
                    srv.page("/b%d" % i, page, ctype="text/html")
                    rc, out, _ = run(self, [srv.url("/b%d" % i)], b"d\nq\n", rows=5, cols=80)
                    self.assertEqual(out.split(CLEAR)[-1], second + tail)

    def test_long_page_to_the_end_and_back(self):
        # Pieces of many lengths, some folding over several rows, between tags
        # that break lines and tags that do not; each word is numbered.
        parts, words, n = [], [], 0
        for i in range(160):
            count = (i * 7) % 40 + 1
            piece = []
            for _ in range(count):
                piece.append("w%04d" % n)
                words.append("w%04d" % n)
                n += 1
            sep = ["<p>", "<br>", "<b>", " <i>", "</i> ", "<dd>", "<h3>", "<span>\n"][i % 8]
            parts.append(sep + " ".join(piece))
        page = ("<title>Long</title>" + "".join(parts) + "<hr>end").encode()
        words.append("end")
        rows, cols = 24, 80
        tail = bar("Long", cols) + prompt(rows, True)
        with PageServer() as srv:
            srv.page("/long", page, ctype="text/html")
            with ptyrun.Session([qrelb(), srv.url("/long")], rows, cols, env=env()) as s:
                down = [screen_parts(s.expect(tail).split(b"bytes\n", 1)[1][len(CLEAR):], tail)]
                while True:
                    s.send(b"d\n")
                    got = screen_parts(s.expect(tail), tail)
                    if not got:
                        break
                    down.append(got)
                up = []
                for _ in range(len(down)):
                    s.send(b"u\n")
                    up.append(screen_parts(s.expect(tail), tail))
                s.send(b"q\n")
                self.assertEqual(s.wait(), 0)
                self.assertIsNone(ptyrun.sanitizer_report(bytes(s.err)))
        self.assertGreater(len(down), 10)
        shown = []
        for screen in down:
            shown += re.findall(r"w\d{4}|end", ptyrun.strip_escapes(screen).decode())
        self.assertEqual(shown, words)  # each word once, in order, on some screen
        self.assertEqual(up[::-1], down)  # going up draws the same screens


if __name__ == "__main__":
    unittest.main()
