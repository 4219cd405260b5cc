"""A scripted HTTP server on a loopback address (127.0.0.1 unless told; a free port)
that records every request it was sent, for the browser's tests; a
scripted.Server, so replies are that module's actions.

    with PageServer() as srv:
        srv.page("/a", b"<p>hi", ctype="text/html")
        srv.page("/r", status=301, headers=[("Location", "/a")], body=b"moved")
        srv.url("/a")            # http://127.0.0.1:PORT/a
        srv.requests[0].path     # "/a"; .method, .header(name), .body (what a POST sent)
        srv.paced("/slow", [head, 0.5, b"rest"])   # bytes sent, seconds slept
        srv.paced("/hang", [head, HANG])           # then silent until close()
"""

import socket

from scripted import CLOSE, HANG, Server  # noqa: F401

MAX_HEAD = 64 * 1024
MAX_BODY = 1024 * 1024  # a request body is read (into Request.body) up to this
REASONS = {200: "OK", 204: "No Content", 301: "Moved Permanently", 302: "Found",
           304: "Not Modified", 404: "Not Found"}


class Request:
    def __init__(self, head):
        lines = head.decode("latin-1").split("\r\n")
        self.line = lines[0]
        parts = self.line.split(" ")
        self.method = parts[0]
        self.body = b""
        self.path = parts[1] if len(parts) > 1 else ""
        self.headers = []
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                self.headers.append((k.strip(), v.strip()))

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


class PageServer(Server):
    def __init__(self, host="127.0.0.1"):
        self.routes = {}
        self.requests = []
        super().__init__(host)

    def page(self, path, body=b"", status=200, ctype=None, headers=(), chunked=False,
             chunk=None, nobody=False):
        """A reply for `path`: status, an optional Content-Type, extra headers,
        the body sent with Content-Length, or in chunks of `chunk` bytes with
        chunked=True; nobody=True sends neither length nor body (for 204/304)."""
        head = ["HTTP/1.1 %d %s" % (status, REASONS.get(status, "Whatever"))]
        if ctype is not None:
            head.append("Content-Type: " + ctype)
        head += ["%s: %s" % h for h in headers]
        if nobody:
            payload = b""
        elif chunked:
            size = chunk or max(1, len(body) // 3)
            payload = b"".join(b"%x\r\n%s\r\n" % (len(body[i:i + size]), body[i:i + size])
                               for i in range(0, len(body), size)) + b"0\r\n\r\n"
            head.append("Transfer-Encoding: chunked")
        else:
            payload = body
            head.append("Content-Length: %d" % len(body))
        head.append("Connection: close")
        self.raw(path, ("\r\n".join(head) + "\r\n\r\n").encode() + payload)

    def raw(self, path, reply):
        """Sends `reply` as it is for `path`, then closes."""
        with self._lock:
            self.routes[path] = reply

    def paced(self, path, pieces):
        """For `path`, each piece in turn: bytes are sent, a number is slept,
        HANG keeps the connection open and silent until the server closes
        (any action of scripted.py will do)."""
        with self._lock:
            self.routes[path] = list(pieces)

    def handle(self, conn, index):
        data = b""
        while b"\r\n\r\n" not in data and len(data) < MAX_HEAD:
            got = conn.recv(4096)
            if not got:
                return
            data += got
        head, _, body = data.partition(b"\r\n\r\n")
        req = Request(head)
        length = req.header("Content-Length")
        want = min(int(length), MAX_BODY) if length and length.isdigit() else 0
        while len(body) < want:
            got = conn.recv(4096)
            if not got:
                break
            body += got
        req.body = body
        with self._lock:
            self.requests.append(req)
            reply = self.routes.get(req.path)
        if reply is None:
            body = b"no such page"
            reply = (b"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n%s" % (len(body), body))
        self.play(conn, reply)
        conn.shutdown(socket.SHUT_WR)
        # Let the client read to the end before the socket closes.
        conn.settimeout(5)
        while conn.recv(4096):
            pass
