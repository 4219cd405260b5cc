"""qrelb's command line and command loop on a terminal: the arguments, the
welcome page, the prompt and its keys, the URL prompt with failed fetches,
the exits, and the page of keys ("h") with the keys "--help" lists."""

import subprocess
import unittest

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import (CLEAR, MARGINS_OFF, MARGINS_ON, Screens, bar, closed, dead_port, env, message, prompt, qrelb,
                      run, terminal, walk_down, welcome)

NOT_A_URL = message("Failed to parse: not a URL this library can use")

FIRST = MARGINS_OFF + CLEAR + CLEAR  # the clear before the size is read, then the loop's
PIPED = CLEAR + CLEAR  # standard output no terminal: the margins are left alone


class CommandLine(unittest.TestCase):
    def test_arguments(self):
        exe = qrelb()
        refused = "http://127.0.0.1:%d/" % dead_port()
        cases = [
            # args, status, stdout, stderr
            (["--version"], 0, b"LibQrel 2.18ZN\n", b""),
            ([refused, "--version"], 0, b"LibQrel 2.18ZN\n", b""),  # not fetched
            (["-y"], 1, b"", b"%s: unknown option: -y\n"),
            (["-v", refused], 1, b"", b"%s: unknown option: -v\n"),
            (["-x", "--version"], 1, b"", b"%s: unknown option: -x\n"),
            (["a", "b"], 1, b"", b"%s: garbage argument found\n"),
            (["a", "b", "--version"], 1, b"", b"%s: garbage argument found\n"),
            (["--Version"], 1, b"", b"%s: unknown option: --Version\n"),
            ([""], 0, PIPED + welcome() + NOT_A_URL + prompt(24, True), b"Failed to parse\n"),  # a URL
        ]
        for args, status, out, err in cases:
            with self.subTest(args=args):
                p = subprocess.run([exe, *args], input=b"q\n", capture_output=True, env=env(),
                                   timeout=30)
                self.assertEqual(p.returncode, status)
                self.assertEqual(p.stdout, out)
                self.assertEqual(p.stderr, err.replace(b"%s", exe.encode()))

    def test_no_terminal_size_means_80_by_24(self):
        # Standard output a pipe, and a terminal that was never given a size.
        p = subprocess.run([qrelb()], input=b"q\n", capture_output=True, env=env(), timeout=30)
        self.assertEqual(p.returncode, 0)
        self.assertEqual(p.stdout, PIPED + welcome(80) + prompt(24, False))
        rc, out, _ = run(self, keys=b"q\n", winsize=False)
        self.assertEqual((rc, out), (0, FIRST + welcome(80) + prompt(24, False)))


class Keys(unittest.TestCase):
    def test_welcome_page_then_end_of_input(self):
        with ptyrun.Session([qrelb()], 24, 80, env=env()) as s:
            self.assertEqual(s.expect(b"? "), FIRST + welcome(80) + prompt(24, False))
            s.eof()
            self.assertEqual(s.wait(), 0)
            self.assertEqual(s.rest(), b"\n" + MARGINS_ON)
            self.assertEqual(bytes(s.err), b"")

    def test_as_a_person_sees_it(self):
        # An ordinary terminal: typed keys echo, line feeds return the carriage.
        with ptyrun.Session([qrelb()], 24, 80, env=env(), echo=True, onlcr=True) as s:
            screen = ptyrun.Screen(24, 80)
            screen.feed(s.expect(b"? "))
            want = [""] * 24
            want[0] = " " * 62 + " Welcome to QrelB"
            want[1] = "Welcome to QrelB"
            want[3] = " " + "-" * 78
            want[4] = "QrelB is a test application for the LibQrel, which works as a basic browser."
            want[23] = "(O)pen, (Q)uit?"
            self.assertEqual(screen.lines(), want)
            s.send(b"d\n")
            screen.feed(s.expect(b"? "))
            self.assertEqual(screen.lines(), [want[0]] + [""] * 22 + [want[23]])
            s.send(b"q\n")
            self.assertEqual(s.wait(), 0)

    def test_welcome_page_at_40_columns(self):
        rc, out, _ = run(self, keys=b"q\n", rows=12, cols=40)
        body = (b"\nWelcome to QrelB\n\n " + b"-" * 38 + b"\n"
                b"QrelB is a test application for the\nLibQrel, which works as a basic browser.\n")  # 40 columns
        self.assertEqual(rc, 0)
        self.assertEqual(out, FIRST + body + bar("Welcome to QrelB", 40) + prompt(12, False))

    def test_key_table(self):
        p = prompt(24, False)
        page = CLEAR + welcome() + p
        empty = CLEAR + bar("Welcome to QrelB") + p  # paged past the end: the bar only
        cases = [
            # typed lines, what follows the first screen and its prompt
            (b"x\n", b"What do you mean?\n" + p),
            (b"\n\r\n", b""),
            (b"u\n", page),                    # at the top already: redrawn all the same
            (b"d\n", empty),
            (b"dd\n", empty + empty),
            (b"D\nU\n", empty + page),
            (b"d\nu\n", empty + page),
            (b"xd\n", b"What do you mean?\n" + p + empty),
        ]
        for keys, after in cases:
            with self.subTest(keys=keys):
                rc, out, err = run(self, keys=keys + b"\x04")
                self.assertEqual(rc, 0)
                self.assertEqual(out, FIRST + welcome() + p + after + b"\n")
                self.assertEqual(err, b"")

    def test_quit_restores_and_exits_without_line_feed(self):
        for key in (b"q\n", b"Q\n", b"qx\n"):  # nothing after the "q" is read
            with self.subTest(key=key), ptyrun.Session([qrelb()], 24, 80, env=env()) as s:
                s.expect(b"? ")
                s.send(key)
                self.assertEqual(s.wait(), 0)
                self.assertEqual(s.rest(), MARGINS_ON)
                self.assertEqual(bytes(s.err), b"")

    def test_small_terminal_pages_by_one_line(self):
        # Three rows leave one page line; "d" still moves, and nothing breaks.
        rc, out, _ = run(self, keys=b"d\nd\nd\nq\n", rows=3, cols=30)
        self.assertEqual(rc, 0)
        self.assertEqual(out.count(CLEAR), 5)


class UrlPrompt(unittest.TestCase):
    def test_failed_fetches_redraw_the_previous_page(self):
        port = dead_port()
        refused = message("Failed to connect: 127.0.0.1:%d: Connection refused" % port)
        cases = [
            (b"o http://127.0.0.1:%d/\n" % port, b"Failed to connect\n", refused),
            (b"o\nhttp://127.0.0.1:%d/\n" % port, b"Failed to connect\n", refused),  # word on the next line
            (b"O ::\n", b"Failed to parse\n", NOT_A_URL),
        ]
        for keys, err_text, shown in cases:
            with self.subTest(keys=keys):
                rc, out, err = run(self, keys=keys + b"\x04")
                self.assertEqual(rc, 0)
                self.assertEqual(err, err_text)
                self.assertEqual(out, FIRST + welcome() + prompt(24, False) + b"URL: "
                                 + CLEAR + welcome() + shown + prompt(24, True) + b"\n")
        # The reason stays until the next command: a line end keeps it, "u" redraws without it.
        rc, out, err = run(self, keys=b"O ::\n\nu\n\x04")
        self.assertEqual(out.split(CLEAR)[-2:], [welcome() + NOT_A_URL + prompt(24, True),
                                                 welcome() + prompt(24, True) + b"\n"])

    def test_long_words(self):
        port = dead_port()
        fits = b"http://127.0.0.1:%d/" % port
        fits += b"a" * (2048 - len(fits))
        rc, out, err = run(self, keys=b"o " + fits + b"\n\x04")
        self.assertEqual((rc, err), (0, b"Failed to connect\n"))
        # One byte more is not fetched, and none of it is read as keys.
        rc, out, err = run(self, keys=b"o " + fits + b"d\n\x04")
        self.assertEqual((rc, err), (0, b"URL too long\n"))
        self.assertEqual(out, FIRST + welcome() + prompt(24, False) + b"URL: " + prompt(24, False)
                         + b"\n")
        rc, out, err = run(self, keys=b"o " + b"d" * 3000 + b"\n\x04")
        self.assertEqual((rc, err), (0, b"URL too long\n"))
        self.assertEqual(out.count(CLEAR), 2)

    def test_end_of_input_at_the_url_prompt(self):
        with ptyrun.Session([qrelb()], 24, 80, env=env()) as s:
            s.expect(b"? ")
            s.send(b"o\n")
            s.expect(b"URL: ")
            s.eof()
            # Nothing fetched; the loop goes on and its next key read ends it.
            self.assertEqual(s.wait(), 0)
            self.assertEqual(s.rest(), prompt(24, False) + b"\n" + MARGINS_ON)
            self.assertEqual(bytes(s.err), b"")


class Help(Screens):
    def test_keys_page_and_back(self):
        keys = ["d", "u", "o URL", "l", "g N", "f N TEXT", "b", "/ WORD", "n", "s FILE", "h", "q",
                "--cookies FILE", "--dump", "--width N", "--links", "--type TYPE", "-"]
        with PageServer() as srv:
            srv.page("/p", ("<title>P</title><p>" + " ".join("w%04d" % i for i in range(600))).encode(),
                     ctype="text/html")
            srv.page("/q", b"<title>Q</title>page q", ctype="text/html")
            with terminal(srv.url("/p"), rows=12, cols=40) as t:
                t.wait_prompt()
                t.key(b"d\n")
                page = t.page_lines()
                for leave in (b"q\n", b"b\n"):
                    with self.subTest(leave=leave):
                        t.key(b"h\n")
                        self.assertEqual(t.lines()[0][-len(" QrelB keys "):].strip(), "QrelB keys")
                        seen = [r for s in walk_down(self, t) for r in s]  # paged like a page
                        listed = [r.strip().split("  ")[0] for r in seen if r.startswith(" ")]
                        self.assertEqual(listed, keys)  # one a line
                        t.key(leave)  # back to the page, at the row it was left at
                        self.assertEqual(t.page_lines(), page)
                # A fetch leaves the keys too, and "b" then comes back to the page.
                t.key(b"h\n")
                t.key(b"o %s\n" % srv.url("/q").encode())
                self.assertEqual(t.page_lines()[0].strip(), "page q")
                t.key(b"b\n")
                self.assertEqual(t.page_lines(), page)
                closed(self, t)

    def test_help_option_lists_the_keys_of_the_keys_page(self):
        rc, out, _ = ptyrun.run([qrelb(), "--help"], env=env())
        self.assertEqual(rc, 0)
        with screenwords.Terminal([qrelb()], 40, 100, env=env()) as t:
            t.session.expect(b"(O)pen, (Q)uit? ")
            t.session.send(b"h\n")
            t.stream.feed(t.session.expect(b"(O)pen, (Q)uit? "))
            shown = [l for l in t.lines()[1:] if l.startswith("  ")]
            t.session.send(b"q\n")  # back to the page; closing quits
            closed(self, t)
        # The keys and the options after them, as --help lists them.
        listed = [l for l in out.decode().split("\n") if l.startswith("  ")]
        self.assertEqual(shown, listed)


if __name__ == "__main__":
    unittest.main()
