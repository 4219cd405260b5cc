"""qrelb drawing a page: HTML's text runs, the tag table and the title bar
compared byte for byte; the raw view with the bytes that must not reach a
terminal; rows, characters, columns and blocks as a person sees them
(read back through a terminal emulator). Against a scripted HTTP server."""

import unicodedata
import unittest

import screenwords
from pagefake import PageServer
from qrelbkit import (BOLD, CLEAR, MARGINS_OFF, ITALIC, PROMPT_TEXT, UNDERLINE, RESET as R, bar, env, no_position,
                      prompt, prompt_row, qrelb, run, walk, window)

FIRST = MARGINS_OFF + CLEAR + CLEAR
BLOCK_ELEMENTS = [b"section", b"article", b"header", b"footer", b"nav", b"main", b"figure", b"figcaption",
                  b"caption", b"center", b"address"]

# name, page, what the page draws, title shown, rows, columns. Every row the
# page view lays out ends in a line feed; a row begins with the style it needs
# and resets it before its line feed.
CASES = [
    ("collapse", b"<p> \t Hello \t\n world  ", b"Hello world\n", None, 24, 80),
    ("blank kept across a tag", b"<p>foo<b> bar</b>", b"foo" + BOLD + b" bar" + R + b"\n", None, 24, 80),
    ("blank before a tag", b"<p>foo <b>bar</b>", b"foo " + BOLD + b"bar" + R + b"\n", None, 24, 80),
    ("blanks on both sides", b"<p>foo <b> bar", b"foo " + BOLD + b"bar" + R + b"\n", None, 24, 80),
    ("cells apart by a line end", b"<td>a</td>\n<td>b</td>", b"a b\n", None, 24, 80),
    ("blank dropped after a line break", b"a<br> b<dd> c<hr> d", b"a\nb\n    c\n " + b"-" * 78
     + b"\n    d\n", None, 24, 80),  # the definition goes on after the rule
    ("white space alone at a line start", b"<p> \n <br>x", b"\nx\n", None, 24, 80),
    ("carriage return is white space", b"<p>a\r\nb\rc&#13;d", b"a b c d\n", None, 24, 80),
    ("carriage returns in preformatted text", b"<pre>a\r\nb\rc&#13;d</pre>", b"a\nb?c?d\n",
     None, 24, 80),
    ("lone C1 bytes", b"a\x9bb\x85c\xc2\x9bd", b"a?b?c?d\n", None, 24, 80),
    ("italic runs and resets", b"<i>it</i>al<i>x", ITALIC + b"it" + R + b"al" + ITALIC + b"x" + R + b"\n",
     None, 24, 80),
    ("italic elements nest", b"<i><i>a</i>b</i>c", ITALIC + b"ab" + R + b"c\n", None, 24, 80),
    ("emphasis as HTML gives it",
     b"<em>e</em><cite>c</cite><var>v</var><strong>s</strong><b>b</b><u>u</u><ins>n</ins>x",
     ITALIC + b"ecv" + R + BOLD + b"sb" + R + UNDERLINE + b"un" + R + b"x\n", None, 24, 80),
    ("styles together", b"<b>a<i>b</i>c</b>d", BOLD + b"a" + ITALIC + b"b" + R + BOLD + b"c" + R + b"d\n",
     None, 24, 80),
    ("tag names in any case", b"<P>x<Br>y<bR>z", b"x\ny\nz\n", None, 24, 80),
    ("block tags",
     b"<h2>Head</h2><p>one</p><p>two<br>three</p><dl><dt>term<dd>definition</dl>",
     BOLD + b"Head" + R + b"\n\none\n\ntwo\nthree\n\nterm\n    definition\n", None, 24, 80),
    ("all headings bold", b"<h1>1</h1><h3>3</h3><h4>4</h4><h5>5</h5><h6>6</h6>",
     b"\n".join(BOLD + b"%d" % n + R + b"\n" for n in (1, 3, 4, 5, 6)), None, 24, 80),
    ("rule at 80", b"a<hr>b", b"a\n " + b"-" * 78 + b"\nb\n", None, 24, 80),
    ("rule at 40", b"a<hr>b", b"a\n " + b"-" * 38 + b"\nb\n", None, 24, 40),
    # The top row ends one column before the bar " No title " (columns 71-80).
    ("rule on a top row", b"<hr>b", b" " + b"-" * 68 + b"\nb\n", None, 24, 80),
    ("images", b'<img src=x alt="Logo"><img src=y><img alt="L"> text', b"[Logo][IMG][L] text\n",
     None, 24, 80),
    ("image text is not styled", b'<i>a<img alt="b">c', ITALIC + b"a" + R + b"[b]" + ITALIC + b"c" + R + b"\n",
     None, 24, 80),
    ("style and script blocks",
     b"<style>p {color: red}<br><title>no</title></STYLE>after<script>var a = 1;<br></style>"
     b"still</script>end",
     b"afterend\n", None, 24, 80),
    ("preformatted", b"<pre>a\n  b\t c\n</pre>d", b"a\n  b      c\n\nd\n", None, 24, 80),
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
    ("preformatted lines are rows", b"<pre>a\nb\n</pre>c<br>d", b"a\nb\n\nc\n", None, 6, 80),
    ("dd indentation", b"<dl><dd>" + b"x" * 73 + b"<br>y", b"\n    " + b"x" * 73 + b"\n    y\n", None, 5, 80),
    ("blocks", b"<ul><li>alpha</li><li>beta</li></ul><table><tr><th>Name<th>Size</tr>"
     b"<tr><td>foo</td><td>10</td></table><div>a<div>b</div>c</div>d", b"* alpha\n* beta\n\n" + BOLD + b"Name" + R + b" " + BOLD + b"Size" + R + b"\n"
     b"foo  10\na\nb\nc\nd\n", None, 24, 80),  # the columns aligned, heads bold
    ("blocks never make an empty row", b"<div>x</div><div><section><div>y</div></div>z",
     b"x\ny\nz\n", None, 24, 80),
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
     b"a?[2Jb?1m[c?[5md]\n\n?[H?\n", "Bad?]0;x? ? title", 24, 80),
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
                    # Declared UTF-8: undeclared, bytes that are not would be windows-1252.
                    srv.page(path, page, ctype="text/html; charset=utf-8")
                    rc, out, err = run(self, [srv.url(path)], b"q\n", rows=rows, cols=cols)
                    self.assertEqual((rc, err), (0, b""))
                    shown = bar(title if title is not None else "No title", cols)
                    self.assertEqual(no_position(out), b"%d bytes\n" % len(page) + FIRST + body + shown
                                     + prompt(rows, True))

    def test_long_titles_are_cut_to_the_row(self):
        cases = [
            # title, columns, shown: at most half the width less two, in columns
            ("x" * 30, 40, "x" * 18),
            ("a" + "\u00e9" * 10, 40, "a" + "\u00e9" * 10),
            ("\u00e9" * 20, 40, "\u00e9" * 18),
            ("\u65e5" * 10, 40, "\u65e5" * 9),  # two columns each, not cut inside one
            ("e\u0301" * 20, 40, "e\u0301" * 18),  # combining marks take none
            ("fits", 12, "fits"),
            ("toolong", 7, "t"),
            ("anything", 4, ""),
        ]
        with PageServer() as srv:
            for i, (title, cols, shown) in enumerate(cases):
                with self.subTest(title=title, cols=cols):
                    path = "/t%d" % i
                    srv.page(path, b"<title>" + title.encode() + b"</title>", ctype="text/html")
                    rc, out, _ = run(self, [srv.url(path)], b"q\n", rows=10, cols=cols)
                    self.assertTrue(out.endswith(bar(shown, cols) + prompt(10, True, cols)), out[-120:])


class RawView(unittest.TestCase):
    def test_escape_bytes_drawn_harmless(self):
        page = (b"clear\x1b[2J\x1b[H here\n"
                b"title\x1b]0;owned\x07 bell\n"
                b"answer back \x1b[c \x05 del\x7f\n"
                b"kept: tab\there, cr\r, utf-8 \xc3\xa9 \xe2\x82\xac\n"
                b"c1 \xc2\x9b2J \xc2\x9d0;x\xc2\x9c \xc2\xa0\n")
        shown = (b"clear?[2J?[H here\n"
                 b"title?]0;owned? bell\n"
                 b"answer back ?[c ? del?\n"
                 b"kept: tab       here, cr?, utf-8 \xc3\xa9 \xe2\x82\xac\n"
                 b"c1 ?2J ?0;x? \xc2\xa0\n")
        with PageServer() as srv:
            srv.page("/evil", page, ctype="text/plain; charset=utf-8")  # another type is not drawn
            rc, out, _ = run(self, [srv.url("/evil")], b"q\n")
            self.assertEqual(out, b"%d bytes\n" % len(page) + FIRST + shown + bar("Raw: " + srv.url("/evil"))
                             + prompt(24, True))


class Window(unittest.TestCase):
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
            # page, its first rows (a line break first leaves the top row empty)
            ("<br>" + "\u65e5" * 41, ["", "\u65e5" * 40, "\u65e5"]),             # two columns each
            ("<br>a" + "\u65e5" * 40, ["", "a" + "\u65e5" * 39, "\u65e5"]),      # not split over rows
            # combining marks take no column (the emulator composes them)
            ("<br>" + "e\u0301" * 79 + " x", ["", "\u00e9" * 79, "x"]),
            ("<br>" + "caf\u00e9 " * 20, ["", "caf\u00e9 " * 15 + "caf\u00e9", "caf\u00e9 " * 3 + "caf\u00e9"]),
            ("<pre>a\tb\n\tc\n1234567\td\n12345678\te</pre>",
             ["a       b", "        c", "1234567 d", "12345678        e"]),     # tabs to multiples of 8
            ("<br>a\x1b[31mb\x9bc\xffd", ["", "a?[31mb?c?d"]),                      # nothing steers the terminal
            ("<br>100 EUR&#13;999", ["", "100 EUR 999"]),                           # a carriage return is a blank
            ("<pre>100 EUR\r999\r\n</pre>", ["100 EUR?999"]),
        ]
        with PageServer() as srv:
            for i, (page, rows) in enumerate(cases):
                with self.subTest(page=page[:30]):
                    body = page.encode("latin-1") if i == 5 else page.encode()
                    srv.page("/c%d" % i, body, ctype="text/html; charset=utf-8")  # bytes not UTF-8 too
                    screens = walk(self, srv.url("/c%d" % i))
                    self.assertEqual(screens[0][:len(rows)], rows)

    def test_lists_tables_and_divisions(self):
        page = (b"<ul><li>alpha</li><li>beta<ol><li>one<li>two</ol></li></ul>"
                b"<table><caption>Sizes</caption><tr><th>Name</th><th>Size</th></tr>"
                b"<tr><td>foo</td><td>10</td></tr><tr><td>bar</td><td>20</td></tr></table>"
                b"<div>a<div>b<div>c</div></div>d</div><section>e</section><blockquote>f</blockquote>g")
        want = ["* alpha", "* beta", "  1. one", "  2. two", "", "Sizes", "Name Size", "foo  10", "bar  20",
                "a", "b", "c", "d", "e", "", "    f", "", "g"]  # a nested list and a quotation indented
        with PageServer() as srv:
            srv.page("/l", page, ctype="text/html")
            screens = walk(self, srv.url("/l"))
        self.assertEqual(screens[0][:len(want)], want)
        self.assertEqual(screens[0][len(want):], [""] * (23 - len(want)))

    def test_structure_as_html_gives_it(self):
        words = " ".join("w%02d" % i for i in range(12))  # 47 columns: wraps at 40
        cases = [
            ("ordered, from start", "<ol start=3><li>c<li>d</ol>", ["3. c", "4. d"]),
            ("types", "<ol type=a><li>a<li>b</ol><ol type=A start=27><li>x</ol><ol type=I start=4><li>i</ol>"
                      "<ol type=i start=9><li>j</ol>", ["a. a", "b. b", "AA. x", "IV. i", "ix. j"]),
            ("li value", "<ol><li>a<li value=7>b<li>c</ol>", ["1. a", "7. b", "8. c"]),
            ("marks by depth", "<ul><li>a<ul><li>b<ul><li>c<ul><li>d</ul></ul></ul></ul>",
             ["* a", "  + b", "    - c", "      - d"]),
            ("wrapped items hang", "<ul><li>%s</ul><ol><li>%s</ol>" % (words, words),
             ["* " + words[:35], "  " + words[36:], "1. " + words[:35], "   " + words[36:]]),
            ("nested numbering", "<ol><li>a<ol><li>b<li>c</ol><li>d</ol>", ["1. a", "  1. b", "  2. c", "2. d"]),
            ("quotation", "<p>x<blockquote>%s<blockquote>q</blockquote></blockquote>y" % words,
             ["x", "    " + words[:35], "    " + words[36:], "        q", "y"]),
            ("definition", "<dl><dt>t<dd>%s<dt>u</dl>z" % words, ["t", "    " + words[:35], "    " + words[36:],
                                                                  "u", "z"]),
            ("an item outside a list", "<li>a", ["* a"]),
            ("an item's paragraphs beside its mark", "<ul><li><p>one</p>\n</li>\n<li><p>two</p><p>more</ul>",
             ["* one", "* two", "  more"]),
            ("definition lists nested", "<dl><dt>1. Intro<dt>2. Use<dd><dl><dt>2.1 Name<dt>2.2 Synopsis</dl>"
                                        "</dd><dt>3. Program</dl>",
             ["1. Intro", "2. Use", "    2.1 Name", "    2.2 Synopsis", "3. Program"]),
            ("a list in a table's cell", "<table><tr><td>Kind</td><td><ul><li>one<li>two</ul></td></tr></table>",
             ["Kind * one", "     * two"]),
        ]
        with PageServer() as srv:
            for i, (name, page, rows) in enumerate(cases):
                with self.subTest(name):
                    srv.page("/s%d" % i, ("<title>S</title>" + page).encode(), ctype="text/html")
                    screens = walk(self, srv.url("/s%d" % i), rows=12, cols=40)
                    got = [r for r in screens[0] if r.strip()]
                    got[0] = got[0][:-len(" S")].rstrip() if got[0].endswith(" S") else got[0]
                    self.assertEqual(got, rows)

    def test_tables_as_aligned_columns(self):
        # 2 to 6 columns of cells of many widths, at three window widths: every
        # column begins where its head does on every row that fits, no row is
        # wider than the window, and every word of every cell is shown once.
        def cellwords(r, c):
            return " ".join("r%dc%dw%d" % (r, c, k) for k in range((r * 3 + c * 5) % 7 + 1))

        for ncols in range(2, 7):
            page = "<title>T</title><table><caption>cap %d</caption>" % ncols
            page += "<tr>" + "".join("<th>head%d</th>" % c for c in range(ncols)) + "</tr>"
            page += "".join("<tr>" + "".join("<td>%s</td>" % cellwords(r, c) for c in range(ncols)) + "</tr>"
                            for r in range(6))
            page += "</table>after"
            with PageServer() as srv:
                srv.page("/t", page.encode(), ctype="text/html")
                for cols in (40, 80, 132):
                    with self.subTest(ncols=ncols, cols=cols):
                        screens = walk(self, srv.url("/t"), rows=50, cols=cols)
                        rows = [r.rstrip() for s in screens for r in window(s)]
                        rows = [r for r in rows if r]
                        self.assertTrue(all(len(r) <= cols for r in rows))
                        self.assertEqual(rows[0].split()[:2], ["cap", str(ncols)])
                        self.assertEqual(rows[-1], "after")
                        if 7 * ncols - 1 > cols:  # its widest words do not fit: cut, every letter kept
                            letters = sum(len(cellwords(r, c).replace(" ", "")) for r in range(6)
                                          for c in range(ncols)) + sum(len("head%d" % c) for c in range(ncols))
                            self.assertEqual(sum(len(r.replace(" ", "")) for r in rows[1:-1]), letters)
                            continue
                        heads = rows[1]
                        starts = [heads.index("head%d" % c) for c in range(ncols)]
                        shown = [w for r in rows for w in r.split()]
                        for r in range(6):
                            for c in range(ncols):
                                for w in cellwords(r, c).split():
                                    self.assertEqual(shown.count(w), 1, w)
                        # A cell's words lie in its column, on the rows of its table row.
                        for line in rows[2:-1]:
                            for word in line.split():
                                c = int(word.split("c")[1].split("w")[0])
                                at = line.index(word)
                                self.assertGreaterEqual(at, starts[c], line)
                                if c + 1 < ncols:
                                    self.assertLess(at, starts[c + 1], line)

    def test_raw_view(self):
        page = b"a\tb\r\nc\rd\n" + b"x" * 100 + b"\n\x85\xc2\x9b\n" + b"".join(b"%d\n" % i for i in range(40))
        with PageServer() as srv:
            srv.page("/r", page, ctype="text/plain; charset=utf-8")  # its bytes that are not: "?"
            screens = walk(self, srv.url("/r"))
        rows = [r for s in screens for r in window(s)]
        self.assertEqual(rows[:5], ["a       b", "c?d", "x" * 80, "x" * 20, "??"])
        self.assertEqual(rows[5:45], [str(i) for i in range(40)])
        self.assertEqual(len(screens), 3)


def nfc(text):
    return unicodedata.normalize("NFC", text)  # the emulator composes what it can


class Widths(unittest.TestCase):
    """Columns as a current terminal counts them, and rows that never spill
    onto the next: the title bar stays on row 1, the message row above the
    prompt holds nothing of the page."""

    def first_screen(self, url, rows=24, cols=80, cut=False):
        """The rows of the first screen (the bar's cells blank but on row 1),
        the bar's columns on row 1 and the rows scrolled before the prompt."""
        with screenwords.Terminal([qrelb(), url], rows, cols, env=env()) as t:
            t.session.expect(prompt(rows, True, cols))
            # All it wrote up to its exit (keys are not echoed here).
            t.session.send(b"q\n")
            self.assertEqual(t.session.wait(), 0)
            out = bytes(t.session.out)
            t.stream.feed(out)
            lines = t.lines()[:1] + t.page_lines()[1:] + t.lines()[-1:]
            self.assertEqual(bytes(t.session.err), b"")
            # The rows as the browser wrote them: the emulator shows each on its own row.
            written = out.rsplit(CLEAR, 1)[1].split(b"\x1b[1;", 1)[0].decode().split("\r\n")
            # (Cut at the window's edge where the emulator finds a row wider:
            # the last column holds whatever came last.)
            shown = [nfc(r) for r in t.page_lines()[:len(written)]]
            for got, row in zip(shown, written):
                if cut:
                    self.assertTrue(nfc(row).startswith(got[:-1]), (got, row))
                else:
                    self.assertEqual(got, nfc(row).rstrip())
            return lines, t.bar_columns(0), t.screen.scrolls

    def test_wide_and_zero_width_characters(self):
        # Characters the emulator (python3-wcwidth) and the browser agree on,
        # some of them newer than the browser's old table: two columns
        # (U+1F6DD, U+1AFF0 among them) and none (U+07FD, U+0898 among them).
        wide = "\u4e00\u3042\uff21\U0001f6dd\U0001aff0"
        zero = "a\u0301b\u07fdc\u0898"
        words = [wide] * 30 + [zero * 3] * 20
        page = "<title>W</title><p>" + " ".join(words)
        with PageServer() as srv:
            srv.page("/w", page.encode(), ctype="text/html")
            lines, bar_cols, scrolled = self.first_screen(srv.url("/w"))
        self.assertEqual(scrolled, 0)
        self.assertEqual(bar_cols, [78, 79, 80])
        self.assertTrue(lines[0].endswith(" W"), lines[0])
        self.assertEqual(lines[22], "")              # the message row
        self.assertEqual(lines[23], PROMPT_TEXT)
        # Every character is on the screen, none cut at a row's end.
        self.assertEqual(nfc((lines[0][:-len(" W")] + "".join(lines[1:22])).replace(" ", "")), nfc("".join(words)))

    def test_no_row_spills_where_the_emulator_counts_more(self):
        # Hangul jungseong (U+1160) takes no column for Unicode 15, one for
        # the emulator: each row is wider there than the browser laid it,
        # and with the margins off it is cut at the window's edge.
        word = "a\u1160" * 10
        page = "<title>J</title>" + " ".join([word] * 300) + "<p>\u4dc0\u3248 end"
        with PageServer() as srv:
            srv.page("/j", page.encode(), ctype="text/html")
            lines, bar_cols, scrolled = self.first_screen(srv.url("/j"), cut=True)
            screens = walk(self, srv.url("/j"))
        self.assertEqual(scrolled, 0)
        self.assertEqual(bar_cols, [78, 79, 80])
        self.assertEqual(lines[22], "")
        self.assertEqual(prompt_row(lines[23])[0], PROMPT_TEXT)  # the position figure beside it
        self.assertTrue(all(r.startswith("a\u1160") for r in lines[1:22]), lines[:22])
        for screen in screens:
            self.assertEqual(screen[-1], "")         # the message row, on every screen
        self.assertIn("\u4dc0\u3248 end", screens[-1])  # one column each for the emulator

    def test_narrow_window_keeps_the_title_bar(self):
        # The prompt with the paging keys is 36 columns: cut to the window.
        with PageServer() as srv:
            srv.page("/n", b"<title>N</title>narrow", ctype="text/html")
            for cols in (36, 30, 12):
                with self.subTest(cols=cols):
                    lines, bar_cols, scrolled = self.first_screen(srv.url("/n"), rows=10, cols=cols)
                    self.assertEqual(scrolled, 0)
                    self.assertEqual(bar_cols, [cols - 2, cols - 1, cols])
                    self.assertEqual(lines[-1], (PROMPT_TEXT + " ")[:cols].rstrip())
                    self.assertTrue(lines[0].startswith("narrow"), lines[0])

if __name__ == "__main__":
    unittest.main()
