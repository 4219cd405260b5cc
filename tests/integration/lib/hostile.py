"""Helpers for the hostile-server and soak tests: a raw TCP server whose
connections are plain functions, a program runner that reports exit status,
output, time and peak memory, and a runner for tables of cases.

    from hostile import RawServer, run, prog, cases_main

    def endless(peer):                 # one call per accepted connection
        peer.read_head()               # the request, up to the blank line
        peer.send(b"HTTP/1.1 200 OK\\r\\n")
        peer.send_forever(lambda: b"x" * 65536)

    with RawServer(endless) as srv:
        r = run([prog("qrelb"), srv.url("/")], stdin=b"q")
        r.rc, r.out, r.err, r.elapsed, r.peak_kb, r.sanitizer()

cases_main(table) runs every case of the table (name, function; the function
returns a list of problems, empty when the case holds) on a few threads at
once, prints one line per case and exits 1 when any failed.
"""

import concurrent.futures
import os
import socket
import struct
import subprocess
import sys
import threading
import time
import traceback

from scripted import Server

SOURCE = os.environ.get("QREL_SOURCE_DIR") or os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", "..", ".."))
BIN = os.environ.get("QREL_BIN") or os.path.join(SOURCE, "build-test", "bin")

SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"AddressSanitizer:",
                   b"UndefinedBehaviorSanitizer", b"runtime error:")


def prog(name):
    return os.path.join(BIN, name)


def conv_probe(protocol, port, *answers, options=(), stdout_closed=False):
    """argv of tests/tools/qrel_conv_probe against 127.0.0.1:port (see the
    probe for the answers); stdout_closed starts it with descriptor 1 closed."""
    argv = [prog("qrel_conv_probe"), *options, protocol, "127.0.0.1", str(port), *answers]
    return ["sh", "-c", 'exec "$@" >&-', "sh"] + argv if stdout_closed else argv


def timeouts(connect_ms=1500, idle_ms=1500):
    """The library's timeouts for a child, short so that stalls end quickly."""
    return {"QREL_CONNECT_TIMEOUT_MS": str(connect_ms), "QREL_IDLE_TIMEOUT_MS": str(idle_ms)}


def small_quarantine():
    """ASAN_OPTIONS for a long run whose memory is watched: the sanitizer
    otherwise keeps up to 256 MiB of freed blocks, which looks like growth."""
    base = os.environ.get("ASAN_OPTIONS", "detect_leaks=1")
    return {"ASAN_OPTIONS": base + ":quarantine_size_mb=1:thread_local_quarantine_size_kb=64"}


class Result:
    rc = None
    out = b""
    err = b""
    elapsed = 0.0
    peak_kb = 0     # the program's own peak RSS (VmHWM), sampled while it runs
    killed = False  # still running at the deadline

    def sanitizer(self):
        """The first line of a sanitizer report on standard error, or None."""
        for mark in SANITIZER_MARKS:
            i = self.err.find(mark)
            if i >= 0:
                return self.err[i:i + 300].decode("latin-1", "replace")
        return None

    def summary(self):
        return "rc=%s %.2fs out=%d bytes err=%r" % (self.rc, self.elapsed, len(self.out),
                                                   self.err[-300:])


def run(argv, stdin=b"", env=None, timeout=30.0, nofile=None, stdout_sink=None, on_start=None):
    """Runs argv to its end (killed at `timeout` seconds). `nofile` runs it
    under that descriptor limit; `stdout_sink(bytes)` takes standard output
    as it comes instead of keeping it; `on_start(popen)` runs once started."""
    full_env = dict(os.environ)
    full_env.update(env or {})
    if nofile:
        argv = ["prlimit", "--nofile=%d:%d" % (nofile, nofile), "--"] + list(argv)
    res = Result()
    began = time.monotonic()
    p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, env=full_env)
    out, err = [], []

    def pump(src, keep, sink):
        while True:
            b = src.read1(1 << 20)
            if not b:
                return
            if sink:
                sink(b)
            else:
                keep.append(b)

    readers = [threading.Thread(target=pump, args=(p.stdout, out, stdout_sink), daemon=True),
               threading.Thread(target=pump, args=(p.stderr, err, None), daemon=True)]
    for t in readers:
        t.start()

    def feed():
        try:
            if stdin:
                p.stdin.write(stdin)
            p.stdin.close()
        except OSError:
            pass

    if on_start:
        on_start(p)
    if stdin is not None:
        threading.Thread(target=feed, daemon=True).start()

    def killer():
        res.killed = True
        try:
            p.kill()
        except OSError:
            pass

    # Peak memory is sampled from /proc: the rusage of a child started from
    # this process counts this process's own size at the fork.
    done = threading.Event()

    def sample():
        while not done.is_set():
            hwm = proc_status(p.pid, "VmHWM")
            if hwm:
                res.peak_kb = max(res.peak_kb, hwm)
            done.wait(0.02)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    timer = threading.Timer(timeout, killer)
    timer.start()
    _, status, _ = os.wait4(p.pid, 0)
    done.set()
    timer.cancel()
    sampler.join()
    res.elapsed = time.monotonic() - began
    p.returncode = os.waitstatus_to_exitcode(status)
    for t in readers:
        t.join(10)
    res.rc = p.returncode
    res.out, res.err = b"".join(out), b"".join(err)
    return res


def redirected(argv, redirections):
    """argv run with the shell's redirections applied first, e.g. ">&-"
    (standard output closed) or ">/dev/full"."""
    return ["sh", "-c", 'exec "$@" ' + redirections, "sh"] + list(argv)


def sanitized(path):
    """True when the program at path is built with AddressSanitizer."""
    with open(path, "rb") as f:
        return b"__asan_init" in f.read()


def common_problems(r, max_seconds=None):
    """What is wrong with any run: a sanitizer report, a kill at the
    deadline, a signal, or taking longer than max_seconds."""
    probs = []
    s = r.sanitizer()
    if s:
        probs.append("sanitizer report: " + s)
    if r.killed:
        probs.append("still running at the deadline (%.1fs)" % r.elapsed)
    elif r.rc is not None and r.rc < 0:
        probs.append("ended by signal %d" % -r.rc)
    if max_seconds is not None and not r.killed and r.elapsed > max_seconds:
        probs.append("took %.1fs, more than %.1fs" % (r.elapsed, max_seconds))
    return probs


class Peer:
    """One accepted connection, as the server's function sees it."""

    def __init__(self, sock, server):
        self.sock = sock
        self.server = server
        self.sent = 0
        self._buf = b""  # bytes read past the last command line

    def read_head(self, timeout=5.0):
        """Reads up to the blank line that ends an HTTP request head."""
        data = b""
        self.sock.settimeout(timeout)
        try:
            while b"\r\n\r\n" not in data and len(data) < 1 << 20:
                got = self.sock.recv(65536)
                if not got:
                    break
                data += got
        except OSError:
            pass
        self.sock.settimeout(None)
        self.server._note_request(data)
        return data

    def read_line(self, timeout=10.0):
        """One command line (str, without its line end), or None at the end."""
        buf = self._buf
        self.sock.settimeout(timeout)
        try:
            while b"\n" not in buf:
                got = self.sock.recv(65536)
                if not got:
                    return None
                buf += got
        except OSError:
            return None
        finally:
            self.sock.settimeout(None)
        line, self._buf = buf.split(b"\n", 1)
        text = line.rstrip(b"\r").decode("latin-1")
        self.server._note_command(text)
        return text

    def send(self, data):
        """False once the client has gone."""
        if isinstance(data, str):
            data = data.encode("latin-1")
        try:
            self.sock.sendall(data)
        except OSError:
            return False
        self.sent += len(data)
        self.server._note_sent(len(data))
        return True

    def send_forever(self, piece, limit=None):
        """Sends piece() again and again until the client goes (or `limit`
        bytes have gone); returns the bytes sent."""
        start = self.sent
        while limit is None or self.sent - start < limit:
            if self.server.stopping() or not self.send(piece()):
                break
        return self.sent - start

    def trickle(self, data, pause):
        for i in range(len(data)):
            if not self.send(data[i:i + 1]):
                return False
            time.sleep(pause)
        return True

    def stall(self):
        """Sends nothing more; returns when the client closes or the server stops."""
        self.sock.settimeout(0.1)
        while not self.server.stopping():
            try:
                if not self.sock.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return

    def reset(self):
        """Closes with a reset (RST) instead of an orderly end."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()


class RawServer(Server):
    """Listens on 127.0.0.1 (port 0, or `host`), one thread per connection;
    `handler(peer)` does all the talking. A scripted.Server."""

    # Tests read `sent` and `errors` once the server is closed.
    join_on_close = True

    def __init__(self, handler, host="127.0.0.1", port=0):
        self.handler = handler
        self.requests = []
        self.commands = []
        self.sent = 0
        super().__init__(host, port)

    def _note_request(self, data):
        with self._lock:
            self.requests.append(data)

    def _note_command(self, line):
        with self._lock:
            self.commands.append(line)

    def _note_sent(self, n):
        with self._lock:
            self.sent += n

    def handle(self, sock, index):
        try:
            self.handler(Peer(sock, self))
        finally:
            try:
                sock.shutdown(socket.SHUT_WR)
            except OSError:
                pass


def cases_main(table, workers=6):
    """Runs (name, fn) cases concurrently; fn returns a list of problems."""
    def one(case):
        name, fn = case
        began = time.monotonic()
        try:
            probs = fn()
        except Exception:
            probs = ["raised:\n" + traceback.format_exc()]
        return name, probs, time.monotonic() - began

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        for name, probs, secs in pool.map(one, table):
            if probs:
                failed += 1
                print("FAIL %s (%.1fs)" % (name, secs))
                for p in probs:
                    print("     " + p)
            else:
                print("ok   %s (%.1fs)" % (name, secs))
            sys.stdout.flush()
    print("%d of %d cases failed" % (failed, len(table)) if failed else "all %d cases hold" % len(table))
    sys.exit(1 if failed else 0)


def mem_available_kb():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1])
    return 0


def proc_status(pid, field):
    """A field of /proc/PID/status in kB (VmRSS, VmHWM), or None."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def open_fds(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


STALL, RESET, CLOSE = "STALL", "RESET", "CLOSE"


def play(peer, steps):
    """Carries out steps on a connection: bytes or str are sent, a number
    pauses, STALL falls silent, RESET and CLOSE end the connection, a
    callable f(peer) does what it likes. False when the connection is over."""
    if not isinstance(steps, (list, tuple)):
        steps = [steps]
    for s in steps:
        if s is None:
            continue
        if s == STALL:
            peer.stall()
            return False
        if s == RESET:
            peer.reset()
            return False
        if s == CLOSE:
            return False
        if callable(s):
            if s(peer) is False:
                return False
        elif isinstance(s, (int, float)):
            time.sleep(s)
        elif not peer.send(s):
            return False
    return True


def line_server(greeting, answer):
    """A handler for a line protocol (NNTP, FTP control): the greeting, then
    for every command line the steps that answer(peer, line) returns."""
    def serve(peer):
        if not play(peer, greeting):
            return
        while True:
            line = peer.read_line(timeout=30)
            if line is None:
                return
            if not play(peer, answer(peer, line)):
                return
    return serve
