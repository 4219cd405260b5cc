"""What the browser's tests share: the bytes it writes for the fixed parts of
a screen, and a way to run it on a terminal and check its standard error."""

import os
import socket
import unicodedata

import ptyrun

CLEAR = b"\x1b[m\x1b[2J\x1b[1;1H"
RESET = b"\x1b[m"
ITALIC = b"\x1b[3m"

WELCOME_BODY = (b"\nWelcome to QrelB\n\n " + b"-" * 78 + b"\n"
                b"QrelB is a test application for the LibQrel, which works as a basic browser.\n")


def prompt(rows, acc):
    return (b"\x1b[%d;1H(O)pen, (Q)uit" % rows + (b", Go (u)p, Go (d)own" if acc else b"")
            + b"? ")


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


def run(case, args=(), keys=b"", rows=24, cols=80, extra_env=None, **kw):
    """Runs qrelb on a terminal of rows x cols with `keys` typed; fails `case`
    on a sanitizer report. Returns (status, out, err)."""
    rc, out, err = ptyrun.run([qrelb(), *args], keys, rows, cols, env=env(**(extra_env or {})), **kw)
    report = ptyrun.sanitizer_report(err)
    case.assertIsNone(report, report)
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
