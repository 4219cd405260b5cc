"""qrelb drawing HTML: text runs, the tag table, the title bar and paging
through a long page, on a terminal against a scripted HTTP server; every
screen is compared byte for byte."""

import re
import unittest

import ptyrun
from pagefake import PageServer
from qrelbkit import CLEAR, ITALIC, RESET as R, bar, env, prompt, qrelb, run

FIRST = CLEAR + CLEAR
BLOCK_ELEMENTS = [b"section", b"article", b"header", b"footer", b"nav", b"main", b"figure", b"figcaption",
                  b"caption", b"center", b"address"]

# name, page, what the page draws, title shown, rows, columns. Every row the
# page view lays out ends in a line feed; a row begins with the style it needs
# and resets it before its line feed.
CASES = [
    ("collapse", b"<p> \t Hello \t\n world  ", b"\nHello world\n", None, 24, 80),
    ("blank kept across a tag", b"<p>foo<b> bar</b>", b"\nfoo bar\n", None, 24, 80),
    ("blank before a tag", b"<p>foo <b>bar</b>", b"\nfoo bar\n", None, 24, 80),
    ("blanks on both sides", b"<p>foo <b> bar", b"\nfoo bar\n", None, 24, 80),
    ("cells apart by a line end", b"<td>a</td>\n<td>b</td>", b"a b\n", None, 24, 80),
    ("blank dropped after a line break", b"a<br> b<dd> c<hr> d", b"a\nb\n    c\n " + b"-" * 78
     + b"\nd\n", None, 24, 80),
    ("white space alone at a line start", b"<p> \n <br>x", b"\n\nx\n", None, 24, 80),
    ("carriage return is white space", b"<p>a\r\nb\rc&#13;d", b"\na b c d\n", None, 24, 80),
    ("carriage returns in preformatted text", b"<pre>a\r\nb\rc&#13;d</pre>", b"\na\nb?c?d\n",
     None, 24, 80),
    ("lone C1 bytes", b"a\x9bb\x85c\xc2\x9bd", b"a?b?c?d\n", None, 24, 80),
    ("italic runs and resets", b"<i>it</i>al<i>x", ITALIC + b"it" + R + b"al" + ITALIC + b"x" + R + b"\n",
     None, 24, 80),
    ("italic is a switch", b"<i><i>a</i>b", ITALIC + b"a" + R + b"b\n", None, 24, 80),
    ("tag names in any case", b"<P>x<Br>y<bR>z", b"\nx\ny\nz\n", None, 24, 80),
    ("block tags",
     b"<h2>Head</h2><p>one</p><p>two<br>three</p><dl><dt>term<dd>definition</dl>",
     b"\nHead\n\none\n\ntwo\nthree\n\n\nterm\n    definition\n", None, 24, 80),
    ("all headings", b"<h1>1</h1><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6>",
     b"".join(b"\n%d\n" % n for n in (1, 3, 4, 5, 6)), None, 24, 80),
    ("rule at 80", b"a<hr>b", b"a\n " + b"-" * 78 + b"\nb\n", None, 24, 80),
    ("rule at 40", b"a<hr>b", b"a\n " + b"-" * 38 + b"\nb\n", None, 24, 40),
    # The top row ends one column before the bar " No title " (columns 71-80).
    ("rule on a top row", b"<hr>b", b"\n " + b"-" * 78 + b"\nb\n", None, 24, 80),
    ("images", b'<img src=x alt="Logo"><img src=y><img alt="L"> text', b"[Logo][IMG][L] text\n",
     None, 24, 80),
    ("image text is not styled", b'<i>a<img alt="b">c', ITALIC + b"a" + R + b"[b]" + ITALIC + b"c" + R + b"\n",
     None, 24, 80),
    ("style and script blocks",
     b"<style>p {color: red}<br><title>no</title></STYLE>after<script>var a = 1;<br></style>"
     b"still</script>end",
     b"afterend\n", None, 24, 80),
    ("preformatted", b"<pre>a\n  b\t c\n</pre>d", b"\na\n  b      c\n\nd\n", None, 24, 80),
    ("title", b"<title>The  title</title>x", b"x\n", "The title", 24, 80),
    ("title white space", b"<title>\n  Two\n\tlines \r </title>", b"", "Two lines", 24, 80),
    ("no title", b"x", b"x\n", "No title", 24, 80),
    # Five rows: a window of three.
    ("a row of exactly the width", b"<br>" + b"a" * 80 + b"<br>B<br>C", b"\n" + b"a" * 80 + b"\nB\n",
     None, 5, 80),
    ("one column more", b"<br>" + b"a" * 81 + b"<br>B", b"\n" + b"a" * 80 + b"\na\n", None, 5, 80),
    ("broken at the last blank that fits", b"<br>" + b"a" * 75 + b" bcdef ghi", b"\n" + b"a" * 75
     + b"\nbcdef ghi\n", None, 5, 80),
    ("image text breaks like text", b"<p>" + b"a" * 72 + b'<img alt="Company logo">b<br>c<br>d',
     b"\n" + b"a" * 72 + b"[Company\nlogo]b\n", None, 5, 80),
    ("preformatted lines are rows", b"<pre>a\nb\n</pre>c<br>d", b"\na\nb\n\n", None, 6, 80),
    ("dd indentation", b"<dl><dd>" + b"x" * 73 + b"<br>y", b"\n\n    " + b"x" * 73 + b"\n", None, 5, 80),
    ("blocks", b"<ul><li>alpha</li><li>beta</li></ul><table><tr><th>Name<th>Size</tr>"
     b"<tr><td>foo</td><td>10</td></table><div>a<div>b</div>c</div>d", b"* alpha\n* beta\nName Size\n"
     b"foo 10\na\nb\nc\nd\n", None, 24, 80),
    ("blocks never make an empty row", b"<p>x</p><div><section><div>y</div></div>z",
     b"\nx\ny\nz\n", None, 24, 80),
    ("blocks end their line where they close", b"<section>a</section>b<figure><img alt=x></figure>text",
     b"a\nb\n[x]\ntext\n", None, 24, 80),
    ("every block element ends its line at close",
     b"".join(b"<%s>%d</%s>%d<br>" % (e, i, e, i) for i, e in enumerate(BLOCK_ELEMENTS)),
     b"".join(b"%d\n%d\n" % (i, i) for i in range(len(BLOCK_ELEMENTS))), None, 24, 80),
    # The title is collected wherever it stands, even past the window.
    ("title after the window", b"<br><br><title>Late</title>", b"\n\n", "Late", 4, 80),
    ("a window too small for anything", b"<title>T</title>x", b"", "T", 2, 80),
    ("escape bytes made harmless",
     b'<title>Bad\x1b]0;x\x07 \xc2\x9d title</title><p>a\x1b[2Jb\xc2\x9b1m<img alt="c\x1b[5md">'
     b'<pre>\x1b[H\x7f\n</pre>',
     b"\na?[2Jb?1m[c?[5md]\n?[H?\n\n", "Bad?]0;x? ? title", 24, 80),
    ("invalid UTF-8", b"a\xffb\xe6\x97c\xed\xa0\x80d\xc0\xafe", b"a?b??c???d??e\n", None, 24, 80),
    # Embeddings, overrides and isolates would reorder what follows on a bidi terminal.
    ("bidi controls", "a\u202ab\u202bc\u202cd\u202de\u202ef\u2066g\u2067h\u2068i\u2069j\u200fk".encode(),
     "a?b?c?d?e?f?g?h?i?j\u200fk\n".encode(), None, 24, 80),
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
            # title, columns, shown: at most the width less two, in columns
            ("x" * 30, 20, "x" * 18),
            ("a" + "\u00e9" * 10, 20, "a" + "\u00e9" * 10),
            ("\u00e9" * 20, 20, "\u00e9" * 18),
            ("\u65e5" * 10, 20, "\u65e5" * 9),  # two columns each, not cut inside one
            ("e\u0301" * 20, 20, "e\u0301" * 18),  # combining marks take none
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
        # What one layout leaves behind must not change the next: a page that
        # ends in a word would keep the blank that begins the next layout's
        # first piece, and an element left open at the end would restyle,
        # hide or retitle the page.
        cases = [
            # a word that fits a whole row is not cut on the narrowed top row
            (b"a" * 75 + b"<br>b", b"\n" + b"a" * 75 + b"\n"),
            (b" a<br>b", b"a\nb\n"),
            (b"a<i>", b"a\n"),
            (b"a  b<pre>", b"a b\n"),
            (b"a<style>", b"a\n"),
            (b"a<script>", b"a\n"),
            (b"a<title>", b"a\n"),
        ]
        with PageServer() as srv:
            for i, (page, drawn) in enumerate(cases):
                with self.subTest(page=page):
                    srv.page("/p%d" % i, page, ctype="text/html")
                    rc, out, _ = run(self, [srv.url("/p%d" % i)], b"u\nu\nq\n", rows=4, cols=80)
                    screens = out.split(CLEAR)[2:]
                    self.assertEqual(screens[0], drawn + bar("No title") + prompt(4, True))
                    self.assertEqual(screens[1:], screens[:1] * 2)

    def test_screens_are_rows_at_multiples_of_the_window(self):
        # Five rows: a window of three rows; "d" shows rows 3 to 5, whose top
        # row 3 is narrowed under the bar like row 0.
        cases = [
            # page, first screen, second screen
            (b"<dd>" + b"a" * 74 + b"<br>W<br>X", b"\n    " + b"a" * 74 + b"\nW\n", b"X\n"),
            (b'<br><img alt="iiii">' + b"a" * 72 + b"<br>W<br>X", b"\n[iiii]" + b"a" * 72 + b"\nW\n", b"X\n"),
            (b"<br><br><hr>z", b"\n\n\n", b" " + b"-" * 68 + b"\nz\n"),  # the rule fits the top row
            (b"<br><hr>z", b"\n\n " + b"-" * 78 + b"\n", b"z\n"),
            (b"<br><br><dd>z", b"\n\n\n", b"    z\n"),
            (b"<br><pre>a\nb\n</pre>c", b"\n\na\n", b"b\n\nc\n"),  # a piece split by the window's end
        ]
        tail = bar("No title") + prompt(5, True)
        with PageServer() as srv:
            for i, (page, first, second) in enumerate(cases):
                with self.subTest(page=page):
                    srv.page("/c%d" % i, page, ctype="text/html")
                    rc, out, _ = run(self, [srv.url("/c%d" % i)], b"d\nq\n", rows=5, cols=80)
                    self.assertEqual(out.split(CLEAR)[2:], [first + tail, second + tail])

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
