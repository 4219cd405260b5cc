"""Runs a program on a pseudo-terminal of a set size, types keys and reads
back every byte it writes; standard error is captured apart.

By default the terminal neither echoes input nor turns "\\n" into "\\r\\n", so
what is read back is byte for byte what the program wrote. Input stays
line-buffered (canonical), as a person's terminal is. With ctty=True the
terminal is the program's controlling terminal, so that the interrupt key
(interrupt()) reaches it as SIGINT, as Ctrl-C does.
"""

import codecs
import fcntl
import os
import re
import select
import struct
import subprocess
import termios
import time
import unittest

import checks

DEFAULT_TIMEOUT = 20.0

SANITIZER_MARKS = checks.SANITIZER_MARKS


class Timeout(AssertionError):
    pass


class Session:
    def __init__(self, argv, rows=24, cols=80, env=None, echo=False, onlcr=False, winsize=True,
                 ctty=False, stdin=None):
        """stdin: a file for standard input in place of the terminal, which is
        then the program's controlling terminal (its /dev/tty)."""
        self.rows, self.cols = rows, cols
        master, slave = os.openpty()
        if winsize:
            fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        attrs = termios.tcgetattr(slave)
        if not echo:
            attrs[3] &= ~(termios.ECHO | termios.ECHONL)
        if not onlcr:
            attrs[1] &= ~termios.ONLCR
        termios.tcsetattr(slave, termios.TCSANOW, attrs)
        # In the new session the program's group is the terminal's foreground group.
        term_fd = 0 if stdin is None else 1
        take_terminal = (lambda: fcntl.ioctl(term_fd, termios.TIOCSCTTY, 0)) if ctty or stdin else None
        self.proc = subprocess.Popen(argv, stdin=slave if stdin is None else stdin, stdout=slave, stderr=subprocess.PIPE,
                                     env=env, start_new_session=True, close_fds=True,
                                     preexec_fn=take_terminal)
        os.close(slave)
        self.master = master
        self.errfd = self.proc.stderr.fileno()
        os.set_blocking(self.errfd, False)
        self.out = bytearray()
        self.err = bytearray()
        self.pos = 0  # where the next expect() starts looking
        self.out_closed = False
        self.err_closed = False
        self.returncode = None

    def _pump(self, deadline):
        """Reads what is ready; False once the deadline has passed."""
        fds = []
        if not self.out_closed:
            fds.append(self.master)
        if not self.err_closed:
            fds.append(self.errfd)
        if not fds:
            return False
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select(fds, [], [], min(left, 0.5))
        for fd in ready:
            try:
                data = os.read(fd, 65536)
            except OSError:  # EIO: every writer of the terminal has gone
                data = b""
            if fd == self.master:
                if data:
                    self.out += data
                else:
                    self.out_closed = True
            else:
                if data:
                    self.err += data
                else:
                    self.err_closed = True
        return True

    def expect(self, marker, timeout=DEFAULT_TIMEOUT):
        """Waits for `marker` after what earlier calls took; returns the
        bytes up to and including it."""
        if isinstance(marker, str):
            marker = marker.encode()
        deadline = time.monotonic() + timeout
        while True:
            i = self.out.find(marker, self.pos)
            if i >= 0:
                got = bytes(self.out[self.pos:i + len(marker)])
                self.pos = i + len(marker)
                return got
            if not self._pump(deadline):
                if self.out_closed and self.out.find(marker, self.pos) < 0:
                    raise Timeout("output ended without %r; tail: %r" % (marker, bytes(self.out[-400:])))
                if time.monotonic() >= deadline:
                    raise Timeout("no %r within %ss; tail: %r" % (marker, timeout, bytes(self.out[-400:])))

    def rest(self):
        """What came after the last expect()."""
        got = bytes(self.out[self.pos:])
        self.pos = len(self.out)
        return got

    def send(self, data):
        if isinstance(data, str):
            data = data.encode()
        while data:
            n = os.write(self.master, data)
            data = data[n:]

    def interrupt(self):
        """The interrupt key, Ctrl-C: SIGINT to the program (with ctty=True)."""
        self.send(bytes([termios.tcgetattr(self.master)[6][termios.VINTR][0]]))

    def eof(self):
        """End of input, as Ctrl-D at the start of a line."""
        self.send(bytes([termios.tcgetattr(self.master)[6][termios.VEOF][0]]))

    def wait(self, timeout=DEFAULT_TIMEOUT):
        """Reads to the end of output and returns the exit status."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None or not (self.out_closed and self.err_closed):
            if not self._pump(deadline):
                if self.proc.poll() is not None and time.monotonic() < deadline:
                    # The program is gone; take what the buffers still hold.
                    while self._pump(time.monotonic() + 0.2):
                        pass
                    break
                if time.monotonic() >= deadline:
                    self.kill()
                    raise Timeout("program still running after %ss; tail: %r"
                                  % (timeout, bytes(self.out[-400:])))
        self.returncode = self.proc.wait()
        return self.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.kill()
        try:
            os.close(self.master)
        except OSError:
            pass
        self.proc.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def run(argv, keys=b"", rows=24, cols=80, env=None, timeout=DEFAULT_TIMEOUT, **kw):
    """Types all of `keys` at once and runs the program to its end: (status, out, err)."""
    with Session(argv, rows, cols, env=env, **kw) as s:
        if keys:
            s.send(keys)
        rc = s.wait(timeout)
        return rc, bytes(s.out), bytes(s.err)


def sanitizer_report(err):
    """The first line of a sanitizer report in `err`, or None."""
    return checks.sanitizer_report(err)


# --- A small screen model: enough to see what a person would see.

CSI = re.compile(rb"\x1b\[([0-9;?]*)([ -/]*)([@-~])")


class Screen:
    def __init__(self, rows=24, cols=80):
        self.rows, self.cols = rows, cols
        self.clear()
        self.row = self.col = 0
        self.pending_wrap = False
        self.scrolled = 0  # rows pushed off the top since the last clear
        self._dec = codecs.getincrementaldecoder("utf-8")("replace")

    def clear(self):
        self.grid = [[" "] * self.cols for _ in range(self.rows)]
        self.scrolled = 0

    def _linefeed(self):
        if self.row == self.rows - 1:
            self.grid.pop(0)
            self.grid.append([" "] * self.cols)
            self.scrolled += 1
        else:
            self.row += 1

    def _put(self, ch):
        if self.pending_wrap:
            self.col = 0
            self._linefeed()
            self.pending_wrap = False
        self.grid[self.row][self.col] = ch
        if self.col == self.cols - 1:
            self.pending_wrap = True
        else:
            self.col += 1

    def _csi(self, params, final):
        nums = [int(p) if p.isdigit() else 0 for p in params.split(";")] if params else []
        if final in "Hf":
            r = nums[0] if len(nums) > 0 and nums[0] else 1
            c = nums[1] if len(nums) > 1 and nums[1] else 1
            self.row = min(max(r, 1), self.rows) - 1
            self.col = min(max(c, 1), self.cols) - 1
            self.pending_wrap = False
        elif final == "J" and nums and nums[0] == 2:
            self.clear()
        elif final == "K":
            for c in range(self.col, self.cols):
                self.grid[self.row][c] = " "

    def feed(self, data):
        i = 0
        while i < len(data):
            b = data[i]
            if b == 0x1b:
                m = CSI.match(data, i)
                if m:
                    self._csi(m.group(1).decode(), m.group(3).decode())
                    i = m.end()
                    continue
                i += 1
                continue
            if b == 0x0a:
                self.pending_wrap = False
                self._linefeed()
            elif b == 0x0d:
                self.col = 0
                self.pending_wrap = False
            elif b == 0x09:
                self.col = min((self.col // 8 + 1) * 8, self.cols - 1)
            elif b == 0x08:
                self.col = max(self.col - 1, 0)
            elif b >= 0x20:
                for ch in self._dec.decode(bytes([b])):
                    self._put(ch)
            i += 1
        return self

    def lines(self):
        return ["".join(r).rstrip() for r in self.grid]

    def text(self):
        return "\n".join(self.lines())


def strip_escapes(data):
    return CSI.sub(b"", data)


# --- Peers and programs

def program(name):
    return os.path.join(os.environ.get("QREL_BIN", ""), name)


def peer_env(*names):
    """The values of a peer's variables; the test is skipped while developing
    and fails under the test runner when they are missing."""
    missing = [n for n in names if not os.environ.get(n)]
    if missing:
        msg = "peer variables missing: " + ", ".join(missing)
        if os.environ.get("QREL_REQUIRE_PEERS") == "1":
            raise AssertionError(msg)
        raise unittest.SkipTest(msg)
    return [os.environ[n] for n in names]
