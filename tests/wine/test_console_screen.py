"""The browser in wine's console, the screen read back from tmux: the welcome
page, then a page from nginx, then quit; a page that arrives slowly, its
first screen and the progress row shown while it loads; a search form sent
through a proxy and a cookie kept in a file; and Ctrl-C at the prompt. Byte-exact terminal tests cannot
hold under wine (its console redraws every byte); the screen a person sees
can."""
import os
import re
import shlex
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import uuid

ROWS, COLS = 24, 80
BIN = os.environ.get("QREL_BIN", "")
EMULATOR = os.environ.get("QREL_EMULATOR", "wine")
TIMEOUT = 60  # seconds for one screen to appear; wine may start slowly


class Tmux:
    made = 0

    def __init__(self, command):
        Tmux.made += 1
        self.socket = "qrel-screen-%d-%d" % (os.getpid(), Tmux.made)
        # The shell that runs the program waits after it, so that the last
        # screen stays readable and the exit status can be read.
        self.status_file = "/tmp/%s.status" % self.socket
        script = "%s; echo $? > %s; sleep 600" % (command, shlex.quote(self.status_file))
        self.tmux("new-session", "-d", "-x", str(COLS), "-y", str(ROWS), "-s", "qrelb", script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], check=True,
                              capture_output=True).stdout.decode("utf-8", "replace")

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "qrelb").split("\n")[:ROWS]

    def wait_for(self, *marks):
        """The screen once every (row, text) of `marks` is there (a negative
        row counts from the bottom): a screen is drawn in several writes."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            screen = self.screen()
            screen += [""] * (ROWS - len(screen))
            if all(text in screen[row] for row, text in marks):
                return screen
            if time.monotonic() > deadline:
                raise AssertionError("no %r within %ds; screen:\n%s"
                                     % (marks, TIMEOUT, "\n".join(screen)))
            time.sleep(0.2)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", "qrelb", *keys)

    def open(self, url):
        """"o", the URL at its prompt: what a person types to open a page."""
        self.keys("o", "Enter")
        self.wait_for((-1, "URL:"))
        self.keys(url, "Enter")

    def status(self):
        deadline = time.monotonic() + TIMEOUT
        while not os.path.exists(self.status_file):
            if time.monotonic() > deadline:
                raise AssertionError("qrelb still running after quit")
            time.sleep(0.2)
        with open(self.status_file) as f:
            return int(f.read())

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)
        if os.path.exists(self.status_file):
            os.unlink(self.status_file)


class ConsoleScreen(unittest.TestCase):
    def test_welcome_page_then_a_page_from_nginx(self):
        port = os.environ.get("QREL_NGINX_HTTP_PORT")
        if not port:
            if os.environ.get("QREL_REQUIRE_PEERS") == "1":
                self.fail("nginx env missing (tests/peers/nginx.sh)")
            self.skipTest("nginx not started")
        exe = os.path.join(BIN, "qrelb.exe")
        t = Tmux("%s %s" % (shlex.quote(EMULATOR), shlex.quote(exe)))
        try:
            # The page's first row is under the title bar, narrower.
            s = t.wait_for((0, "Welcome to QrelB"), (3, "basic browser."), (-1, "(O)pen, (Q)uit?"))
            self.assertEqual(s[0].rstrip(), "Welcome to QrelB".ljust(COLS - 17) + "Welcome to QrelB")
            self.assertEqual(s[1], "")
            self.assertEqual(s[2], " " + "-" * (COLS - 2))
            self.assertEqual(s[3], "QrelB is a test application for the LibQrel, "
                                   "which works as a basic browser.")
            self.assertEqual(s[-1].rstrip(), "(O)pen, (Q)uit?")
            self.assertTrue(all(row == "" for row in s[4:-1]), s)

            t.open("http://127.0.0.1:%s/index.html" % port)
            s = t.wait_for((0, "Hello, world"), (-1, "Go (d)own?"))
            self.assertEqual(s[0].rstrip(), "Hello, world".ljust(COLS - 6) + "Hello")
            self.assertTrue(all(row == "" for row in s[1:-1]), s)
            self.assertEqual(s[-1].rstrip(), "(O)pen, (Q)uit, Go (u)p, Go (d)own?")

            t.keys("q", "Enter")
            self.assertEqual(t.status(), 0)
        finally:
            t.close()

    def test_a_slow_page_shows_its_first_screen_and_the_bytes_while_it_loads(self):
        names = ["QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT"]
        if not all(os.environ.get(n) for n in names):
            if os.environ.get("QREL_REQUIRE_PEERS") == "1":
                self.fail("nginx env missing (tests/peers/nginx.sh)")
            self.skipTest("nginx not started")
        port, root = (os.environ[n] for n in names)
        # About four seconds at the rate nginx sends /slow/ at.
        body = "".join("<p>Paragraph %d of the slow page.</p>\n" % i for i in range(1, 11001))
        page = ("<html><head><title>Slow page</title></head><body>%s</body></html>\n" % body).encode()
        name = "qrelb-wine-%s.html" % uuid.uuid4().hex[:8]
        os.makedirs(os.path.join(root, "slow"), exist_ok=True)
        path = os.path.join(root, "slow", name)
        with open(path, "wb") as f:
            f.write(page)
        url = "http://127.0.0.1:%s/slow/%s" % (port, name)
        row = re.compile(re.escape(url) + r": (\d+) bytes\Z")
        top = "Paragraph 1 of the slow page.".ljust(COLS - 10) + "Slow page"  # the title bar at the right
        exe = os.path.join(BIN, "qrelb.exe")
        t = Tmux("%s %s" % (shlex.quote(EMULATOR), shlex.quote(exe)))
        try:
            t.wait_for((0, "Welcome to QrelB"), (-1, "(O)pen, (Q)uit?"))
            t.open(url)
            # The first screen with the row below it, before the page is all there.
            s = t.wait_for((0, "Paragraph 1 of"), (-1, url + ": "))
            first = row.match(s[-1].rstrip())
            self.assertIsNotNone(first, s)
            self.assertLess(int(first.group(1)), len(page), s)
            self.assertEqual(s[0].rstrip(), top)
            self.assertEqual(s[1:5], ["", "Paragraph 2 of the slow page.", "", "Paragraph 3 of the slow page."])
            self.assertEqual(s[-2], "")  # the row on the bottom row: nothing scrolled
            # The row counts on, drawn over itself.
            s = t.wait_for((-1, url + ": "))
            deadline = time.monotonic() + TIMEOUT
            while s[-1] == first.group(0) or not row.match(s[-1].rstrip()):
                if "(O)pen" in s[-1]:
                    self.fail("the page ended before the row changed: %s" % "\n".join(s))
                self.assertLess(time.monotonic(), deadline, "\n".join(s))
                time.sleep(0.1)
                s = t.screen()
            self.assertEqual(s[0].rstrip(), top)
            # Loaded: the prompt in the row's place, the first screen as it was.
            s = t.wait_for((-1, "(O)pen, (Q)uit, Go (u)p, Go (d)own?"))
            # (Wine's console may drop the "0%" written before the prompt: it
            # clears the row after the prompt's cells as it holds them.)
            self.assertTrue(s[-1].startswith("(O)pen, (Q)uit, Go (u)p, Go (d)own?"), s)
            self.assertNotIn("bytes", s[-1])
            self.assertEqual(s[0].rstrip(), top)
            self.assertEqual(s[2], "Paragraph 2 of the slow page.")
            t.keys("q", "Enter")
            self.assertEqual(t.status(), 0)
        finally:
            t.close()
            os.unlink(path)

    def test_a_form_through_the_proxy_and_a_cookie_in_a_file(self):
        names = ["QREL_NGINX_HTTP_PORT", "QREL_NGINX_ROOT", "QREL_PROXY_PORT", "QREL_PEERS_DIR"]
        if not all(os.environ.get(n) for n in names):
            if os.environ.get("QREL_REQUIRE_PEERS") == "1":
                self.fail("nginx or proxy env missing (tests/peers/)")
            self.skipTest("nginx or proxy not started")
        port, root, proxy, peers = (os.environ[n] for n in names)
        name = "qrelb-wine-%s" % uuid.uuid4().hex[:8]
        os.mkdir(os.path.join(root, name))
        with open(os.path.join(root, name, "index.html"), "w") as f:
            f.write('<title>Search</title><form action="results.html">Find <input name="q">'
                    '<input type="submit" value="Go"></form>')
        with open(os.path.join(root, name, "results.html"), "w") as f:
            f.write("<title>Results</title>No results, sorry.")
        exe = os.path.join(BIN, "qrelb.exe")
        with tempfile.TemporaryDirectory() as tmp:
            jar = os.path.join(tmp, "cookies.txt")
            t = Tmux("http_proxy=http://127.0.0.1:%s %s %s --cookies %s http://127.0.0.1:%s/%s/"
                     % (proxy, shlex.quote(EMULATOR), shlex.quote(exe), shlex.quote(jar), port, name))
            try:
                t.wait_for((0, "Find"), (0, "[Go]"), (-1, "Go (d)own?"))
                t.keys("f 1 qrel browser", "Enter")
                t.wait_for((0, "[qrel"))  # its blank a no-break space
                t.keys("g 2", "Enter")
                t.wait_for((0, "No results, sorry."))
                # Its raw page is not waited for: "q" is read once the fetch is over.
                t.open("http://127.0.0.1:%s/cookie-set" % port)
                t.keys("q", "Enter")
                self.assertEqual(t.status(), 0)
            finally:
                t.close()
            with open(jar) as f:
                self.assertIn("\tqrel_session\tabc123\n", f.read())
        query = "/%s/results.html?q=qrel+browser" % name
        with open(os.path.join(os.path.dirname(root), "logs", "access.log")) as f:
            self.assertIn('"GET %s HTTP/1.1"' % query, f.read())
        with open(os.path.join(peers, "proxy", "open.log"), errors="replace") as f:
            self.assertIn(query, f.read())

    def test_ctrl_c_at_the_prompt_ends_the_browser_as_q_does(self):
        # Through the console's Ctrl-C event and the C runtime's SIGINT.
        exe = os.path.join(BIN, "qrelb.exe")
        t = Tmux("%s %s" % (shlex.quote(EMULATOR), shlex.quote(exe)))
        try:
            t.wait_for((0, "Welcome to QrelB"), (-1, "(O)pen, (Q)uit?"))
            t.keys("C-c")
            self.assertEqual(t.status(), 0)
        finally:
            t.close()


    def test_ctrl_c_ends_a_connect_that_never_completes(self):
        # A listener that takes the connection and never answers the TLS
        # ClientHello; the console's Ctrl-C event ends the handshake.
        lsock = socket.socket()
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(8)
        held = []
        accepting = threading.Thread(target=lambda: held.append(lsock.accept()[0]), daemon=True)
        accepting.start()
        url = "https://127.0.0.1:%d/" % lsock.getsockname()[1]
        exe = os.path.join(BIN, "qrelb.exe")
        t = Tmux("QREL_CONNECT_TIMEOUT_MS=20000 %s %s" % (shlex.quote(EMULATOR), shlex.quote(exe)))
        try:
            t.wait_for((0, "Welcome to QrelB"), (-1, "(O)pen, (Q)uit?"))
            t.open(url)
            time.sleep(2)  # in the handshake, which would last 20 s
            began = time.monotonic()
            t.keys("C-c")
            # (Wine's console may break the prompt row where the Ctrl-C event
            # met it, so the rows are not held to their places here.)
            while "Interrupted while connecting" not in "\n".join(t.screen()):
                self.assertLess(time.monotonic() - began, TIMEOUT, "\n".join(t.screen()))
                time.sleep(0.05)
            took = time.monotonic() - began
            print("\nCtrl-C in the connect under wine: message seen after %.2f s" % took, file=sys.stderr)
            self.assertLess(took, 5)  # the connect timeout is 20 s
            self.assertNotIn("Failed to connect", "\n".join(t.screen()))
            t.keys("q", "Enter")
            self.assertEqual(t.status(), 0)
        finally:
            t.close()
            lsock.close()
            for c in held:
                c.close()

if __name__ == "__main__":
    unittest.main()
