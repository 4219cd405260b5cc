"""Hostile news servers met by newswalk and by the browser's news fetch.

newswalk ends with status 2 whenever the walk does not reach a no-article
reply or its output cannot be written, having printed every reply and copied
every block byte that arrived; started with standard descriptors closed, it
never writes into the server's connection; a scheme other than news, nntp,
nntps or snews is refused before any connection;
the browser's page holds the greeting, its underline and every head byte
that arrived, and "%d bytes" counts them. Both end within the timeouts, at
the line limit at the latest, with no sanitizer report.
"""

from hostile import (CLOSE, RESET, STALL, RawServer, cases_main, common_problems, conv_probe,
                     line_server, prog, redirected, run, timeouts)

MIB = 1 << 20
IDLE_MS = 1500
GROUP = "misc.test"
HEAD1 = "From: a@example.invalid\r\nSubject: one\r\n"
BODY1 = "The body of the first article.\r\n"


def walk_answer(overrides=None):
    """A group of one article, as a plain server answers; `overrides` maps a
    verb to the steps that replace the plain answer."""
    overrides = overrides or {}

    def answer(peer, line):
        verb = line.split(" ", 1)[0].upper()
        if verb in overrides:
            return overrides[verb]
        return {
            "LIST": "215 groups follow\r\n%s 1 1 y\r\n.\r\n" % GROUP,
            "GROUP": "211 1 1 1 %s\r\n" % GROUP if line == "GROUP " + GROUP else "411 no such group\r\n",
            "HEAD": ["221 1 <1@x> head\r\n", HEAD1 + ".\r\n"],
            "BODY": ["222 1 <1@x> body\r\n", BODY1 + ".\r\n"],
            "NEXT": "421 no next article\r\n",
            "QUIT": ["205 bye\r\n", CLOSE],
        }.get(verb, "500 what?\r\n")
    return answer


def endless(piece, limit=512 * MIB):
    """Sends piece after piece: until the client goes (the connection is
    then over) or `limit` bytes have gone."""
    return lambda peer: peer.send_forever(lambda: piece, limit=limit) >= limit


def walk(greeting, overrides=None, expect_rc=2, shown=(), max_seconds=8.0, min_seconds=None,
         bounded=None, max_peak_kb=None, idle_ms=IDLE_MS, redirections=None, err_lines=None,
         commands=None):
    """`commands`: exactly what the server must read (QUIT aside)."""
    def case():
        with RawServer(line_server(greeting, walk_answer(overrides))) as srv:
            argv = [prog("newswalk"), srv.url("/" + GROUP, scheme="news")]
            if redirections:
                argv = redirected(argv, redirections)
            r = run(argv, env=timeouts(idle_ms=idle_ms), timeout=90)
        probs = common_problems(r, max_seconds) + srv.errors
        if r.rc != expect_rc:
            probs.append("exit status %s, expected %d (%s)" % (r.rc, expect_rc, r.summary()))
        for s in shown:
            if s not in r.out:
                probs.append("output lacks %r" % s[:60])
        if min_seconds is not None and r.elapsed < min_seconds:
            probs.append("ended after %.1fs, sooner than the server allowed" % r.elapsed)
        if bounded is not None and srv.sent > bounded:
            probs.append("the server got %d bytes out before newswalk let go" % srv.sent)
        if max_peak_kb is not None and r.peak_kb > max_peak_kb:
            probs.append("peak memory %d KiB, more than %d" % (r.peak_kb, max_peak_kb))
        if err_lines is not None and r.err.count(b"\n") != err_lines:
            probs.append("standard error %r" % r.err)
        if commands is not None and [c for c in srv.commands if c != "QUIT"] != commands:
            probs.append("the server read %r" % srv.commands)
        return probs
    return case


READY = "200 ready\r\n"
HALF_HEAD = "From: a@example.invalid\r\nSubject: cut"
BIG_BLOCK = 48 * MIB

TABLE = [
    ("accepts and never greets",
     walk(STALL, shown=(), max_seconds=IDLE_MS / 1000 + 6, min_seconds=IDLE_MS / 1000 - 0.2)),
    ("greeting line of 10 MiB", walk("200 " + "g" * (10 * MIB) + "\r\n")),
    ("endless greeting line", walk(["200 ", endless(b"g" * 65536)], bounded=64 * MIB)),
    ("greeting without a code", walk("hello, reader\r\n")),
    ("closes after the greeting", walk(READY, {"LIST": CLOSE}, shown=(b"200 ready\n",))),
    ("reply of 10 MiB after the group list",
     walk(READY, {"GROUP": "211 " + "r" * (10 * MIB) + "\r\n"},
          shown=(b"200 ready\n", b"215 groups follow\n", b"misc.test 1 1 y\r\n"))),
    ("head block that never ends",
     walk(READY, {"HEAD": ["221 1 <1@x> head\r\n", HALF_HEAD, STALL]},
          shown=(b"211 1 1 1 misc.test\n", HALF_HEAD.encode()),
          max_seconds=IDLE_MS / 1000 + 6, min_seconds=IDLE_MS / 1000 - 0.2)),
    ("endless block, copied as it comes",
     walk(READY, {"BODY": ["222 1 <1@x> body\r\n", endless(b"a line of an endless body\r\n" * 2048,
                                                           limit=BIG_BLOCK), STALL]},
          shown=(b"a line of an endless body\r\n" * 4,), max_seconds=60, max_peak_kb=BIG_BLOCK // 1024)),
    ("block line of 10 MiB",
     walk(READY, {"HEAD": ["221 1 <1@x> head\r\n", "Subject: fine\r\nX-Big: " + "b" * (10 * MIB)]},
          shown=(b"Subject: fine\r\n",))),
    ("reset in the middle of a body",
     walk(READY, {"BODY": ["222 1 <1@x> body\r\nThe first half", 0.3, RESET]},
          shown=(b"221 1 <1@x> head\n", HEAD1.encode(), b"The first half"))),
    ("greeting one byte a second, then a whole walk",
     walk([lambda p: p.trickle(READY.encode(), 1.0)], expect_rc=0,
          shown=(b"200 ready\n", HEAD1.encode(), BODY1.encode(), b"421 no next article\n"),
          min_seconds=10.0, max_seconds=25.0, idle_ms=2500)),
]


def hostile_url(path, scheme="news", err=None):
    """A URL whose group would smuggle a second command, or whose scheme is
    not news: refused before any connection is made (`err`: the standard
    error expected, %s the program)."""
    def case():
        with RawServer(line_server(READY, walk_answer())) as srv:
            r = run([prog("newswalk"), srv.url(path, scheme=scheme)], env=timeouts(), timeout=30)
        probs = common_problems(r, 8.0)
        if r.rc != 1 or r.out:
            probs.append("expected exit 1 and no output: " + r.summary())
        if err is not None and r.err != err % prog("newswalk").encode():
            probs.append("standard error %r" % r.err)
        if srv.connections:
            probs.append("connected, and the server read %r" % srv.commands)
        return probs
    return case


TABLE += [
    ("group name holding CR LF and a command", hostile_url("/misc.test%0d%0aQUIT")),
    ("group name holding LF and a command", hostile_url("/misc.test%0aLIST")),
    ("group name holding NUL", hostile_url("/misc.test%00")),
    ("http URL", hostile_url("/misc.test", "http", b"%s: unsupported scheme: http\n")),
    ("https URL", hostile_url("/misc.test", "https", b"%s: unsupported scheme: https\n")),
    ("ftp URL", hostile_url("/misc.test", "ftp", b"%s: unsupported scheme: ftp\n")),
]

# Body lines that a server reading them as commands would carry out.
COMMANDS_IN_BODY = "POST\r\nAUTHINFO USER intruder\r\nQUIT\r\n"
ONE_WALK = ["LIST", "GROUP " + GROUP, "HEAD", "BODY", "NEXT"]

TABLE += [
    ("standard output closed",
     walk(READY, {"BODY": ["222 1 <1@x> body\r\n", COMMANDS_IN_BODY + ".\r\n"]}, expect_rc=0,
          redirections=">&-", err_lines=0, commands=ONE_WALK)),
    ("standard input, output and error closed",
     walk(READY, {"BODY": ["222 1 <1@x> body\r\n", COMMANDS_IN_BODY + ".\r\n"]}, expect_rc=0,
          redirections="<&- >&- 2>&-", err_lines=0, commands=ONE_WALK)),
    # Nothing can be written: the walk ends at the first block, the group list.
    ("standard output full", walk(READY, expect_rc=2, redirections=">/dev/full", err_lines=1,
                                  commands=ONE_WALK[:1])),
]


# ---- The library itself, through its probe.

def library_with_stdout_closed():
    """The probe started with standard output closed writes its event lines
    (a body of command-like lines) to descriptor 1: none may reach the server."""
    body = "AUTHINFO USER x\r\nPOST\r\n" * 4096
    answer = walk_answer({"BODY": ["222 1 <1@x> body\r\n", body + ".\r\n"]})
    with RawServer(line_server(READY, answer)) as srv:
        r = run(conv_probe("nntp", srv.port, "200=GROUP " + GROUP, "211=BODY", stdout_closed=True),
                env=timeouts(), timeout=30)
    probs = common_problems(r, 8.0) + srv.errors
    if r.rc != 0:
        probs.append("probe exit status %s: %s" % (r.rc, r.summary()))
    if srv.commands != ["GROUP " + GROUP, "BODY", "QUIT"]:
        probs.append("the server read %r" % [c[:60] for c in srv.commands[:8]])
    return probs


def library_queue_limit(greeting, reply, *answers, options=(), protocol="nntp"):
    """Every command answered with a reply the probe answers with two more
    commands: the library ends the conversation at its queue limit."""
    def case():
        with RawServer(line_server(greeting, lambda peer, line: reply)) as srv:
            r = run(conv_probe(protocol, srv.port, *answers, options=options), env=timeouts(), timeout=30)
        probs = common_problems(r, 8.0) + srv.errors
        if b"END -1\n" not in r.out:
            probs.append("the conversation did not fail: %s" % r.out[-200:])
        if len(srv.commands) > 200:
            probs.append("%d commands reached the server" % len(srv.commands))
        return probs
    return case


TABLE += [
    ("library: started with standard output closed", library_with_stdout_closed),
    ("library: every command answered 200, two queued for each",
     library_queue_limit(READY, "200 again\r\n", "200=DATE;HELP")),
]


# ---- The browser's news fetch: greeting, underline and heads.

def browser_news(greeting_text, overrides, count_of, max_seconds=8.0, bounded=None):
    def case():
        greeting = "200 " + greeting_text + "\r\n"
        with RawServer(line_server(greeting, walk_answer(overrides))) as srv:
            r = run([prog("qrelb"), srv.url("/" + GROUP, scheme="news")], stdin=b"q",
                    env=timeouts(idle_ms=IDLE_MS), timeout=60)
        probs = common_problems(r, max_seconds) + srv.errors
        count, shown = count_of(greeting_text)
        first = r.out.split(b"\n", 1)[0]
        if r.rc != 0 or first != b"%d bytes" % count:
            probs.append("expected '%d bytes' and exit 0: %r ... (%s)" % (count, first[:60], r.summary()))
        if shown and shown not in r.out:
            probs.append("the page does not show %r" % shown)
        if bounded is not None and srv.sent > bounded:
            probs.append("the server got %d bytes out before the browser let go" % srv.sent)
        return probs
    return case


def underlined(text, extra=""):
    page = text + "\n" + "-" * (len(text) + 3) + "\n" + extra
    # The raw view draws a line end without its carriage return.
    return len(page), page.replace("\r\n", "\n").encode()


TABLE += [
    ("browser: head block that never ends",
     browser_news("news here", {"HEAD": ["221 1 <1@x> head\r\n", HALF_HEAD, STALL]},
                  lambda g: underlined(g, HALF_HEAD), max_seconds=IDLE_MS / 1000 + 6)),
    ("browser: greeting line of 10 MiB",
     browser_news("g" * (10 * MIB), {}, lambda g: (0, b""))),
    ("browser: reset after the first head",
     browser_news("news here", {"HEAD": ["221 1 <1@x> head\r\n" + HEAD1 + "X-Cut: h", 0.3, RESET]},
                  lambda g: underlined(g, HEAD1 + "X-Cut: h"))),
]

if __name__ == "__main__":
    cases_main(TABLE)
