"""qrelb fetching pages: the request it sends, the page store the replies
make (content type, redirects, chunks, empty replies), a failed fetch and
why it failed (said on the row above the prompt), on a terminal against a
scripted HTTP server, and pages over https from nginx."""

import os
import unittest

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import BOLD, CLEAR, MARGINS_OFF, ITALIC, RESET, bar, dead_port, env, message, prompt, qrelb, run

NO_PAGE = message("No page")

FIRST = MARGINS_OFF + CLEAR + CLEAR


class Request(unittest.TestCase):
    def test_raw_title_hides_a_password(self):
        with PageServer() as srv:
            srv.page("/p.txt", b"text\n", ctype="text/plain")
            url = srv.url("/p.txt").replace("://", "://user:secret@")
            rc, out, err = run(self, [url], b"q\n")
            self.assertEqual((rc, err), (0, b""))
            # The title names where the bytes came from, which has no user part.
            self.assertIn(bar("Raw: " + srv.url("/p.txt")), out)
            self.assertNotIn(b"secret", out)
            # A failed fetch keeps the page, and its title names where it came from; the
            # password of the URL that failed is shown nowhere.
            dead = "http://user:secret@127.0.0.1:%d/x" % dead_port()
            rc, out, err = run(self, [url], b"o " + dead.encode() + b"\nq\n")
            self.assertIn(b"Failed to connect", out)
            self.assertIn(bar("Raw: " + srv.url("/p.txt")), out.split(b"Failed to connect")[0][-200:])
            self.assertNotIn(b"secret", out)

    def test_request_count_and_raw_view(self):
        with PageServer() as srv:
            srv.page("/dir/page.txt", b"hello\nworld\n", ctype="text/plain")
            url = srv.url("/dir/page.txt")
            rc, out, err = run(self, [url], b"q\n")
            self.assertEqual((rc, err), (0, b""))
            self.assertEqual(out, b"12 bytes\n" + FIRST + b"hello\nworld\n" + bar("Raw: " + url)
                             + prompt(24, True))
            self.assertEqual(len(srv.requests), 1)
            req = srv.requests[0]
            self.assertEqual((req.method, req.path), ("GET", "/dir/page.txt"))
            self.assertEqual(req.header("User-Agent"), "LibQrel/2.18ZN QrelB/")

    def test_content_type_chooses_the_view(self):
        body = b"<p>hi"
        html = b"hi\n"
        cases = [
            ("Text/HTML; charset=utf-8", True),
            ("TEXT/HTML", True),
            ("text/html", True),
            ("text/html ;charset=utf-8", False),  # the blank before ";" stays
            ("text/plain", False),
            (None, False),
        ]
        with PageServer() as srv:
            for i, (ctype, is_html) in enumerate(cases):
                with self.subTest(ctype=ctype):
                    path = "/t%d" % i
                    srv.page(path, body, ctype=ctype)
                    rc, out, _ = run(self, [srv.url(path)], b"q\n")
                    shown = (html + bar("No title")) if is_html else (body + b"\n" + bar("Raw: " + srv.url(path)))
                    self.assertEqual(out, b"5 bytes\n" + FIRST + shown + prompt(24, True))

    def test_status_and_redirects(self):
        with PageServer() as srv:
            srv.page("/target", b"target\n", ctype="text/plain")
            srv.page("/r1", b"moved away", status=301, headers=[("Location", "/r2")], ctype="text/html")
            srv.page("/r2", b"moved again", status=302, headers=[("Location", srv.url("/target"))])
            srv.page("/r3", b"moved", status=307, headers=[("Location", "/s399")])
            srv.page("/r4", b"", status=302, headers=[("Location", "/s300")])
            for code in (299, 300, 399, 400):
                srv.page("/s%d" % code, b"body %d\n" % code, status=code, ctype="text/plain")
            cases = [
                # path, page shown, where the raw title says it came from
                ("/r1", b"target\n", "/target"),
                ("/s299", b"body 299\n", "/s299"),
                ("/s400", b"body 400\n", "/s400"),
                # A 3xx the library does not follow (no Location) is a reply like any other.
                ("/s300", b"body 300\n", "/s300"),
                ("/s399", b"body 399\n", "/s399"),
                ("/r3", b"body 399\n", "/s399"),   # a redirect ending on a 3xx reply
                ("/r4", b"body 300\n", "/s300"),   # 300 is never followed
            ]
            for path, page, came_from in cases:
                with self.subTest(path=path):
                    rc, out, _ = run(self, [srv.url(path)], b"q\n")
                    self.assertEqual(out, b"%d bytes\n" % len(page) + FIRST + page
                                     + bar("Raw: " + srv.url(came_from)) + prompt(24, True))
            paths = [r.path for r in srv.requests]
            self.assertEqual(paths[:3], ["/r1", "/r2", "/target"])
            self.assertTrue(all(r.header("User-Agent") == "LibQrel/2.18ZN QrelB/" for r in srv.requests))

    def test_chunked_and_empty_replies(self):
        body = b"".join(b"chunk line %02d\n" % i for i in range(20))
        with PageServer() as srv:
            srv.page("/c", body, ctype="text/plain", chunked=True, chunk=7)
            srv.page("/none", status=204, nobody=True, ctype="text/plain")
            srv.page("/zero", b"", ctype="text/plain")
            rc, out, _ = run(self, [srv.url("/c")], b"q\n")
            self.assertEqual(out, b"%d bytes\n" % len(body) + FIRST + body + bar("Raw: " + srv.url("/c"))
                             + prompt(24, True))
            for path in ("/none", "/zero"):
                with self.subTest(path=path):
                    # No page: nothing is drawn but why, and after paging not even that.
                    rc, out, _ = run(self, [srv.url(path)], b"d\nq\n")
                    self.assertEqual(out, b"0 bytes\n" + FIRST + NO_PAGE + prompt(24, True) + CLEAR
                                     + prompt(24, True))

    def test_new_page_replaces_the_old_and_starts_at_the_top(self):
        long_page = b"".join(b"first %03d\n" % i for i in range(60))
        with PageServer() as srv:
            srv.page("/a", long_page, ctype="text/plain")
            srv.page("/b", b"<title>B</title>second", ctype="text/html")
            keys = b"d\no " + srv.url("/b").encode() + b"\nq\n"
            rc, out, err = run(self, [srv.url("/a")], keys)
            self.assertEqual((rc, err), (0, b""))
            after = out.split(b"URL: ", 1)[1]
            self.assertEqual(after, b"22 bytes\n" + CLEAR + b"second\n" + bar("B") + prompt(24, True))

    def test_failed_fetch_keeps_the_page_and_its_title(self):
        with PageServer() as srv:
            srv.page("/a", b"raw text\n", ctype="text/plain")
            rc, out, err = run(self, [srv.url("/a")], b"o ::\nq\n")
            self.assertEqual(err, b"Failed to parse\n")
            self.assertTrue(out.endswith(b"URL: " + CLEAR + b"raw text\n" + bar("Raw: " + srv.url("/a"))
                                         + message("Failed to parse: not a URL this library can use")
                                         + prompt(24, True)), out[-200:])


class WhereThePageCameFrom(unittest.TestCase):
    """The page's URL, type and body are the final reply's, and a raw page's
    title names where the redirects led."""

    def test_two_locations_links_follow_the_first(self):
        with PageServer() as srv, PageServer("127.0.0.2") as other:
            srv.page("/two", b"", status=302, headers=[("Location", "/first/page.html"),
                                                       ("Location", other.url("/phish/page.html"))])
            srv.page("/first/page.html", b'<a href="login">log in</a>', ctype="text/html")
            srv.page("/first/login", b"genuine\n", ctype="text/plain")
            rc, out, err = run(self, [srv.url("/two")], b"g 1\nq\n")
            self.assertEqual((rc, err), (0, b""))
            self.assertEqual([r.path for r in srv.requests], ["/two", "/first/page.html", "/first/login"])
            self.assertEqual(other.requests, [])
            self.assertIn(b"genuine\n" + bar("Raw: " + srv.url("/first/login")), out)

    def test_cross_host_redirect_names_the_host_in_the_title(self):
        with PageServer() as srv, PageServer("127.0.0.2") as other:
            srv.page("/away", b"gone", status=301, headers=[("Location", other.url("/there.txt"))],
                     ctype="text/plain")
            other.page("/there.txt", b"over there\n", ctype="text/plain")
            rc, out, _ = run(self, [srv.url("/away")], b"q\n")
            self.assertEqual(out, b"11 bytes\n" + FIRST + b"over there\n" + bar("Raw: " + other.url("/there.txt"))
                             + prompt(24, True))
            self.assertIn("127.0.0.2", other.url("/"))

    def test_type_and_body_of_the_final_reply_only(self):
        with PageServer() as srv:
            # The redirect is HTML; the page it leads to has no type: raw, its <title> not a title.
            srv.page("/typed", b"<p>redirect body", status=302, headers=[("Location", "/untyped")],
                     ctype="text/html")
            srv.page("/untyped", b"<title>T</title>text\n")
            # A 300 with a body and a Location the library does not follow.
            srv.page("/m300", b"<title>Choices</title>pick one", status=300,
                     headers=[("Location", "/untyped")], ctype="text/html")
            cases = [
                ("/typed", b"21 bytes\n" + FIRST + b"<title>T</title>text\n" + bar("Raw: " + srv.url("/untyped"))),
                ("/m300", b"30 bytes\n" + FIRST + b"pick one\n" + bar("Choices")),
            ]
            for path, want in cases:
                with self.subTest(path=path):
                    rc, out, _ = run(self, [srv.url(path)], b"q\n")
                    self.assertEqual(out, want + prompt(24, True))
            self.assertEqual([r.path for r in srv.requests], ["/typed", "/untyped", "/m300"])


class Failures(unittest.TestCase):
    def assert_shown(self, url, keys, want, after=("page a",), cols=80, extra_env=None):
        """After `keys`, the rows above the prompt hold `want`; after one
        more command that redraws ("l") they are gone, and the page shows `after`."""
        with PageServer() as srv:
            srv.page("/a", b"<title>A</title>page a", ctype="text/html")
            with screenwords.Terminal([qrelb(), srv.url("/a")], 24, cols,
                                      env=env(**(extra_env or {}))) as t:
                t.wait_prompt()
                # (Only "%d bytes" may scroll the old screen, before the redraw clears it.)
                t.key(keys.replace(b"URL", url.encode()))
                lines = t.lines()
                self.assertEqual(lines[-1 - len(want):-1], want)
                self.assertEqual(t.key(b"l\n"), 0)
                self.assertEqual(t.page_lines(), list(after) + [""] * (23 - len(after)))
                rc, _ = t.close()
        self.assertEqual(rc, 0)

    def test_each_failure_says_why(self):
        port = dead_port()
        cases = [
            ("::", ["Failed to parse: not a URL this library can use"]),
            ("http://127.0.0.1:%d/" % port, ["Failed to connect: 127.0.0.1:%d: Connection refused" % port]),
        ]
        for url, want in cases:
            with self.subTest(url=url):
                self.assert_shown(url, b"o URL\n", want)

    def test_reply_with_no_page(self):
        with PageServer() as srv:
            srv.page("/none", status=204, nobody=True, ctype="text/plain")
            self.assert_shown(srv.url("/none"), b"o URL\n", ["No page"], after=())

    def test_untrusted_certificate_says_how_to_trust_it(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTPS_PORT", "QREL_NGINX_ROOT")
        url = "https://127.0.0.1:%s/" % port
        with screenwords.Terminal([qrelb(), url], 24, 80, env=env(SSL_CERT_FILE=os.devnull)) as t:
            t.wait_prompt()
            text = " ".join(l for l in t.lines()[-5:-1] if l)
            rc, err = t.close()
        self.assertEqual(err, b"Failed to connect\n")
        self.assertIn("Failed to connect: 127.0.0.1:%s: certificate refused" % port, text)
        self.assertIn("set SSL_CERT_FILE to its PEM file", text)


class Nginx(unittest.TestCase):
    def test_https_page_with_test_ca(self):
        port, ca, root = ptyrun.peer_env("QREL_NGINX_HTTPS_PORT", "QREL_NGINX_CA", "QREL_NGINX_ROOT")
        name = "qrelb-https-%d.html" % os.getpid()
        path = os.path.join(root, name)
        with open(path, "wb") as f:
            f.write(b"<html><title>Over TLS</title><h1>Secure</h1>page <i>body</i></html>\n")
        try:
            url = "https://127.0.0.1:%s/%s" % (port, name)
            rc, out, err = run(self, [url], b"q\n", extra_env={"SSL_CERT_FILE": ca})
            self.assertEqual((rc, err), (0, b""))
            self.assertEqual(out, b"68 bytes\n" + FIRST + BOLD + b"Secure" + RESET + b"\n\npage " + ITALIC + b"body" + RESET + b"\n"
                             + bar("Over TLS") + prompt(24, True))
        finally:
            os.unlink(path)


if __name__ == "__main__":
    unittest.main()
