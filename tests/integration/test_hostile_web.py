"""Hostile proxies and cookie senders met by the library (through
tests/tools/qrel_web_probe): each case ends with a clear, bounded answer, no
sanitizer report, and nothing kept past a limit.

A proxy that opens its tunnel to the wrong server is played by relaying to
nginx (tests/peers/nginx.sh): its certificates name 127.0.0.1 and localhost
on one port, otherhost.invalid on another.
"""

import os
import socket
import tempfile
import threading

from hostile import RawServer, cases_main, common_problems, prog, run, timeouts

MIB = 1 << 20
NGINX = os.environ.get("QREL_NGINX_HTTPS_PORT")
NGINX_WRONG = os.environ.get("QREL_NGINX_HTTPS_WRONG_PORT")
CA = os.environ.get("QREL_NGINX_CA")


def probe(args, env=None, timeout=30):
    full = timeouts()
    full.update(env or {})
    if CA:
        full["SSL_CERT_FILE"] = CA
    return run([prog("qrel_web_probe")] + args, env=full, timeout=timeout)


def lines(r):
    return r.out.decode("latin-1", "replace")


def relay_to(port):
    """A proxy that answers any CONNECT with 200 and then pipes the tunnel
    to 127.0.0.1:port, whatever was asked for."""
    def serve(peer):
        if not peer.read_head().startswith(b"CONNECT "):
            return
        peer.send(b"HTTP/1.1 200 Connection established\r\n\r\n")
        up = socket.create_connection(("127.0.0.1", int(port)), timeout=10)

        def pump(a, b):
            try:
                while True:
                    d = a.recv(65536)
                    if not d:
                        break
                    b.sendall(d)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
        t = threading.Thread(target=pump, args=(up, peer.sock), daemon=True)
        t.start()
        pump(peer.sock, up)
        t.join(10)
        up.close()
    return serve


def tunnel_case(origin, port, want_ok):
    def case():
        if not NGINX:
            return ["nginx peer not running"] if os.environ.get("QREL_REQUIRE_PEERS") == "1" else []
        with RawServer(relay_to(port)) as proxy:
            r = probe(["https://%s:%s/hello.txt" % (origin, NGINX)],
                      env={"https_proxy": "127.0.0.1:%d" % proxy.port})
        out = lines(r)
        probs = common_problems(r, 15)
        if want_ok:
            if "status 200" not in out or "body Hello, world" not in out:
                probs.append("the tunnel to a server with the origin's certificate failed: " + out[-300:])
        else:
            if r.rc != 3 or "certificate refused" not in out:
                probs.append("a certificate for another name was not refused: rc=%s %s" % (r.rc, out[-300:]))
        return probs + proxy.errors
    return case


def reply_with(head_lines, body=b""):
    def serve(peer):
        peer.read_head()
        peer.send(b"HTTP/1.1 200 OK\r\n" + b"".join(h + b"\r\n" for h in head_lines) +
                  b"Content-Length: %d\r\n\r\n" % len(body) + body)
    return serve


def cookie_case(serve, url_path="/", via_proxy=False, url_host=None, check=None):
    def case():
        with tempfile.TemporaryDirectory() as tmp, RawServer(serve) as srv:
            jar = os.path.join(tmp, "cookies.txt")
            args = ["--cookies", jar]
            env = {}
            if via_proxy:  # the name is never resolved: the proxy is asked for it
                env["http_proxy"] = "127.0.0.1:%d" % srv.port
                args.append("http://%s%s" % (url_host, url_path))
            else:
                args.append(srv.url(url_path))
            r = probe(args, env=env, timeout=60)
            text = open(jar).read() if os.path.exists(jar) else ""
            return common_problems(r, 20) + check(r, lines(r), text) + srv.errors
    return case


def flood_check(r, out, text):
    if "cookies 50\n" not in out:
        return ["a flood of Set-Cookie kept other than 50 cookies: " + out[-200:]]
    if "\tc0\t" in text or "\tc19999\t" not in text:
        return ["the oldest were not the ones dropped"]
    return []


def suffix_check(r, out, text):
    probs = []
    if "cookies 1\n" not in out:
        probs.append("expected one cookie kept: " + out[-200:])
    if ".qrel.test\tTRUE" not in text or "\ttest\t" in text or "\n.test" in text:
        probs.append("the public suffix's cookie was kept, or the site's lost:\n" + text)
    return probs


def long_line_check(r, out, text):
    if r.rc != 0 or "result -1" not in out or "line too long" not in out:
        return ["a 2 MB Set-Cookie line was not refused as too long: " + out[-300:]]
    if "cookies 0\n" not in out:
        return ["a cookie of the refused reply was kept"]
    if r.peak_kb and r.peak_kb > 256 * 1024:
        return ["peak memory %d KiB" % r.peak_kb]
    return []


def connect_failure(serve, expected):
    def case():
        with RawServer(serve) as proxy:
            r = probe(["https://127.0.0.2:9/"], env={"https_proxy": "127.0.0.1:%d" % proxy.port})
        out = lines(r)
        probs = common_problems(r, 15)
        if r.rc != 3 or expected not in out:
            probs.append("expected Qrel_Create to fail with %r: rc=%s %s" % (expected, r.rc, out[-300:]))
        return probs + proxy.errors
    return case


def endless_head(peer):
    peer.read_head()
    peer.send(b"HTTP/1.1 200 OK\r\n")
    peer.send_forever(lambda: b"X-Filler: " + b"x" * 1000 + b"\r\n", limit=8 * MIB)


TABLE = [
    ("CONNECT answered, then a certificate for another name", tunnel_case("127.0.0.2", NGINX, False)),
    ("CONNECT answered, the certificate names the origin, not the proxy",
     tunnel_case("otherhost.invalid", NGINX_WRONG, True)),
    ("a flood of Set-Cookie", cookie_case(
        reply_with([b"Set-Cookie: c%d=%d" % (i, i) for i in range(20000)]), check=flood_check)),
    ("a cookie for a public suffix", cookie_case(
        reply_with([b"Set-Cookie: wide=1; Domain=test", b"Set-Cookie: site=1; Domain=qrel.test"]),
        via_proxy=True, url_host="www.qrel.test", check=suffix_check)),
    ("a 2 MB Set-Cookie line", cookie_case(
        reply_with([b"Set-Cookie: ok=1", b"Set-Cookie: big=" + b"v" * (2 * MIB)]), check=long_line_check)),
    ("a proxy whose answer to CONNECT never ends", connect_failure(endless_head, "too long")),
    ("a proxy that closes instead of answering CONNECT",
     connect_failure(lambda p: p.read_head(), "closed the connection before answering CONNECT")),
    ("a proxy that refuses CONNECT with 503",
     connect_failure(lambda p: (p.read_head(), p.send(b"HTTP/1.1 503 Service Unavailable\r\n\r\n")),
                     "proxy refused: 503 Service Unavailable")),
]

if __name__ == "__main__":
    cases_main(TABLE)
