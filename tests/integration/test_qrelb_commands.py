"""qrelb's command line and command loop on a terminal: the arguments, the
welcome page, the prompt and its keys, the URL prompt with failed fetches,
the exits, and the page of keys ("h") with the keys "--help" lists."""

import subprocess
import termios
import unittest

import ptyrun
import screenwords
from pagefake import PageServer
from qrelbkit import (ALT_OFF, ALT_ON, CLEAR, MARGINS_OFF, MARGINS_ON, Screens, bar, closed, dead_port, env,
                      message, prompt, qrelb, run, terminal, walk_down, welcome)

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
            # On the terminal's alternate screen, left at exit: the shell's screen comes back.
            self.assertEqual(s.expect(b"? "), MARGINS_OFF + ALT_ON + CLEAR + CLEAR + welcome(80) + prompt(24, False))
            s.eof()
            self.assertEqual(s.wait(), 0)
            self.assertEqual(s.rest(), b"\n" + MARGINS_ON + ALT_OFF)
            self.assertEqual(bytes(s.err), b"")

    def test_as_a_person_sees_it(self):
        # An ordinary terminal: typed keys echo, line feeds return the carriage.
        with ptyrun.Session([qrelb()], 24, 80, env=env(), echo=True, onlcr=True) as s:
            screen = ptyrun.Screen(24, 80)
            screen.feed(s.expect(b"? "))
            want = [""] * 24
            want[0] = "Welcome to QrelB" + " " * 46 + " Welcome to QrelB"
            want[2] = " " + "-" * 78
            want[3] = "QrelB is a test application for the LibQrel, which works as a basic browser."
            want[23] = "(O)pen, (Q)uit?"
            self.assertEqual(screen.lines(), want)
            # The echoed line end moved the screen up a row: it is drawn again,
            # the page where it was, and "d" on its one screen says so.
            s.send(b"d\n")
            screen.feed(s.expect(b"? "))
            want[22] = "End of page"
            self.assertEqual(screen.lines(), want)
            s.send(b"q\n")
            self.assertEqual(s.wait(), 0)

    def test_welcome_page_at_40_columns(self):
        rc, out, _ = run(self, keys=b"q\n", rows=12, cols=40)
        body = (b"\x1b[1mWelcome to QrelB\x1b[m\n\n " + b"-" * 38 + b"\n"
                b"QrelB is a test application for the\nLibQrel, which works as a basic browser.\n")  # 40 columns
        self.assertEqual(rc, 0)
        self.assertEqual(out, FIRST + body + bar("Welcome to QrelB", 40) + prompt(12, False))

    def test_key_table(self):
        p = prompt(24, False)
        what = message("What do you mean?")  # above the prompt: nothing scrolls
        top, bottom = message("Top of page") + p, message("End of page") + p  # the page is one screen
        cases = [
            # typed lines, what follows the first screen and its prompt
            (b"x\n", what + p),
            (b"\n\r\n", b""),
            (b"u\n", top),
            (b"d\n", bottom),
            (b"dd\n", what + p),               # one key a line: the rest is no command
            (b"dq\n", what + p),               # so a "q" after a key does not quit
            (b"D\nU\n", bottom + top),
            (b"xd\n", what + p),
            (b"t\ne\n", p + p),                # the top and the end: where it is already
            (b"o a b\n", b"URL: " + message("A URL holds no blanks") + p),
            # Escape sequences are one key each: their letters run nothing.
            (b"\x1b[B\n", bottom),             # Down
            (b"\x1b[6~\n\x1b[5~\n", bottom + top),  # PageDown, PageUp
            (b"\x1b[B\n\x1b[A\n", bottom + top),   # Down, Up
            (b"\x1bOB\n", bottom),             # Down in application mode
            (b"\x1b[H\n\x1b[F\n", p + p),     # Home, End
            (b"\x1b[D\n\x1b[C\n\x1b[15~\n", p + p + p),  # Left, Right, F5: nothing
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
                self.assertEqual(s.rest(), MARGINS_ON + ALT_OFF)
                self.assertEqual(bytes(s.err), b"")

    def test_small_terminal_pages_by_one_line(self):
        # Three rows leave one page line; "d" still moves, and nothing breaks.
        rc, out, _ = run(self, keys=b"d\nd\nd\nq\n", rows=3, cols=30)
        self.assertEqual(rc, 0)
        self.assertEqual(out.count(CLEAR), 5)


class Messages(unittest.TestCase):
    def test_messages_stand_above_the_prompt_and_nothing_scrolls(self):
        # Without echo nothing scrolls at all; a terminal that echoes moves
        # down a row with the line end typed, and the screen is drawn again.
        page = ("<title>T</title><p>" + " ".join("w%03d" % i for i in range(300))).encode()
        with PageServer() as srv:
            srv.page("/t", page, ctype="text/html")
            for rows, cols, echo in ((24, 80, False), (12, 40, False), (24, 80, True), (12, 40, True)):
                argv = [qrelb(), srv.url("/t")]
                with ptyrun.Session(argv, rows, cols, env=env(), echo=echo, onlcr=True) as s:
                    screen = screenwords.CountingScreen(cols, rows)
                    stream = screenwords.pyte.ByteStream(screen)
                    stream.feed(s.expect(b"? "))
                    def title_bar():
                        return "".join(c.data for c in (screen.buffer[0][x] for x in range(cols)) if c.reverse)
                    self.assertEqual(title_bar(), " T ")
                    long_no = "9" * 40
                    cases = [
                        (b"n\n", ['Nothing to find yet: "/ WORD" finds WORD']),
                        (b"x\n", ["What do you mean?"]),
                        (b"dq\n", ["What do you mean?"]),  # "d" acts, the "q" is not a key
                        (b"g 99\n", ["No link 99 on this page"]),
                        (b"/ zz\n", ["Not found: zz"]),
                        (b"g " + long_no.encode() + b"\n",  # broken at blanks, bottom-aligned
                         ["No link " + long_no + " on this page"] if cols == 80
                         else ["No link", long_no, "on this page"]),
                    ]
                    for keys, want in cases:
                        with self.subTest(size=(rows, cols), echo=echo, keys=keys):
                            screen.scrolls = 0
                            s.send(keys)
                            stream.feed(s.expect(b"? "))
                            lines = ["".join(c.data for c in (screen.buffer[y][x] for x in range(cols))).rstrip()
                                     for y in range(rows)]
                            if not echo:
                                self.assertEqual(screen.scrolls, 0)
                            self.assertEqual(lines[rows - 1 - len(want):rows - 1], want)
                            self.assertEqual(title_bar(), " T ")  # on row 1 still
                            self.assertTrue(lines[-1].startswith("(O)pen, (Q)uit"), lines[-1])
                    s.send(b"q\n")
                    self.assertEqual(s.wait(), 0)


class KeysAtOnce(Screens):
    def test_keys_act_when_pressed(self):
        lines = ["line%03d" % i for i in range(220)]
        with PageServer() as srv:
            srv.page("/r", ("\n".join(lines) + "\n").encode(), ctype="text/plain")
            url = srv.url("/r")
            for how in ("option", "environment"):
                argv = [qrelb(), "--keys-at-once", url] if how == "option" else [qrelb(), url]
                extra = {} if how == "option" else {"QRELB_KEYS": "at-once"}
                t = screenwords.Terminal(argv, 24, 80, env=env(**extra))
                with self.subTest(how=how), t:
                    modes = termios.tcgetattr(t.session.master)
                    t.wait_prompt()

                    def top():
                        return t.page_lines()[0].strip()

                    def typed(keys, shown):
                        """Keys of a word, no Enter: the prompt row echoes them."""
                        t.session.send(keys)
                        t.stream.feed(t.session.expect(shown.encode()))
                        self.assertEqual(t.lines()[-1], shown)

                    # The page takes every row, the bottom one too; where the
                    # window is stands in the title bar.
                    self.assertEqual(t.lines()[-1], "line023")
                    self.assertRegex(t.lines()[0], r" Raw: \S+/r +10%$")
                    for keys, want in [(b" ", "line024"), (b"\x1b[B", "line025"), (b"\x1b[A", "line024"),
                                       (b"d", "line048"), (b"u", "line024"), (b"\x1b[6~", "line048"),
                                       (b"t", "line000"), (b"\x1b[F", "line216")]:
                        self.assertEqual(t.key(keys), 0, keys)  # no Enter
                        self.assertEqual(top(), want, keys)
                    t.key(b"t")
                    # A word with Backspace and Ctrl-U, ended by Enter.
                    typed(b"/", "/")
                    typed(b"line1", "/ line1")
                    typed(b"\x7f", "/ line")
                    typed(b"zz\x15", "/")
                    t.key(b"line050\r")
                    self.assertEqual(top(), "line050")
                    # Escape cancels: nothing fetched, the prompt back whole.
                    before = len(srv.requests)
                    typed(b"o", "URL:")
                    typed(b"http://127.0.0.2/", "URL: http://127.0.0.2/")
                    t.key(b"\x1b")
                    self.assertEqual(len(srv.requests), before)
                    self.assertEqual(top(), "line050")
                    self.assert_screen(t)
                    # ":" types a whole command line, as without the option.
                    typed(b":", ":")
                    t.key(b"/ line150\r")
                    self.assertEqual(top(), "line150")
                    t.key(b":x\r")
                    self.assertEqual(t.lines()[-1], "What do you mean?")  # over the page's last row
                    t.key(b"t")
                    self.assertEqual(t.lines()[-1], "line023")  # back at the next key
                    for _ in range(20):  # a key each: to the end, and it stays
                        t.key(b"d")
                        if t.lines()[-1] == "End of page":
                            break
                    self.assertEqual(t.lines()[-1], "End of page")
                    self.assertIn("line219", [r.strip() for r in t.page_lines()])
                    t.session.send(b"q")  # no Enter
                    self.assertEqual(t.session.wait(), 0)
                    self.assertEqual(termios.tcgetattr(t.session.master), modes)  # the terminal as it was
                    self.assertIsNone(ptyrun.sanitizer_report(bytes(t.session.err)))

    def test_keys_read_from_a_pipe_stay_lines(self):
        p = subprocess.run([qrelb(), "--keys-at-once"], input=b"d\nq\n", capture_output=True, env=env(),
                           timeout=30)
        self.assertEqual((p.returncode, p.stderr), (0, b""))
        self.assertIn(b"End of page", p.stdout)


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
        # The reason stays until the next command: a line end keeps it, "l" redraws without it.
        rc, out, err = run(self, keys=b"O ::\n\nl\n\x04")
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
        self.assertEqual(out, FIRST + welcome() + prompt(24, False) + b"URL: " + message("URL too long")
                         + prompt(24, False) + b"\n")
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
            self.assertEqual(s.rest(), prompt(24, False) + b"\n" + MARGINS_ON + ALT_OFF)
            self.assertEqual(bytes(s.err), b"")


class Help(Screens):
    def test_keys_page_and_back(self):
        keys = ["d", "u", "t", "e", "o URL", "l", "g N", "f N TEXT", "b", "/ WORD", "n", "s FILE", "i [N]", "h", "q",
                "--cookies FILE", "--keys-at-once", "--dump", "--width N", "--links", "--type TYPE", "-"]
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
                        self.assertTrue(t.lines()[0].endswith(" QrelB keys"), t.lines()[0])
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

    def test_the_keys_pages_prose_wraps_to_the_window(self):
        # Its paragraphs break where the window needs, never at the line ends
        # --help has: no row but a paragraph's last could hold the next word.
        rc, out, _ = ptyrun.run([qrelb(), "--help"], env=env())
        self.assertEqual(rc, 0)
        lines = out.decode().replace("\r\n", "\n").split("\n")
        text = "\n".join(l for l in lines if not l.startswith("usage:"))
        prose = [" ".join(p.split()) for p in text[:text.index("\n  ")].split("\n\n")]
        for cols in (40, 57, 80):
            with self.subTest(cols=cols):
                with screenwords.Terminal([qrelb()], 30, cols, env=env()) as t:
                    t.session.expect(b"(O)pen, (Q)uit? ")
                    t.session.send(b"h\n")
                    t.stream.feed(t.session.expect(b"(O)pen, (Q)uit? "))
                    rows = t.page_lines()
                    t.session.send(b"q\n")
                    closed(self, t)
                rows = rows[:next(i for i, r in enumerate(rows) if r.startswith("  "))]
                paragraphs = [[]]
                for k, r in enumerate(rows):
                    if not r:
                        paragraphs.append([])
                        continue
                    paragraphs[-1].append(r)
                    if k > 0 and rows[k + 1]:  # the top row is narrowed for the bar
                        self.assertGreater(len(r) + 1 + len(rows[k + 1].split()[0]), cols, (r, rows[k + 1]))
                self.assertEqual([" ".join(p) for p in paragraphs if p], prose)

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
