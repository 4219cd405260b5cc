"""Kept connections and resumed TLS sessions against nginx
(tests/peers/nginx.sh logs each request's connection number and whether its
TLS session was resumed): many pages in one process over one connection,
redirects to the same origin on it, and with keeping off a new connection per
page whose TLS session is resumed; the same through a proxy's CONNECT tunnel
(tinyproxy, tests/peers/proxy.sh)."""

import os
import subprocess
import tempfile
import unittest

import checks
from httpfake import FakeHTTP

ENV_KEYS = ["QREL_NGINX_HTTP_PORT", "QREL_NGINX_HTTPS_PORT", "QREL_NGINX_CA", "QREL_NGINX_ROOT",
            "QREL_NGINX_ACCESS_LOG"]
REQUIRED = os.environ.get("QREL_REQUIRE_PEERS") == "1"
PAGES = 200


def setUpModule():
    checks.need_peers(ENV_KEYS, "nginx peer")


class Keep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        env = os.environ
        cls.http = "http://127.0.0.1:%s" % env["QREL_NGINX_HTTP_PORT"]
        cls.https = "https://127.0.0.1:%s" % env["QREL_NGINX_HTTPS_PORT"]
        cls.https_name = "https://localhost:%s" % env["QREL_NGINX_HTTPS_PORT"]
        # Pages of this run only, in the shared docroot; the log lines of
        # their paths are this test's, whatever else runs meanwhile.
        cls.site = tempfile.mkdtemp(prefix="qrel-keep-", dir=env["QREL_NGINX_ROOT"])
        os.chmod(cls.site, 0o755)
        cls.prefix = "/" + os.path.basename(cls.site)
        cls.page = b"<p>" + b"x" * 4500 + b"</p>\n"
        for i in range(PAGES):
            path = os.path.join(cls.site, "p%03d.html" % i)
            with open(path, "wb") as f:
                f.write(cls.page)
            os.chmod(path, 0o644)
        cls.runs = 0

    @classmethod
    def tearDownClass(cls):
        for name in os.listdir(cls.site):
            os.unlink(os.path.join(cls.site, name))
        os.rmdir(cls.site)

    def fetch(self, urls, *args, env=None):
        full = dict(os.environ, SSL_CERT_FILE=os.environ["QREL_NGINX_CA"])
        full.pop("QREL_NO_CONNECTION_POOL", None)
        full.update(env or {})
        exe = os.path.join(os.environ["QREL_BIN"], "qrel_fetch_pages")
        p = subprocess.run([exe, *args, *urls], capture_output=True, timeout=300, env=full)
        err = p.stderr.decode("utf-8", "replace")
        checks.assert_clean(err)
        self.assertEqual(p.returncode, 0, err)
        return p.stdout.decode().splitlines()

    def pages(self, base, tag):
        # A query of its own per run marks its lines in the log.
        Keep.runs += 1
        mark = "%s-%d" % (tag, Keep.runs)
        return mark, [base + self.prefix + "/p%03d.html?%s" % (i, mark) for i in range(PAGES)]

    def logged(self, mark):
        """(connection, reused) per logged request whose query is mark, in order."""
        rows = []
        with open(os.environ["QREL_NGINX_ACCESS_LOG"]) as f:
            for line in f:
                if "?" + mark + " " in line:
                    conn, _requests, reused, _status = line.split()[:4]
                    rows.append((conn, reused))
        return rows

    def test_pages_in_one_process_share_one_connection(self):
        for base in (self.http, self.https, self.https_name):
            with self.subTest(base):
                mark, urls = self.pages(base, "keep")
                out = self.fetch(urls)
                self.assertEqual(out, ["%s 200 %d 0" % (u, len(self.page)) for u in urls])
                rows = self.logged(mark)
                self.assertEqual(len(rows), PAGES)
                self.assertEqual(len({c for c, _ in rows}), 1, "connections: %s" % sorted({c for c, _ in rows}))

    def test_with_keeping_off_each_page_resumes_the_tls_session(self):
        for how, args, env in (("call", ["--no-keep"], None), ("environment", [], {"QREL_NO_CONNECTION_POOL": "1"})):
            for base in (self.https, self.https_name):
                with self.subTest(how=how, base=base):
                    mark, urls = self.pages(base, "fresh")
                    urls = urls[:40]
                    self.fetch(urls, *args, env=env)
                    rows = self.logged(mark)
                    self.assertEqual(len(rows), len(urls))
                    self.assertEqual(len({c for c, _ in rows}), len(urls), "a connection per page")
                    self.assertEqual(rows[0][1], ".", "the first handshake is a full one")
                    self.assertEqual([r for _, r in rows[1:]], ["r"] * (len(urls) - 1))

    def test_without_resumption_every_handshake_is_full(self):
        mark, urls = self.pages(self.https, "full")
        self.fetch(urls[:5], "--no-keep", env={"QREL_NO_TLS_RESUMPTION": "1"})
        self.assertEqual([r for _, r in self.logged(mark)], ["."] * 5)

    def test_a_redirect_to_the_same_origin_stays_on_the_connection(self):
        for base in (self.http, self.https):
            with self.subTest(base):
                mark = "redirect-%d" % os.getpid()
                # /redirect-rel answers 302 to /hello.txt on the same server.
                self.fetch([base + "/redirect-rel?" + mark], "--redirect")
                with open(os.environ["QREL_NGINX_ACCESS_LOG"]) as f:
                    lines = f.read().splitlines()
                first = [l for l in lines if "/redirect-rel?" + mark + " " in l]
                self.assertTrue(first)
                conn = first[-1].split()[0]
                after = lines[lines.index(first[-1]) + 1:]
                self.assertTrue(any(l.split()[0] == conn and '"GET /hello.txt ' in l for l in after),
                                "the redirect's target came on connection %s" % conn)

    def tunnel_env(self):
        """https through tinyproxy's CONNECT tunnel (tests/peers/proxy.sh)."""
        if not os.environ.get("QREL_PROXY_PORT"):
            if REQUIRED:
                raise RuntimeError("tinyproxy peer not running")
            self.skipTest("tinyproxy peer not running")
        return {"https_proxy": "127.0.0.1:" + os.environ["QREL_PROXY_PORT"], "HTTPS_PROXY": "",
                "no_proxy": "", "NO_PROXY": ""}

    def test_pages_through_a_proxy_share_one_tunnel(self):
        mark, urls = self.pages(self.https_name, "tunnel")
        out = self.fetch(urls[:20], env=self.tunnel_env())
        self.assertEqual(out, ["%s 200 %d 0" % (u, len(self.page)) for u in urls[:20]])
        rows = self.logged(mark)
        self.assertEqual(len(rows), 20)
        self.assertEqual(len({c for c, _ in rows}), 1, "connections: %s" % sorted({c for c, _ in rows}))

    def test_with_keeping_off_each_tunnel_resumes_the_tls_session(self):
        mark, urls = self.pages(self.https_name, "tunnel-fresh")
        self.fetch(urls[:10], "--no-keep", env=self.tunnel_env())
        rows = self.logged(mark)
        self.assertEqual(len({c for c, _ in rows}), 10, "a connection per page")
        self.assertEqual([r for _, r in rows], ["."] + ["r"] * 9)


class ClosedWhileKept(unittest.TestCase):
    def test_a_connection_the_server_closed_is_replaced_silently(self):
        # The fake closes each connection after its reply, which said nothing
        # of closing: each later page finds its kept connection closed.
        with FakeHTTP([b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"]) as srv:
            urls = [srv.url("/p%d" % i) for i in range(5)]
            exe = os.path.join(os.environ["QREL_BIN"], "qrel_fetch_pages")
            env = dict(os.environ)
            env.pop("QREL_NO_CONNECTION_POOL", None)
            p = subprocess.run([exe, *urls], capture_output=True, timeout=60, env=env)
            err = p.stderr.decode("utf-8", "replace")
            checks.assert_clean(err)
            self.assertEqual(p.returncode, 0, err)
            self.assertEqual(p.stdout.decode().splitlines(), ["%s 200 2 0" % u for u in urls])
            self.assertEqual(err, "")
            self.assertEqual([r.split(b" ")[1] for r in srv.requests], [b"/p%d" % i for i in range(5)])


if __name__ == "__main__":
    unittest.main()
