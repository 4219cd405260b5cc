"""HTTP and HTTPS through the library against nginx (tests/peers/nginx.sh):
bodies framed by Content-Length and chunked, certificate checks, redirects."""

import hashlib
import os
import tempfile
import unittest

import checks
from httpfake import FakeHTTP
from httpprobe import probe

ENV_KEYS = ["QREL_NGINX_HTTP_PORT", "QREL_NGINX_HTTPS_PORT", "QREL_NGINX_HTTPS_WRONG_PORT",
            "QREL_NGINX_CA", "QREL_NGINX_ROOT"]


def setUpModule():
    checks.need_peers(ENV_KEYS, "nginx peer")


class Nginx(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = os.environ
        cls.http = "http://127.0.0.1:%s" % env["QREL_NGINX_HTTP_PORT"]
        cls.https = "https://127.0.0.1:%s" % env["QREL_NGINX_HTTPS_PORT"]
        cls.https_name = "https://localhost:%s" % env["QREL_NGINX_HTTPS_PORT"]
        cls.wrong = "https://127.0.0.1:%s" % env["QREL_NGINX_HTTPS_WRONG_PORT"]
        cls.trust = {"SSL_CERT_FILE": env["QREL_NGINX_CA"]}
        # Files of this run only, in the shared docroot.
        cls.site = tempfile.mkdtemp(prefix="qrel-http-", dir=env["QREL_NGINX_ROOT"])
        os.chmod(cls.site, 0o755)
        cls.prefix = "/" + os.path.basename(cls.site)
        cls.blob = os.urandom(3 * 1024 * 1024 + 17)
        cls.put("blob.bin", cls.blob)
        cls.part = b"".join(b"line %06d\n" % i for i in range(20000))
        cls.put("part.txt", cls.part)
        cls.put("page.shtml", b'<p>a</p>\n<!--# include virtual="part.txt" -->\n<p>b</p>\n'
                              b'<!--# include virtual="part.txt" -->\nend\n')
        cls.page = b"<p>a</p>\n" + cls.part + b"\n<p>b</p>\n" + cls.part + b"\nend\n"

    @classmethod
    def tearDownClass(cls):
        for name in os.listdir(cls.site):
            os.unlink(os.path.join(cls.site, name))
        os.rmdir(cls.site)

    @classmethod
    def put(cls, name, data):
        path = os.path.join(cls.site, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o644)

    def fetch(self, url, *args, env=None):
        with tempfile.TemporaryDirectory() as tmp:
            body = os.path.join(tmp, "body")
            res = probe(url, "--body", body, *args, env=env)
            res.body = None
            if os.path.exists(body):
                with open(body, "rb") as f:
                    res.body = f.read()
        res.statuses = [e for e in res.events if e.startswith("status ")]
        res.headers = [e[7:].lower() for e in res.events if e.startswith("header ")]
        return res

    def test_static_file_by_content_length(self):
        for base, env in [(self.http, None), (self.https, self.trust), (self.https_name, self.trust)]:
            with self.subTest(base):
                res = self.fetch(base + self.prefix + "/blob.bin", env=env)
                self.assertEqual(res.code, 0, res.stderr)
                self.assertEqual(res.statuses, ["status 200"])
                self.assertIn("content-length: %d" % len(self.blob), res.headers)
                self.assertEqual(hashlib.sha256(res.body).digest(),
                                 hashlib.sha256(self.blob).digest())
                self.assertEqual(res.events[-1], "result 0")

    def test_ssi_page_comes_chunked(self):
        for base, env in [(self.http, None), (self.https, self.trust)]:
            with self.subTest(base):
                res = self.fetch(base + self.prefix + "/page.shtml", env=env)
                self.assertIn("transfer-encoding: chunked", res.headers)
                self.assertEqual(res.body, self.page)
                self.assertEqual(res.events[-1], "result 0")

    def test_head_has_no_body(self):
        res = self.fetch(self.http + self.prefix + "/blob.bin", "--method", "HEAD")
        self.assertEqual(res.statuses, ["status 200"])
        self.assertIn("content-length: %d" % len(self.blob), res.headers)
        self.assertEqual(res.body, b"")
        self.assertEqual(res.events[-1], "result 0")

    def test_not_found(self):
        res = self.fetch(self.http + self.prefix + "/missing")
        self.assertEqual(res.statuses, ["status 404"])
        self.assertEqual(res.events[-1], "result 0")

    def test_certificates_that_are_refused(self):
        cases = [
            ("certificate for another name", self.wrong + "/hello.txt", self.trust),
            ("authority not trusted", self.https + "/hello.txt", {"SSL_CERT_FILE": os.devnull}),
        ]
        for what, url, env in cases:
            with self.subTest(what):
                res = self.fetch(url, env=env)
                self.assertEqual(res.code, 3, res.stderr)
                self.assertEqual(res.lines, ["create failed"])

    def test_redirects(self):
        hello = b"Hello, world\n"
        # The last column: where the library says the request ended.
        cases = [
            (self.http + "/redirect-chain", None, ["status 307", "status 302", "status 200"],
             self.http + "/hello.txt"),
            (self.https + "/redirect-chain", self.trust, ["status 307", "status 302", "status 200"],
             self.https + "/hello.txt"),
            (self.https + "/redirect-abs", self.trust, ["status 301", "status 200"], self.http + "/hello.txt"),
        ]
        for url, env, statuses, final in cases:
            with self.subTest(url):
                res = self.fetch(url, "--redirect", "--url", env=env)
                self.assertEqual(res.statuses, statuses)
                self.assertTrue(res.body.endswith(hello), res.body)
                self.assertEqual(res.events[-2:], ["result 0", "url " + final])

        res = self.fetch(self.http + "/redirect-loop", "--redirect")
        self.assertEqual(res.statuses, ["status 302"] * 21)
        self.assertEqual(res.events[-1], "result -1")

        res = self.fetch(self.http + "/redirect-rel", "--url")
        self.assertEqual(res.statuses, ["status 302"])
        self.assertIn("location: /hello.txt", res.headers)
        self.assertEqual(res.events[-1], "url " + self.http + "/redirect-rel")

    def test_redirect_from_http_to_https_checks_the_new_certificate(self):
        cases = [(self.https + "/hello.txt", ["status 302", "status 200"], "result 0"),
                 (self.wrong + "/hello.txt", ["status 302"], "result -1")]
        for location, statuses, result in cases:
            with self.subTest(location), FakeHTTP() as srv:
                srv.replies = [b"HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n"
                               % location.encode()]
                res = self.fetch(srv.url("/"), "--redirect", env=self.trust)
                self.assertEqual(res.statuses, statuses)
                self.assertEqual(res.events[-1], result)
                if result == "result 0":
                    self.assertEqual(res.body, b"Hello, world\n")


if __name__ == "__main__":
    unittest.main()
