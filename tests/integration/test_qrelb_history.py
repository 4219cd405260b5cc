"""qrelb's history on a terminal: "b" back through the pages fetched to the
row each was left at, the welcome page at the bottom, a hundred pages kept,
and going back to a server that has gone. Against a scripted HTTP server."""

import unittest

import ptyrun
from pagefake import PageServer
from qrelbkit import CLEAR, bar, dead_port, message, no_sanitizer_report, prompt, prompt_row, session

ROWS, COLS = 24, 80
WINDOW = ROWS - 2  # page rows; the row above the prompt stays empty
PROMPT = prompt(ROWS, True)


def numbered(tag, n):
    return "".join("%s %d\n" % (tag, i) for i in range(n)).encode()


WELCOME_ROWS = {0: "Welcome to QrelB" + " " * 46 + " Welcome to QrelB", 2: " " + "-" * 78,
                3: "QrelB is a test application for the LibQrel, which works as a basic browser."}


class Back(unittest.TestCase):
    def command(self, s, screen, keys):
        s.send(keys)
        screen.feed(s.expect(PROMPT))
        return screen.lines()

    def assert_window(self, lines, tag, first, count, url):
        """A raw page of `count` numbered lines, shown from line `first`."""
        want = ["%s %d" % (tag, i) if i < count else "" for i in range(first, first + WINDOW)]
        self.assertTrue(lines[0].startswith(want[0]), lines[0])
        self.assertTrue(lines[0].endswith(" Raw: " + url), lines[0])
        self.assertEqual(lines[1:WINDOW], want[1:])
        self.assertEqual(lines[WINDOW], "")
        self.assertEqual(prompt_row(lines[WINDOW + 1])[0], PROMPT[len(b"\x1b[24;1H"):].decode().rstrip())

    def test_back_after_two_hops_to_the_rows_left_at(self):
        with PageServer() as srv:
            srv.page("/a", numbered("a", 60), ctype="text/plain")
            srv.page("/b", numbered("b", 60), ctype="text/plain")
            srv.page("/c", numbered("c", 5), ctype="text/plain")
            a, b, c = srv.url("/a"), srv.url("/b"), srv.url("/c")
            with session(screen=True) as s:
                screen = ptyrun.Screen(ROWS, COLS)
                screen.feed(s.expect(prompt(ROWS, False)))
                self.command(s, screen, "o %s\n" % a)
                self.assert_window(self.command(s, screen, "d\n"), "a", WINDOW, 60, a)
                self.command(s, screen, "o %s\n" % b)
                self.command(s, screen, "d\n")
                self.assert_window(self.command(s, screen, "d\n"), "b", 2 * WINDOW, 60, b)
                self.assert_window(self.command(s, screen, "o %s\n" % c), "c", 0, 5, c)

                self.assert_window(self.command(s, screen, "b\n"), "b", 2 * WINDOW, 60, b)
                self.assert_window(self.command(s, screen, "B\n"), "a", WINDOW, 60, a)
                self.assertEqual([r.path for r in srv.requests], ["/a", "/b", "/c"])  # back from memory

                # The welcome page is the bottom: drawn again, not fetched.
                lines = self.command(s, screen, "b\n")
                self.assertEqual(lines[:WINDOW], [WELCOME_ROWS.get(i, "") for i in range(WINDOW)])
                self.assertEqual(len(srv.requests), 3)
                # Below it there is nothing: said on the row above the prompt,
                # and nothing else changes.
                before = s.pos
                lines = self.command(s, screen, "b\n")
                self.assertNotIn(CLEAR, bytes(s.out[before:]))
                self.assertEqual(lines[:WINDOW], [WELCOME_ROWS.get(i, "") for i in range(WINDOW)])
                self.assertEqual(lines[WINDOW], "No page before this one")
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                self.assertEqual(bytes(s.err), b"")

    def test_first_page_has_nothing_before_it(self):
        with PageServer() as srv:
            srv.page("/a", b"page a\n", ctype="text/plain")
            # Started on a URL: the welcome page is still the bottom.
            with session([srv.url("/a")]) as s:
                s.expect(PROMPT)
                s.send("b\n")
                s.expect(CLEAR)
                s.expect(PROMPT)
                s.send("b\n")
                self.assertEqual(s.expect(PROMPT),
                                 b"\x1b[%d;1H\x1b[KNo page before this one" % (ROWS - 1) + PROMPT)
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                no_sanitizer_report(self, s)

    def test_a_hundred_pages_are_kept(self):
        pages = 101
        with PageServer() as srv:
            for i in range(pages):
                srv.page("/p%d" % i, b"page %d\n" % i, ctype="text/plain")
            with session() as s:
                s.expect(prompt(ROWS, False))
                for i in range(pages):
                    s.send("o %s\n" % srv.url("/p%d" % i))
                    s.expect(PROMPT)
                # Kept: /p1 to /p100. The welcome page and /p0 were dropped.
                for i in range(pages - 2, 0, -1):
                    s.send("b\n")
                    self.assertTrue(s.expect(PROMPT).endswith(b"page %d\n" % i + bar("Raw: " + srv.url("/p%d" % i))
                                                              + PROMPT))
                s.send("b\n")
                self.assertIn(b"No page before this one", s.expect(PROMPT))
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                no_sanitizer_report(self, s)
            paths = [r.path for r in srv.requests]
            self.assertEqual(paths.count("/p0"), 1)
            self.assertEqual(paths, ["/p%d" % i for i in range(pages)])  # each fetched once

    def test_going_back_to_a_server_that_has_gone(self):
        with PageServer() as gone, PageServer() as srv:
            gone.page("/a", b"page a\n", ctype="text/plain")
            srv.page("/b", b"page b\n", ctype="text/plain")
            with session() as s:
                s.expect(prompt(ROWS, False))
                s.send("o %s\n" % gone.url("/a"))
                s.expect(PROMPT)
                s.send("o %s\n" % srv.url("/b"))
                s.expect(PROMPT)
                gone.close()
                # Kept: shown from memory, without a fetch.
                s.send("b\n")
                self.assertTrue(s.expect(PROMPT).endswith(CLEAR + b"page a\n" + bar("Raw: " + gone.url("/a"))
                                                          + PROMPT))
                s.send("b\n")
                self.assertIn(b"Welcome to QrelB", s.expect(PROMPT))
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                self.assertEqual(bytes(s.err), b"")
            self.assertEqual(len(gone.requests), 1)

    def test_fetches_that_bring_nothing_keep_the_page_and_the_history(self):
        port = dead_port()
        with PageServer() as srv:
            srv.page("/a", b"page a\n", ctype="text/plain")
            srv.page("/b", b"page b\n", ctype="text/plain")
            a, b = srv.url("/a"), srv.url("/b")
            # (A redirect loop given up is a page now: the last reply, shown with its body.)
            cases = [
                ("http://127.0.0.1:%d/" % port, "Failed to connect: 127.0.0.1:%d: Connection refused" % port),
            ]
            with session(screen=True) as s:
                screen = ptyrun.Screen(ROWS, COLS)
                screen.feed(s.expect(prompt(ROWS, False)))
                self.command(s, screen, "o %s\n" % a)
                self.command(s, screen, "o %s\n" % b)
                for url, why in cases:
                    with self.subTest(url=url):
                        lines = self.command(s, screen, "o %s\n" % url)
                        self.assertTrue(lines[0].startswith("page b") and lines[0].endswith(" Raw: " + b), lines[0])
                        self.assertTrue(lines[WINDOW].startswith(why), lines[WINDOW])
                # The history is as it was: back to a, then the welcome page.
                lines = self.command(s, screen, "b\n")
                self.assertTrue(lines[0].startswith("page a"), lines[0])
                lines = self.command(s, screen, "b\n")
                self.assertTrue(lines[0].startswith("Welcome to QrelB "), lines[0])
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                no_sanitizer_report(self, s)


if __name__ == "__main__":
    unittest.main()
