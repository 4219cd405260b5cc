"""Cookies against nginx and proxies through tinyproxy (tests/peers/nginx.sh,
tests/peers/proxy.sh), driven through tests/tools/qrel_web_probe: a cookie
set by one page comes back to the next, across a redirect and from a
cookie file; http through the proxy, https through its CONNECT tunnel, the
variables that choose it, and a proxy that wants credentials."""

import os
import stat
import subprocess
import tempfile
import unittest
import uuid

from qrelbkit import dead_port

ENV_KEYS = ["QREL_NGINX_HTTP_PORT", "QREL_NGINX_HTTPS_PORT", "QREL_NGINX_CA", "QREL_PROXY_PORT",
            "QREL_PROXY_AUTH_PORT", "QREL_PROXY_USER", "QREL_PROXY_PASSWORD", "QREL_PEERS_DIR"]
MISSING = [k for k in ENV_KEYS if not os.environ.get(k)]
BIN = os.environ.get("QREL_BIN", "")
PROXY_VARS = ["http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "no_proxy", "NO_PROXY"]


def setUpModule():
    if MISSING and os.environ.get("QREL_REQUIRE_PEERS") == "1":
        raise RuntimeError("peers not running: missing " + " ".join(MISSING))
    if MISSING:
        raise unittest.SkipTest("nginx or tinyproxy peer not running")


def probe(*args, env=None):
    full = {k: v for k, v in os.environ.items() if k not in PROXY_VARS}
    full["SSL_CERT_FILE"] = os.environ["QREL_NGINX_CA"]
    full.update(env or {})
    p = subprocess.run([os.path.join(BIN, "qrel_web_probe"), *args], env=full, capture_output=True,
                       timeout=60)
    return p.returncode, p.stdout.decode("latin-1")


class Cookies(unittest.TestCase):
    def setUp(self):
        e = os.environ
        self.tmp = tempfile.TemporaryDirectory()
        self.jar = os.path.join(self.tmp.name, "cookies.txt")
        self.sites = ["http://127.0.0.1:%s" % e["QREL_NGINX_HTTP_PORT"],
                      "https://localhost:%s" % e["QREL_NGINX_HTTPS_PORT"]]

    def tearDown(self):
        self.tmp.cleanup()

    def test_a_cookie_comes_back_from_the_file(self):
        for site in self.sites:
            with self.subTest(site=site):
                if os.path.exists(self.jar):
                    os.unlink(self.jar)
                rc, out = probe("--cookies", self.jar, site + "/cookie-check")
                self.assertIn("status 403\nbody no cookie", out)
                rc, out = probe("--cookies", self.jar, site + "/cookie-set")
                self.assertIn("status 200\nbody set", out)
                self.assertIn("cookies 1\n", out)
                if not os.environ.get("QREL_EMULATOR"):  # Windows has no such mode bits
                    self.assertEqual(stat.S_IMODE(os.stat(self.jar).st_mode), 0o600)
                with open(self.jar) as f:
                    self.assertIn("\tqrel_session\tabc123\n", f.read())
                rc, out = probe("--cookies", self.jar, site + "/cookie-check")
                self.assertIn("read 1\n", out)
                self.assertIn("status 200\nbody welcome back", out)

    def test_a_cookie_set_by_a_redirect_comes_to_its_target(self):
        site = self.sites[0]
        probe("--cookies", self.jar, site + "/cookie-set")
        rc, out = probe("--redirect", "--cookies", self.jar, site + "/cookie-set-redirect")
        self.assertIn("status 302\nstatus 200\n", out)
        self.assertIn("welcome back 1\n", out)
        self.assertIn("cookies 2\n", out)

    def test_debug_output_hides_cookie_values(self):
        site = self.sites[0]
        probe("--cookies", self.jar, site + "/cookie-set")
        p = subprocess.run([os.path.join(BIN, "qrel_web_probe"), "--debug", "--cookies", self.jar,
                            site + "/cookie-check"], capture_output=True, timeout=60)
        self.assertIn(b"> Cookie: (hidden)", p.stderr)
        self.assertNotIn(b"abc123", p.stderr)


class Proxies(unittest.TestCase):
    def setUp(self):
        e = os.environ
        self.http = "http://127.0.0.1:%s" % e["QREL_NGINX_HTTP_PORT"]
        self.https = "https://localhost:%s" % e["QREL_NGINX_HTTPS_PORT"]
        self.proxy = "127.0.0.1:%s" % e["QREL_PROXY_PORT"]
        self.auth = "127.0.0.1:%s" % e["QREL_PROXY_AUTH_PORT"]
        self.creds = "%s:%s@" % (e["QREL_PROXY_USER"], e["QREL_PROXY_PASSWORD"])
        self.logs = os.path.join(e["QREL_PEERS_DIR"], "proxy")

    def proxied(self, marker, log="open"):
        """Whether the proxy's log names the request with this marker."""
        with open(os.path.join(self.logs, log + ".log"), errors="replace") as f:
            return marker in f.read()

    def fetch(self, url, env, *args):
        marker = uuid.uuid4().hex
        rc, out = probe(*args, "%s/hello.txt?%s" % (url, marker), env=env)
        return rc, out, marker

    def test_http_through_the_proxy(self):
        rc, out, marker = self.fetch(self.http, {"http_proxy": "http://" + self.proxy})
        self.assertIn("proxy %s\nstatus 200\nbody Hello, world" % self.proxy, out)
        self.assertTrue(self.proxied(marker))

    def test_https_through_a_connect_tunnel(self):
        rc, out, marker = self.fetch(self.https, {"https_proxy": self.proxy})
        self.assertIn("status 200\nbody Hello, world", out)
        # The proxy saw the tunnel, not the request inside it.
        self.assertTrue(self.proxied("CONNECT localhost:%s" % os.environ["QREL_NGINX_HTTPS_PORT"]))
        self.assertFalse(self.proxied(marker))
        rc, out, marker = self.fetch(self.https, {"HTTPS_PROXY": self.proxy})
        self.assertIn("proxy %s\nstatus 200" % self.proxy, out)

    def test_variables_that_send_the_request_direct(self):
        dead = "127.0.0.1:%d" % dead_port()
        for name, env in [("upper-case HTTP_PROXY", {"HTTP_PROXY": dead}),
                          ("no_proxy", {"http_proxy": dead, "no_proxy": "localhost,127.0.0.1"}),
                          ("NO_PROXY", {"http_proxy": dead, "NO_PROXY": "127.0.0.0/8"}),
                          ("no_proxy *", {"http_proxy": dead, "no_proxy": "*"})]:
            with self.subTest(name):
                rc, out, marker = self.fetch(self.http, env)
                self.assertIn("proxy -\nstatus 200\nbody Hello, world", out)

    def test_a_handle_sets_or_disables_its_proxy(self):
        rc, out, marker = self.fetch(self.http, {}, "--proxy", "http://" + self.proxy)
        self.assertIn("proxy %s\nstatus 200" % self.proxy, out)
        self.assertTrue(self.proxied(marker))
        dead = "127.0.0.1:%d" % dead_port()
        rc, out, marker = self.fetch(self.http, {"http_proxy": dead}, "--default-proxy", "")
        self.assertIn("proxy -\nstatus 200", out)
        rc, out, marker = self.fetch(self.http, {"http_proxy": dead})
        self.assertEqual(rc, 3)
        self.assertIn("create failed: proxy %s:" % dead, out)

    def test_a_proxy_that_wants_credentials(self):
        rc, out, marker = self.fetch(self.http, {"http_proxy": self.auth})
        self.assertIn("result -1\nerror proxy refused: 407 Proxy Authentication Required", out)
        self.assertNotIn("status 407", out)
        rc, out, marker = self.fetch(self.https, {"https_proxy": self.auth})
        self.assertEqual(rc, 3)
        self.assertIn("create failed: proxy %s: proxy refused: 407 Proxy Authentication Required" % self.auth, out)
        for url, name in [(self.http, "http_proxy"), (self.https, "https_proxy")]:
            with self.subTest(url):
                rc, out, marker = self.fetch(url, {name: "http://" + self.creds + self.auth})
                self.assertIn("status 200\nbody Hello, world", out)
        rc, out, marker = self.fetch(self.http, {"http_proxy": "http://%s:wrong@%s" % (
            os.environ["QREL_PROXY_USER"], self.auth)})
        # tinyproxy answers wrong credentials with 401, which through an http
        # proxy is a reply like any other: the page is not had.
        self.assertNotIn("Hello, world", out)


if __name__ == "__main__":
    unittest.main()
