"""Hostile HTTPS servers (Python's ssl, a throwaway certificate authority
trusted through SSL_CERT_FILE) met by the browser: limits and timeouts hold
inside TLS as outside it, and a body cut short by a bare TCP close (no
close_notify, as a truncation attack would) keeps what arrived, counted.
"""

import ssl
import tempfile

from hostile import RawServer, cases_main, common_problems, play, prog, run, timeouts, STALL
from tlsca import make_ca

MIB = 1 << 20
IDLE_MS = 1500


FOLDER = tempfile.TemporaryDirectory(prefix="qrel-hostile-tls.")
CA, CERT, KEY = make_ca(FOLDER.name, "hostile test CA")
CONTEXT = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
CONTEXT.load_cert_chain(CERT, KEY)


def over_tls(*steps, close_notify=False):
    """Handshake, the request read, the steps played; the end is a bare TCP
    close unless close_notify is asked for."""
    def serve(peer):
        try:
            peer.sock = CONTEXT.wrap_socket(peer.sock, server_side=True)
        except (ssl.SSLError, OSError):
            return
        peer.read_head()
        if play(peer, list(steps)) and close_notify:
            try:
                peer.sock = peer.sock.unwrap()
            except (ssl.SSLError, OSError):
                pass
    return serve


def trickled_record(response, pause):
    """TLS through memory buffers, so that the response goes out as one
    record whose bytes are sent one at a time, `pause` seconds apart."""
    def serve(peer):
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = CONTEXT.wrap_bio(incoming, outgoing, server_side=True)

        def pump(step):
            while True:
                try:
                    return step()
                except ssl.SSLWantReadError:
                    peer.sock.sendall(outgoing.read())
                    got = peer.sock.recv(65536)
                    if not got:
                        raise OSError("client gone")
                    incoming.write(got)

        pump(tls.do_handshake)
        request = b""
        while b"\r\n\r\n" not in request:
            request += pump(lambda: tls.read(65536))
        peer.server._note_request(request)
        peer.sock.sendall(outgoing.read())  # session tickets, if any
        tls.write(response)
        peer.trickle(outgoing.read(), pause)
        peer.stall()
    return serve


def browse_tls(serve, count, shown=None, max_seconds=8.0):
    def case():
        with RawServer(serve) as srv:
            r = run([prog("qrelb"), srv.url("/", scheme="https")], stdin=b"q",
                    env=dict(timeouts(idle_ms=IDLE_MS), SSL_CERT_FILE=CA), timeout=60)
        probs = common_problems(r, max_seconds) + srv.errors
        first = r.out.split(b"\n", 1)[0]
        if r.rc != 0 or first != b"%d bytes" % count:
            probs.append("expected '%d bytes' and exit 0: %r (%s)" % (count, first[:60], r.summary()))
        if shown and shown not in r.out:
            probs.append("the page does not show %r" % shown)
        return probs
    return case


def endless(piece):
    def go(peer):
        peer.send_forever(lambda: piece, limit=512 * MIB)
        return False
    return go


TABLE = [
    ("a page, as a control", browse_tls(over_tls(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"), 5,
                                        b"hello")),
    ("body to the close, ended with close_notify",
     browse_tls(over_tls(b"HTTP/1.1 200 OK\r\n\r\nall of it\n", close_notify=True), 10, b"all of it")),
    ("body to the close, cut by a bare TCP close",
     browse_tls(over_tls(b"HTTP/1.1 200 OK\r\n\r\nwhat came\n"), 10, b"what came")),
    ("Content-Length body cut by a bare TCP close",
     browse_tls(over_tls(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part"), 10, b"first part")),
    ("handshake, then silence",
     browse_tls(over_tls(STALL), 0, max_seconds=IDLE_MS / 1000 + 6)),
    # 200 bytes of record at 20 ms a byte: four seconds, the idle timeout
    # three times over, and never silent.
    ("one record trickled a byte every 20 ms",
     browse_tls(trickled_record(b"HTTP/1.1 200 OK\r\nContent-Length: 150\r\n\r\n" + b"t" * 149 + b"\n", 0.02),
                150, b"t" * 80, max_seconds=20.0)),  # a whole row of the long line
    ("endless header line inside TLS",
     browse_tls(over_tls(b"HTTP/1.1 200 OK\r\nX-Long: ", endless(b"a" * 65536)), 0)),
]

def probe_end(serve, expect_result):
    """What the library itself says of a body that runs to the close: a
    close without close_notify may be a truncation, so it is no success."""
    def case():
        with RawServer(serve) as srv:
            r = run([prog("qrel_http_probe"), "--no-data-lines", srv.url("/", scheme="https")],
                    env=dict(timeouts(idle_ms=IDLE_MS), SSL_CERT_FILE=CA), timeout=60)
        probs = common_problems(r, 8.0)
        tail = r.out.decode("latin-1").splitlines()[-2:]
        if tail != ["body 10", "result %d" % expect_result]:
            probs.append("ended with %r, expected body 10 and result %d" % (tail, expect_result))
        return probs
    return case


TABLE += [
    ("library: body to the close with close_notify succeeds",
     probe_end(over_tls(b"HTTP/1.1 200 OK\r\n\r\nall of it\n", close_notify=True), 0)),
    ("library: body to the close cut by a bare TCP close fails",
     probe_end(over_tls(b"HTTP/1.1 200 OK\r\n\r\nwhat came\n"), -1)),
]

def credentials_from_https_to_http():
    """A 302 from https to plain http on the same host: the credentials the
    program set stay on the TLS connection."""
    creds = ("Authorization:Basic dTpzZWNyZXQ=", "Cookie:session=secret")
    ok = b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
    with RawServer(lambda p: (p.read_head(), p.send(ok))) as plain:
        moved = b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n" % plain.url("/").encode()
        with RawServer(over_tls(moved, close_notify=True)) as srv:
            argv = [prog("qrel_http_probe"), "--redirect"]
            for c in creds:
                argv += ["--header", c]
            r = run(argv + [srv.url("/", scheme="https")], env=dict(timeouts(), SSL_CERT_FILE=CA), timeout=30)
    probs = common_problems(r, 8.0) + srv.errors + plain.errors
    if not r.out.endswith(b"result 0\n") or len(plain.requests) != 1:
        return probs + ["the redirect was not followed: %s" % r.summary()]
    sent = [l for l in plain.requests[0].split(b"\r\n")
            if l.lower().startswith((b"authorization:", b"cookie:"))]
    if sent:
        probs.append("credentials sent in clear after the redirect: %r" % sent)
    if b"Authorization: Basic dTpzZWNyZXQ=" not in srv.requests[0]:
        probs.append("the https request lacks the credentials: %r" % srv.requests[0])
    return probs


TABLE += [("library: a redirect from https to http drops the credentials", credentials_from_https_to_http)]

if __name__ == "__main__":
    try:
        cases_main(TABLE)
    finally:
        FOLDER.cleanup()
