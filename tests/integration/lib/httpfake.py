"""A scripted HTTP server for tests (Python standard library only).

    from httpfake import FakeHTTP, Pause, Stall, pieces, trickle

    with FakeHTTP() as srv:                     # listens on 127.0.0.1, port 0
        srv.replies = [b"HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\nok"]
        ... point the client at srv.url("/path") (or srv.port) ...
        srv.requests                            # raw request bytes, one entry per connection

Each accepted connection reads the request head (up to the blank line, or
until the client closes, or `request_timeout` seconds), records it in
`requests`, then plays the next reply. `replies` is a list (the last entry is
played again once the others are used up) or a callable
`f(index, request_bytes) -> reply`. A reply is bytes or a list of steps:

    bytes           sent at once (TCP_NODELAY is on, so each step leaves as
                    its own segment)
    Pause(s)        sleep s seconds
    Stall()         send nothing more and keep the connection open until the
                    client closes it or the server is closed
    Close()         close now (also what happens after the last step)

pieces(data, *offsets, pause=0.05) splits data at the offsets with a pause
between the pieces, so that the client reads them separately;
trickle(data, pause=0.005) sends it byte by byte.
A connection that sends nothing at all is recorded as b"" and gets no reply.
`connections` counts accepted connections. The server is a scripted.Server.
"""

import socket
import time

from scripted import Server


class Pause:
    def __init__(self, seconds):
        self.seconds = seconds


class Stall:
    pass


class Close:
    pass


def pieces(data, *offsets, pause=0.05):
    steps, last = [], 0
    for off in sorted(offsets):
        steps += [data[last:off], Pause(pause)]
        last = off
    steps.append(data[last:])
    return steps


def trickle(data, pause=0.005):
    steps = []
    for i in range(len(data)):
        steps += [data[i:i + 1], Pause(pause)]
    return steps


class FakeHTTP(Server):
    # Tests read `requests` once the server is closed.
    join_on_close = True

    def __init__(self, replies=None, request_timeout=5.0):
        self.replies = replies if replies is not None else []
        self.request_timeout = request_timeout
        self.requests = []
        super().__init__()

    def _read_request(self, conn):
        data = b""
        deadline = time.monotonic() + self.request_timeout
        conn.settimeout(0.1)
        while b"\r\n\r\n" not in data and len(data) < 1 << 20:
            if self.stopping() or time.monotonic() > deadline:
                break
            try:
                got = conn.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not got:
                break
            data += got
        return data

    def _reply_for(self, index, request):
        if callable(self.replies):
            return self.replies(index, request)
        if not self.replies:
            return []
        return self.replies[min(index, len(self.replies) - 1)]

    def handle(self, conn, index):
        try:
            request = self._read_request(conn)
            with self._lock:
                self.requests.append(request)
            if not request:
                return
            reply = self._reply_for(index, request)
            steps = [reply] if isinstance(reply, (bytes, bytearray)) else reply
            for step in steps:
                if isinstance(step, Pause):
                    time.sleep(step.seconds)
                elif isinstance(step, Stall):
                    self._hold(conn)
                    return
                elif isinstance(step, Close):
                    return
                elif step:
                    conn.sendall(step)
        finally:
            try:
                conn.shutdown(socket.SHUT_WR)
            except OSError:
                pass

    def _hold(self, conn):
        conn.settimeout(0.1)
        while not self.stopping():
            try:
                if not conn.recv(65536):
                    return
            except socket.timeout:
                continue
            except OSError:
                return
