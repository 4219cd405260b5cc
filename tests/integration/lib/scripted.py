"""Shared core of the scripted line servers (nntpfake, ftpfake).

A reply ("action") is one of:
  - str or bytes: written in one send (str is encoded as latin-1; write the
    line ends yourself, e.g. "200 ready\\r\\n");
  - a list of actions: done in turn, each string a separate send (the socket
    has TCP_NODELAY, so split writes leave as separate segments);
  - a number: sleep that many seconds;
  - CLOSE: close the connection at once;
  - HANG: stop answering (the connection stays open until the server stops);
  - Seq(a, b, ...): a on the first use, b on the second, ...; the last repeats;
  - a callable f(line, server) returning an action (None: fall through to the
    server's built-in answer).

With tls (an ssl.SSLContext for the server side) every connection speaks
TLS from its first byte.

Every command line received is recorded in server.commands (str, latin-1,
without its line end), in order, over all connections.
"""

import socket
import threading
import time

CLOSE = object()
HANG = object()


class Seq:
    def __init__(self, *actions):
        self.actions = list(actions)
        self.used = 0

    def next(self):
        a = self.actions[min(self.used, len(self.actions) - 1)]
        self.used += 1
        return a


class _Closed(Exception):
    pass


class Conn:
    """One accepted connection; subclasses keep per-connection state on it."""

    def __init__(self, sock):
        self.sock = sock

    def sendall(self, data):
        self.sock.sendall(data)


class LineServer:
    """Listens on 127.0.0.1, port 0; one thread per connection."""

    max_line = 1 << 20

    def __init__(self, script=None, greeting=None, tls=None):
        self.tls = tls
        self.script = dict(script or {})
        self.greeting = greeting
        self.commands = []
        self.connections = 0
        self._active = 0
        self._lock = threading.Condition()
        self._stop = threading.Event()
        self._socks = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept_loop, daemon=True)
        self._thread.start()

    # --- to be used by tests ---
    def close(self):
        self._stop.set()
        try:
            self.sock.close()
        except OSError:
            pass
        for s in list(self._socks):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                s.close()
            except OSError:
                pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def wait_idle(self, timeout=5.0):
        """Waits until every connection accepted so far has ended."""
        end = time.monotonic() + timeout
        with self._lock:
            while self._active:
                left = end - time.monotonic()
                if left <= 0:
                    return False
                self._lock.wait(left)
        return True

    # --- for subclasses ---
    def on_connect(self, conn):
        """Per-connection set-up; returns the greeting action."""
        return self.greeting

    def builtin(self, line, conn):
        """The built-in answer when the script has none."""
        return "500 unknown command\r\n"

    def send(self, conn, action, line=""):
        """Carries out an action on the connection."""
        if action is None:
            return
        if isinstance(action, Seq):
            return self.send(conn, action.next(), line)
        if callable(action):
            a = action(line, self)
            return self.send(conn, self.builtin(line, conn) if a is None else a, line)
        if action is CLOSE:
            raise _Closed()
        if action is HANG:
            self._stop.wait()
            raise _Closed()
        if isinstance(action, (int, float)):
            time.sleep(action)
            return
        if isinstance(action, str):
            action = action.encode("latin-1")
        if isinstance(action, (bytes, bytearray)):
            conn.sendall(action)
            return
        for a in action:
            self.send(conn, a, line)

    def lookup(self, line):
        """The scripted action for a line: exact line first, then its verb."""
        if line in self.script:
            return self.script[line], True
        verb = line.split(" ", 1)[0].upper()
        if verb in self.script:
            return self.script[verb], True
        return None, False

    # --- inside ---
    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
                self._active += 1
            self._socks.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, sock):
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.tls:
                sock.settimeout(10)
                sock = self.tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
                self._socks.append(sock)
            conn = Conn(sock)
            self.send(conn, self.on_connect(conn))
            buf = b""
            while not self._stop.is_set():
                while b"\n" not in buf:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise _Closed()
                    buf += chunk
                    if len(buf) > self.max_line:
                        raise _Closed()
                raw, buf = buf.split(b"\n", 1)
                line = raw.rstrip(b"\r").decode("latin-1")
                with self._lock:
                    self.commands.append(line)
                action, found = self.lookup(line)
                self.send(conn, action if found else self.builtin(line, conn), line)
        except (_Closed, OSError):  # ssl.SSLError is an OSError
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass
            with self._lock:
                self._active -= 1
                self._lock.notify_all()
