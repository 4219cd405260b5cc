"""qrelb paging through a page with "d" and "u": screens at multiples of the
window, each row once and in order to the end and back, the same bytes for
the same page, the narrowed top row under the title bar, and a window
resized between commands. Byte for byte, and as a person sees the screens
(read back through a terminal emulator). Against a scripted HTTP server."""

import random
import re
import unittest

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import (ALT_ON, CLEAR, END_OF_PAGE, MARGINS_OFF, PROMPT_TEXT, Screens, bar, closed, env, message,
                      no_position, position, prompt, prompt_row, qrelb, run, terminal, walk, walk_down, window,
                      words_of)

FIRST = MARGINS_OFF + CLEAR + CLEAR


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
                    rc, out, _ = run(self, [srv.url("/p%d" % i)], b"l\nl\nq\n", rows=4, cols=80)
                    screens = no_position(out).split(CLEAR)[2:]
                    self.assertEqual(screens[0], drawn + bar("No title") + prompt(4, True))
                    self.assertEqual(screens[1:], screens[:1] * 2)

    def test_screens_are_rows_at_multiples_of_the_window(self):
        # Five rows: a window of three rows; "d" shows rows 3 to 5, whose top
        # row 3 is narrowed under the bar like row 0.
        cases = [
            # page, first screen, second screen
            (b"<dd>" + b"a" * 74 + b"<br>W<br>X", b"\n    " + b"a" * 74 + b"\n    W\n", b"    X\n"),
            (b'<br><img alt="iiii">' + b"a" * 72 + b"<br>W<br>X", b"\n[iiii]" + b"a" * 72 + b"\nW\n", b"X\n"),
            (b"<br><br><br><hr>z", b"\n\n\n", b" " + b"-" * 68 + b"\nz\n"),  # the rule fits the top row
            (b"<br><br><hr>z", b"\n\n " + b"-" * 78 + b"\n", b"z\n"),
            (b"<br><br><br><dd>z", b"\n\n\n", b"    z\n"),
            (b"<br><pre>a\nb\n</pre>c", b"\n\na\n", b"b\n\nc\n"),  # a piece split by the window's end
        ]
        tail = bar("No title") + prompt(5, True)
        with PageServer() as srv:
            for i, (page, first, second) in enumerate(cases):
                with self.subTest(page=page):
                    srv.page("/c%d" % i, page, ctype="text/html")
                    rc, out, _ = run(self, [srv.url("/c%d" % i)], b"d\nq\n", rows=5, cols=80)
                    self.assertEqual(no_position(out).split(CLEAR)[2:], [first + tail, second + tail])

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
                p = prompt(rows, True)
                down = [screen_parts(no_position(s.expect(p)).split(b"bytes\n" + MARGINS_OFF + ALT_ON, 1)[1][len(CLEAR):], tail)]
                while True:
                    s.send(b"d\n")
                    got = no_position(s.expect(p))
                    if got == message("End of page") + p:  # the last screen stays
                        break
                    down.append(screen_parts(got, tail))
                up = []
                for _ in range(len(down) - 1):
                    s.send(b"u\n")
                    up.append(screen_parts(no_position(s.expect(p)), tail))
                s.send(b"u\n")
                self.assertEqual(no_position(s.expect(p)), message("Top of page") + p)
                s.send(b"q\n")
                self.assertEqual(s.wait(), 0)
                self.assertIsNone(ptyrun.sanitizer_report(bytes(s.err)))
        self.assertGreater(len(down), 10)
        shown = []
        for screen in down:
            shown += re.findall(r"w\d{4}|end", ptyrun.strip_escapes(screen).decode())
        self.assertEqual(shown, words)  # each word once, in order, on some screen
        self.assertEqual(up[::-1], down[:-1])  # going up draws the same screens


class RawView(unittest.TestCase):
    def test_long_page_paged_to_the_end_and_back(self):
        lines = [b"line %03d\n" % i for i in range(100)]
        lines[50] = b"x" * 200 + b"\n"  # longer than the terminal: three rows
        page = b"".join(lines)
        lines[50:51] = [b"x" * 80 + b"\n", b"x" * 80 + b"\n", b"x" * 40 + b"\n"]
        rows = 24
        with PageServer() as srv:
            srv.page("/long", page, ctype="text/plain")
            url = srv.url("/long")
            with ptyrun.Session([qrelb(), url], rows, 80, env=env()) as s:
                tail = bar("Raw: " + url) + prompt(rows, True)
                first = no_position(s.expect(prompt(rows, True)))
                self.assertEqual(first, b"%d bytes\n" % len(page) + MARGINS_OFF + ALT_ON + CLEAR + CLEAR + b"".join(lines[:22]) + tail)
                shown = []
                for start in range(22, 110, 22):
                    s.send(b"d\n")
                    screen = no_position(s.expect(prompt(rows, True)))
                    self.assertEqual(screen, CLEAR + b"".join(lines[start:start + 22]) + tail)
                    shown += lines[start:start + 22]
                self.assertEqual(lines[:22] + shown, lines)  # nothing lost or repeated
                s.send(b"d\n")  # the last screen: it stays
                self.assertEqual(s.expect(prompt(rows, True)),
                                 message("End of page") + position(rows, 80, 100) + prompt(rows, True))
                for start in (66, 44, 22, 0):
                    s.send(b"u\n")
                    self.assertEqual(no_position(s.expect(prompt(rows, True))),
                                     CLEAR + b"".join(lines[start:start + 22]) + tail)
                s.send(b"u\n")
                self.assertEqual(s.expect(prompt(rows, True)),
                                 message("Top of page") + position(rows, 80, 21) + prompt(rows, True))
                s.send(b"q\n")
                self.assertEqual(s.wait(), 0)
                self.assertIsNone(ptyrun.sanitizer_report(bytes(s.err)))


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
        # once, in order, whole unless it is of ideographs (a row may end
        # between two), and no screen scrolls.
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
                # The pieces of a word of ideographs, each a row's, joined again.
                joined, i = [], 0
                for w in words:
                    got = seen[i] if i < len(seen) else None
                    i += 1
                    while got != w and w[0] in alphabet[1] and got and w.startswith(got) and i < len(seen):
                        got += seen[i]
                        i += 1
                    joined.append(got)
                self.assertEqual(joined, words)
                self.assertEqual(i, len(seen))

    def test_long_preformatted_block_pages_by_22_rows(self):
        lines = ["line %03d" % i for i in range(200)]
        with PageServer() as srv:
            srv.page("/pre", ("<pre>" + "\n".join(lines) + "\n</pre>").encode(), ctype="text/html")
            screens = walk(self, srv.url("/pre"))
        rows = [r for s in screens for r in window(s)]
        # One row a line, from the top row on.
        self.assertEqual(rows[:200], lines)
        self.assertEqual(len(screens), 10)  # 200 rows in windows of 22
        self.assertEqual(window(screens[1])[0], "line 022")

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
                    if t.lines()[-2] == END_OF_PAGE:
                        break
                rc, _ = t.close()
        self.assertEqual(rc, 0)
        self.assertEqual(seen, words)


class Resize(Screens):
    def test_resized_window_is_laid_out_again_with_its_top_word(self):
        words = ["w%04d" % i for i in range(3000)]
        with PageServer() as srv:
            srv.page("/p", ("<title>Resized</title><p>" + " ".join(words)).encode(), ctype="text/html")
            with terminal(srv.url("/p")) as t:
                t.wait_prompt()
                t.key(b"d\n")
                t.key(b"d\n")
                for rows, cols in ((12, 40), (30, 100), (24, 80)):
                    with self.subTest(size=(rows, cols)):
                        top = t.page_lines()[0].split()[0]
                        t.resize(rows, cols)
                        self.assertEqual(t.key(b"\n"), 0)  # a line end alone redraws a resized window
                        self.assertEqual(len(t.lines()), rows)
                        self.assert_screen(t)
                        self.assertTrue(all(len(r) <= cols for r in t.lines()))
                        self.assertIn(top, words_of(t.page_lines()[:2]))
                        self.assertTrue(all(t.page_lines()[:-1]))  # every row of the window filled
                # Paging on at the last size shows the rest once, in order.
                seen = words_of(row for s in walk_down(self, t) for row in s)
                k = words.index(seen[0])
                self.assertEqual(seen, words[k:])
                closed(self, t)

    def test_resized_between_keys_pages_at_the_new_height(self):
        lines = ["line%03d" % i for i in range(100)]
        with PageServer() as srv:
            srv.page("/r", ("\n".join(lines) + "\n").encode(), ctype="text/plain")
            with terminal(srv.url("/r")) as t:
                t.wait_prompt()
                t.resize(10, 50)
                t.key(b"d\n")  # paged by the old window, drawn in the new one
                self.assert_screen(t)
                self.assertEqual(t.page_lines()[0], "line022")
                t.key(b"d\n")
                self.assertEqual(t.page_lines()[:-1], lines[30:38])
                closed(self, t)


    def test_resized_while_waiting_is_drawn_at_once(self):
        # The terminal tells the browser (SIGWINCH): no key is needed.
        words = ["w%04d" % i for i in range(3000)]
        with PageServer() as srv:
            srv.page("/p", ("<title>Resized</title><p>" + " ".join(words)).encode(), ctype="text/html")
            with screenwords.Terminal([qrelb(), srv.url("/p")], 24, 80, env=env(), ctty=True) as t:
                t.wait_prompt()
                t.key(b"d\n")
                for rows, cols in ((12, 40), (30, 100)):
                    with self.subTest(size=(rows, cols)):
                        top = t.page_lines()[0].split()[0]
                        t.resize(rows, cols)
                        self.assertEqual(t.wait_prompt(timeout=10), 0)
                        self.assert_screen(t)
                        self.assertEqual(len(t.lines()), rows)
                        self.assertTrue(all(len(r) <= cols for r in t.lines()))
                        self.assertIn(top, words_of(t.page_lines()[:2]))
                # Typed half a line before the resize: it is kept, and runs once ended.
                t.session.send(b"/ w20")
                t.resize(24, 80)
                t.wait_prompt(timeout=10)
                t.key(b"00\n")
                self.assertIn("w2000", words_of(t.page_lines()[:2]))
                closed(self, t)


class Ends(Screens):
    def test_position_and_the_ends_of_a_ten_screen_page(self):
        # 220 rows of 8 bytes: ten screens of 22 rows, raw (figures from its
        # bytes while it is laid out only as far as shown) and preformatted HTML.
        lines = ["line%03d" % i for i in range(220)]
        body = "\n".join(lines) + "\n"
        with PageServer() as srv:
            srv.page("/raw", body.encode(), ctype="text/plain")
            srv.page("/pre", ("<pre>" + body + "</pre>").encode(), ctype="text/html")
            srv.page("/short", b"<title>S</title>short", ctype="text/html")
            for path in ("/raw", "/pre"):
                with self.subTest(page=path), terminal(srv.url(path)) as t:
                    t.wait_prompt()

                    def at():
                        self.assert_screen(t)
                        rows = t.page_lines()
                        top = next(r.strip() for r in rows if r.strip())
                        return top, prompt_row(t.lines()[-1])[1]

                    first = at()
                    self.assertEqual(first, ("line000", 10))  # the same rows either way
                    t.key(b"d\n")
                    self.assertEqual(at(), ("line022", 20))
                    for end in (b"e\n", b"\x1b[F\n"):  # e, End
                        t.key(end)
                        self.assertEqual(at()[1], 100)
                        self.assertIn("line219", [r.strip() for r in t.page_lines()])
                    # Down on the last screen stays there and says so.
                    last = t.page_lines()
                    for down in (b"d\n", b"\x1b[B\n"):
                        self.assertEqual(t.key(down), 0)
                        self.assertEqual(t.lines()[-2], END_OF_PAGE)
                        self.assertEqual(t.page_lines()[:-1], last[:-1])
                    t.key(b"u\n")
                    self.assertLess(at()[1], 100)
                    for top in (b"t\n", b"\x1b[H\n"):  # t, Home
                        t.key(b"e\n")
                        t.key(top)
                        self.assertEqual(at(), first)
                    t.key(b"u\n")
                    self.assertEqual(t.lines()[-2], "Top of page")
                    self.assertEqual(at(), first)
                    closed(self, t)
            # A page the window shows whole has no figure; its ends are its one screen.
            with terminal(srv.url("/short")) as t:
                t.wait_prompt()
                self.assertEqual(prompt_row(t.lines()[-1]), ("(O)pen, (Q)uit, Go (u)p, Go (d)own?", None))
                t.key(b"d\n")
                self.assertEqual(t.lines()[-2], END_OF_PAGE)
                t.key(b"e\n")
                self.assertEqual(t.page_lines()[0].strip(), "short")
                closed(self, t)
            # In a narrow window the figure stays: the paging keys are named shorter where
            # both would not fit.
            for cols in (40, 36):
                with self.subTest(cols=cols), terminal(srv.url("/pre"), rows=12, cols=cols) as t:
                    t.wait_prompt()
                    self.assertEqual(prompt_row(t.lines()[-1]), (PROMPT_TEXT, 4))
                    t.key(b"e\n")
                    self.assertEqual(t.lines()[-1], "(O)pen, (Q)uit, (u)p, (d)own?" + " " * (cols - 34) + "100%")  # the last column free
                    closed(self, t)


if __name__ == "__main__":
    unittest.main()
