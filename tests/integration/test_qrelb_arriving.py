"""qrelb while an HTML page arrives slowly: its first screen is drawn as soon
as it is full, the progress row stays until the page is complete, Ctrl-C
keeps what arrived, and the screens afterwards are byte for byte those of the
same page sent at once. Against a scripted server that sends the first part
of a page and holds the rest back until the test has looked at the screen."""

import re
import threading
import time
import unittest

from pagefake import HANG, PageServer
from qrelbkit import CLEAR, no_sanitizer_report, row_cleared, session

ROWS = 24
WAIT = 20.0  # seconds the rest of a page waits for the test at most
KEYS = "d\nd\nl\nd\nu\n/ cell\nq\n"


def paragraphs(first, count, extra=""):
    return "".join("<p>Paragraph %d says this%s, and then some more words to fill its row.</p>\n"
                   % (i, extra) for i in range(first, first + count))


def table():
    rows = "".join("<tr><td>cell %d</td><td>value %d</td></tr>" % (i, i * i) for i in range(12))
    return "<table><caption>Squares</caption>%s</table>\n" % rows


def links(count):
    return "<ul>" + "".join('<li><a href="/to/%d">link %d</a></li>' % (i, i) for i in range(count)) + "</ul>\n"


def head(length, ctype):
    return (b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
            % (ctype.encode(), length))


UTF8 = ("<html><head><title>Arriving page</title></head><body><h1>Arriving page</h1>\n"
        + paragraphs(1, 40, " (caf\u00e9)") + links(8) + table() + paragraphs(41, 60) + "</body></html>\n").encode()
# Text on the narrowed first row before the title: the page is laid out twice.
TITLE_LATE = ("<p>" + "words on the first row " * 6 + "</p>" + paragraphs(1, 40) + "<title>A title that comes late</title>"
              + paragraphs(41, 40)).encode()
# The first screen cannot be laid out before the table ends.
TABLE_OPEN = ("<html><title>Table</title><h1>Table</h1><table>"
              + "".join("<tr><td>cell %d</td><td>%s</td></tr>" % (i, "x" * (i % 30)) for i in range(400))
              + "</table>" + paragraphs(1, 30) + "</html>").encode()
# No charset said: UTF-8 while the bytes are, then a byte that is not.
GUESS_WRONG = ("<title>Guess</title>" + paragraphs(1, 60, " (na\u00efve)")).encode() + b"<p>caf\xe9</p>" + \
    paragraphs(61, 20).encode()
LATIN1 = ("<title>Latin</title>" + paragraphs(1, 80, " (caf\u00e9)")).encode("latin-1")
# Two bytes a character, the first part cut inside one.
SJIS = ('<meta charset="shift_jis"><title>\u65e5\u672c</title>' + paragraphs(1, 80, " (\u65e5\u672c\u8a9e)")).encode("cp932")
SJIS_CUT = SJIS.index(" (\u65e5".encode("cp932"), SJIS.index(b"Paragraph 30")) + 3
UTF16 = b"\xff\xfe" + ("<title>Sixteen</title>" + paragraphs(1, 60, " (\U0001f600)")).encode("utf-16-le")

# name, body, content type, where the first part ends, the first screen
# shown before the rest is sent
CASES = [
    ("utf-8", UTF8, "text/html", len(UTF8) // 3, True),
    ("utf-8 with a byte-order mark", b"\xef\xbb\xbf" + UTF8, "text/html; charset=utf-8", len(UTF8) // 3, True),
    ("title after the text", TITLE_LATE, "text/html", len(TITLE_LATE) // 3, True),
    ("a table open across the pause", TABLE_OPEN, "text/html", len(TABLE_OPEN) // 2, False),
    ("a guess of UTF-8 that fails", GUESS_WRONG, "text/html", len(GUESS_WRONG) // 3, True),
    ("latin-1 said in the header", LATIN1, "text/html; charset=iso-8859-1", len(LATIN1) // 3, True),
    ("shift_jis said in a meta, cut inside a character", SJIS, "text/html", SJIS_CUT, True),
    ("utf-16 with a mark, cut inside a pair", UTF16, "text/html", len(UTF16) // 3 // 4 * 4 + 2, True),
    ("a page with no type", UTF8, "text/plain", len(UTF8) // 3, False),
]

FIRST_ROW = b"Paragraph 3 says"  # on the first screen of every page drawn early


def progress_free(out, port):
    """The bytes with the progress rows and the server's port taken out."""
    out = re.sub(rb"\x1b\[%d;1H\x1b\[K(?:[^\x1b\r\n]*: \d+ bytes)?" % ROWS, b"", out)
    return out.replace(b"%d" % port, b"PORT")


class Arriving(unittest.TestCase):
    def after_fetch(self, s, size, srv):
        """What the browser writes once the fetch of `size` bytes is over and
        KEYS are typed: the screens of the page."""
        s.expect(b"%d bytes\n" % size)
        s.expect(b"(O)pen, (Q)uit, Go (u)p, Go (d)own? ")
        s.send(KEYS)
        self.assertEqual(s.wait(), 0)
        no_sanitizer_report(self, s)
        return progress_free(s.rest(), srv.port)

    def at_once(self, body, ctype, on_command_line):
        with PageServer() as srv:
            srv.raw("/p", head(len(body), ctype) + body)
            return self.fetch(srv, len(body), on_command_line)

    def fetch(self, srv, size, on_command_line):
        url = srv.url("/p")
        with session([url] if on_command_line else []) as s:
            if not on_command_line:
                s.expect(b"(O)pen, (Q)uit? ")
                s.send("o %s\n" % url)
            return self.after_fetch(s, size, srv)

    def test_first_screen_before_the_rest_and_the_same_screens_after(self):
        for name, body, ctype, cut, early in CASES:
            for on_command_line in (True, False):
                with self.subTest(name, on_command_line=on_command_line):
                    expected = self.at_once(body, ctype, on_command_line)
                    release = threading.Event()  # the rest goes out once the test has looked

                    def rest(line, srv, release=release, tail=body[cut:]):
                        release.wait(WAIT)
                        return tail

                    with PageServer() as srv:
                        url = srv.url("/p")
                        srv.paced("/p", [head(len(body), ctype) + body[:cut], rest])
                        with session([url] if on_command_line else []) as s:
                            if not on_command_line:
                                s.expect(b"(O)pen, (Q)uit? ")
                                s.send("o %s\n" % url)
                            if early:
                                self.assertIn(CLEAR, s.expect(FIRST_ROW, timeout=WAIT))
                                # The row goes on showing the fetch under the screen.
                                s.expect(row_cleared(ROWS) + url.encode() + b": %d bytes" % cut, timeout=WAIT)
                            else:
                                s.expect(b": %d bytes" % cut, timeout=WAIT)  # all of the first part is in
                                time.sleep(0.5)
                                s._pump(time.monotonic() + 0.1)
                                self.assertNotIn(FIRST_ROW, bytes(s.out), "drawn before the page's end")
                            release.set()
                            got = self.after_fetch(s, len(body), srv)
                    self.assertEqual(got, expected)

    def test_a_redirects_body_is_not_drawn(self):
        moved = ("<title>Moved</title>" + paragraphs(1, 60, " (moved)")).encode()
        body, cut = UTF8, len(UTF8) // 3
        release = threading.Event()
        with PageServer() as srv, session() as s:
            url = srv.url("/r")
            srv.paced("/r", [b"HTTP/1.1 301 Moved Permanently\r\nLocation: /p\r\nContent-Type: text/html\r\n"
                             b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(moved) + moved[:cut], 0.3,
                             moved[cut:]])
            srv.paced("/p", [head(len(body), "text/html") + body[:cut], lambda line, srv: release.wait(WAIT) and b""])
            s.expect(b"(O)pen, (Q)uit? ")
            s.send("o %s\n" % url)
            s.expect(FIRST_ROW, timeout=WAIT)
            release.set()
            s.interrupt()
            s.expect(b"%d bytes\n" % cut)
            s.send("q\n")
            self.assertEqual(s.wait(), 0)
            self.assertNotIn(b"(moved)", bytes(s.out))

    def test_interrupted_keeps_what_arrived(self):
        body, cut = UTF8, len(UTF8) // 3
        expected = self.at_once(body[:cut], "text/html", False)
        with PageServer() as srv, session() as s:
            url = srv.url("/p")
            srv.paced("/p", [head(len(body), "text/html") + body[:cut], HANG])
            s.expect(b"(O)pen, (Q)uit? ")
            s.send("o %s\n" % url)
            s.expect(FIRST_ROW)
            s.interrupt()
            self.assertEqual(self.after_fetch(s, cut, srv), expected)


if __name__ == "__main__":
    unittest.main()
