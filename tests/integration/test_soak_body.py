"""Big bodies: 1 GiB through the library (the HTTP probe, body thrown away)
framed by Content-Length and by chunks, every byte reported and memory
independent of the body; and the browser's page limit: a body longer than
INT_MAX bytes makes a page of exactly INT_MAX bytes ("2147483647 bytes"),
drawn from its first line, and the fetch ends there: a body that goes on
for ever (here one that announces a terabyte) does not hold the browser.

The page-limit case holds the whole page in memory (2 GiB, more under the
sanitizer while the block grows), so it runs only where the machine has the
room; it says so and passes otherwise.
"""

import os

from hostile import RawServer, cases_main, common_problems, mem_available_kb, prog, run, timeouts

MIB = 1 << 20
GIB = 1 << 30
INT_MAX = (1 << 31) - 1
BLOCK = b"".join(b"%07d a line of a very long body, sent again and again\n" % i
                 for i in range(MIB // 56 + 1))[:MIB]


def content_length_body(total):
    def serve(peer):
        peer.read_head()
        if not peer.send(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % total):
            return
        view = memoryview(BLOCK)
        left = total
        while left > 0 and not peer.server.stopping():
            n = min(left, len(BLOCK))
            if not peer.send(view[:n]):
                return
            left -= n
    return serve


def chunked_body(total):
    def serve(peer):
        peer.read_head()
        peer.send(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        left = total
        while left > 0 and not peer.server.stopping():
            n = min(left, len(BLOCK) - 7)  # odd sizes, so chunks straddle reads
            if not peer.send(b"%x\r\n" % n + BLOCK[:n] + b"\r\n"):
                return
            left -= n
        peer.send(b"0\r\n\r\n")
    return serve


def probe_case(serve, total, max_peak_kb=96 * 1024):
    def case():
        with RawServer(serve) as srv:
            r = run([prog("qrel_http_probe"), "--no-data-lines", srv.url("/big")],
                    env=timeouts(idle_ms=20000), timeout=150)
        probs = common_problems(r, 120)
        lines = r.out.decode("latin-1").splitlines()
        if lines[-2:] != ["body %d" % total, "result 0"] or r.rc != 0:
            probs.append("ended with %r, exit %s" % (lines[-3:], r.rc))
        if r.peak_kb > max_peak_kb:
            probs.append("peak memory %d KiB for a body thrown away" % r.peak_kb)
        print("  %s: %.1fs, peak %d KiB" % (serve.__qualname__.split(".")[0], r.elapsed, r.peak_kb))
        return probs + srv.errors
    return case


def page_limit():
    need_kb = 6 * 1024 * 1024
    if mem_available_kb() < need_kb:
        print("  page limit: skipped, less than %d MiB available" % (need_kb // 1024))
        return []
    total = 1 << 40
    with RawServer(content_length_body(total)) as srv:
        r = run([prog("qrelb"), srv.url("/huge")], stdin=b"q", env=timeouts(idle_ms=30000), timeout=170)
        sent = srv.sent
    probs = common_problems(r, 160)
    first = r.out.split(b"\n", 1)[0]
    if r.rc != 0 or first != b"%d bytes" % INT_MAX:
        probs.append("expected '%d bytes' and exit 0, got %r (%s)" % (INT_MAX, first[:60], r.summary()))
    if BLOCK[56:112] not in r.out:  # the second line, a whole row
        probs.append("the page's second line is not drawn")
    if sent >= INT_MAX + 64 * MIB:
        probs.append("the browser read on to %d bytes past a full page" % sent)
    print("  page limit: %.1fs, peak %d MiB" % (r.elapsed, r.peak_kb // 1024))
    return probs


TABLE = [
    ("1 GiB framed by Content-Length", probe_case(content_length_body(GIB), GIB)),
    ("1 GiB in chunks", probe_case(chunked_body(GIB), GIB)),
    ("a page longer than INT_MAX bytes", page_limit),
]

if __name__ == "__main__":
    cases_main(TABLE, workers=3)
