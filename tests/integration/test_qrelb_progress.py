"""qrelb while a fetch runs, on a terminal it controls: the progress row of
a slow fetch (its URL, a password hidden, the bytes so far, at most ten
updates a second, cleared before the page), Ctrl-C that ends a fetch (the
page is what arrived) or, at a prompt, the browser, and the other signals
that end it. Against scripted HTTP and news servers."""

import contextlib
import re
import signal
import socket
import sys
import termios
import threading
import time
import unittest

import ptyrun
from nntpfake import HANG as NEWS_HANG, NntpFake, Seq, article
from pagefake import HANG, PageServer
from qrelbkit import (ALT_OFF, ALT_ON, CLEAR, MARGINS_OFF, MARGINS_ON, bar, env, message, no_sanitizer_report, progress,
                      prompt, qrelb, row_cleared, session, welcome)

ROWS = 24
PROMPT = prompt(ROWS, True)
PROGRESS = re.compile(rb"(.*): (\d+) bytes\Z", re.S)


def head(length, ctype="text/plain"):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (ctype.encode(), length))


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
            # Nothing arrived: the page stays, and the history too.
            self.assertEqual(s.expect(PROMPT), welcome() + message("Interrupted: nothing arrived") + PROMPT)
            s.send("b\n")
            self.assertEqual(s.expect(PROMPT), message("No page before this one") + PROMPT)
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

    def test_password_hidden_on_the_progress_row(self):
        with PageServer() as srv:
            srv.paced("/slow", [b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 100\r\n"
                                b"Connection: close\r\n\r\nfirst", HANG])
            url = "http://reader:s3cret@127.0.0.1:%d/slow" % srv.port
            with ptyrun.Session([qrelb()], 24, 80, env=env(), ctty=True) as s:
                s.expect(prompt(24, False))
                s.send("o %s\n" % url)
                s.expect(progress(24, url.replace("s3cret", "****"), 5))
                s.interrupt()
                s.expect(prompt(24, True))
                s.send("q\n")
                self.assertEqual(s.wait(), 0)
                self.assertNotIn(b"s3cret", bytes(s.out))


@contextlib.contextmanager
def silent_listener():
    """A port on 127.0.0.1 that accepts connections, holds them and says nothing."""
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(8)
    held = []

    def accept():
        while True:
            try:
                held.append(lsock.accept()[0])
            except OSError:
                return

    t = threading.Thread(target=accept, daemon=True)
    t.start()
    try:
        yield lsock.getsockname()[1]
    finally:
        lsock.shutdown(socket.SHUT_RDWR)
        lsock.close()
        t.join(5)
        for c in held:
            c.close()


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
            self.assertEqual(s.expect(PROMPT), b"partial page\n" + bar("No title") + PROMPT)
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
                self.assertEqual(s.expect(CLEAR + CLEAR), b"\r\x1b[K5 bytes\n" + MARGINS_OFF + ALT_ON + CLEAR + CLEAR)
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
                self.assertEqual(s.rest(), MARGINS_ON + ALT_OFF)  # the margins and the shell's screen back, nothing else
                self.assertEqual(bytes(s.err), b"")

    def test_ctrl_c_ends_a_connect_that_never_completes(self):
        # A listener that takes the connection and never answers the TLS
        # ClientHello: the handshake inside Qrel_Create would wait for the
        # connect timeout (3 s in these tests) but for the abort.
        with silent_listener() as port:
            url = "https://127.0.0.1:%d/" % port
            for typed in (True, False):
                with self.subTest(typed=typed), session([] if typed else [url]) as s:
                    if typed:
                        s.expect(prompt(ROWS, False))
                        s.send("o %s\n" % url)
                        s.expect(progress(ROWS, url, 0))
                    else:
                        s.expect(b"\r\x1b[K" + url.encode() + b": 0 bytes")
                    began = time.monotonic()
                    s.interrupt()
                    shown = s.expect(PROMPT, timeout=5)
                    took = time.monotonic() - began
                    self.assertLess(took, 0.5, "back at the prompt after %.3f s" % took)
                    print("\nCtrl-C in the connect (%s): prompt after %.3f s" % (
                        "typed" if typed else "command line", took), file=sys.stderr)
                    self.assertIn(message("Interrupted while connecting"), shown)
                    self.assertNotIn(b"Failed to connect", shown)
                    self.assertNotIn(b"bytes\n", shown)  # nothing was fetched
                    s.send("q\n")
                    self.assertEqual(s.wait(), 0)
                    self.assertEqual(bytes(s.err), b"")
                    no_sanitizer_report(self, s)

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
                        self.assertTrue(bytes(s.out).endswith(MARGINS_ON + ALT_OFF), bytes(s.out)[-100:])  # left first
                        no_sanitizer_report(self, s)


if __name__ == "__main__":
    unittest.main()
