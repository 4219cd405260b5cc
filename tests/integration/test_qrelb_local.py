"""Pages from this machine: files and folders opened by path and by file:
URL (a folder of fixture pages and real Debian manuals), a relative link
followed, a folder listing, a missing file; a network page's link to a
file: URL refused; a page on standard input with the keys from the terminal."""

import os
import subprocess
import tempfile
import unittest
import urllib.parse

import ptyrun
from pagefake import PageServer
from qrelbkit import Screens, closed, env, qrelb, walk
from screenwords import Terminal

MANUAL = "/usr/share/doc/w3m/STORY.html"


def dump(*args, **kw):
    return subprocess.run([qrelb(), "--dump", *args], capture_output=True, env=env(), timeout=60, **kw)


class Folder(Screens):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.root = tmp.name
        os.makedirs(os.path.join(self.root, "sub dir"))
        os.makedirs(os.path.join(self.root, "alpha"))
        self.write("index.html", b"<title>Index</title><p>Go <a href=\"sub%20dir/page.htm\">there</a> "
                                 b"or <a href=\"notes.txt\">notes</a>")
        self.write("sub dir/page.htm", b"<title>Sub</title><p>Sub page, <a href=\"../index.html\">up</a>")
        self.write("notes.txt", b"<p>not HTML</p>\n")
        self.write("b.bin", b"x" * 1234)

    def write(self, name, data):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(data)

    def test_opened_by_path_and_by_url(self):
        index = os.path.join(self.root, "index.html")
        url = "file://" + urllib.parse.quote(index)
        relative = os.path.relpath(index)
        for arg in (index, url, relative, "file://localhost" + urllib.parse.quote(index)):
            with self.subTest(arg=arg):
                proc = dump(arg)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                self.assertEqual(proc.stdout, b"Go there or notes\n")
        # Not HTML: as the raw view shows it.
        self.assertEqual(dump(os.path.join(self.root, "notes.txt")).stdout, b"<p>not HTML</p>\n")

    def test_relative_links_resolve_to_file_urls(self):
        proc = dump("--links", os.path.join(self.root, "index.html"))
        base = "file://" + urllib.parse.quote(self.root) + "/"
        self.assertIn(("[1] %ssub%%20dir/page.htm\n[2] %snotes.txt\n" % (base, base)).encode(), proc.stdout)
        with Terminal([qrelb(), os.path.join(self.root, "index.html")], 24, 80, env=env()) as t:
            t.wait_prompt()
            self.assertTrue(t.lines()[0].endswith(" Index"))
            t.key(b"g 1\n")
            self.assertEqual(t.page_lines()[0], "Sub page, up")
            self.assertTrue(t.lines()[0].endswith(" Sub"))
            t.key(b"g 1\n")  # "../index.html"
            self.assertTrue(t.lines()[0].endswith(" Index"))
            t.key(b"b\n")
            self.assertTrue(t.lines()[0].endswith(" Sub"))
            closed(self, t)

    def test_folder_listing(self):
        proc = dump(self.root)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = proc.stdout.decode().split("\n")
        self.assertEqual(rows[0], "Index of %s/" % self.root)
        listed = [r.split()[0] if not r.startswith("sub dir/") else "sub dir/" for r in rows[2:] if r]
        self.assertEqual(listed, ["../", "alpha/", "sub dir/", "b.bin", "index.html", "notes.txt"])
        self.assertEqual(rows[5].split()[-1], "1234")
        # Its links lead into it.
        links = dump("--links", self.root).stdout.decode()
        self.assertIn("[3] file://%s/sub%%20dir/\n" % urllib.parse.quote(self.root), links)
        with Terminal([qrelb(), "file://" + self.root], 24, 80, env=env()) as t:
            t.wait_prompt()
            t.key(b"g 3\n")
            self.assertTrue(t.lines()[0].endswith(" Index of %s/sub dir/" % self.root), t.lines()[0])
            self.assertEqual(t.page_lines()[3].split()[0], "page.htm")
            closed(self, t)

    def test_missing_and_unreadable(self):
        missing = os.path.join(self.root, "missing.html")
        proc = dump(missing)
        self.assertEqual((proc.returncode, proc.stdout), (2, b""))
        self.assertIn(b"No such file or directory", proc.stderr)
        with Terminal([qrelb(), os.path.join(self.root, "index.html")], 24, 80, env=env()) as t:
            t.wait_prompt()
            t.key(b"o file://" + missing.encode() + b"\n")
            self.assertEqual(t.lines()[22], "Failed to open: No such file or directory")
            self.assertTrue(t.lines()[0].endswith(" Index"))  # the page stays
            if os.geteuid() != 0:  # root reads anything
                locked = os.path.join(self.root, "locked.html")
                self.write("locked.html", b"x")
                os.chmod(locked, 0)
                t.key(b"o file://" + locked.encode() + b"\n")
                self.assertEqual(t.lines()[22], "Failed to open: Permission denied")
            closed(self, t)

    def test_network_page_links_to_file_are_refused(self):
        target = "file://" + os.path.join(self.root, "index.html")
        with PageServer() as srv:
            srv.page("/n", ('<title>Net</title><a href="%s">local</a> <a href="file:///etc/passwd">pw</a>'
                            % target).encode(), ctype="text/html")
            with Terminal([qrelb(), srv.url("/n")], 24, 80, env=env()) as t:
                t.wait_prompt()
                for n, text in ((1, "local"), (2, "pw")):
                    t.key(b"g %d\n" % n)
                    self.assertTrue(t.lines()[0].endswith(" Net"))
                    self.assertEqual(t.lines()[22], "Link %d (%s) is not followed: a page from the network "
                                     "opens no local file" % (n, text))
                # Typed, it opens.
                t.key(b"o " + target.encode() + b"\n")
                self.assertTrue(t.lines()[0].endswith(" Index"))
                closed(self, t)


class RealManuals(unittest.TestCase):
    def test_manual_by_path_equals_it_from_nginx(self):
        port, root = ptyrun.peer_env("QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT")
        name = "qrelb-local-%d.html" % os.getpid()
        with open(MANUAL, "rb") as f, open(os.path.join(root, name), "wb") as out:
            out.write(f.read())
        self.addCleanup(os.unlink, os.path.join(root, name))
        served = dump("--width", "72", "http://127.0.0.1:%s/%s" % (port, name))
        self.assertEqual(served.returncode, 0)
        for arg in (MANUAL, "file://" + MANUAL):
            with self.subTest(arg=arg):
                self.assertEqual(dump("--width", "72", arg).stdout, served.stdout)

    def test_manual_paged_on_a_terminal(self):
        screens = walk(self, "file:///usr/share/doc/w3m/FAQ.html")
        self.assertGreater(len(screens), 3)
        self.assertIn("w3m", " ".join(" ".join(s) for s in screens))


class StandardInput(Screens):
    def test_page_from_a_pipe_keys_from_the_terminal(self):
        page = b"<title>Piped</title>" + b"".join(b"<p>line %d" % i for i in range(60))
        r, w = os.pipe()
        os.write(w, page)
        os.close(w)
        with os.fdopen(r, "rb") as pipe:
            t = Terminal([qrelb(), "-"], 24, 80, env=env())
            t.session.close()
            t.session = ptyrun.Session([qrelb(), "-"], 24, 80, env=env(), onlcr=True, stdin=pipe)
        with t:
            t.wait_prompt()
            self.assertTrue(t.lines()[0].endswith(" Piped"))
            self.assertIn("line 0", t.page_lines())
            t.key(b"d\n")  # read from the terminal, though standard input was the pipe
            self.assertIn("line 15", t.page_lines())  # paragraphs: a line and an empty row each
            closed(self, t)

    def test_type_and_no_terminal(self):
        proc = dump("--type", "text/plain", "-", input=b"<p>as text\n")
        self.assertEqual(proc.stdout, b"<p>as text\n")
        # Without a terminal to take keys from, the browser says so.
        proc = subprocess.run([qrelb(), "-"], input=b"<p>x", capture_output=True, env=env(), timeout=30,
                              start_new_session=True)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"no terminal to read keys from: /dev/tty", proc.stderr)


if __name__ == "__main__":
    unittest.main()
