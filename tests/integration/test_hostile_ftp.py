"""Hostile FTP servers met by dirpeek: it exits 0 only when a listing was
completed (the 226 that ends the transfer of LIST), 2 when the conversation
ended without one, having printed every reply and copied every listing byte
that arrived; it ends within the timeouts, at the reply limits at the
latest, and never opens a connection to an address other than the server's,
whatever a PASV reply names. Odd starts (standard descriptors closed,
output that cannot be written, a scheme other than ftp) are cases too.
"""

import socket
import threading

from ftpfake import FtpFake
from hostile import (CLOSE, RESET, STALL, Peer, RawServer, cases_main, common_problems,
                     conv_probe, line_server, play, prog, redirected, run, timeouts)

MIB = 1 << 20
IDLE_MS = 1500
LISTING = "-rw-r--r-- 1 ftp ftp 12 Jan 01 00:00 readme.txt\r\n"


def dirpeek(port, path="/", redirections=None, args=()):
    argv = [prog("dirpeek")] + list(args) + ["ftp://u:p@127.0.0.1:%d%s" % (port, path)]
    if redirections:
        argv = redirected(argv, redirections)
    return run(argv, env=timeouts(idle_ms=IDLE_MS), timeout=60)


def outcome(r, expect_rc, shown=(), max_seconds=8.0):
    probs = common_problems(r, max_seconds)
    if r.rc != expect_rc:
        probs.append("exit status %s, expected %d (%s)" % (r.rc, expect_rc, r.summary()))
    for s in shown:
        if s not in r.out:
            probs.append("output lacks %r" % s[:60])
    return probs


def login_answer(overrides=None):
    """A server that logs u/p in and answers CWD; `overrides` maps a verb to
    the steps that replace the plain answer (the data side is the tests')."""
    overrides = overrides or {}

    def answer(peer, line):
        verb = line.split(" ", 1)[0].upper()
        if verb in overrides:
            return overrides[verb]
        return {"USER": "331 password please\r\n", "PASS": "230 logged in\r\n",
                "CWD": "250 ok\r\n", "QUIT": ["221 bye\r\n", CLOSE]}.get(verb, "502 no\r\n")
    return answer


def endless(piece):
    """Sends piece after piece until the client goes."""
    def go(peer):
        peer.send_forever(lambda: piece, limit=512 * MIB)
        return False
    return go


def scripted(greeting, overrides=None, expect_rc=2, shown=(), max_seconds=8.0, bounded=None,
             min_seconds=None, not_sent=(), at_most=None, path="/", args=(), err=None):
    """`at_most` maps a verb to the times it may be sent; `err`: what the one
    line on standard error holds (or a tuple of what it may hold)."""
    def case():
        with RawServer(line_server(greeting, login_answer(overrides))) as srv:
            r = dirpeek(srv.port, path, args=args)
        probs = outcome(r, expect_rc, shown, max_seconds) + srv.errors
        errs = err if isinstance(err, tuple) else (err,)
        if err is not None and (not any(e in r.err for e in errs) or r.err.count(b"\n") != 1):
            probs.append("standard error %r" % r.err)
        if bounded is not None and srv.sent > bounded:
            probs.append("the server got %d bytes out before dirpeek let go" % srv.sent)
        if min_seconds is not None and r.elapsed < min_seconds:
            probs.append("ended after %.1fs, sooner than the server allowed" % r.elapsed)
        for verb in not_sent:
            if any(c.upper().startswith(verb) for c in srv.commands):
                probs.append("%s was sent: %r" % (verb, srv.commands))
        for verb, most in (at_most or {}).items():
            times = sum(1 for c in srv.commands if c.upper().startswith(verb))
            if times > most:
                probs.append("%s was sent %d times" % (verb, times))
        return probs
    return case


def data_then(control_steps, data_steps):
    """EPSV on a fresh listener; LIST gets control_steps while the data
    connection gets data_steps."""
    state = {}

    def epsv(peer):
        lst = socket.socket()
        lst.bind(("127.0.0.1", 0))
        lst.listen(1)
        state["listener"] = lst
        return peer.send("229 Entering Extended Passive Mode (|||%d|)\r\n" % lst.getsockname()[1])

    def list_(peer):
        lst = state.pop("listener")
        lst.settimeout(5)
        conn, _ = lst.accept()
        lst.close()
        dpeer = Peer(conn, peer.server)
        t = threading.Thread(target=lambda: (play(dpeer, data_steps), conn.close()), daemon=True)
        t.start()
        return play(peer, control_steps)

    return {"EPSV": [epsv], "LIST": [list_]}


TABLE = [
    ("accepts and never greets",
     scripted(STALL, max_seconds=IDLE_MS / 1000 + 6, min_seconds=IDLE_MS / 1000 - 0.2)),
    ("greeting line of 10 MiB", scripted("220 " + "g" * (10 * MIB) + "\r\n")),
    ("endless multi-line greeting", scripted(["220-", endless(b"220-welcome, welcome, welcome\r\n" * 2048)],
                                             bounded=64 * MIB)),
    ("multi-line greeting of 2 MiB", scripted("".join("220-line %06d of a long banner\r\n" % i
                                                      for i in range(2 * MIB // 32)) + "220 end\r\n",
                                              not_sent=("USER",))),
    ("greeting without a code", scripted("welcome!\r\n", not_sent=("USER",))),
    ("log-in reply smuggled inside a multi-line greeting",
     scripted("220-first\r\n230 logged in, believe me\r\n220 end\r\n", overrides={"PASS": "530 no\r\n"},
              shown=(b"220\nfirst\n230 logged in, believe me\nend\n", b"530\nno\n"), not_sent=("CWD", "LIST"))),
    ("reply of 10 MiB after the log-in",
     scripted("220 hi\r\n", {"CWD": "250 " + "c" * (10 * MIB) + "\r\n"},
              shown=(b"220\nhi\n", b"331\npassword please\n", b"230\nlogged in\n"))),
    ("EPSV naming port 70000",
     scripted("220 hi\r\n", {"EPSV": "229 Entering Extended Passive Mode (|||70000|)\r\n"},
              not_sent=("LIST",))),
    ("EPSV and PASV naming port 0",
     scripted("220 hi\r\n", {"EPSV": "500 no EPSV\r\n", "PASV": "227 Entering Passive Mode (127,0,0,1,0,0)\r\n"},
              not_sent=("LIST",))),
    ("PASV with a number over 255",
     scripted("220 hi\r\n", {"EPSV": "500 no EPSV\r\n", "PASV": "227 Entering Passive Mode (127,0,0,1,300,2)\r\n"},
              not_sent=("LIST",))),
    ("listing cut by a silent data connection",
     scripted("220 hi\r\n", data_then(["150 here it comes\r\n", STALL], [LISTING, STALL]),
              shown=(b"150\nhere it comes\n", LISTING.encode()), max_seconds=2 * IDLE_MS / 1000 + 6)),
    ("control connection reset during the listing",
     scripted("220 hi\r\n", data_then(["150 here it comes\r\n", 0.5, RESET], [LISTING, 0.2, CLOSE]),
              # Wine reports some resets as an orderly close.
              shown=(LISTING.encode(),), err=(b"read failed or timed out", b"server closed the connection"))),
    ("226 while the data connection still talks",
     scripted("220 hi\r\n", data_then(["150 here\r\n226 done\r\n"], [LISTING, 0.3, LISTING, CLOSE]),
              expect_rc=0, shown=(LISTING.encode() * 2, b"226\ndone\n"))),

    # Only the 226 that ends the listing's transfer is a success.
    ("greeting 226", scripted("226 done\r\n", shown=(b"226\ndone\n",), not_sent=("USER", "LIST"))),
    ("CWD answered 226, no transfer opened",
     scripted("220 hi\r\n", {"CWD": "226 done\r\n"}, shown=(b"226\ndone\n",), not_sent=("LIST",))),
    ("LIST answered 226 without opening the transfer",
     scripted("220 hi\r\n", data_then(["226 done\r\n"], [LISTING, CLOSE]))),
    ("every command answered 230",
     scripted("220 hi\r\n", {v: "230 fine\r\n" for v in ("CWD", "EPSV", "PASV", "LIST", "TYPE")},
              at_most={"CWD": 1, "LIST": 1})),
    ("230 again in answer to CWD",
     scripted("220 hi\r\n", {"CWD": "230 still logged in\r\n"}, not_sent=("LIST",), at_most={"CWD": 1})),

    # A refused directory ends the conversation: LIST would show another one.
    ("CWD refused 550",
     scripted("220 hi\r\n", {"CWD": "550 no such folder\r\n"}, path="/nonexistent/",
              shown=(b"550\nno such folder\n",), not_sent=("EPSV", "PASV", "LIST"))),
    ("CWD answered 350",
     scripted("220 hi\r\n", {"CWD": "350 go on\r\n"}, path="/pub/", not_sent=("EPSV", "PASV", "LIST"))),
]


def one_byte_a_second():
    """Each byte of the greeting within the idle timeout: the conversation
    goes on and the listing is completed."""
    greeting = []
    for c in "220 ok\r\n":
        greeting += [c, 1.0]
    with FtpFake(user="u", password="p", listings={"/": LISTING}, greeting=greeting) as srv:
        r = run([prog("dirpeek"), "ftp://u:p@127.0.0.1:%d/" % srv.port], env=timeouts(idle_ms=2500),
                timeout=60)
    probs = outcome(r, 0, (b"220\nok\n", LISTING.encode(), b"226\n"), max_seconds=25.0)
    if r.elapsed < 7.0:
        probs.append("ended after %.1fs, before the greeting was all there" % r.elapsed)
    return probs


def pasv_elsewhere():
    """PASV names 127.0.0.2: the data connection still goes to the server's
    own address, and a listener at the named address hears nothing."""
    with FtpFake(user="u", password="p", listings={"/": LISTING}, epsv=False,
                 pasv_host="127.0.0.2") as srv:
        lure = []
        orig = srv._listen

        def listen_with_lure(conn):
            port = orig(conn)
            try:
                lure.append(RawServer(lambda p: p.stall(), host="127.0.0.2", port=port))
            except OSError as e:
                lure.append(e)
            return port

        srv._listen = listen_with_lure
        r = dirpeek(srv.port)
        srv.wait_idle()
        probs = outcome(r, 0, (LISTING.encode(), b"226\n"))
        for l in lure:
            if isinstance(l, OSError):
                probs.append("could not listen on 127.0.0.2: %s" % l)
                continue
            if l.connections:
                probs.append("dirpeek connected to 127.0.0.2")
            l.close()
        if [p[0] for p in srv.data_peers] != ["127.0.0.1"]:
            probs.append("data connections from %r" % srv.data_peers)
        if "PASV" not in srv.commands:
            probs.append("PASV never asked for: %r" % srv.commands)
    return probs


def hostile_url(path_or_userinfo, err=None):
    """Refused before any connection is made: exit 1, no output, and on
    standard error `err` when given."""
    def case():
        with RawServer(line_server("220 hi\r\n", login_answer())) as srv:
            url = path_or_userinfo.replace("PORT", str(srv.port))
            r = run([prog("dirpeek"), url], env=timeouts(), timeout=30)
        probs = common_problems(r, 8.0)
        if r.rc != 1 or r.out:
            probs.append("expected exit 1 and no output: " + r.summary())
        if err is not None and r.err != err % prog("dirpeek").encode():
            probs.append("standard error %r" % r.err)
        if srv.connections:
            probs.append("connected, and the server read %r" % srv.commands)
        return probs
    return case


def clear_server_for_ftps():
    """ftps speaks TLS from the first byte: to a server greeting in clear the
    handshake fails, nothing but the ClientHello goes out, and standard error
    says why in one line."""
    with RawServer(line_server("220 hi\r\n", login_answer())) as srv:
        r = run([prog("dirpeek"), "ftps://u:secret@127.0.0.1:%d/" % srv.port], env=timeouts(), timeout=30)
    probs = common_problems(r, 8.0)
    if r.rc != 1 or r.out:
        probs.append("expected exit 1 and no output: " + r.summary())
    if r.err.count(b"\n") != 1 or b"TLS" not in r.err:
        probs.append("standard error %r" % r.err)
    if any("USER" in c or "secret" in c for c in srv.commands):
        probs.append("the server read %r" % srv.commands)
    return probs


# Listing lines that a server reading them as commands would carry out.
COMMANDS_IN_LISTING = "DELE precious.txt\r\nRMD /pub\r\n"


def odd_start(redirections, expect_rc, err_lines):
    """dirpeek started with some standard descriptors closed or unwritable:
    nothing of the listing reaches the server, which sees exactly the
    conversation, and standard error holds `err_lines` lines."""
    def case():
        with FtpFake(user="u", password="p", listings={"/": COMMANDS_IN_LISTING}) as srv:
            r = dirpeek(srv.port, redirections=redirections)
            srv.wait_idle()
        probs = common_problems(r, 8.0)
        if r.rc != expect_rc:
            probs.append("exit status %s, expected %d (%s)" % (r.rc, expect_rc, r.summary()))
        if r.err.count(b"\n") != err_lines:
            probs.append("standard error %r" % r.err)
        if srv.commands[:5] != ["USER u", "PASS p", "CWD /", "EPSV", "LIST"] or \
                [c for c in srv.commands[5:] if c != "QUIT"]:
            probs.append("the server read %r" % srv.commands)
        return probs
    return case


TABLE += [
    ("greeting one byte a second", one_byte_a_second),
    ("PASV naming 127.0.0.2", pasv_elsewhere),
    ("folder holding CR LF and a command", hostile_url("ftp://u:p@127.0.0.1:PORT/dir%0d%0aDELE%20x")),
    ("user name holding CR LF and a command", hostile_url("ftp://u%0d%0aDELE%20x:p@127.0.0.1:PORT/")),
    ("password holding LF", hostile_url("ftp://u:p%0a@127.0.0.1:PORT/")),
    # Only plain FTP: the password would go in clear to a port that expects TLS.
    ("https URL", hostile_url("https://u:secret@127.0.0.1:PORT/", b"%s: unsupported scheme: https\n")),
    ("ftps URL to a server in clear", clear_server_for_ftps),
    ("--tls to a server without AUTH TLS",
     scripted("220 hi\r\n", {}, args=("--tls",), expect_rc=2, shown=(b"502\nno\n",), not_sent=("USER", "PASS"),
              err=b"the server refused AUTH TLS")),
    ("news URL", hostile_url("news://u:secret@127.0.0.1:PORT/", b"%s: unsupported scheme: news\n")),

    ("standard output closed", odd_start(">&-", 0, 0)),
    ("standard input, output and error closed", odd_start("<&- >&- 2>&-", 0, 0)),
    ("standard output full", odd_start(">/dev/full", 2, 1)),
]

def library_queue_limit():
    """A server answering every command with 230, and a client that answers
    230 with CWD and LIST (as a lister after its log-in): the library ends
    the conversation at its queue limit instead of growing without end."""
    with RawServer(line_server("220 hi\r\n", lambda peer, line: "230 logged in\r\n")) as srv:
        r = run(conv_probe("ftp", srv.port, "230=CWD /;LIST /", options=("--user=u", "--pass=p")),
                env=timeouts(), timeout=30)
    probs = common_problems(r, 8.0) + srv.errors
    if b"END -1\n" not in r.out:
        probs.append("the conversation did not fail: %s" % r.out[-200:])
    if len(srv.commands) > 300:
        probs.append("%d commands reached the server" % len(srv.commands))
    return probs


TABLE += [("library: every command answered 230", library_queue_limit)]


def browser_on_ftp(make_server, count, shown, max_seconds=8.0):
    """The browser given an ftp URL: the library retrieves the file as the
    page."""
    def case():
        with make_server() as srv:
            r = run([prog("qrelb"), "ftp://127.0.0.1:%d/f.txt" % srv.port], stdin=b"q",
                    env=timeouts(idle_ms=IDLE_MS), timeout=60)
        probs = common_problems(r, max_seconds)
        first = r.out.split(b"\n", 1)[0]
        if r.rc != 0 or first != b"%d bytes" % count:
            probs.append("expected '%d bytes' and exit 0: %s" % (count, r.summary()))
        if shown and shown not in r.out:
            probs.append("the page does not show %r" % shown)
        return probs
    return case


TABLE += [
    ("browser: PASV naming 127.0.0.2",
     browser_on_ftp(lambda: FtpFake(files={"/f.txt": "file body\r\n"}, epsv=False, pasv_host="127.0.0.2"),
                    11, b"file body\n")),  # drawn without the carriage return
    ("browser: accepts and never greets",
     browser_on_ftp(lambda: RawServer(lambda p: p.stall()), 0, None, max_seconds=IDLE_MS / 1000 + 6)),
]

if __name__ == "__main__":
    cases_main(TABLE)
