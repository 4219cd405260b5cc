"""A scripted FTP server on 127.0.0.1 (port 0) for tests, with a passive
data listener.

    from ftpfake import FtpFake, Seq, CLOSE, HANG, ANY
    with FtpFake(user="u", password="p", listings={"/": "a.txt\\r\\n"}) as srv:
        run_client(f"ftp://u:p@127.0.0.1:{srv.port}/")
        srv.wait_idle()
        assert srv.commands == ["USER u", "PASS p", "CWD /", "EPSV", "LIST", "QUIT"]

Built-in answers: greeting `greeting` (default "220 ftpfake ready\\r\\n");
USER (331, or 230 when password is None), PASS (230, or 530 when user or
password do not match; the default ANY matches every user and password); TYPE (200); CWD (250 when the path is in `dirs` or
is a key of `listings`, else 550; the path becomes the current
directory); PWD (257 "/"); EPSV (229 with the data
port, or 500 when epsv=False); PASV (227 naming `pasv_host`, default
"127.0.0.1"; the listener is always on 127.0.0.1, so a client that goes to
the named host instead of the control peer finds nothing there);
LIST [path] (150, the listing of `listings` for the path, the current
directory without one, or for None as the default, written in `data_chunks`
pieces (or the pieces of a listing given as a list) `data_pause` seconds apart, data connection closed, then 226;
425 without a passive port); RETR path (150 + the bytes of `files[path]` +
226, or 550); QUIT (221, close); anything else 502.

server.data_peers lists the (address, port) of every data connection
accepted. `script` overrides answers exactly as in scripted.py (keys are full
command lines or verbs; actions are strings, lists, sleeps, CLOSE, HANG,
Seq(...) or callables f(line, server)).
"""

import socket
import threading
import time

from scripted import CLOSE, HANG, LineServer, Seq  # noqa: F401

# Matches any user name or password.
ANY = object()


class FtpFake(LineServer):
    def __init__(self, user=ANY, password=ANY, listings=None, files=None, dirs=(),
                 epsv=True, pasv_host="127.0.0.1", data_chunks=1, script=None,
                 greeting="220 ftpfake ready\r\n", data_pause=0):
        self.user, self.password = user, password
        self.listings = {"/": ""} if listings is None else dict(listings)
        self.files = dict(files or {})
        self.dirs = set(dirs)
        self.epsv, self.pasv_host, self.data_chunks = epsv, pasv_host, data_chunks
        self.data_pause = data_pause
        self.data_peers = []
        super().__init__(script=script, greeting=greeting)

    def on_connect(self, conn):
        conn.ftp_user = None
        conn.ftp_cwd = "/"
        conn.ftp_listener = None
        return self.greeting

    def _listen(self, conn):
        if conn.ftp_listener:
            conn.ftp_listener.close()
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.bind(("127.0.0.1", 0))
        s.listen(1)
        s.settimeout(10)
        conn.ftp_listener = s
        return s.getsockname()[1]

    def _transfer(self, conn, payload):
        listener, conn.ftp_listener = conn.ftp_listener, None
        if listener is None:
            return "425 use EPSV or PASV first\r\n"
        conn.sendall(b"150 opening data connection\r\n")
        try:
            data, peer = listener.accept()
        except OSError:
            listener.close()
            return "425 no data connection\r\n"
        listener.close()
        self.data_peers.append(peer)
        if isinstance(payload, (list, tuple)):
            pieces = [p.encode("latin-1") if isinstance(p, str) else p for p in payload]
        else:
            if isinstance(payload, str):
                payload = payload.encode("latin-1")
            n = max(1, self.data_chunks)
            step = max(1, -(-len(payload) // n))
            pieces = [payload[i:i + step] for i in range(0, len(payload), step)]
        data.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i, piece in enumerate(pieces):
            if i and self.data_pause:
                time.sleep(self.data_pause)
            data.sendall(piece)
        data.close()
        return "226 transfer complete\r\n"

    def builtin(self, line, conn):
        verb, _, arg = line.partition(" ")
        verb = verb.upper()
        if verb == "USER":
            conn.ftp_user = arg
            if self.password is None:
                return "230 logged in\r\n"
            return "331 password please\r\n"
        if verb == "PASS":
            if self.user in (ANY, conn.ftp_user) and self.password in (ANY, arg):
                return "230 logged in\r\n"
            return "530 login incorrect\r\n"
        if verb == "TYPE":
            return "200 type set\r\n"
        if verb == "CWD":
            if arg in self.dirs or arg in self.listings:
                conn.ftp_cwd = arg
                return "250 ok\r\n"
            return "550 no such folder\r\n"
        if verb == "PWD":
            return '257 "/"\r\n'
        if verb == "EPSV":
            if not self.epsv:
                return "500 EPSV not understood\r\n"
            return f"229 Entering Extended Passive Mode (|||{self._listen(conn)}|)\r\n"
        if verb == "PASV":
            port = self._listen(conn)
            h = self.pasv_host.replace(".", ",")
            return f"227 Entering Passive Mode ({h},{port >> 8},{port & 255})\r\n"
        if verb == "LIST":
            listing = self.listings.get(arg or conn.ftp_cwd, self.listings.get(None))
            if listing is None:
                if conn.ftp_listener:
                    conn.ftp_listener.close()
                    conn.ftp_listener = None
                return "550 no such folder\r\n"
            return self._transfer(conn, listing)
        if verb == "RETR":
            if arg not in self.files:
                if conn.ftp_listener:
                    conn.ftp_listener.close()
                    conn.ftp_listener = None
                return "550 no such file\r\n"
            return self._transfer(conn, self.files[arg])
        if verb == "QUIT":
            return ["221 bye\r\n", CLOSE]
        return "502 not implemented\r\n"
