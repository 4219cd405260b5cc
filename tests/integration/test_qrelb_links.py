"""qrelb's links as a person uses them, every screen read back from a
terminal emulator: link numbers ("l"), following a link ("g N") to what "o"
would fetch, relative references, links after a redirect and under a base
element, the links not followed and why, and a real manual's table of
contents. Against scripted HTTP servers (one on 127.0.0.2 as another host),
a scripted news server and nginx."""

import os
import re
import shutil
import subprocess
import unittest

import ptyrun
import screenwords
from nntpfake import NntpFake, article
from pagefake import PageServer
from qrelbkit import Screens, closed, env, qrelb, run, terminal, walk_down, words_of

NUMBER = re.compile(r"^\[\d+\]")


LINKS_PAGE = ('<title>Links</title><p>Go <a href="b.html">to b</a> or <a href="/dir/c.html?x=1#part">see c</a>, '
              '<a href="../up.html">up</a>, <a href="%s">another host</a>, <a href="%s">news</a>, '
              '<a href="mailto:someone@example.invalid">mail</a>, <a href="javascript:void(0)">script</a>, '
              '<a name="here">an anchor</a> and <a href=" b.html#x ">b again</a>.'
              '<p><a href="javascript:\x1b[2J">\x1b[31mred</a>')


class Links(Screens):
    def test_numbers_follow_and_refuse(self):
        with PageServer() as srv, PageServer("127.0.0.2") as other, \
                NntpFake(groups={"misc.test": [article(1)]}) as news:
            news_url = "news://127.0.0.1:%d/misc.test" % news.port
            srv.page("/dir/page.html", (LINKS_PAGE % (other.url("/o"), news_url)).encode(), ctype="text/html")
            for path in ("/dir/b.html", "/dir/c.html?x=1", "/up.html"):
                srv.page(path, b"<title>T</title>page at " + path.encode(), ctype="text/html")
            other.page("/o", b"<title>Other</title>page of the other host", ctype="text/html")
            with terminal(srv.url("/dir/page.html")) as t:
                t.wait_prompt()
                plain = "Go to b or see c, up, another host, news, mail, script, an anchor and b again."
                self.assertEqual(" ".join(t.page_lines()[:2]), plain)  # the top row is narrowed
                t.key(b"l\n")
                self.assertEqual(words_of(t.page_lines()), "Go [1]to b or [2]see c, [3]up, [4]another host, "
                                 "[5]news, [6]mail, [7]script, an anchor and [8]b again. [9]?[31mred".split())
                t.key(b"L\n")
                self.assertEqual(" ".join(t.page_lines()[:2]), plain)  # the top row is narrowed
                # Each link as "o" would fetch it, and back.
                cases = [
                    (b"g 1\n", "page at /dir/b.html", srv, "/dir/b.html"),
                    (b"g 2\n", "page at /dir/c.html?x=1", srv, "/dir/c.html?x=1"),  # no fragment sent
                    (b"G 3\n", "page at /up.html", srv, "/up.html"),
                    (b"g\n4\n", "page of the other host", other, "/o"),  # the number may follow on its line
                    (b"g 8\n", "page at /dir/b.html", srv, "/dir/b.html"),  # blanks and fragment dropped
                ]
                for keys, shown, server, path in cases:
                    with self.subTest(keys=keys):
                        before = len(server.requests)
                        t.key(keys)
                        self.assertEqual(t.page_lines()[0].strip(), shown)
                        self.assertEqual([r.path for r in server.requests[before:]], [path])
                        t.key(b"b\n")
                        self.assertEqual(" ".join(t.page_lines()[:2]), plain)  # the top row is narrowed
                t.key(b"g 5\n")
                self.assertIn("nntpfake ready", t.lines()[0])
                self.assertIn("Subject: article 1", t.lines())
                t.key(b"b\n")
                # Recorded but not followed, and numbers that name no link.
                refused = [
                    (b"g 6\n", "Link 6 (mail) is not followed: mailto:someone@example.invalid"),
                    (b"g 7\n", "Link 7 (script) is not followed: javascript:void(0)"),
                    # nothing of the page steers the terminal
                    (b"g 9\n", "Link 9 (?[31mred) is not followed: javascript:%1B[2J"),
                    (b"g 10\n", "No link 10 on this page"),
                    (b"g 0\n", "No link 0 on this page"),
                    (b"g x1\n", "No link x1 on this page"),
                ]
                for keys, note in refused:
                    with self.subTest(keys=keys):
                        requests = len(srv.requests)
                        t.key(keys)
                        self.assertEqual(t.lines()[-2], note)
                        self.assertEqual(" ".join(t.page_lines()[:2]), plain)  # the top row is narrowed
                        self.assertEqual(len(srv.requests), requests)
                closed(self, t)

    def test_relative_references_resolved(self):
        # RFC 3986's examples (section 5.4) on a base of /b/c/d;p?q, as the
        # request each link sends.
        cases = [("g", "/b/c/g"), ("./g", "/b/c/g"), ("g/", "/b/c/g/"), ("/g", "/g"), ("?y", "/b/c/d;p?y"),
                 ("g?y", "/b/c/g?y"), ("#s", "/b/c/d;p?q"), ("g#s", "/b/c/g"), ("g?y#s", "/b/c/g?y"),
                 (";x", "/b/c/;x"), ("g;x", "/b/c/g;x"), ("", "/b/c/d;p?q"), (".", "/b/c/"), ("./", "/b/c/"),
                 ("..", "/b/"), ("../", "/b/"), ("../g", "/b/g"), ("../..", "/"), ("../../g", "/g"),
                 ("../../../g", "/g"), ("../../../../g", "/g"), ("/./g", "/g"), ("/../g", "/g"),
                 ("g.", "/b/c/g."), (".g", "/b/c/.g"), ("g..", "/b/c/g.."), ("./../g", "/b/g"),
                 ("./g/.", "/b/c/g/"), ("g/./h", "/b/c/g/h"), ("g/../h", "/b/c/h"), ("g;x=1/./y", "/b/c/g;x=1/y"),
                 ("g;x=1/../y", "/b/c/y"), ("\tg h\u00e9\n", "/b/c/g%20h%C3%A9"), ("a b", "/b/c/a%20b")]
        with PageServer() as srv:
            cases.append(("//127.0.0.1:%d/x?1" % srv.port, "/x?1"))
            page = "".join('<a href="%s">link</a> ' % href for href, _ in cases)
            srv.page("/b/c/d;p?q", page.encode(), ctype="text/html")
            with terminal(srv.url("/b/c/d;p?q")) as t:
                t.wait_prompt()
                for n, (href, path) in enumerate(cases, 1):
                    with self.subTest(href=href):
                        before = len(srv.requests)
                        t.key(b"g %d\n" % n)
                        here = href.startswith("#")  # a place on this page: nothing fetched
                        if not here:
                            t.key(b"b\n")
                        self.assertEqual([r.path for r in srv.requests[before:]], [] if here else [path])
                closed(self, t)

    def test_links_after_a_redirect_are_relative_to_its_target(self):
        with PageServer() as srv:
            srv.page("/start", status=301, headers=[("Location", "/dir/page.html")], body=b"moved")
            srv.page("/dir/page.html", b'<a href="b.html">b</a> <a href="?q=2">query</a>', ctype="text/html")
            srv.page("/dir/b.html", b"page b", ctype="text/html")
            srv.page("/dir/page.html?q=2", b"page q", ctype="text/html")
            with terminal(srv.url("/start")) as t:
                t.wait_prompt()
                t.key(b"g 1\n")
                self.assertEqual(t.page_lines()[0].strip(), "page b")
                t.key(b"b\n")
                t.key(b"g 2\n")
                self.assertEqual(t.page_lines()[0].strip(), "page q")
                closed(self, t)
        self.assertEqual([r.path for r in srv.requests],
                         ["/start", "/dir/page.html", "/dir/b.html",  # back from memory, its URL kept
                          "/dir/page.html?q=2"])

    def test_base_element_sets_what_links_are_relative_to(self):
        # The first base with an href counts, for the links before it too.
        with PageServer() as srv:
            srv.page("/dir/page.html", b'<a href="x">x</a><base href="/other/"><base href="/third/">',
                     ctype="text/html")
            srv.page("/other/x", b"page x", ctype="text/html")
            with terminal(srv.url("/dir/page.html")) as t:
                t.wait_prompt()
                t.key(b"g 1\n")
                self.assertEqual(t.page_lines()[0].strip(), "page x")
                closed(self, t)

    def test_no_link_on_the_welcome_page(self):
        with screenwords.Terminal([qrelb()], 24, 80, env=env()) as t:
            t.session.expect(b"(O)pen, (Q)uit? ")
            t.session.send(b"g 1\n")
            t.stream.feed(t.session.expect(b"(O)pen, (Q)uit? "))
            self.assertEqual(t.lines()[-2], "No link 1 on this page")
            closed(self, t)

    def test_numbers_are_laid_out_with_the_rows(self):
        # 700 links in one paragraph: with numbers on, paging shows every
        # numbered word once, in order, nothing under the bar or scrolled.
        words = ["w%04d" % i for i in range(700)]
        page = "<title>Many</title><p>" + " ".join('<a href="x%d">%s</a>' % (i, w) for i, w in enumerate(words))
        with PageServer() as srv:
            srv.page("/many", page.encode(), ctype="text/html")
            with terminal(srv.url("/many")) as t:
                t.wait_prompt()
                t.key(b"l\n")
                seen = words_of(row for s in walk_down(self, t) for row in s)
                self.assertEqual(seen, ["[%d]%s" % (i + 1, w) for i, w in enumerate(words)])
                # Toggled further down, the word at the top stays at the top:
                # on the top row, or the row below when it lay under the bar.
                t.key(b"u\n")
                t.key(b"u\n")
                for keys in (b"l\n", b"l\n", b"l\n"):
                    top = NUMBER.sub("", t.page_lines()[0].split()[0])
                    t.key(keys)
                    self.assert_screen(t)
                    self.assertIn(top, [NUMBER.sub("", w) for w in words_of(t.page_lines()[:2])])
                closed(self, t)


MANUAL = "/usr/share/doc/shared-mime-info/shared-mime-info-spec.html"  # package shared-mime-info


def w3m_words(path, cols=80):
    out = subprocess.run(["w3m", "-dump", "-cols", str(cols), "-T", "text/html", "-O", "UTF-8", path],
                         capture_output=True, timeout=60, check=True, env=dict(os.environ, LANG="C.UTF-8")).stdout
    return re.findall(r"\w+", out.decode("utf-8", "replace"))


class RealManual(Screens):
    def test_table_of_contents_to_a_section_and_back(self):
        # A Debian manual on nginx: from its table of contents, the link to
        # section 2 is found by searching for it, followed and gone back from.
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        folder = os.path.join(root, "qrelb-walk-%d" % os.getpid())
        shutil.copytree(MANUAL, folder)
        try:
            url = "http://127.0.0.1:%s/%s/index.html" % (port, os.path.basename(folder))
            with terminal(url) as t:
                t.wait_prompt()
                self.assertTrue(t.lines()[0].endswith(" Shared MIME-info Database"), t.lines()[0])
                t.key(b"l\n")
                t.key(b"/ Unified\n")
                self.assert_screen(t)
                toc = t.page_lines()
                entry = [r for r in toc[:2] if "Unified system" in r]
                self.assertTrue(entry, toc[:3])
                number = re.search(r"\[(\d+)\]Unified system", entry[0]).group(1)
                t.key(b"g %s\n" % number.encode())
                self.assert_screen(t)
                # The section's first screen: its words in w3m's order, as far as they go.
                shown = re.findall(r"\w+", " ".join(t.page_lines()))
                want = w3m_words(os.path.join(MANUAL, "x34.html"))
                unnumbered = [w for w in shown if not w.isdigit()]
                start = want.index("Unified")
                self.assertIn("Unified", shown)
                from_heading = unnumbered[unnumbered.index("Unified"):]
                self.assertEqual(from_heading[:40], [w for w in want[start:] if not w.isdigit()][:40])
                # Back: the table of contents at the row it was left at.
                t.key(b"b\n")
                self.assert_screen(t)
                self.assertEqual(t.page_lines(), toc)
                closed(self, t)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


class WhereAmI(Screens):
    def test_i_shows_the_page_and_i_n_a_link(self):
        page = (b'<title>P</title><a href="b.html">b</a> <a href="http://reader:s3cret@127.0.0.1:1/x#part">x</a> '
                b'<a href="mailto:a@b">mail</a>')
        with PageServer() as srv:
            srv.page("/start", status=301, headers=[("Location", "/dir/page.html")], body=b"moved")
            srv.page("/dir/page.html", page, ctype="text/html; charset=utf-8")
            with terminal(srv.url("/start")) as t:
                t.wait_prompt()
                cases = [
                    (b"i", "%s, text/html, %d bytes" % (srv.url("/dir/page.html"), len(page))),  # after redirects
                    (b"I", "%s, text/html, %d bytes" % (srv.url("/dir/page.html"), len(page))),
                    (b"i 1", "Link 1 (b): " + srv.url("/dir/b.html")),
                    (b"i 2", "Link 2 (x): http://reader:****@127.0.0.1:1/x#part"),
                    (b"i 3", "Link 3 (mail) is not followed: mailto:a@b"),
                    (b"i 9", "No link 9 on this page"),
                ]
                for keys, want in cases:
                    with self.subTest(keys=keys):
                        before = t.page_lines()[:-1]
                        self.assertEqual(t.key(keys + b"\n"), 0)
                        self.assertEqual(t.lines()[-2], want)
                        self.assertEqual(t.page_lines()[:-1], before)  # nothing moved
                t.key(b"h\n")
                t.key(b"i\n")
                self.assertTrue(t.lines()[-2].startswith("The page of keys, text/html, "), t.lines()[-2])
                t.key(b"q\n")
                closed(self, t)
        rc, out, _ = run(self, keys=b"i\nq\n")
        self.assertIn(b"The welcome page, built in, text/html, 175 bytes", out)


class Places(Screens):
    def test_fragments_move_to_their_place(self):
        filler = "".join("<p>filler %d of the page" % i for i in range(60))
        manual = ('<title>M</title><a href="#s2">two</a> <a href="#s3">three</a> <a href="#nope">none</a> '
                  + filler + '<h2 id="s2">Section two</h2>' + filler + '<p><a name="s3">Section three</a>'
                  + filler).encode()
        with PageServer() as srv:
            srv.page("/m", manual, ctype="text/html")
            srv.page("/o", b'<title>O</title><a href="m#s3">to three</a>', ctype="text/html")
            m = srv.url("/m")

            def top(t):
                return next(r.strip() for r in t.page_lines() if r.strip())

            with terminal(m) as t:
                t.wait_prompt()
                self.assertEqual(top(t), "two three none")
                t.key(b"d\n")
                left = t.page_lines()
                t.key(b"g 1\n")  # on this page: no fetch, the window at its place
                self.assert_screen(t)
                self.assertEqual(top(t), "Section two")
                t.key(b"g 2\n")
                self.assertEqual(top(t), "Section three")
                t.key(b"b\n")  # back through the moves, to the rows left
                self.assertEqual(top(t), "Section two")
                t.key(b"b\n")
                self.assertEqual(t.page_lines(), left)
                t.key(b"t\n")
                t.key(b"g 3\n")
                self.assertEqual(t.lines()[-2], 'No place named "nope" on this page')
                self.assertEqual(top(t), "two three none")
                self.assertEqual([r.path for r in srv.requests], ["/m"])
                # Another page's place: fetched, and opened there; typed too.
                t.key(b"o %s\n" % srv.url("/o").encode())
                t.key(b"g 1\n")
                self.assertEqual(top(t), "Section three")
                t.key(b"o %s#s2\n" % m.encode())  # the page shown: a move, no fetch
                self.assertEqual(top(t), "Section two")
                self.assertEqual([r.path for r in srv.requests], ["/m", "/o", "/m"])  # no fragment sent
                t.key(b"b\n")
                self.assertEqual(top(t), "Section three")
                closed(self, t)
            # On the command line as well.
            with terminal(m + "#s3") as t:
                t.wait_prompt()
                self.assertEqual(top(t), "Section three")
                closed(self, t)


if __name__ == "__main__":
    unittest.main()
