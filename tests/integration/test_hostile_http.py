"""Hostile HTTP servers met by the browser: each case ends the fetch with a
clear, bounded answer: the browser writes "%d bytes" with what arrived,
draws it, and quits on "q", within the timeouts, with no sanitizer report.
Whatever came before the fault is kept; nothing past a limit is read on.
"""

import os
import re
import socket

from hostile import (RESET, STALL, RawServer, cases_main, common_problems, play, prog, run, sanitized,
                     timeouts)

CLEAR = b"\x1b[m\x1b[2J\x1b[1;1H"
MIB = 1 << 20
GIB = 1 << 30
IDLE_MS = 1500


def head(*lines):
    return ("HTTP/1.1 " + "\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


def browse(url, idle_ms=IDLE_MS):
    return run([prog("qrelb"), url], stdin=b"q", env=timeouts(idle_ms=idle_ms), timeout=60)


def page_problems(r, count, shown=None, hidden=None, max_seconds=8.0):
    """The browser reported `count` bytes, drew `shown` and never `hidden`."""
    probs = common_problems(r, max_seconds)
    if r.rc != 0:
        probs.append("exit status %s, not 0 (%s)" % (r.rc, r.summary()))
    first = r.out.split(b"\n", 1)[0]
    if first != b"%d bytes" % count:
        probs.append("first line %r, expected %r" % (first[:80], b"%d bytes" % count))
    drawn = r.out.split(CLEAR, 1)[-1]
    if shown is not None and shown not in drawn:
        probs.append("the page does not show %r" % shown[:60])
    if hidden is not None and hidden in drawn:
        probs.append("the page shows %r, which is past the end of the body" % hidden)
    return probs


# ---- Servers: each a function of one connection.

def endless(prefix, piece):
    def serve(peer):
        peer.read_head()
        if peer.send(prefix):
            peer.send_forever(lambda: piece, limit=512 * MIB)
    return serve


def reply(*steps):
    """The request read, then the steps played (see hostile.play)."""
    def serve(peer):
        peer.read_head()
        play(peer, list(steps))
    return serve


def one_byte_a_second(header, body):
    def serve(peer):
        peer.read_head()
        peer.send(header)
        peer.trickle(body, 1.0)
    return serve


def limit_case(server_fn, count, shown=None, hidden=None, max_seconds=8.0, idle_ms=IDLE_MS,
               min_seconds=None, bounded=None):
    def case():
        with RawServer(server_fn) as srv:
            r = browse(srv.url("/page"), idle_ms=idle_ms)
        probs = page_problems(r, count, shown, hidden, max_seconds)
        if min_seconds is not None and r.elapsed < min_seconds:
            probs.append("ended after %.1fs, before the server was done (%.1fs)" % (r.elapsed, min_seconds))
        if bounded is not None and srv.sent > bounded:
            probs.append("the server got %d bytes out before the browser let go" % srv.sent)
        return probs + srv.errors
    return case


OK_TEXT = "200 OK"
LINES_1MIB = b"".join(b"%07d: a line of the page that goes on past its declared length\n" % i
                      for i in range(MIB // 64))[:MIB]

TABLE = [
    # Limits on what a response head may be: the fetch ends at the limit,
    # long before the server would stop. `bounded` is what an endless server
    # got out before the browser let go, the sockets' buffers included
    # (tens of MiB on loopback), far below what it would have sent.
    ("endless header line",
     limit_case(endless(b"HTTP/1.1 200 OK\r\nX-Long: ", b"a" * 65536), 0, bounded=64 * MIB)),
    ("endless headers",
     limit_case(endless(b"HTTP/1.1 200 OK\r\n", b"X-Header: value value value\r\n" * 2048), 0,
                bounded=64 * MIB)),
    ("status line of 10 MiB",
     limit_case(reply(b"HTTP/1.1 200 " + b"a" * (10 * MIB) + b"\r\n\r\nbody"), 0)),
    ("header line of 10 MiB",
     limit_case(reply(b"HTTP/1.1 200 OK\r\nX-Big: " + b"b" * (10 * MIB) + b"\r\nContent-Length: 4\r\n\r\nbody"),
                0)),
    ("endless interim responses",
     limit_case(endless(b"", b"HTTP/1.1 100 Continue\r\n\r\n" * 1024), 0, bounded=64 * MIB)),
    ("header holding an escape byte",
     limit_case(reply(head(OK_TEXT, "X-Evil: \x1b]0;owned\x07", "Content-Length: 4") + b"body"), 0)),

    # Content-Length: only one plain decimal value is believed.
    ("negative Content-Length",
     limit_case(reply(head(OK_TEXT, "Content-Length: -1") + b"hello"), 0, hidden=b"hello")),
    ("signed Content-Length",
     limit_case(reply(head(OK_TEXT, "Content-Length: +5") + b"hello"), 0, hidden=b"hello")),
    ("doubled Content-Length, same value",
     limit_case(reply(head(OK_TEXT, "Content-Length: 5", "Content-Length: 5") + b"helloEXTRA"), 5,
                shown=b"hello", hidden=b"EXTRA")),
    ("doubled Content-Length, two values",
     limit_case(reply(head(OK_TEXT, "Content-Length: 5", "Content-Length: 9") + b"hello1234"), 0,
                hidden=b"hello")),
    ("Content-Length list that disagrees",
     limit_case(reply(head(OK_TEXT, "Content-Length: 5, 9") + b"hello1234"), 0, hidden=b"hello")),
    ("Content-Length list that agrees",
     limit_case(reply(head(OK_TEXT, "Content-Length: 5, 5") + b"helloEXTRA"), 5, shown=b"hello",
                hidden=b"EXTRA")),
    ("Content-Length past 2^64",
     limit_case(reply(head(OK_TEXT, "Content-Length: 18446744073709551616") + b"hello"), 0,
                hidden=b"hello")),
    ("Content-Length beside chunked: the chunks decide",
     limit_case(reply(head(OK_TEXT, "Content-Length: 3", "Transfer-Encoding: chunked")
                      + b"5\r\nhello\r\n0\r\n\r\n"), 5, shown=b"hello")),

    # Bodies that promise more than an int can count, or more than comes:
    # what arrived is the page.
    ("Content-Length beyond INT_MAX, cut short",
     limit_case(reply(head(OK_TEXT, "Content-Length: 3000000000") + LINES_1MIB), MIB,
                shown=LINES_1MIB[66:198])),  # the second and third lines, a row each
    ("Content-Length of 2^64-1, cut short",
     limit_case(reply(head(OK_TEXT, "Content-Length: 18446744073709551615") + b"partial page\n"), 13,
                shown=b"partial page")),
    ("body longer than its Content-Length",
     limit_case(reply(head(OK_TEXT, "Content-Length: 5") + b"helloEXTRA"), 5, shown=b"hello",
                hidden=b"EXTRA")),

    # Chunk framing.
    ("chunk size of 2^64",
     limit_case(reply(head(OK_TEXT, "Transfer-Encoding: chunked")
                      + b"5\r\nhello\r\n10000000000000000\r\n" + b"x" * 100), 5, shown=b"hello",
                hidden=b"xxxx")),
    ("chunk size of 2^64-1, cut short",
     limit_case(reply(head(OK_TEXT, "Transfer-Encoding: chunked")
                      + b"5\r\nhello\r\nffffffffffffffff\r\nworld"), 10, shown=b"helloworld")),
    ("chunk size of many leading zeros and no end",
     limit_case(endless(head(OK_TEXT, "Transfer-Encoding: chunked"), b"0" * 65536), 0,
                bounded=64 * MIB)),
    ("endless chunk extension",
     limit_case(endless(head(OK_TEXT, "Transfer-Encoding: chunked") + b"5\r\nhello\r\n5;ext=",
                        b"e" * 65536), 5, shown=b"hello", bounded=64 * MIB)),
    ("endless trailer",
     limit_case(endless(head(OK_TEXT, "Transfer-Encoding: chunked") + b"5\r\nhello\r\n0\r\n",
                        b"X-Trailer: t\r\n" * 4096), 5, shown=b"hello", bounded=64 * MIB)),
    ("reset in the middle of a chunk",
     limit_case(reply(head(OK_TEXT, "Transfer-Encoding: chunked") + b"4\r\nfirs\r\n10\r\nhalfway!", 0.3,
                      RESET), 12, shown=b"firshalfway!")),

    # Silence and slowness: the idle timeout is a limit on silence, not on
    # a server that keeps talking.
    ("accepts and never speaks",
     limit_case(reply(STALL), 0, max_seconds=IDLE_MS / 1000 + 6, min_seconds=IDLE_MS / 1000 - 0.2)),
    ("falls silent halfway through the body",
     limit_case(reply(head(OK_TEXT, "Content-Length: 100") + b"the first part", STALL), 14,
                shown=b"the first part", max_seconds=IDLE_MS / 1000 + 6)),
    ("one byte a second, each within the idle timeout",
     limit_case(one_byte_a_second(head(OK_TEXT, "Content-Length: 4"), b"slow"), 4, shown=b"slow",
                idle_ms=2500, min_seconds=3.0, max_seconds=15.0)),
]


# ---- Redirects: never to another scheme, never without end.

def redirect_elsewhere(location_of):
    """A redirect to location_of(port of a listener that must stay untouched)."""
    def case():
        with RawServer(lambda p: p.stall()) as bystander:
            loc = location_of(bystander.port)
            with RawServer(reply(head("302 Found", "Location: " + loc, "Content-Length: 9") + b"moved\n\n\n\n")) as srv:
                r = browse(srv.url("/"))
            # Not followed: the redirect is the reply, its body the page.
            probs = page_problems(r, 9, shown=b"moved")
            if bystander.connections:
                probs.append("the browser connected to the target of %s" % loc)
            if srv.connections != 1:
                probs.append("%d connections to the redirecting server" % srv.connections)
        return probs
    return case


def redirect_loop(paths):
    def case():
        def serve(peer):
            req = peer.read_head()
            path = req.split(b" ", 2)[1].decode() if b" " in req else "/"
            target = paths.get(path, "/")
            peer.send(head("301 Moved", "Location: " + target, "Content-Length: 4") + b"loop")
        with RawServer(serve) as srv:
            r = browse(srv.url("/a"))
        probs = page_problems(r, 4, shown=b"loop")  # the last redirect, not followed, is the page
        # The first request and twenty redirects followed, then it stops.
        if srv.connections != 21:
            probs.append("%d requests before the loop was given up (expected 21)" % srv.connections)
        return probs
    return case


def redirect_with_escaped_line_end():
    def serve(peer):
        first = not peer.server.requests
        peer.read_head()
        if first:
            peer.send(head("302 Found", "Location: /next%0d%0aX-Injected:%201", "Content-Length: 0"))
        else:
            peer.send(head(OK_TEXT, "Content-Length: 4") + b"done")
    with RawServer(serve) as srv:
        r = browse(srv.url("/"))
    probs = page_problems(r, 4, shown=b"done")
    if len(srv.requests) == 2:
        lines = srv.requests[1].split(b"\r\n")
        if not lines[0].startswith(b"GET /next%0d%0aX-Injected:%201 "):
            probs.append("second request line %r" % lines[0])
        if any(l.lower().startswith(b"x-injected") for l in lines):
            probs.append("a header line was injected: %r" % srv.requests[1])
    else:
        probs.append("%d requests, expected 2" % len(srv.requests))
    return probs


TABLE += [
    ("redirect to ftp", redirect_elsewhere(lambda port: "ftp://127.0.0.1:%d/" % port)),
    ("redirect to news", redirect_elsewhere(lambda port: "news://127.0.0.1:%d/misc.test" % port)),
    ("redirect to file", redirect_elsewhere(lambda port: "file:///etc/passwd")),
    ("redirect to javascript", redirect_elsewhere(lambda port: "javascript:alert(%d)" % port)),
    ("redirect to an unparsable target", redirect_elsewhere(lambda port: "http://127.0.0.1:%d99999/" % port)),
    ("redirect loop of two", redirect_loop({"/a": "/b", "/b": "/a"})),
    ("redirect to itself", redirect_loop({"/a": "/a"})),
    ("redirect carrying an escaped line end", redirect_with_escaped_line_end),
]


# ---- Credentials the program set go only to the origin it asked for.

CREDENTIALS = ("Authorization:Basic dTpzZWNyZXQ=", "Cookie:session=secret",
               "Proxy-Authorization:Basic cDpzZWNyZXQ=")


def credentials_in(request):
    names = [c.split(":", 1)[0].lower().encode() for c in CREDENTIALS]
    return [l for l in request.split(b"\r\n") if l.split(b":", 1)[0].lower() in names]


def fetch_with_credentials(url, env=None):
    argv = [prog("qrel_http_probe"), "--redirect"]
    for c in CREDENTIALS:
        argv += ["--header", c]
    return run(argv + [url], env=dict(timeouts(), **(env or {})), timeout=30)


def credentials_case(target_host=None, scheme_from=None):
    """A 302 from 127.0.0.1 to target_host (another listener there, "" for
    127.0.0.1 on another port, None for a path on the same server): the
    credentials reach the redirect's target only when it is the same origin."""
    def case():
        done = head(OK_TEXT, "Content-Length: 4") + b"done"
        with RawServer(reply(done), host=target_host or "127.0.0.1") as target:
            def first_then_done(peer):
                first = not peer.server.requests
                peer.read_head()
                loc = target.url("/next") if target_host is not None else "/next"
                peer.send(head("302 Found", "Location: " + loc, "Content-Length: 0") if first else done)
            with RawServer(first_then_done) as srv:
                r = fetch_with_credentials(srv.url("/"))
        probs = common_problems(r, 8.0) + srv.errors + target.errors
        if not r.out.endswith(b"result 0\n"):
            probs.append("the fetch failed: %s" % r.summary())
        requests = srv.requests + target.requests
        if len(requests) != 2:
            return probs + ["%d requests, expected 2" % len(requests)]
        if len(credentials_in(requests[0])) != 3:
            probs.append("the first request lacks the credentials: %r" % requests[0])
        after = credentials_in(requests[1])
        if target_host is None and len(after) != 3:
            probs.append("a redirect within the origin dropped credentials: %r" % requests[1])
        if target_host is not None and after:
            probs.append("credentials followed the redirect to %s: %r" % (target.url("/"), after))
        return probs
    return case


TABLE += [
    ("redirect to 127.0.0.2 leaves the credentials behind", credentials_case("127.0.0.2")),
    ("redirect to another port leaves the credentials behind", credentials_case("")),
    ("redirect within the origin keeps the credentials", credentials_case(None)),
]


def debug_of_a_hostile_location(location):
    """The library's debug output of a redirect whose Location holds C1
    controls: what reaches standard error holds none of them raw."""
    def case():
        with RawServer(reply(head("302 Found", "Location: " + location, "Content-Length: 0"))) as srv:
            r = run([prog("qrel_http_probe"), "--redirect", "--debug", srv.url("/")], env=timeouts(),
                    timeout=30)
        probs = common_problems(r, 8.0)
        if b"< Location: " not in r.err:
            probs.append("no debug line for the Location: %r" % r.err[-300:])
        for raw in (b"\xc2\x9b", b"\xc2\x9d", b"\x9b", b"\x9d", b"\x1b"):
            if raw in r.err:
                probs.append("debug output holds %r raw: %r" % (raw, r.err[-300:]))
        return probs
    return case


TABLE += [
    ("debug output of a Location holding UTF-8 C1 controls",
     debug_of_a_hostile_location("gopher://127.0.0.1/\xc2\x9b2J\xc2\x9d0;owned\xc2\x9c")),
    ("debug output of a Location holding lone C1 bytes",
     debug_of_a_hostile_location("/next\x9b2J\x9d0;owned\x9c")),
]


def nothing_listens():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    r = browse("http://127.0.0.1:%d/" % port)
    probs = common_problems(r, 8.0)
    if b"Failed to connect" not in r.err or r.rc != 0:
        probs.append("expected 'Failed to connect' and exit 0: " + r.summary())
    return probs


def tls_to(server_fn):
    """An https URL whose server never completes a TLS handshake."""
    def case():
        with RawServer(server_fn) as srv:
            r = browse(srv.url("/", scheme="https"))
        probs = common_problems(r, IDLE_MS / 1000 + 6)
        if b"Failed to connect" not in r.err or r.rc != 0:
            probs.append("expected 'Failed to connect' and exit 0: " + r.summary())
        return probs
    return case


def redirect_to_silent_tls():
    with RawServer(lambda p: p.stall()) as silent:
        loc = "https://127.0.0.1:%d/" % silent.port
        with RawServer(reply(head("302 Found", "Location: " + loc, "Content-Length: 0"))) as srv:
            r = browse(srv.url("/"))
    return page_problems(r, 0, max_seconds=IDLE_MS / 1000 + 6)


def endless_body_out_of_memory():
    """An endless body where memory runs out before the page limit: the
    allocation that fails ends the fetch, and the page read so far is kept
    and drawn. The sanitizer's runtime cannot start under an address-space
    limit, so there the limit is its largest allocation."""
    exe = prog("qrelb")
    if sanitized(exe):
        most = 96 * MIB
        argv = [exe]
        env = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "detect_leaks=1")
               + ":allocator_may_return_null=1:max_allocation_size_mb=%d" % (most // MIB)}
    else:
        most = GIB
        argv = ["prlimit", "--as=%d" % most, "--", exe]
        env = {}

    def serve(peer):
        peer.read_head()
        if peer.send(head(OK_TEXT)):
            peer.send_forever(lambda: LINES_1MIB, limit=8 * GIB)

    with RawServer(serve) as srv:
        env.update(timeouts())
        r = run(argv + [srv.url("/endless")], stdin=b"q", env=env, timeout=120)
    probs = common_problems(r, 60)
    m = re.match(rb"(\d+) bytes\n", r.out)
    if r.rc != 0 or not m or not MIB <= int(m.group(1)) < most:
        probs.append("expected exit 0 and a page of 1 MiB to %d bytes: %r (%s)"
                     % (most, r.out[:40], r.summary()))
    # What of the first line fits the top row, which stops short of the title bar.
    if LINES_1MIB[:40] not in r.out.split(CLEAR, 1)[-1]:
        probs.append("the page's first line is not drawn")
    return probs + srv.errors


TABLE += [
    ("endless body until memory runs out", endless_body_out_of_memory),
    ("nothing listens", nothing_listens),
    ("https to a server that never speaks", tls_to(lambda p: p.stall())),
    ("https to a server that answers in plain text",
     tls_to(lambda p: p.send(b"HTTP/1.1 400 Bad Request\r\n\r\n" * 100))),
    ("redirect to https on a server that never speaks", redirect_to_silent_tls),
]

if __name__ == "__main__":
    cases_main(TABLE)
