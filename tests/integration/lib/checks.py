"""Small checks the integration tests share.

    checks.assert_clean(proc.stderr)        # no sanitizer report (bytes or str)
    checks.sanitizer_report(err)            # the text around one, or None
    checks.interleaves(out, replies, blocks[, blocks_least])
    checks.free_port()                      # a loopback port nothing listens on
    checks.need_peers(keys, "nginx peer")    # in setUpModule: skip, or fail under QREL_REQUIRE_PEERS=1
"""

import os
import socket
import unittest

# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer write
# when they report; searched in this order.
SANITIZER_MARKS = (b"AddressSanitizer", b"LeakSanitizer", b"UndefinedBehaviorSanitizer",
                   b"runtime error:")
_SANITIZER_TEXTS = tuple(m.decode("ascii") for m in SANITIZER_MARKS)


def sanitizer_report(err):
    """The text around the first sanitizer report in `err` (bytes or str, a
    program's standard error), or None when it holds none."""
    text = isinstance(err, str)
    for mark in _SANITIZER_TEXTS if text else SANITIZER_MARKS:
        i = err.find(mark)
        if i >= 0:
            excerpt = err[max(0, i - 40):i + 200]
            return excerpt if text else bytes(excerpt).decode("utf-8", "replace")
    return None


def assert_clean(err):
    """Fails (AssertionError, with the whole of `err`) when `err`, a program's
    standard error as bytes or str, holds a sanitizer report."""
    if sanitizer_report(err) is not None:
        raise AssertionError(err if isinstance(err, str)
                             else bytes(err).decode("utf-8", "replace"))


def interleaves(out, a, b, b_least=None):
    """True when `out` is `a` and `b` merged, each kept in its own order: what
    a program writes through its buffered stream (`a`) and with raw writes
    (`b`) shares one pipe, so only the order within each is fixed. With
    b_least, `out` may hold only a prefix of `b`, of that many bytes or more."""
    b_least = len(b) if b_least is None else b_least
    if not len(a) + b_least <= len(out) <= len(a) + len(b):
        return False
    frontier = {0}  # bytes of `a` used; the rest of what is read came from `b`
    for k, c in enumerate(out):
        nxt = set()
        for i in frontier:
            j = k - i
            if i < len(a) and a[i] == c:
                nxt.add(i + 1)
            if j < len(b) and b[j] == c:
                nxt.add(i)
        if not nxt:
            return False
        frontier = nxt
    return len(a) in frontier


def free_port():
    """A port on 127.0.0.1 that was free a moment ago: nothing listens on it."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def need_peers(keys, what):
    """Skips the calling module when a variable the peer scripts set is missing,
    or fails it when QREL_REQUIRE_PEERS=1 (the suite started them)."""
    missing = [k for k in keys if not os.environ.get(k)]
    if missing and os.environ.get("QREL_REQUIRE_PEERS") == "1":
        raise RuntimeError(what + " not running: missing " + " ".join(missing))
    if missing:
        raise unittest.SkipTest(what + " not running")
