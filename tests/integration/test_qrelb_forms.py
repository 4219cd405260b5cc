"""qrelb takes part in the web, every screen read back from a terminal
emulator: form fields drawn where they stand and numbered with the links,
"f N" filling them, "g N" sending their form (the exact query or body a
scripted server records, and a search walk on nginx whose access log holds
the query), "b" that does not send a form again; cookies kept while it runs
and in a --cookies file (against nginx); proxies from the environment
(through tinyproxy)."""

import os
import stat
import subprocess
import tempfile
import unittest
import uuid

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import Screens, closed, env, qrelb, terminal

EVERY_KIND = ('<title>Fields</title><p>Look <a href="/elsewhere">here</a>'
              '<form action="/sent" method="get">'
              'Name <input name="name" value="Ann" size="8"> '
              'Secret <input type="password" name="pw" value="abc" size="5">'
              '<input type="hidden" name="h" value="kept">'
              '<p><input type="checkbox" name="tea" checked> tea <input type="checkbox" name="milk"> milk'
              '<p><input type="radio" name="size" value="s"> small <input type="radio" name="size" value="l" checked>'
              ' large <select name="town"><option>Oslo<option selected value="ber">Bergen<option>Troms\u00f8</select>'
              '<p><textarea name="note" cols="6">first line\nsecond</textarea> <input type="file" name="f">'
              '<p><input type="submit" name="go" value="Search"> <input type="submit"> '
              '<input type="reset"> <button name="b" value="v">Press</button></form>')

PLAIN = ["Look here", "Name [Ann_____] Secret [***__]", "[x] tea [ ] milk",
         "( ) small (*) large [Bergen v]", "[first ...] [file]", "[Search] [Submit] [Reset] [Press]"]
NUMBERED = ["Look [1]here", "Name [2][Ann_____] Secret [3][***__]", "[4][x] tea [5][ ] milk",
            "[6]( ) small [7](*) large [8][Bergen v]", "[9][first ...] [10][file]",
            "[11][Search] [12][Submit] [13][Reset] [14][Press]"]


def rows(t, n):
    """The first n page rows that hold text (paragraphs are apart by empty
    ones), no-break spaces read as blanks; the bar's row without the bar."""
    got = [r.replace("\u00a0", " ").rstrip() for r in t.page_lines()]
    return [r for r in got if r][:n]


def served(srv, path, text="sent"):
    srv.page(path, ("<title>Reply</title>%s" % text).encode(), ctype="text/html")


class Fields(Screens):
    def test_every_kind_drawn_numbered_and_set(self):
        with PageServer() as srv:
            srv.page("/form", EVERY_KIND.encode(), ctype="text/html; charset=utf-8")
            with terminal(srv.url("/form")) as t:
                t.wait_prompt()
                self.assert_screen(t)
                self.assertEqual(rows(t, len(PLAIN)), PLAIN)
                t.key(b"l\n")
                self.assertEqual(rows(t, len(NUMBERED)), NUMBERED)
                keys = [
                    (b"f 2 Bo \x1b[2J Li\n", 1, "Name [2][Bo ?[2J ] Secret [3][***__]"),  # cut at its size
                    (b"f 3 \xc3\xa6\xc3\xb8\n", 1, "Name [2][Bo ?[2J ] Secret [3][**___]"),
                    (b"f 4\n", 2, "[4][ ] tea [5][ ] milk"),
                    (b"F 5\n", 2, "[4][ ] tea [5][x] milk"),
                    (b"f 6\n", 3, "[6](*) small [7]( ) large [8][Bergen v]"),
                    (b"f 8 Tr\n", 3, "[6](*) small [7]( ) large [8][Troms\u00f8 v]"),
                    (b"f 8 1\n", 3, "[6](*) small [7]( ) large [8][Oslo v]"),
                    (b"f 9 one\n", 4, "[9][one] [10][file]"),
                    (b"f 2\n", 1, "Name [2][________] Secret [3][**___]"),  # emptied
                ]
                for key, row, want in keys:
                    with self.subTest(key=key):
                        t.key(key)
                        self.assertEqual(rows(t, row + 1)[row], want)
                        self.assertEqual(t.lines()[-2], "")
                notes = [
                    (b"f 1 x\n", "No field 1 on this page"),
                    (b"f 15\n", "No field 15 on this page"),
                    (b"f 8 Paris\n", "Field 8 has no option Paris"),
                    (b"f 10 name\n", "File fields are not supported"),
                    (b"f 11\n", 'Field 11 is a button: "g N" presses it'),
                    (b"g 13\n", "Field 13 is not a submit button"),
                    (b"g 10\n", "Field 10 is not a submit button"),
                    (b"g 11\n", "File fields are not supported"),  # the form holds one
                ]
                for key, note in notes:
                    with self.subTest(key=key):
                        before = len(srv.requests)
                        t.key(key)
                        self.assertEqual(t.lines()[-2], note)
                        self.assertEqual(len(srv.requests), before)
                t.key(b"l\n")
                self.assertEqual(rows(t, 4)[3], "(*) small ( ) large [Oslo v]")
                closed(self, t)


# Forms, the keys typed on them, and the request "g" sends: its method, its
# path with the query, its body.
SUBMISSIONS = [
    ("defaults: checked boxes, a radio group, a select",
     '<form action="/s"><input name="q" value="a b"><input type="hidden" name="h" value="x">'
     '<input type="checkbox" name="c1" checked><input type="checkbox" name="c2">'
     '<input type="checkbox" name="c3" value="yes" checked>'
     '<input type="radio" name="r" value="1" checked><input type="radio" name="r" value="2">'
     '<select name="s"><option>first<option>second</select><input type="submit"></form>',
     b"g 8\n", "GET", "/s?q=a+b&h=x&c1=on&c3=yes&r=1&s=first", b""),
    ("the keys change them",
     '<form action="/s"><input name="q" value="a b">'
     '<input type="checkbox" name="c1" checked><input type="checkbox" name="c2">'
     '<input type="radio" name="r" value="1" checked><input type="radio" name="r" value="2">'
     '<select name="s"><option>first<option value="2nd">second</select>'
     '<input type="submit" name="go" value="Go"><input type="submit" name="no" value="No"></form>',
     b"f 1 new\nf 2\nf 3\nf 5\nf 6 sec\ng 7\n", "GET", "/s?q=new&c2=on&r=2&s=2nd&go=Go", b""),
    ("non-ASCII text typed, the query it replaces",
     '<form action="/s?old=1#frag"><input name="q"><input type="submit"></form>',
     "f 1 caf\u00e9 \u65e5\u672c & co\ng 2\n".encode(), "GET", "/s?q=caf%C3%A9+%E6%97%A5%E6%9C%AC+%26+co", b""),
    ("names needing escapes, no action: the page itself",
     '<form><input name="a b&amp;c=d" value="x+y/z?%~*-._"><input name="\u00e9" value="1">'
     '<input type="submit"></form>',
     b"g 3\n", "GET", "/form?a+b%26c%3Dd=x%2By%2Fz%3F%25%7E*-._&%C3%A9=1", b""),
    ("POST: the body",
     '<form method="post" action="/p"><input name="q" value="two words">'
     '<input type="checkbox" name="c"><input type="radio" name="r" value="a"><input type="radio" name="r" value="b">'
     '<select name="s"><option>one<option>two</select><textarea name="t">l1\nl2</textarea>'
     '<input type="submit" name="go" value="\u00e9"></form>',
     b"f 2\nf 4\nf 5 2\ng 7\n", "POST", "/p", b"q=two+words&c=on&r=b&s=two&t=l1%0D%0Al2&go=%C3%A9"),
    ("POST of an empty form, by the button's own method",
     '<form action="/p"><input type="submit" formmethod="post"></form>', b"g 1\n", "POST", "/p", b""),
]


class Submissions(unittest.TestCase):
    def test_get_and_post_send_the_exact_bytes(self):
        for what, form, keys, method, path, body in SUBMISSIONS:
            with self.subTest(what=what), PageServer() as srv:
                srv.page("/form", ("<title>Form</title>" + form).encode(), ctype="text/html")
                served(srv, path)
                with terminal(srv.url("/form")) as t:
                    t.wait_prompt()
                    for line in keys.split(b"\n")[:-1]:
                        t.key(line + b"\n")
                    self.assertEqual(t.page_lines()[0].strip(), "sent", t.lines()[-2])
                    closed(self, t)
                req = srv.requests[-1]
                self.assertEqual((req.method, req.path, req.body), (method, path, body))
                if method == "POST":
                    self.assertEqual(req.header("Content-Type"), "application/x-www-form-urlencoded")
                    self.assertEqual(req.header("Content-Length"), str(len(body)))
                self.assertEqual(len(srv.requests), 2)

    def test_what_cannot_be_sent_says_so_and_sends_nothing(self):
        cases = [
            ('<form method="post" enctype="multipart/form-data" action="/p"><input name="a">'
             '<input type="submit"></form>', "g 2", "Forms sent as multipart/form-data are not supported"),
            ('<form action="/p"><input type="file" name="f"><input type="submit"></form>', "g 2",
             "File fields are not supported"),
            ('<form action="mailto:someone@example.invalid"><input type="submit"></form>', "g 1",
             "Forms sent to mailto:someone@example.invalid are not supported"),
            ('<input type="submit">', "g 1", "Button 1 belongs to no form"),
        ]
        with PageServer() as srv:
            for form, key, note in cases:
                with self.subTest(note=note):
                    srv.page("/form", form.encode(), ctype="text/html")
                    with terminal(srv.url("/form")) as t:
                        t.wait_prompt()
                        t.key(key.encode() + b"\n")
                        self.assertEqual(t.lines()[-2], note)
                        closed(self, t)
            self.assertEqual([r.path for r in srv.requests], ["/form"] * len(cases))

    def test_back_to_the_reply_of_a_post_does_not_send_it_again(self):
        with PageServer() as srv:
            srv.page("/form", b'<title>Form</title><form method="post" action="/p"><input name="q" value="1">'
                     b'<input type="submit"></form><form method="post" action="/moved">'
                     b'<input type="submit"></form>', ctype="text/html")
            srv.page("/p", b'<title>Reply</title>posted <a href="/next">next</a>', ctype="text/html")
            srv.page("/moved", status=303, headers=[("Location", "/done")], body=b"")
            srv.page("/done", b'<title>Done</title>done <a href="/next">next</a>', ctype="text/html")
            srv.page("/next", b"<title>Next</title>next page", ctype="text/html")
            with terminal(srv.url("/form")) as t:
                t.wait_prompt()
                t.key(b"g 2\n")
                self.assertEqual(t.page_lines()[0].strip(), "posted next")
                t.key(b"g 1\n")
                self.assertEqual(t.page_lines()[0].strip(), "next page")
                # The reply kept in memory is shown again; the form is not sent again.
                t.key(b"b\n")
                self.assertEqual(t.page_lines()[0].strip(), "posted next")
                self.assertEqual([(r.method, r.path) for r in srv.requests],
                                 [("GET", "/form"), ("POST", "/p"), ("GET", "/next")])
                t.key(b"b\n")
                self.assertIn("Form", t.lines()[0])
                # A POST a 303 turned into a GET enters the history as that GET.
                t.key(b"g 3\n")
                self.assertEqual(t.page_lines()[0].strip(), "done next")
                t.key(b"g 1\n")
                t.key(b"b\n")
                self.assertEqual(t.page_lines()[0].strip(), "done next")
                self.assertEqual([(r.method, r.path) for r in srv.requests[3:]],
                                 [("POST", "/moved"), ("GET", "/done"), ("GET", "/next")])
                closed(self, t)


class RealSearch(unittest.TestCase):
    def test_a_search_form_on_nginx(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        name = "qrelb-search-%s" % uuid.uuid4().hex[:8]
        folder = os.path.join(root, name)
        os.mkdir(folder)
        with open(os.path.join(folder, "index.html"), "w") as f:
            f.write('<title>Search</title><form action="results.html">Find <input name="q" size="12">'
                    '<select name="in"><option value="all">everywhere<option value="t">titles</select>'
                    '<input type="submit" value="Go"></form>')
        with open(os.path.join(folder, "results.html"), "w") as f:
            f.write("<title>Results</title>No results, sorry.")
        with terminal("http://127.0.0.1:%s/%s/" % (port, name)) as t:
            t.wait_prompt()
            self.assertEqual(rows(t, 1)[0].split("  ")[0], "Find [____________][everywhere v][Go]")
            t.key(b"f 1 qrel browser\n")
            t.key(b"f 2 tit\n")
            t.key(b"g 3\n")
            self.assertEqual(t.page_lines()[0].strip(), "No results, sorry.")
            closed(self, t)
        log = os.path.join(os.path.dirname(root), "logs", "access.log")
        with open(log) as f:
            self.assertIn('"GET /%s/results.html?q=qrel+browser&in=t HTTP/1.1"' % name, f.read())


def browse(case, args, keys, extra_env=None):
    """qrelb on a terminal with `args`, `keys` typed line by line, then "q":
    the page's words after each key, and the row above the prompt."""
    seen = []
    e = env(**(extra_env or {}))
    with screenwords.Terminal([qrelb(), *args], 24, 80, env=e) as t:
        t.wait_prompt()
        seen.append((" ".join(t.page_lines()[:-1]).split(), t.page_lines()[-1]))
        for k in keys:
            t.key(k)
            seen.append((" ".join(t.page_lines()[:-1]).split(), t.page_lines()[-1]))
        closed(case, t)
    return seen


class Cookies(unittest.TestCase):
    def test_kept_while_it_runs_and_in_the_cookie_file(self):
        port, ca = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_CA")
        site = "http://127.0.0.1:%s" % port
        with tempfile.TemporaryDirectory() as tmp:
            jar = os.path.join(tmp, "cookies.txt")
            seen = browse(self, [site + "/cookie-check"], [("o %s/cookie-set\n" % site).encode(),
                                                           ("o %s/cookie-check\n" % site).encode()])
            self.assertEqual([words[:2] for words, _ in seen], [["no", "cookie"], ["set"], ["welcome", "back"]])
            self.assertFalse(os.path.exists(jar))
            # Without the file the next run has forgotten it; with it, not.
            browse(self, ["--cookies", jar, site + "/cookie-set"], [])
            if not os.environ.get("QREL_EMULATOR"):  # Windows has no such mode bits
                self.assertEqual(stat.S_IMODE(os.stat(jar).st_mode), 0o600)
            with open(jar) as f:
                self.assertIn("\tqrel_session\tabc123\n", f.read())
            self.assertEqual(browse(self, [site + "/cookie-check"], [])[0][0][:2], ["no", "cookie"])
            self.assertEqual(browse(self, ["--cookies=" + jar, site + "/cookie-check"], [])[0][0][:2],
                             ["welcome", "back"])

    def test_a_cookie_file_that_cannot_be_read(self):
        with tempfile.TemporaryDirectory() as tmp:
            p = subprocess.run([qrelb(), "--cookies", tmp], capture_output=True, stdin=subprocess.DEVNULL,
                               timeout=30, env=env())
            self.assertEqual(p.returncode, 1)
            self.assertIn(b"qrelb: cannot read cookies from " + tmp.encode(), p.stderr)
            p = subprocess.run([qrelb(), "--cookies"], capture_output=True, stdin=subprocess.DEVNULL, timeout=30,
                               env=env())
            self.assertEqual(p.returncode, 1)
            self.assertTrue(p.stderr.endswith(b": --cookies needs a FILE\n"), p.stderr)


class Proxies(unittest.TestCase):
    def test_pages_through_the_proxy_of_the_environment(self):
        port, sport, ca, proxy, auth, user, password, peers = ptyrun.peer_env(
            "QREL_NGINX_HTTP_PORT", "QREL_NGINX_HTTPS_PORT", "QREL_NGINX_CA", "QREL_PROXY_PORT",
            "QREL_PROXY_AUTH_PORT", "QREL_PROXY_USER", "QREL_PROXY_PASSWORD", "QREL_PEERS_DIR")
        marker = uuid.uuid4().hex
        url = "http://127.0.0.1:%s/hello.txt?%s" % (port, marker)
        seen = browse(self, [url], [], {"http_proxy": "http://127.0.0.1:" + proxy})
        self.assertEqual(seen[0][0][:2], ["Hello,", "world"])
        with open(os.path.join(peers, "proxy", "open.log"), errors="replace") as f:
            self.assertIn(marker, f.read())
        # https through the tunnel of a proxy that wants credentials: with them, and without.
        https = "https://localhost:%s/hello.txt" % sport
        creds = {"https_proxy": "http://%s:%s@127.0.0.1:%s" % (user, password, auth), "SSL_CERT_FILE": ca}
        self.assertEqual(browse(self, [https], [], creds)[0][0][:2], ["Hello,", "world"])
        words, last = browse(self, [https], [], {"https_proxy": "127.0.0.1:" + auth, "SSL_CERT_FILE": ca})[0]
        self.assertIn("Failed to connect: proxy 127.0.0.1:%s: proxy refused: 407 Proxy Authentication Required" % auth,
                      " ".join(words + last.split()))


if __name__ == "__main__":
    unittest.main()
