"""Japanese text broken into rows where Unicode's line breaking rules allow:
Debian's Japanese w3m manual on a terminal of 80x24 and 40x12, and as --dump
at 80 and 40 columns. Every character of the page is seen once; and with the
manual's tables and preformatted blocks taken out (their rows are their
columns' and the page's own lines), every character is seen in the page's
order and no row is shorter than half its width unless its paragraph (item,
heading, definition) ends there."""

import collections
import html.parser
import os
import re
import subprocess
import tempfile
import unicodedata
import unittest

from qrelbkit import END_OF_PAGE, Screens, env, qrelb
from screenwords import Terminal

MANUAL = "/usr/share/doc/w3m/ja/MANUAL.html"
SIZES = ((24, 80), (12, 40))
# Tags that end the text before them and begin a new block.
BLOCKS = {"body", "h1", "h2", "h3", "h4", "h5", "h6", "p", "div", "br", "hr", "ul", "ol", "menu",
          "li", "dl", "dt", "dd", "table", "tr", "td", "th", "pre", "blockquote"}
UNSHOWN = {"title", "script", "style"}


class Text(html.parser.HTMLParser):
    """The page's characters as the browser shows them, blanks left out, in
    order, with the places where a block ends; a list item begins with its
    mark."""

    def __init__(self, page):
        super().__init__(convert_charrefs=True)
        self.chars, self.ends, self.hidden = [], set(), 0
        self.feed(page)
        self.close()
        self.ends.add(len(self.chars))

    def handle_starttag(self, tag, attrs):
        self.hidden += tag in UNSHOWN
        if tag in BLOCKS:
            self.ends.add(len(self.chars))
        if tag == "li":
            self.chars.append("*")

    def handle_endtag(self, tag):
        self.hidden -= tag in UNSHOWN
        if tag in BLOCKS:
            self.ends.add(len(self.chars))

    def handle_data(self, data):
        if not self.hidden:
            self.chars.extend(c for c in data if not c.isspace())


def columns(row):
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in row)


def is_rule(row, width):
    return row.rstrip() == " " + "-" * (width - 2)  # as the browser draws one


def shown(row):
    return [c for c in row if not c.isspace()]


def manual():
    with open(MANUAL, encoding="utf-8") as f:
        return f.read()


def without_tables(page):
    page = re.sub(r"<table\b.*?</table>", "", page, flags=re.I | re.S)
    return re.sub(r"<pre\b.*?</pre>", "", page, flags=re.I | re.S)


class JapaneseManual(Screens):
    def setUp(self):
        if not os.path.exists(MANUAL):
            self.fail(MANUAL + " missing (Debian's w3m)")
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.plain = os.path.join(tmp.name, "manual-text.html")
        with open(self.plain, "w", encoding="utf-8") as f:
            f.write(without_tables(manual()))

    def dump(self, path, width):
        proc = subprocess.run([qrelb(), "--dump", "--width", str(width), path], capture_output=True,
                              env=env(), timeout=120)
        self.assertEqual(proc.returncode, 0, proc.stderr[-2000:])
        return [(r, width) for r in proc.stdout.decode("utf-8").split("\n")]

    def screens(self, path, rows, cols):
        """Every row the screens show from the top to the end of the page,
        each with its width: the first of a screen ends before the title bar."""
        out = []
        with Terminal([qrelb(), path], rows, cols, env=env()) as t:
            self.assertEqual(t.wait_prompt(), 0)
            for _ in range(1000):
                self.assert_screen(t)
                window = t.page_lines()[:-1]
                bar = t.bar_columns()
                out += [(r, bar[0] - 1 if y == 0 else cols) for y, r in enumerate(window)]
                self.assertEqual(t.key(b"d\n"), 0, "a screen scrolled")
                if t.lines()[-2] == END_OF_PAGE:
                    break
            else:
                self.fail("no end of the page")
            rc, err = t.close()
        self.assertEqual(rc, 0, err[-2000:])
        return out

    def assert_every_character_once(self, rows):
        want = collections.Counter(Text(manual()).chars)
        have = collections.Counter(c for r, w in rows if not is_rule(r, w) for c in shown(r))
        self.assertEqual(have - want, collections.Counter(), "characters the page does not hold")
        self.assertEqual(want - have, collections.Counter(), "characters of the page not seen")

    def assert_rows_full(self, rows):
        """The rows hold the page's characters in order; a row shorter than
        half its width ends a block, or the next begins with a Latin word (a
        path, a URL) that a row breaks only at blanks and that would not fit."""
        text = Text(without_tables(manual()))
        at, short = 0, []
        for i, (row, width) in enumerate(rows):
            got = shown(row)
            if not got or is_rule(row, width):
                continue
            self.assertEqual("".join(got), "".join(text.chars[at:at + len(got)]), "row %d: %r" % (i, row))
            at += len(got)
            # The next row with text: a screen's first row may be left empty
            # when the bar leaves the word after too little room.
            after = next((r.lstrip() for r, _ in rows[i + 1:] if r.strip()), "")
            latin = re.match(r"[!-~]*", after).group(0)
            if columns(row.rstrip()) * 2 < width and at not in text.ends and \
                    columns(row.rstrip()) + 1 + len(latin) <= width:
                short.append(row)
        self.assertEqual(at, len(text.chars), "the rows end before the page")
        self.assertEqual(short, [], "rows shorter than half their width inside a block")
        return at

    def test_dump_at_80_and_40(self):
        for width in (80, 40):
            with self.subTest(width=width):
                rows = self.dump(MANUAL, width)
                self.assertEqual([r for r, w in rows if columns(r) > w], [])
                self.assert_every_character_once(rows)
                # Outside its tables the manual still holds a third of its characters.
                self.assertGreater(self.assert_rows_full(self.dump(self.plain, width)) * 3, len(Text(manual()).chars))

    def test_screens_at_80x24_and_40x12(self):
        for rows, cols in SIZES:
            with self.subTest(size="%dx%d" % (cols, rows)):
                got = self.screens(MANUAL, rows, cols)
                self.assertEqual([r for r, w in got if columns(r) > w], [])
                self.assert_every_character_once(got)
                self.assert_rows_full(self.screens(self.plain, rows, cols))


if __name__ == "__main__":
    unittest.main()
