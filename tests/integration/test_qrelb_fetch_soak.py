"""The browser fetching 1,000 pages in one run, typed at its prompt, under a
limit of 64 descriptors: the descriptors it holds at the prompt stay the
same from page to page, and its memory at page 1,000 is what it was at page
100 (pages are alike in size). AddressSanitizer's quarantine is made small
for this run, since it otherwise keeps every freed page for a while and
looks like growth.
"""

import os
import re
import subprocess
import sys
import threading
import time

from hostile import (RawServer, SANITIZER_MARKS, open_fds, proc_status, prog, small_quarantine,
                     timeouts)

PAGES = 1000
SAMPLES = (100, 250, 500, 750, 1000)
MAX_GROWTH_KB = 4096
NOFILE = 64


def page(n):
    body = ["<html><head><title>Page %d</title></head><body><h1>Page %d</h1>" % (n, n)]
    for i in range(60):
        body.append("<p>Paragraph %d of page %d, with <i>some</i> words to fold at eighty "
                    "columns &amp; an entity or two.</p>" % (i, n))
    return "".join(body + ["</body></html>"]).encode()


def serve(peer):
    req = peer.read_head()
    n = int(req.split(b" ", 2)[1].lstrip(b"/p") or b"0") if req.startswith(b"GET /p") else 0
    if n % 10 == 9:  # a raw page now and then
        ctype, data = "text/plain", b"".join(b"raw line %d of page %d\n" % (i, n) for i in range(300))
    else:
        ctype, data = "text/html; charset=utf-8", page(n)
    peer.send(b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n"
              % (ctype.encode(), len(data)) + data)


class Browser:
    """qrelb on pipes; counts the prompts it writes, so that the test knows
    when it waits for the next key."""

    PROMPT = b"(O)pen, (Q)uit"

    def __init__(self, argv, env):
        self.p = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.PIPE, env=env)
        self.out = bytearray()
        self.prompts = 0
        self.err = b""
        self._scan = 0
        self._cv = threading.Condition()
        threading.Thread(target=self._read_out, daemon=True).start()
        threading.Thread(target=self._read_err, daemon=True).start()

    def _read_out(self):
        while True:
            b = self.p.stdout.read1(1 << 16)
            with self._cv:
                self.out += b
                while True:
                    i = self.out.find(self.PROMPT, self._scan)
                    if i < 0:
                        break
                    self.prompts += 1
                    self._scan = i + len(self.PROMPT)
                self._cv.notify_all()
            if not b:
                return

    def counts(self):
        """The "%d bytes" of every fetch."""
        return [int(n) for n in re.findall(rb"(\d+) bytes\n", bytes(self.out))]

    def _read_err(self):
        self.err = self.p.stderr.read()

    def type(self, text):
        self.p.stdin.write(text)
        self.p.stdin.flush()

    def wait_prompts(self, n, timeout=120):
        end = time.monotonic() + timeout
        with self._cv:
            while self.prompts < n:
                left = end - time.monotonic()
                if left <= 0 or self.p.poll() is not None:
                    return False
                self._cv.wait(min(left, 0.5))
        return True


def main():
    env = dict(os.environ)
    env.update(timeouts(idle_ms=10000, connect_ms=10000))
    env.update(small_quarantine())
    problems = []
    with RawServer(serve) as srv:
        argv = ["prlimit", "--nofile=%d:%d" % (NOFILE, NOFILE), "--", prog("qrelb")]
        b = Browser(argv, env)
        began = time.monotonic()
        if not b.wait_prompts(1):
            problems.append("no first prompt")
        samples = {}
        done = 0
        for upto in SAMPLES:
            b.type(b"".join(b"o %s\n" % srv.url("/p%d" % n).encode() for n in range(done, upto)))
            if not b.wait_prompts(upto + 1):
                problems.append("stuck before page %d (prompts %d)" % (upto, b.prompts))
                break
            done = upto
            time.sleep(0.05)  # at the prompt, waiting for a key
            samples[upto] = (open_fds(b.p.pid), proc_status(b.p.pid, "VmRSS"))
            print("page %4d: %s descriptors, %s kB resident (%.1fs)"
                  % (upto, samples[upto][0], samples[upto][1], time.monotonic() - began))
            sys.stdout.flush()
        b.type(b"q")
        b.p.stdin.close()
        rc = b.p.wait(60)
        connections = srv.connections

    if rc != 0:
        problems.append("exit status %s" % rc)
    for mark in SANITIZER_MARKS:
        if mark in b.err:
            i = b.err.find(mark)
            problems.append("sanitizer report: %r" % b.err[i:i + 300])
            break
    if b"Failed" in b.err:
        problems.append("a fetch failed: %r" % b.err[:300])
    if len(b.counts()) != PAGES or connections != PAGES:
        problems.append("%d fetches reported, %d connections, expected %d" % (len(b.counts()), connections, PAGES))
    if any(c == 0 for c in b.counts()):
        problems.append("some pages came back empty")
    if len(samples) == len(SAMPLES):
        fds = {k: v[0] for k, v in samples.items()}
        if len(set(fds.values())) != 1:
            problems.append("descriptors at the prompt changed: %r" % fds)
        growth = samples[SAMPLES[-1]][1] - samples[SAMPLES[0]][1]
        print("resident growth from page %d to page %d: %d kB" % (SAMPLES[0], SAMPLES[-1], growth))
        if growth > MAX_GROWTH_KB:
            problems.append("memory grew by %d kB between page %d and page %d"
                            % (growth, SAMPLES[0], SAMPLES[-1]))
    for p in problems:
        print("FAIL " + p)
    print("ok" if not problems else "%d problems" % len(problems))
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
