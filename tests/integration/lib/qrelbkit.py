"""What the browser's tests share: the bytes it writes for the fixed parts of
a screen, ways to run it on a terminal (its bytes as written, or its screens
read back through a terminal emulator as a person sees them) and to check
its standard error."""

import os
import re
import socket
import unicodedata
import unittest

import ptyrun
import screenwords

CLEAR = b"\x1b[m\x1b[2J\x1b[1;1H"
MARGINS_OFF = b"\x1b[?7l"  # once the screen is the browser's: no row wraps
MARGINS_ON = b"\x1b[?7h"   # the last bytes of every exit
RESET = b"\x1b[m"
ITALIC = b"\x1b[3m"
BOLD = b"\x1b[1m"
UNDERLINE = b"\x1b[4m"

WELCOME_BODY = (BOLD + b"Welcome to QrelB" + RESET + b"\n\n " + b"-" * 78 + b"\n"
                b"QrelB is a test application for the LibQrel, which works as a basic browser.\n")


PROMPT_TEXT = "(O)pen, (Q)uit, Go (u)p, Go (d)own?"  # the prompt row read back, with a page
PROMPT_SHORT = "(O)pen, (Q)uit, (u)p, (d)own?"  # the same keys, where the figure would not fit beside it
END_OF_PAGE = "End of page"  # above the prompt after "d" on the last screen


def prompt_row(line):
    """The prompt row read back: the prompt, and where the window is ("12%")
    at the row's right when the page is longer than the window; (prompt, figure)."""
    m = re.fullmatch(r"(.*?\?)(?: +(\d+)%)?", line)
    figure = int(m.group(2)) if m.group(2) else None
    if m.group(1) == PROMPT_SHORT and figure is not None:
        return PROMPT_TEXT, figure  # named shorter, only ever beside the figure
    return m.group(1), figure


def prompt(rows, acc, cols=80):
    """The prompt row, cut to the window's width."""
    text = b"(O)pen, (Q)uit" + (b", Go (u)p, Go (d)own" if acc else b"") + b"? "
    return b"\x1b[%d;1H" % rows + text[:cols]


POSITION = re.compile(rb"\x1b\[\d+;\d+H\d+%(?=\x1b\[\d+;1H\(O\)pen)")


def position(rows, cols, percent):
    """Where the window is, at the right of the prompt row, written before the prompt."""
    text = b"%d%%" % percent
    return b"\x1b[%d;%dH" % (rows, cols - len(text)) + text


def no_position(out):
    """The bytes with every position figure taken out: for cases about other things."""
    return POSITION.sub(b"", out)


def columns(text):
    """Display columns of a text as the browser counts them: two for East
    Asian wide and fullwidth characters, none for combining marks."""
    return sum(0 if unicodedata.combining(c) else 2 if unicodedata.east_asian_width(c) in "WF" else 1
               for c in text)


def message(text, rows=24):
    """Why a command fetched nothing, on the row above the prompt."""
    if isinstance(text, str):
        text = text.encode()
    return b"\x1b[%d;1H\x1b[K" % (rows - 1) + text


def row_cleared(rows):
    """To the first column of the prompt row, erasing it."""
    return b"\x1b[%d;1H\x1b[K" % rows


def progress(rows, url, count):
    """The prompt row while a fetch runs: its URL and the bytes so far."""
    if isinstance(url, str):
        url = url.encode()
    return row_cleared(rows) + url + b": %d bytes" % count


def bar(title, cols=80):
    if isinstance(title, bytes):
        title = title.decode("utf-8", "replace")
    col = max(1, cols - columns(title) - 1)
    return b"\x1b[1;%dH\x1b[7m %s \x1b[m" % (col, title.encode())


def welcome(cols=80):
    return WELCOME_BODY + bar("Welcome to QrelB", cols)


def qrelb():
    return ptyrun.program("qrelb")


def env(**extra):
    e = dict(os.environ)
    e.setdefault("QREL_CONNECT_TIMEOUT_MS", "3000")
    e.setdefault("QREL_IDLE_TIMEOUT_MS", "10000")
    e.update({k: str(v) for k, v in extra.items()})
    return e


ALT_ON = b"\x1b[?1049h"   # the terminal's alternate screen, entered once the screen is taken
ALT_OFF = b"\x1b[?1049l"  # and left at exit


def screen_taken(case, out):
    """`out` of a run that ended: the alternate screen entered once before the
    first clear of the loop and left once as the very last bytes. Returns the
    bytes between, the switches taken out, for the cases about other things."""
    case.assertEqual(out.count(ALT_ON), 1, out[:200])
    case.assertEqual(out.count(ALT_OFF), 1, out[-200:])
    case.assertTrue(out.endswith(ALT_OFF), out[-200:])
    at = out.index(ALT_ON)
    case.assertTrue(out[at + len(ALT_ON):].startswith(CLEAR), out[:200])
    return out[:at] + out[at + len(ALT_ON):-len(ALT_OFF)]


def run(case, args=(), keys=b"", rows=24, cols=80, extra_env=None, **kw):
    """Runs qrelb on a terminal of rows x cols with `keys` typed; fails `case`
    on a sanitizer report or when the alternate screen is not entered and left
    (see screen_taken). Returns (status, out, err), out without the switches."""
    rc, out, err = ptyrun.run([qrelb(), *args], keys, rows, cols, env=env(**(extra_env or {})), **kw)
    report = ptyrun.sanitizer_report(err)
    case.assertIsNone(report, report)
    out = screen_taken(case, out)
    if MARGINS_OFF in out:
        # Whatever the exit, the terminal gets its margins back just before
        # its own screen; the callers compare what comes before.
        case.assertTrue(out.endswith(MARGINS_ON), out[-100:])
        out = out[:-len(MARGINS_ON)]
    return rc, out, err


def screens(out):
    """The output cut at every screen clear; [0] is what came before the first."""
    return out.split(CLEAR)


def dead_port():
    """A port on 127.0.0.1 where nothing listens (freed right away)."""
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def session(args=(), screen=False, rows=24, cols=80):
    """qrelb on a terminal (24 x 80 unless told) that it controls, so that
    Ctrl-C reaches it. screen=True: line feeds return the carriage, as a
    person's terminal does, for reading screens back; otherwise the bytes
    are as written."""
    return ptyrun.Session([qrelb(), *args], rows, cols, env=env(), ctty=True, onlcr=screen)


def no_sanitizer_report(case, s):
    report = ptyrun.sanitizer_report(bytes(s.err))
    case.assertIsNone(report, report)


# --- Screens read back through the terminal emulator

def terminal(url, rows=24, cols=80):
    return screenwords.Terminal([qrelb(), url], rows, cols, env=env())


def words_of(lines):
    return [w for row in lines for w in row.split()]


def closed(case, t):
    rc, err = t.close()
    case.assertEqual(rc, 0)
    case.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])


def walk_down(case, t, most=200):
    """Pages down from the screen shown to the end of the page: the page rows
    of every screen with page text. Fails `case` when a screen scrolled, the
    prompt row holds more than the prompt or text lies under the title bar."""
    screens = []
    for _ in range(most):
        rows = t.page_lines()
        if not any(rows):
            return screens
        case.assert_screen(t)
        screens.append(rows)
        case.assertEqual(t.key(b"d\n"), 0, "a screen scrolled")
        if t.lines()[-2] == END_OF_PAGE:
            case.assertEqual(t.page_lines()[:-1], rows[:-1])  # it stays on the last screen
            return screens
    case.fail("no end of the page")


def walk(case, url, rows=24, cols=80, extra_env=None, most=400):
    """Pages from the top until a screen shows no page text; returns the
    page rows of every screen, the last (empty) one left out. Fails `case`
    when a screen scrolled or the prompt row holds anything but the prompt."""
    screens = []
    with screenwords.Terminal([qrelb(), url], rows, cols, env=env(**(extra_env or {}))) as t:
        scrolled = t.wait_prompt()
        for _ in range(most):
            case.assertEqual(scrolled, 0, "a screen scrolled")
            case.assertEqual(prompt_row(t.lines()[-1])[0], PROMPT_TEXT)
            got = t.page_lines()
            if screens and t.lines()[-2] == END_OF_PAGE:
                break
            if not any(got):
                break
            screens.append(got)
            scrolled = t.key(b"d\n")
        rc, err = t.close()
    case.assertEqual(rc, 0)
    case.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])
    return screens


def window(screen):
    """A screen's window: its page rows but the message row above the prompt."""
    return screen[:-1]


class Screens(unittest.TestCase):
    """The base of test classes that read screens back: no case of its own."""

    def assert_screen(self, t):
        """The prompt row holds the prompt alone, and no page text lies under
        the title bar (the row's text ends a blank before the bar)."""
        lines = t.lines()
        if not getattr(t, "at_once", False):  # keys at once: the bottom row is the page's
            self.assertEqual(prompt_row(lines[-1])[0], PROMPT_TEXT)
        bar = t.bar_columns()
        self.assertEqual(bar[-1], t.screen.columns)
        top = t.page_lines()[0]
        self.assertLessEqual(len(top), bar[0] - 1, lines[0])
