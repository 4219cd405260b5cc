"""dirpeek against pyftpdlib's TLS handler, started by the test command on
the same folder as the plain server: TLS asked for with AUTH TLS (--tls) or
spoken from the first byte (ftps), required on the control and the data
connections, the certificate checked; output read from a pipe, where it
comes in the order of the events too."""
import os
import subprocess
import unittest

from checks import assert_clean
from test_dirpeek_real import DIRPEEK, BIN, PEER_ENV, parse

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
            plain = self.run_pipe([self.url("ftp", "QREL_FTP_PORT", path)])
            self.assertEqual(plain.returncode, 0, plain.stderr)
            _, plain_listing, _ = parse(plain.stdout)
            for args, codes in ((["--tls", self.url("ftp", "QREL_FTP_TLS_PORT", path)], [220, 234, 200, 200]),
                                ([self.url("ftps", "QREL_FTP_IMPLICIT_PORT", path)], [220, 200, 200])):
                with self.subTest(args=args[0]):
                    proc = self.run_pipe(args)
                    status, out, stderr = proc.returncode, proc.stdout, proc.stderr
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
