"""The base of every scripted server the tests talk to: the HTTP servers
(pagefake, httpfake), the line servers (nntpfake, ftpfake, through
LineServer below) and hostile's RawServer.

Server(host="127.0.0.1", port=0, tls=None) listens at once on a loopback
address (a free port unless told) and gives every accepted connection a
thread of its own, which calls the subclass's handle(conn, index) (`index`:
0 for the first connection accepted). With tls (an ssl.SSLContext for the
server side) every connection speaks TLS from its first byte. For the tests:

    srv.port, srv.url("/path")   http://127.0.0.1:PORT/path (scheme, userinfo)
    srv.connections              connections accepted so far
    srv.wait_idle(timeout)       waits until every one of them has ended
    srv.errors                   faults in a test's own script (tracebacks)
    srv.close(), with ... as srv the listener is closed at once (a client is
                                 refused from then on) and every connection
                                 shut down, so a HANG ends

A scripted reply ("action"), carried out by play(conn, action, line):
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

LineServer, the core of nntpfake and ftpfake, reads command lines: every line
received is recorded in server.commands (str, latin-1, without its line
end), in order, over all connections, and answered by the script's action
for the line or its verb, else by the subclass's built-in answer.
"""

import socket
import sys
import threading
import time
import traceback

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


class Server:
    backlog = 64
    # Whether close() waits (up to 10 s each) for the connections' threads:
    # for servers whose totals a test reads once the server is closed.
    join_on_close = False

    def __init__(self, host="127.0.0.1", port=0, tls=None):
        self.host = host
        self.tls = tls
        self.connections = 0
        self.errors = []
        self._active = 0
        self._lock = threading.Condition()
        self._stop = threading.Event()
        self._socks = []
        self._threads = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(self.backlog)
        # A short accept timeout lets close() end the accepting thread, so
        # that nothing listens once it returns.
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self._acceptor = threading.Thread(target=self._accept_loop, daemon=True)
        self._acceptor.start()

    # --- to be used by tests ---
    def url(self, path="/", scheme="http", userinfo=""):
        return "%s://%s%s:%d%s" % (scheme, userinfo, self.host, self.port, path)

    def stopping(self):
        return self._stop.is_set()

    def close(self):
        self._stop.set()
        if self._acceptor is not threading.current_thread():
            self._acceptor.join()
        try:
            self.sock.close()
        except OSError:
            pass
        with self._lock:
            socks = list(self._socks)
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        if self.join_on_close:
            for t in list(self._threads):
                if t is not threading.current_thread():
                    t.join(10)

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
    def handle(self, conn, index):
        """Talks on one accepted connection (a socket); returning, raising
        OSError or playing CLOSE ends it."""
        raise NotImplementedError

    def builtin(self, line, conn):
        """The answer of a callable action that returns None."""
        return None

    def play(self, conn, action, line=""):
        """Carries out an action on the connection (anything with sendall)."""
        if action is None:
            return
        if isinstance(action, Seq):
            return self.play(conn, action.next(), line)
        if callable(action):
            a = action(line, self)
            return self.play(conn, self.builtin(line, conn) if a is None else a, line)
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
            self.play(conn, a, line)

    # --- inside ---
    def _track(self, sock):
        with self._lock:
            self._socks.append(sock)
        if self._stop.is_set():  # closed meanwhile: nothing shut this one down
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _accept_loop(self):
        while not self._stop.is_set():
            try:
                sock, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                index = self.connections
                self.connections += 1
                self._active += 1
            self._track(sock)
            t = threading.Thread(target=self._serve, args=(sock, index), daemon=True)
            self._threads.append(t)
            t.start()

    def _serve(self, sock, index):
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if self.tls:
                sock.settimeout(10)
                sock = self.tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
                self._track(sock)
            self.handle(sock, index)
        except (_Closed, OSError):  # ssl.SSLError is an OSError
            pass
        except Exception:  # a fault in the test's own script: make it visible
            fault = traceback.format_exc()
            self.errors.append(fault)
            sys.stderr.write(fault)
        finally:
            try:
                sock.close()
            except OSError:
                pass
            with self._lock:
                self._active -= 1
                self._lock.notify_all()


class Conn:
    """One accepted connection of a LineServer; subclasses keep
    per-connection state on it."""

    def __init__(self, sock):
        self.sock = sock

    def sendall(self, data):
        self.sock.sendall(data)


class LineServer(Server):
    """A line protocol: a greeting, then an answer to every command line."""

    max_line = 1 << 20

    def __init__(self, script=None, greeting=None, tls=None):
        self.script = dict(script or {})
        self.greeting = greeting
        self.commands = []
        super().__init__(tls=tls)

    # --- for subclasses ---
    def on_connect(self, conn):
        """Per-connection set-up; returns the greeting action."""
        return self.greeting

    def builtin(self, line, conn):
        """The built-in answer when the script has none."""
        return "500 unknown command\r\n"

    def send(self, conn, action, line=""):
        """Carries out an action on the connection."""
        self.play(conn, action, line)

    def lookup(self, line):
        """The scripted action for a line: exact line first, then its verb."""
        if line in self.script:
            return self.script[line], True
        verb = line.split(" ", 1)[0].upper()
        if verb in self.script:
            return self.script[verb], True
        return None, False

    # --- inside ---
    def handle(self, sock, index):
        conn = Conn(sock)
        self.play(conn, self.on_connect(conn))
        buf = b""
        while not self.stopping():
            while b"\n" not in buf:
                chunk = sock.recv(65536)
                if not chunk:
                    return
                buf += chunk
                if len(buf) > self.max_line:
                    return
            raw, buf = buf.split(b"\n", 1)
            line = raw.rstrip(b"\r").decode("latin-1")
            with self._lock:
                self.commands.append(line)
            action, found = self.lookup(line)
            self.play(conn, action if found else self.builtin(line, conn), line)
