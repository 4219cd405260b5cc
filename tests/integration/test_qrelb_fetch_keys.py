"""qrelb between fetches, on a terminal: "b" back through the history to the
row a page was left at, the progress row of a slow fetch, Ctrl-C that ends a
fetch (the page is what arrived) or, at the prompt, the browser, and the
other signals that end it. Against scripted HTTP and news servers."""

import re
import signal
import termios
import time
import unittest

import ptyrun
from nntpfake import HANG as NEWS_HANG, NntpFake, Seq, article
from pagefake import HANG, PageServer
from qrelbkit import CLEAR, bar, env, message, progress, prompt, qrelb, row_cleared

ROWS, COLS = 24, 80
WINDOW = ROWS - 2  # page rows; the row above the prompt stays empty
PROMPT = prompt(ROWS, True)
PROGRESS = re.compile(rb"(.*): (\d+) bytes\Z", re.S)


def numbered(tag, n):
    return "".join("%s %d\n" % (tag, i) for i in range(n)).encode()


def head(length, ctype="text/plain"):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (ctype.encode(), length))


def session(args=(), screen=False):
    """qrelb on a 24 x 80 terminal that it controls, so that Ctrl-C reaches
    it. screen=True: line feeds return the carriage, as a person's terminal
    does, for reading screens back; otherwise the bytes are as written."""
    return ptyrun.Session([qrelb(), *args], ROWS, COLS, env=env(), ctty=True, onlcr=screen)


def no_sanitizer_report(case, s):
    report = ptyrun.sanitizer_report(bytes(s.err))
    case.assertIsNone(report, report)


WELCOME_ROWS = {0: " " * 62 + " Welcome to QrelB", 1: "Welcome to QrelB", 3: " " + "-" * 78,
                4: "QrelB is a test application for the LibQrel, which works as a basic browser."}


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
        self.assertEqual(lines[WINDOW:], ["", PROMPT[len(b"\x1b[24;1H"):].decode().rstrip()])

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
                self.assertEqual([r.path for r in srv.requests], ["/a", "/b", "/c", "/b", "/a"])

                # The welcome page is the bottom: drawn again, not fetched.
                lines = self.command(s, screen, "b\n")
                self.assertEqual(lines[:WINDOW], [WELCOME_ROWS.get(i, "") for i in range(WINDOW)])
                self.assertEqual(len(srv.requests), 5)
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
            self.assertEqual(paths.count("/p1"), 2)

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
                refused = message("Failed to connect: %s: Connection refused" % gone.url("/a")[7:-2])
                # The page stays, and so does the history: "b" tries again.
                for _ in range(2):
                    s.send("b\n")
                    self.assertTrue(s.expect(PROMPT).endswith(CLEAR + b"page b\n" + bar("Raw: " + gone.url("/a"))
                                                              + refused + PROMPT))
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                self.assertEqual(bytes(s.err), b"Failed to connect\n" * 2)


class Progress(unittest.TestCase):
    def fetch(self, s, url):
        """Types "o url"; the bytes written from then on to the screen clear."""
        s.send("o %s\n" % url)
        s.expect(b"URL: ")
        return s.expect(CLEAR)

    def rows_and_count(self, written):
        """The progress rows of one fetch's output and the page size written
        after the row was cleared."""
        m = re.search(rb"(\d+) bytes\n" + re.escape(CLEAR) + rb"\Z", written)
        self.assertIsNotNone(m, written)
        shown = written[:m.start()]
        if not shown:
            return [], int(m.group(1))
        self.assertTrue(shown.endswith(row_cleared(ROWS)), shown)  # cleared before the page
        rows = shown[:-len(row_cleared(ROWS))].split(row_cleared(ROWS))
        self.assertEqual(rows[0], b"")
        return rows[1:], int(m.group(1))

    def counts(self, rows, url):
        counts = []
        for row in rows:
            m = PROGRESS.match(row)
            self.assertIsNotNone(m, row)
            self.assertEqual(m.group(1), url.encode())
            counts.append(int(m.group(2)))
        self.assertEqual(counts, sorted(counts))
        return counts

    def test_a_quick_fetch_shows_none(self):
        with PageServer() as srv, session() as s:
            srv.page("/a", b"quick\n", ctype="text/plain")
            s.expect(prompt(ROWS, False))
            self.assertEqual(self.fetch(s, srv.url("/a")), b"6 bytes\n" + CLEAR)
            s.send("q\n")
            self.assertEqual(s.wait(), 0)

    def test_slow_server_shows_bytes_then_the_row_is_cleared(self):
        with PageServer() as srv, session() as s:
            url = srv.url("/slow")
            srv.paced("/slow", [head(11) + b"first", 0.8, b"second"])
            s.expect(prompt(ROWS, False))
            rows, size = self.rows_and_count(self.fetch(s, url))
            self.assertEqual(size, 11)
            counts = self.counts(rows, url)
            self.assertIn(5, counts)
            self.assertLessEqual(set(counts), {0, 5, 11})
            self.assertEqual(s.expect(PROMPT), b"firstsecond\n" + bar("Raw: " + url) + PROMPT)
            s.send("q\n")
            self.assertEqual(s.wait(), 0)
            no_sanitizer_report(self, s)

    def test_at_most_ten_updates_a_second(self):
        # A byte every 20 ms: the page grows 50 times a second.
        pieces = [head(60)]
        for _ in range(60):
            pieces += [b"x", 0.02]
        with PageServer() as srv, session() as s:
            url = srv.url("/trickle")
            srv.paced("/trickle", pieces)
            s.expect(prompt(ROWS, False))
            began = time.monotonic()
            written = self.fetch(s, url)
            took = time.monotonic() - began
            rows, size = self.rows_and_count(written)
            self.assertEqual(size, 60)
            counts = self.counts(rows, url)
            self.assertGreaterEqual(len(counts), 2)
            self.assertLessEqual(len(counts), took * 10 + 1)
            s.send("q\n")
            self.assertEqual(s.wait(), 0)

    def test_silent_server_is_shown_by_the_timer(self):
        # Nothing arrives, so no handler runs: 0 bytes all the same.
        with PageServer() as srv, session() as s:
            url = srv.url("/silent")
            srv.paced("/silent", [HANG])
            s.expect(prompt(ROWS, False))
            s.send("o %s\n" % url)
            s.expect(progress(ROWS, url, 0))
            s.interrupt()
            self.assertEqual(s.expect(CLEAR), row_cleared(ROWS) + b"0 bytes\n" + CLEAR)
            # No page: not even a title bar, and why.
            self.assertEqual(s.expect(PROMPT), message("No page: interrupted") + PROMPT)
            s.send("q\n")
            self.assertEqual(s.wait(), 0)
            no_sanitizer_report(self, s)

    def test_news_group_shows_its_heads_arriving(self):
        arts = [article(1), article(2)]
        # The second HEAD is never answered.
        with NntpFake(groups={"misc.test": arts}, script={"HEAD": Seq(lambda line, srv: None, NEWS_HANG)}) as srv, \
                session() as s:
            url = "news://127.0.0.1:%d/misc.test" % srv.port
            s.expect(prompt(ROWS, False))
            s.send("o %s\n" % url)
            s.expect(b"URL: ")
            seen = s.expect(row_cleared(ROWS) + url.encode() + b": ")
            s.interrupt()
            rows, size = self.rows_and_count(seen + s.expect(CLEAR))
            self.assertGreater(self.counts(rows, url)[-1], 0)  # more than the greeting
            page = s.expect(PROMPT)
            self.assertIn(b"Subject: article 1", page)
            self.assertNotIn(b"Subject: article 2", page)
            # All that arrived is drawn, but the carriage returns of the heads' line ends.
            drawn = page[:-len(bar("Raw: " + url) + PROMPT)]
            self.assertEqual(size, len(drawn) + drawn.split(b"\n", 2)[2].count(b"\n"))
            s.send("q\n")
            self.assertEqual(s.wait(), 0)
            no_sanitizer_report(self, s)


class Interrupt(unittest.TestCase):
    def test_ctrl_c_mid_fetch_keeps_what_arrived(self):
        with PageServer() as srv, session() as s:
            url = srv.url("/half")
            srv.paced("/half", [head(1000, "text/html") + b"<p>partial page", HANG])
            s.expect(prompt(ROWS, False))
            s.send("o %s\n" % url)
            s.expect(progress(ROWS, url, 15))
            s.interrupt()
            self.assertEqual(s.expect(CLEAR), row_cleared(ROWS) + b"15 bytes\n" + CLEAR)
            self.assertEqual(s.expect(PROMPT), b"\npartial page\n" + bar("No title") + PROMPT)
            # Still running: keys work, and the interrupted page is in the history.
            s.send("b\n")
            self.assertIn(b"Welcome to QrelB", s.expect(PROMPT))
            s.send("q\n")
            self.assertEqual(s.wait(), 0)
            self.assertEqual(bytes(s.err), b"")

    def test_ctrl_c_ends_the_fetch_of_the_command_line_url(self):
        # Before the screen is the browser's, progress is on the cursor's row.
        with PageServer() as srv:
            url = srv.url("/half")
            srv.paced("/half", [head(1000) + b"first", HANG])
            with session([url]) as s:
                s.expect(b"\r\x1b[K" + url.encode() + b": 5 bytes")
                s.interrupt()
                self.assertEqual(s.expect(CLEAR + CLEAR), b"\r\x1b[K5 bytes\n" + CLEAR + CLEAR)
                self.assertEqual(s.expect(PROMPT), b"first\n" + bar("Raw: " + url) + PROMPT)
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                no_sanitizer_report(self, s)

    def test_ctrl_c_at_a_prompt_ends_the_browser_as_q_does(self):
        for keys, wait_for in ((b"", None), (b"o\n", b"URL: ")):
            with self.subTest(keys=keys), session() as s:
                s.expect(prompt(ROWS, False))
                if keys:
                    s.send(keys)
                    s.expect(wait_for)
                s.interrupt()
                self.assertEqual(s.wait(), 0)
                self.assertEqual(s.rest(), b"")
                self.assertEqual(bytes(s.err), b"")

    def test_other_signals_end_it_as_the_signal_would(self):
        with PageServer() as srv:
            url = srv.url("/hang")
            srv.paced("/hang", [head(1000) + b"first", HANG])
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
                for fetching in (False, True):
                    with self.subTest(sig=sig, fetching=fetching), session() as s:
                        modes = termios.tcgetattr(s.master)
                        s.expect(prompt(ROWS, False))
                        if fetching:
                            s.send("o %s\n" % url)
                            s.expect(progress(ROWS, url, 5))
                        s.proc.send_signal(sig)
                        self.assertEqual(s.wait(), -sig)
                        self.assertEqual(termios.tcgetattr(s.master), modes)
                        no_sanitizer_report(self, s)


if __name__ == "__main__":
    unittest.main()
