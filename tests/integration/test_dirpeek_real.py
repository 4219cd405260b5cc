"""dirpeek against the real FTP server (pyftpdlib) started by the test
command: the listing is what the URL's directory holds, and a directory the
server refuses is not listed at all."""
import os
import pty
import stat
import subprocess
import threading
import tty
import unittest

from checks import assert_clean

BIN = os.environ.get("QREL_BIN", "build-test/bin")
DIRPEEK = os.path.join(BIN, "dirpeek")
PEER_ENV = ("QREL_FTP_PORT", "QREL_FTP_USER", "QREL_FTP_PASS", "QREL_FTP_ROOT")


def run_on_terminal(args, timeout=60, env=None):
    """Runs dirpeek with standard output on a raw terminal, where reply lines
    and listing bytes come out in the order of the events."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no "\n" to "\r\n" translation
    env = dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS="10000", **(env or {}))
    proc = subprocess.Popen([DIRPEEK] + args, stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE, env=env)
    os.close(slave)
    err = []
    reader = threading.Thread(target=lambda: err.append(proc.stderr.read()), daemon=True)
    reader.start()
    out = []
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # EIO once the program's side is closed
            break
        if not chunk:
            break
        out.append(chunk)
    os.close(master)
    proc.wait(timeout)
    reader.join(timeout)
    proc.stderr.close()
    stderr = err[0] if err else b""
    assert_clean(stderr)
    return proc.returncode, b"".join(out), stderr


def parse(out):
    """Splits terminal output into (replies before the listing, listing,
    final reply): the listing follows the 125/150 reply and ends where the
    last reply starts."""
    lines = out.split(b"\n")
    replies, pos = [], 0
    while True:
        code, text = lines[len(replies) * 2], lines[len(replies) * 2 + 1]
        replies.append((int(code), text.decode()))
        pos += len(code) + len(text) + 2
        if int(code) in (125, 150):
            break
    end = out.rindex(b"\n", 0, out.rindex(b"\n", 0, len(out) - 1)) + 1
    final = out[end:].split(b"\n")
    return replies, out[pos:end], (int(final[0]), final[1].decode())


@unittest.skipIf(not all(os.environ.get(k) for k in PEER_ENV)
                 and os.environ.get("QREL_REQUIRE_PEERS") != "1", "no FTP server started")
class RealServer(unittest.TestCase):
    def setUp(self):
        missing = [k for k in PEER_ENV if not os.environ.get(k)]
        self.assertFalse(missing, "FTP server environment missing")
        self.port = int(os.environ["QREL_FTP_PORT"])
        self.user, self.password = os.environ["QREL_FTP_USER"], os.environ["QREL_FTP_PASS"]
        # Other tests read this root at the same time: it is only read here.
        self.root = os.environ["QREL_FTP_ROOT"]

    def url(self, path):
        return "ftp://%s:%s@127.0.0.1:%d%s" % (self.user, self.password, self.port, path)

    def entries(self, listing):
        """name -> (type letter, size) of each line of a Unix-style listing."""
        rows = {}
        for line in listing.decode().split("\r\n"):
            if line:
                fields = line.split(None, 8)
                rows[fields[8]] = (fields[0][0], int(fields[4]))
        return rows

    def held(self, folder=""):
        """name -> (type letter, size) of what a folder of the server holds."""
        rows = {}
        where = os.path.join(self.root, folder)
        for name in os.listdir(where):
            st = os.stat(os.path.join(where, name))
            rows[name] = ("d", None) if stat.S_ISDIR(st.st_mode) else ("-", st.st_size)
        return rows

    def test_listing_of_the_directory_asked_for(self):
        folders = [n for n, (kind, _) in self.held().items() if kind == "d"]
        self.assertTrue(folders, "the server's root holds no folder")
        for path, folder in (("/", ""), ("/" + folders[0], folders[0]), ("/" + folders[0] + "/", folders[0])):
            with self.subTest(path=path):
                status, out, stderr = run_on_terminal([self.url(path)])
                self.assertEqual(status, 0, stderr)
                replies, listing, final = parse(out)
                self.assertEqual([c for c, _ in replies], [220, 331, 230, 250, 229, replies[-1][0]])
                self.assertEqual(final[0], 226)
                rows = {name: (kind, None if kind == "d" else size)
                        for name, (kind, size) in self.entries(listing).items()}
                self.assertEqual(rows, self.held(folder))

    def test_refused_directory_is_not_listed_and_exits_2(self):
        for path in ("/no-such-folder-here", "/readme.txt"):
            with self.subTest(path=path):
                status, out, stderr = run_on_terminal([self.url(path)])
                self.assertEqual(status, 2, stderr)
                codes = out.split(b"\n")[0::2]
                self.assertEqual(codes[:4], [b"220", b"331", b"230", b"550"])
                self.assertEqual(codes[4:], [b""], out)

    def test_wrong_password_exits_2(self):
        status, out, stderr = run_on_terminal([self.url("/").replace(
            ":%s@" % self.password, ":not-%s@" % self.password)])
        self.assertEqual(status, 2, stderr)
        codes = out.split(b"\n")[0::2]
        self.assertEqual(codes[:3], [b"220", b"331", b"530"])


TLS_ENV = ("QREL_FTP_TLS_PORT", "QREL_FTP_IMPLICIT_PORT", "QREL_FTP_CA")


@unittest.skipIf(not all(os.environ.get(k) for k in PEER_ENV + TLS_ENV)
                 and os.environ.get("QREL_REQUIRE_PEERS") != "1", "no FTP server started")
class RealTlsServer(unittest.TestCase):
    """The same folder served by pyftpdlib's TLS handler, which requires TLS on
    the control and the data connections: asked for with AUTH TLS (--tls), or
    from the first byte (ftps)."""

    def setUp(self):
        missing = [k for k in PEER_ENV + TLS_ENV if not os.environ.get(k)]
        self.assertFalse(missing, "FTP server environment missing")
        self.user, self.password = os.environ["QREL_FTP_USER"], os.environ["QREL_FTP_PASS"]
        self.ca = os.environ["QREL_FTP_CA"]

    def url(self, scheme, port_env, path="/", host="127.0.0.1"):
        return "%s://%s:%s@%s:%s%s" % (scheme, self.user, self.password, host, os.environ[port_env], path)

    def run_pipe(self, args, ca=None):
        env = dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS="10000",
                   SSL_CERT_FILE=ca or self.ca)
        proc = subprocess.run([DIRPEEK] + args, env=env, capture_output=True, timeout=60)
        assert_clean(proc.stderr)
        return proc

    def test_listing_is_the_plain_listing(self):
        for path in ("/", "/sub/"):
            plain = run_on_terminal([self.url("ftp", "QREL_FTP_PORT", path)])
            self.assertEqual(plain[0], 0, plain[2])
            _, plain_listing, _ = parse(plain[1])
            for args, codes in ((["--tls", self.url("ftp", "QREL_FTP_TLS_PORT", path)], [220, 234, 200, 200]),
                                ([self.url("ftps", "QREL_FTP_IMPLICIT_PORT", path)], [220, 200, 200])):
                with self.subTest(args=args[0]):
                    status, out, stderr = run_on_terminal(args, env={"SSL_CERT_FILE": self.ca})
                    self.assertEqual(status, 0, stderr)
                    replies, listing, final = parse(out)
                    self.assertEqual(listing, plain_listing)
                    self.assertEqual([c for c, _ in replies][:len(codes) + 2], codes + [331, 230])
                    self.assertEqual(final[0], 226)
                    self.assertNotIn(self.password.encode(), out + stderr)

    def test_data_connection_resumes_the_control_session(self):
        probe = os.path.join(BIN, "qrel_conv_probe")
        env = dict(os.environ, SSL_CERT_FILE=self.ca)
        proc = subprocess.run([probe, "--debug", "--tls", "--user=" + self.user, "--pass=" + self.password,
                               "ftp", "127.0.0.1", os.environ["QREL_FTP_TLS_PORT"], "230=LIST", "226=!"],
                              env=env, capture_output=True, timeout=60)
        self.assertIn(b"END 0\n", proc.stdout, proc.stderr)
        self.assertIn(b": TLS session resumed", proc.stdout + proc.stderr)

    def test_refusals(self):
        # (arguments, trusted authority, exit status, what the one line on
        # standard error holds): a name the certificate does not hold, an
        # authority not trusted, and a server in clear asked for TLS.
        cases = [
            (["--tls", self.url("ftp", "QREL_FTP_TLS_PORT", host="localhost")], None, 2, b"certificate refused"),
            ([self.url("ftps", "QREL_FTP_IMPLICIT_PORT", host="localhost")], None, 1, b"certificate refused"),
            ([self.url("ftps", "QREL_FTP_IMPLICIT_PORT")], os.devnull, 1, b"certificate refused"),
            (["--tls", self.url("ftp", "QREL_FTP_PORT")], None, 2, b"the server refused AUTH TLS"),
        ]
        for args, ca, status, err in cases:
            with self.subTest(args=args):
                proc = self.run_pipe(args, ca)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stderr.count(b"\n"), 1, proc.stderr)
                self.assertIn(err, proc.stderr)
                self.assertNotIn(b"\n230\n", proc.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
