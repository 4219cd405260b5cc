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


def run_on_terminal(args, timeout=60):
    """Runs dirpeek with standard output on a raw terminal, where reply lines
    and listing bytes come out in the order of the events."""
    master, slave = pty.openpty()
    tty.setraw(slave)  # no "\n" to "\r\n" translation
    env = dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS="10000")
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
