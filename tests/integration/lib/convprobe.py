"""Runs tests/tools/qrel_conv_probe and reads back its events.

    run = probe("nntp", port, "200=GROUP g", "211=HEAD", otherwise="!")
    run.replies  -> [(200, "text"), ...]
    run.data     -> b"all data bytes joined"
    run.events   -> [("R", 200, "text"), ("D", b"bytes"), ...] in order
    run.result   -> the value Qrel_Send_Request returned

The run fails the calling test when the probe crashed or a sanitizer wrote
a report. peer_env(name, *keys) reads the peer settings that tests/run
exports, skipping (or failing under QREL_REQUIRE_PEERS=1) when missing.
"""

import os
import re
import subprocess
import time
import unittest

import checks

BIN = os.environ.get("QREL_BIN", "")
# As text, for tests that search a decoded standard error themselves.
SANITIZER_MARKS = tuple(m.decode("ascii") for m in checks.SANITIZER_MARKS)


def _unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "n":
                out += b"\n"
            elif n == "r":
                out += b"\r"
            elif n == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 2
            else:
                out += n.encode("latin-1")
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


class Run:
    def __init__(self, proc, seconds):
        self.stdout, self.stderr, self.seconds = proc.stdout, proc.stderr, seconds
        self.events, self.result, self.stack = [], None, None
        for line in proc.stdout.decode("latin-1").split("\n"):
            if line.startswith("R "):
                code, _, text = line[2:].partition(" ")
                self.events.append(("R", int(code), _unescape(text).decode("latin-1")))
            elif line.startswith("D "):
                n, _, text = line[2:].partition(" ")
                self.events.append(("D", _unescape(text) if text else b"", int(n)))
            elif line.startswith("END "):
                self.result = int(line[4:])
            elif line.startswith("STACK "):
                self.stack = int(line[6:])

    @property
    def replies(self):
        return [(e[1], e[2]) for e in self.events if e[0] == "R"]

    @property
    def codes(self):
        return [e[1] for e in self.events if e[0] == "R"]

    @property
    def data(self):
        return b"".join(e[1] for e in self.events if e[0] == "D")

    def order(self):
        """The events with data runs merged: ["R200", "D", "R211", ...]."""
        out = []
        for e in self.events:
            tag = "D" if e[0] == "D" else f"R{e[1]}"
            if not (tag == "D" and out and out[-1] == "D"):
                out.append(tag)
        return out


def probe(protocol, port, *answers, otherwise=None, user=None, password=None, get=None,
          idle=None, quiet_data=False, debug=False, timeout=120, env=None):
    if not BIN:
        raise unittest.SkipTest("QREL_BIN not set")
    cmd = [os.path.join(BIN, "qrel_conv_probe")]
    if user is not None:
        cmd.append(f"--user={user}")
    if password is not None:
        cmd.append(f"--pass={password}")
    if get is not None:
        cmd.append(f"--get={get}")
    if idle is not None:
        cmd.append(f"--idle={idle}")
    if otherwise == "!":
        cmd.append("--otherwise=!")
    if quiet_data:
        cmd.append("--quiet-data")
    if debug:
        cmd.append("--debug")
    cmd += [protocol, "127.0.0.1", str(port), *answers]
    e = dict(os.environ)
    e.setdefault("ASAN_OPTIONS", "detect_leaks=1:exitcode=86")
    e.setdefault("UBSAN_OPTIONS", "halt_on_error=1:exitcode=87")
    e.update(env or {})
    start = time.monotonic()
    proc = subprocess.run(cmd, capture_output=True, timeout=timeout, env=e)
    run = Run(proc, time.monotonic() - start)
    err = proc.stderr.decode("latin-1")
    if proc.returncode != 0 or checks.sanitizer_report(err) is not None:
        raise AssertionError(f"probe failed (status {proc.returncode}):\n{err[-4000:]}")
    return run


def peer_env(*keys):
    values = [os.environ.get(k) for k in keys]
    if all(values):
        return values
    if os.environ.get("QREL_REQUIRE_PEERS") == "1":
        raise AssertionError(f"peer settings missing: {', '.join(k for k, v in zip(keys, values) if not v)}")
    raise unittest.SkipTest("peer not running (start it with tests/run)")


NNTP_WALK = ("211=HEAD", "223=HEAD", "221=BODY", "222=NEXT")
