"""Pages qrelb through a page to its end on a pseudo-terminal, reads every
screen back through a terminal emulator (python3-pyte) and counts the words a
person can see there, against `w3m -dump -cols W` of the same page.

A word counts as seen only where the reader can see it: the prompt row, the
title bar and whatever scrolled off the top are not looked at. The words are
compared as a multiset: `seen` is how many of w3m's words appear at least as
often on our screens, `twice` how many appear more often than w3m shows them.
"""

import collections
import fcntl
import os
import struct
import termios
import re
import subprocess

import pyte

import ptyrun

WORD = re.compile(r"\w+")
# w3m numbers ordered lists itself ("7.", "G."); those are not the page's.
LIST_MARK = re.compile(r"^\s*(\d+|[A-Za-z]|[ivxlcdm]+|[IVXLCDM]+)\.(?=\s)", re.M)
PROMPT_END = b"(d)own? "  # the paging keys named in full, or shorter beside the position figure
MAX_SCREENS = 20000
# The old view could leave many blank windows inside a page (a long piece
# written whole, then counted past); that many in a row ends the walk.
MAX_EMPTY = 60


class CountingScreen(pyte.Screen):
    """A screen that counts the rows it scrolls off its top."""

    def __init__(self, cols, rows):
        super().__init__(cols, rows)
        self.scrolls = 0

    def index(self):
        top, bottom = self.margins or (0, self.lines - 1)
        if self.cursor.y == bottom:
            self.scrolls += 1
        super().index()


def page_rows(screen):
    """The text of the rows that belong to the page: all but the prompt row,
    with the cells of the title bar (reverse video) left blank."""
    rows = []
    for y in range(screen.lines - 1):
        line = screen.buffer[y]
        rows.append("".join(" " if line[x].reverse else line[x].data for x in range(screen.columns)))
    return rows


def w3m_words(path, cols, charset="utf-8"):
    out = subprocess.run(["w3m", "-dump", "-cols", str(cols), "-T", "text/html", "-I", charset,
                          "-O", "UTF-8", path], capture_output=True, timeout=300, check=True,
                         env=dict(os.environ, LANG="C.UTF-8")).stdout
    return WORD.findall(LIST_MARK.sub("", out.decode("utf-8", "replace")))


def read_screens(argv, rows, cols, env=None, timeout=120):
    """Runs argv (qrelb and a URL), pages down to the end of the page; returns
    (list of screens as page rows, rows scrolled per screen, status, stderr)."""
    screens, scrolled = [], []
    term = CountingScreen(cols, rows)
    stream = pyte.ByteStream(term)
    with ptyrun.Session(argv, rows, cols, env=env, onlcr=True) as s:
        stream.feed(s.expect(PROMPT_END, timeout=timeout))
        empty = 0
        for _ in range(MAX_SCREENS):
            got = page_rows(term)
            screens.append(got)
            scrolled.append(term.scrolls)
            term.scrolls = 0
            if any(r.strip() for r in got):
                empty = 0
            else:
                empty += 1
                if empty >= MAX_EMPTY:
                    break
            s.send(b"d\n")
            stream.feed(s.expect(PROMPT_END, timeout=timeout))
            message = "".join(c.data for c in (term.buffer[rows - 2][x] for x in range(cols))).strip()
            if message == "End of page":  # paging stays on the last screen
                break
        s.send(b"q\n")
        rc = s.wait(timeout)
        return screens, scrolled, rc, bytes(s.err)


def compare(want_words, screens):
    """(seen, twice, total): w3m's words seen, seen more often than w3m
    shows them, and how many w3m shows."""
    want = collections.Counter(want_words)
    have = collections.Counter()
    for screen in screens:
        for row in screen:
            have.update(WORD.findall(row))
    seen = sum(min(n, have[w]) for w, n in want.items())
    twice = sum(max(0, have[w] - n) for w, n in want.items())
    return seen, twice, sum(want.values())


class Terminal:
    """qrelb on a pseudo-terminal read back through the emulator, as a
    person's terminal shows it (a line feed returns the carriage)."""

    def __init__(self, argv, rows, cols, env=None, ctty=False):
        """ctty=True: the terminal is the program's own, which tells it of a
        resize (SIGWINCH) and of Ctrl-C."""
        self.session = ptyrun.Session(argv, rows, cols, env=env, onlcr=True, ctty=ctty)
        self.screen = CountingScreen(cols, rows)
        self.stream = pyte.ByteStream(self.screen)
        # With keys at once there is no prompt row: the cursor waits in the
        # last column of the bottom row.
        self.at_once = "--keys-at-once" in argv or (env or {}).get("QRELB_KEYS") == "at-once"

    def waits_for(self):
        """The bytes that end every redraw: the prompt, or the cursor put to wait."""
        if self.at_once:
            return b"\x1b[%d;%dH" % (self.screen.lines, self.screen.columns)
        return PROMPT_END

    def wait_prompt(self, timeout=60):
        """Reads up to the next prompt; the rows scrolled meanwhile."""
        self.screen.scrolls = 0
        self.stream.feed(self.session.expect(self.waits_for(), timeout=timeout))
        return self.screen.scrolls

    def key(self, line):
        self.session.send(line)
        return self.wait_prompt()

    def resize(self, rows, cols):
        """The window resized: the terminal's size changes, as a person's
        terminal window tells its program, and the emulator's with it."""
        fcntl.ioctl(self.session.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.screen.resize(rows, cols)

    def lines(self):
        """Every row as text, the title bar's cells included."""
        return ["".join(self.screen.buffer[y][x].data for x in range(self.screen.columns)).rstrip()
                for y in range(self.screen.lines)]

    def page_lines(self):
        """The page's rows: the prompt row left out, the bar's cells blank."""
        return [r.rstrip() for r in page_rows(self.screen)]

    def bar_columns(self, row=0):
        """The columns (from 1) of the row in reverse video."""
        line = self.screen.buffer[row]
        return [x + 1 for x in range(self.screen.columns) if line[x].reverse]

    def close(self):
        self.session.send(b"q\n")
        rc = self.session.wait()
        self.session.close()
        return rc, bytes(self.session.err)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.session.close()
