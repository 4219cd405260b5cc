"""HTTP through the library against scripted servers: framing, faults,
timeouts, the request bytes, redirects."""

import os
import socket
import tempfile
import unittest

from httpfake import FakeHTTP, Pause, Stall, pieces, trickle
from httpprobe import probe

LONG_IDLE = "20000"  # a fault must end the exchange long before this


def response(status, headers=(), body=b""):
    head = "HTTP/1.1 %s\r\n" % status + "".join("%s: %s\r\n" % h for h in headers) + "\r\n"
    return head.encode() + body


def fetch(reply, *args, path="/", env=None):
    """One exchange with a server playing `reply`; the result carries the
    body the probe wrote and the requests the server received."""
    with FakeHTTP([reply]) as srv, tempfile.TemporaryDirectory() as tmp:
        body = os.path.join(tmp, "body")
        res = probe(srv.url(path), "--body", body, *args, env=env)
        if not os.path.exists(body):
            raise AssertionError("the probe wrote no body: exit %s, out %r, err %r"
                                 % (res.code, res.lines, res.stderr))
        with open(body, "rb") as f:
            res.body = f.read()
        res.requests = srv.requests
        res.port = srv.port
    return res


class Framing(unittest.TestCase):
    def test_content_length_in_pieces(self):
        wire = response("200 OK", [("Content-Length", "11"), ("Content-Type", "text/plain")],
                        b"hello world")
        res = fetch(pieces(wire, 3, 30, 50, len(wire) - 4))
        self.assertEqual(res.events, ["status 200", "header Content-Length: 11",
                                      "header Content-Type: text/plain", "data 11", "result 0"])
        self.assertEqual(res.body, b"hello world")

    def test_chunked_split_at_every_place(self):
        wire = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                b"4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
                b"0\r\nX-Trailer: t\r\n\r\n")
        res = fetch(trickle(wire))
        self.assertEqual(res.body, b"Wikipedia in\r\n\r\nchunks.")
        self.assertEqual(res.events, ["status 200", "header Transfer-Encoding: chunked",
                                      "data 23", "result 0"])
        # Reported as it arrives, not gathered first.
        self.assertGreater(sum(1 for l in res.lines if l.startswith("data ")), 3)

    def test_close_delimited(self):
        wire = b"HTTP/1.0 200 OK\r\nServer: fake\r\n\r\n" + b"x" * 100000
        res = fetch(pieces(wire, 10, 40, 5000))
        self.assertEqual(res.events, ["status 200", "header Server: fake", "data 100000",
                                      "result 0"])
        self.assertEqual(res.body, b"x" * 100000)

    def test_responses_without_body_end_at_their_headers(self):
        # The server keeps the connection open: the client must not wait for it.
        cases = [
            ([response("204 No Content", [("X-A", "b")]), Stall()], [],
             ["status 204", "header X-A: b", "result 0"]),
            ([response("304 Not Modified", [("Content-Length", "50")]), Stall()], [],
             ["status 304", "header Content-Length: 50", "result 0"]),
            ([response("200 OK", [("Content-Length", "100")]), Stall()], ["--method", "HEAD"],
             ["status 200", "header Content-Length: 100", "result 0"]),
            ([response("200 OK", [("Content-Length", "0")]), Stall()], [],
             ["status 200", "header Content-Length: 0", "result 0"]),
        ]
        for reply, args, events in cases:
            with self.subTest(events[0]):
                res = fetch(reply, "--idle-ms", LONG_IDLE, *args)
                self.assertEqual(res.events, events)
                self.assertLess(res.seconds, 10)

    def test_interim_100_continue_is_skipped(self):
        res = fetch([b"HTTP/1.1 100 Continue\r\n\r\n", Pause(0.1),
                     response("200 OK", [("Content-Length", "2")], b"ok")])
        self.assertEqual(res.events, ["status 200", "header Content-Length: 2", "data 2",
                                      "result 0"])

    def test_framing_faults_end_the_exchange_at_once(self):
        ok = b"HTTP/1.1 200 OK\r\n"
        te = ok + b"Transfer-Encoding: chunked\r\n\r\n"
        big_headers = ok + b"".join(b"X-Pad-%04d: %s\r\n" % (i, b"p" * 1000) for i in range(1100))
        cases = [
            ("conflicting lengths", ok + b"Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello",
             ["status 200", "header Content-Length: 5"]),
            ("negative length", ok + b"Content-Length: -5\r\n\r\nhello", ["status 200"]),
            ("chunk size not hex", te + b"xyz\r\nhello\r\n", ["status 200",
                                                             "header Transfer-Encoding: chunked"]),
            ("chunk size 2^64", te + b"10000000000000000\r\n" + b"a" * 1000,
             ["status 200", "header Transfer-Encoding: chunked"]),
            ("chunk not closed by CRLF", te + b"2\r\nabc\r\n0\r\n\r\n",
             ["status 200", "header Transfer-Encoding: chunked", "data 2"]),
            ("status line over 64 KiB", b"HTTP/1.1 200 " + b"r" * 65536 + b"\r\n\r\n", []),
            ("header line over 64 KiB", ok + b"X-Big: " + b"v" * 65536 + b"\r\n\r\n",
             ["status 200"]),
            ("headers over 1 MiB", big_headers, None),
            ("control byte in a header name", ok + b"X-\x1bA: v\r\n\r\n", ["status 200"]),
            ("not HTTP", b"SSH-2.0-OpenSSH_9.2\r\n\r\n", []),
        ]
        for name, wire, before in cases:
            with self.subTest(name):
                res = fetch([wire, Stall()], "--idle-ms", LONG_IDLE)
                self.assertEqual(res.events[-1], "result -1")
                self.assertLess(res.seconds, 10)
                if before is not None:
                    self.assertEqual(res.events[:-1], before)
                else:
                    headers = [e for e in res.events if e.startswith("header ")]
                    self.assertTrue(0 < len(headers) < 1100, len(headers))

    def test_cut_short_by_the_close(self):
        cases = [
            (response("200 OK", [("Content-Length", "10")], b"abc"),
             ["status 200", "header Content-Length: 10", "data 3", "result -1"]),
            (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
             ["status 200", "header Transfer-Encoding: chunked", "data 2", "result -1"]),
            (b"HTTP/1.1 200 OK\r\nA: b\r\n", ["status 200", "header A: b", "result -1"]),
        ]
        for wire, events in cases:
            with self.subTest(events[-2]):
                self.assertEqual(fetch(wire).events, events)

    def test_server_that_stops_sending_meets_the_idle_timeout(self):
        wire = response("200 OK", [("Content-Length", "100")], b"0123456789")
        res = fetch([wire, Stall()], "--idle-ms", "300")
        self.assertEqual(res.events, ["status 200", "header Content-Length: 100", "data 10",
                                      "result -1"])
        self.assertGreaterEqual(res.seconds, 0.3)
        self.assertLess(res.seconds, 10)
        res = fetch([Stall()], "--idle-ms", "300")
        self.assertEqual(res.events, ["result -1"])

    def test_disconnect_from_a_handler_ends_an_endless_body(self):
        chunked = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n5\r\nfghij\r\n"
        cases = [
            ("length", [response("200 OK", [("Content-Length", "1000000")], b"0123456789"), Stall()],
             ["status 200", "header Content-Length: 1000000", "data 10", "result 0"]),
            # the second chunk is in the same read, yet is not reported
            ("chunked", [chunked, Stall()],
             ["status 200", "header Transfer-Encoding: chunked", "data 5", "result 0"]),
        ]
        for name, wire, events in cases:
            with self.subTest(name):
                res = fetch(wire, "--stop-after", "5", "--idle-ms", LONG_IDLE)
                self.assertEqual(res.events, events)
                self.assertLess(res.seconds, 10)


class Requests(unittest.TestCase):
    OK = response("200 OK", [("Content-Length", "0")])

    def test_request_bytes(self):
        # The connection is kept for later requests unless keeping is off.
        for env, close in ((None, b""), ({"QREL_NO_CONNECTION_POOL": "1"}, b"Connection: close\r\n")):
            with self.subTest(env):
                res = fetch(self.OK, "--header", "X-One:1", "--header", "x-two:two words",
                            "--header", "Accept:*/*", path="/p/q?a=1&b=%20", env=env)
                self.assertEqual(res.requests, [
                    b"GET /p/q?a=1&b=%%20 HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-One: 1\r\n"
                    b"x-two: two words\r\nAccept: */*\r\n%s\r\n" % (res.port, close)])
                res = fetch(self.OK, "--method", "DELETE", path="/", env=env)
                self.assertEqual(res.requests, [
                    b"DELETE / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n%s\r\n" % (res.port, close)])

    def test_line_breaks_in_the_request_send_nothing(self):
        cases = [
            ["--header", "X-A:a\r\nInjected: 1"],
            ["--header", "X-A\nInjected:1"],
            ["--path", "/a\r\nInjected: 1"],
            ["--method", "GET\n"],
        ]
        for args in cases:
            with self.subTest(args):
                res = fetch(self.OK, *args)
                self.assertEqual(res.events, ["result -1"])
                self.assertEqual(res.requests, [b""])

    def test_debug_lines_show_the_exchange_but_not_credentials(self):
        res = fetch(response("200 OK", [("Content-Length", "0"), ("X-Reply", "r")]), "--debug",
                    "--header", "Authorization:Basic dXNlcjpzZWNyZXQ=",
                    "--header", "Cookie:session=s3cr3t", env={"QREL_NO_CONNECTION_POOL": "1"})
        self.assertIn("> GET / HTTP/1.1\n", res.stderr)
        self.assertIn("> Connection: close\n", res.stderr)
        self.assertIn("< HTTP/1.1 200 OK\n", res.stderr)
        self.assertIn("< X-Reply: r\n", res.stderr)
        self.assertNotIn("dXNlcjpzZWNyZXQ=", res.stderr)
        self.assertNotIn("s3cr3t", res.stderr)
        self.assertIn(b"Authorization: Basic dXNlcjpzZWNyZXQ=\r\n", res.requests[0])
        self.assertIn(b"Cookie: session=s3cr3t\r\n", res.requests[0])


def path_of(request):
    return request.split(b" ", 2)[1].decode()


class Redirects(unittest.TestCase):
    def test_chain_of_relative_and_absolute_locations_across_servers(self):
        with FakeHTTP() as a, FakeHTTP() as b, tempfile.TemporaryDirectory() as tmp:
            routes = {
                "/start": response("302 Found", [("Location", "/dir/next"),
                                                 ("Content-Length", "5")], b"moved"),
                "/dir/next": response("301 Moved", [("Location", b.url("/x/y/c"))]),
                "/x/y/c": response("307 Temporary", [("Location", "../d?q=1"),
                                                     ("Content-Length", "0")]),
                "/x/d?q=1": response("308 Permanent", [("Location", a.url("/end")),
                                                       ("Content-Length", "0")]),
                "/end": response("200 OK", [("Content-Length", "4")], b"done"),
            }
            a.replies = b.replies = lambda i, req: routes[path_of(req)]
            body = os.path.join(tmp, "body")
            res = probe(a.url("/start"), "--redirect", "--header", "X-Keep:1",
                        "--method", "OPTIONS", "--body", body)
            with open(body, "rb") as f:
                self.assertEqual(f.read(), b"moveddone")
            self.assertEqual(res.events, [
                "status 302", "header Location: /dir/next", "header Content-Length: 5", "data 5",
                "status 301", "header Location: " + b.url("/x/y/c"),
                # close-delimited redirect body: empty, ended by the close
                "status 307", "header Location: ../d?q=1", "header Content-Length: 0",
                "status 308", "header Location: " + a.url("/end"), "header Content-Length: 0",
                "status 200", "header Content-Length: 4", "data 4", "result 0"])
            # The fake closes each connection after its reply: the redirect to
            # the same origin finds it closed and connects again.
            self.assertEqual(a.requests, [
                b"OPTIONS %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Keep: 1\r\n"
                b"\r\n" % (p, a.port) for p in (b"/start", b"/dir/next", b"/end")])
            self.assertEqual(b.requests, [
                b"OPTIONS %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nX-Keep: 1\r\n"
                b"\r\n" % (p, b.port) for p in (b"/x/y/c", b"/x/d?q=1")])

    def test_not_followed_unless_enabled(self):
        res = fetch(response("302 Found", [("Location", "/other"), ("Content-Length", "0")]))
        self.assertEqual(res.events, ["status 302", "header Location: /other",
                                      "header Content-Length: 0", "result 0"])
        self.assertEqual(len(res.requests), 1)

    def test_loop_fails_after_20(self):
        loop = response("302 Found", [("Location", "/loop"), ("Content-Length", "0")])
        res = fetch(loop, "--redirect")
        self.assertEqual(res.events.count("status 302"), 21)
        self.assertEqual(res.events[-1], "result -1")
        self.assertEqual(len(res.requests), 21)

    def test_locations_that_are_not_followed(self):
        for location in ["ftp://127.0.0.1/pub/", "mailto:someone@localhost", "http://"]:
            with self.subTest(location):
                reply = response("301 Moved", [("Location", location), ("Content-Length", "0")])
                res = fetch(reply, "--redirect")
                self.assertEqual(res.events, ["status 301", "header Location: " + location,
                                              "header Content-Length: 0", "result 0"])
                self.assertEqual(len(res.requests), 1)

    def test_redirect_to_a_closed_port_ends_the_exchange(self):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        s.close()
        reply = response("302 Found", [("Location", "http://127.0.0.1:%d/" % port),
                                       ("Content-Length", "0")])
        res = fetch(reply, "--redirect")
        self.assertEqual(res.events[0], "status 302")
        self.assertEqual(res.events[-1], "result -1")


if __name__ == "__main__":
    unittest.main()
