"""dirpeek against a scripted FTP server: reply lines, listing bytes, the
commands it drives, its exit status, what a terminal gets, and its argument
errors."""
import os
import socket
import subprocess
import time
import unittest

import ptyrun
from checks import assert_clean, free_port, interleaves
from ftpfake import HANG, FtpFake

BIN = os.environ.get("QREL_BIN", "build-test/bin")
DIRPEEK = os.path.join(BIN, "dirpeek")
LISTING = (b"-rw-r--r--   1 owner group        12 Jan 01 00:00 a.txt\r\n"
           b"drwxr-xr-x   2 owner group      4096 Jan 01 00:00 sub\r\n"
           b"-rw-r--r--   1 owner group         0 Jan 01 00:00 with space\r\n")
ROOT_LISTING = b"drwxr-xr-x   2 owner group      4096 Jan 01 00:00 pub\r\n"


def program_env(idle_ms=5000):
    return dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS=str(idle_ms))


def run(args, argv0=DIRPEEK, timeout=60, idle_ms=5000):
    proc = subprocess.run([argv0] + args, executable=DIRPEEK, env=program_env(idle_ms),
                          capture_output=True, timeout=timeout)
    assert_clean(proc.stderr)
    return proc


class Ftp(FtpFake):
    """The shared fake, remembering its passive port for the 229 text.
    transfer: "ok", "425" (the data connection refused) or "426" (dropped
    half way through the listing)."""

    def __init__(self, transfer="ok", **kw):
        kw.setdefault("user", "alice")
        kw.setdefault("password", "s3cret")
        kw.setdefault("listings", {"/": ROOT_LISTING, "/pub/docs": LISTING})
        self.transfer, self.data_port = transfer, None
        super().__init__(**kw)

    def _listen(self, conn):
        self.data_port = super()._listen(conn)
        return self.data_port

    def _transfer(self, conn, payload):
        if self.transfer == "ok":
            return super()._transfer(conn, payload)
        listener, conn.ftp_listener = conn.ftp_listener, None
        with listener:
            if self.transfer == "425":
                return "425 no data connection\r\n"
            conn.sendall(b"150 opening data connection\r\n")
            data, _ = listener.accept()
        with data:
            data.sendall(payload[:len(payload) // 2])
        return "426 transfer aborted\r\n"

    def done(self):
        """The commands received, once the client has gone."""
        self.wait_idle()
        return self.commands


def replies(*pairs):
    """The reply stream dirpeek prints: code and text, each on its own line."""
    return b"".join(b"%d\n%s\n" % (code, text.encode()) for code, text in pairs)


def up_to_listing(ftp, banner=(220, "ftpfake ready"), cwd=(250, "ok")):
    """The replies from the greeting to the opening of the data connection;
    EPSV is asked first and this fake grants it."""
    return [banner, (331, "password please"), (230, "logged in"), cwd,
            (229, "Entering Extended Passive Mode (|||%d|)" % ftp.data_port),
            (150, "opening data connection")]


class Conversation(unittest.TestCase):
    def assertStreams(self, proc, expected_replies, expected_listing):
        self.assertTrue(interleaves(proc.stdout, expected_replies, expected_listing),
                        "stdout %r is not replies %r merged with listing %r"
                        % (proc.stdout, expected_replies, expected_listing))

    def test_lists_and_disconnects_on_226(self):
        # LIST goes without an argument: the listing is of the directory just
        # changed to. Arguments after the URL are ignored.
        for url in ("ftp://alice:s3cret@127.0.0.1:%d/pub/docs", "FTP://alice:s3cret@127.0.0.1:%d/pub/docs"):
            with self.subTest(url=url), Ftp() as ftp:
                proc = run([url % ftp.port, "ftp://bob:x@127.0.0.1:1/other"])
                commands = ftp.done()
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertEqual(proc.stderr, b"")
                self.assertStreams(proc, replies(*up_to_listing(ftp), (226, "transfer complete")),
                                   LISTING)
                # The library may set a transfer type; everything else is in this order.
                self.assertEqual([c for c in commands if not c.upper().startswith("TYPE")],
                                 ["USER alice", "PASS s3cret", "CWD /pub/docs", "EPSV",
                                  "LIST", "QUIT"])

    def test_multi_line_banner_is_one_reply(self):
        banner = "220-Welcome to the fake server\r\n220-Second line %s%n\r\n220 Ready\r\n"
        with Ftp(greeting=banner) as ftp:
            proc = run(["ftp://alice:s3cret@127.0.0.1:%d/" % ftp.port])
            ftp.done()
        self.assertEqual(proc.returncode, 0, proc.stderr)
        expected = up_to_listing(ftp, banner=(220, "Welcome to the fake server\nSecond line %s%n\nReady"))
        self.assertStreams(proc, replies(*expected, (226, "transfer complete")), ROOT_LISTING)

    def test_empty_password_is_present(self):
        # Only a missing credential is an error; an empty one is sent.
        with Ftp(password="") as ftp:
            proc = run(["ftp://alice:@127.0.0.1:%d/" % ftp.port])
            commands = ftp.done()
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual([c.strip() for c in commands[:2]], ["USER alice", "PASS"])

    def test_refused_login_sends_no_cwd_and_exits_2(self):
        with Ftp() as ftp:
            proc = run(["ftp://alice:wrong@127.0.0.1:%d/pub/docs" % ftp.port])
            commands = ftp.done()
        self.assertEqual(proc.returncode, 2)
        self.assertEqual(proc.stdout, replies(
            (220, "ftpfake ready"), (331, "password please"), (530, "login incorrect")))
        self.assertEqual(commands[:2], ["USER alice", "PASS wrong"])
        self.assertIn(commands[2:], ([], ["QUIT"]))

    def test_refused_cwd_ends_the_conversation_and_exits_2(self):
        # Listing anyway would show another directory than the one asked for.
        for path in ("/missing", "/pub/docs/a.txt"):
            with self.subTest(path=path), Ftp() as ftp:
                proc = run(["ftp://alice:s3cret@127.0.0.1:%d%s" % (ftp.port, path)])
                commands = ftp.done()
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertEqual(proc.stdout, replies((220, "ftpfake ready"), (331, "password please"),
                                                      (230, "logged in"), (550, "no such folder")))
                self.assertEqual(commands[2:], ["CWD " + path, "QUIT"])

    def test_failed_transfer_exits_2(self):
        with self.subTest(transfer="425"), Ftp(transfer="425") as ftp:
            proc = run(["ftp://alice:s3cret@127.0.0.1:%d/pub/docs" % ftp.port])
            ftp.done()
            self.assertEqual(proc.returncode, 2, proc.stderr)
            expected = up_to_listing(ftp)[:-1] + [(425, "no data connection")]
            self.assertEqual(proc.stdout, replies(*expected))
        with self.subTest(transfer="426"), Ftp(transfer="426") as ftp:
            proc = run(["ftp://alice:s3cret@127.0.0.1:%d/pub/docs" % ftp.port])
            ftp.done()
            self.assertEqual(proc.returncode, 2, proc.stderr)
            self.assertStreams(proc, replies(*up_to_listing(ftp), (426, "transfer aborted")),
                               LISTING[:len(LISTING) // 2])

    def test_server_that_stops_answering_exits_2(self):
        with Ftp(script={"LIST": HANG}) as ftp:
            started = time.monotonic()
            proc = run(["ftp://alice:s3cret@127.0.0.1:%d/pub/docs" % ftp.port], idle_ms=500)
            self.assertLess(time.monotonic() - started, 20)
        self.assertEqual(proc.returncode, 2, proc.stderr)
        self.assertEqual(proc.stdout, replies(*up_to_listing(ftp)[:-1]))

    def test_line_end_in_path_sends_no_extra_command(self):
        # Refused by the URL parser or by the conversation: either way no
        # command is injected.
        for path in ("/pub%0D%0ADELE%20a.txt", "/pub\r\nDELE a.txt"):
            with self.subTest(path=path), Ftp() as ftp:
                run(["ftp://alice:s3cret@127.0.0.1:%d%s" % (ftp.port, path)])
                commands = ftp.done()
                self.assertFalse([c for c in commands if c.upper().startswith("DELE")], commands)


def run_where(where, url):
    """dirpeek on a terminal or a pipe: (status, out, err)."""
    if where == "terminal":
        status, out, err = ptyrun.run([DIRPEEK, url], env=program_env())
        assert_clean(err)
        return status, out, err
    proc = run([url])
    return proc.returncode, proc.stdout, proc.stderr


class Streams(unittest.TestCase):
    def test_output_in_the_order_of_the_events(self):
        # The buffered reply lines go out before every listing byte written
        # straight to descriptor 1: a file or a pipe gets what a terminal gets.
        for where in ("terminal", "pipe"):
            with self.subTest(where=where), Ftp(data_chunks=3) as ftp:
                status, out, err = run_where(where, "ftp://alice:s3cret@127.0.0.1:%d/pub/docs" % ftp.port)
                ftp.done()
                self.assertEqual(status, 0, err)
                before, after = replies(*up_to_listing(ftp)), replies((226, "transfer complete"))
                self.assertEqual(out, before + LISTING + after)

    def test_control_bytes_reach_a_terminal_as_question_marks(self):
        # Reply texts and listing bytes: escape sequences (title, clear, OSC 52
        # clipboard), other C0 controls, DEL and UTF-8 C1 controls become "?";
        # tab, LF and a CR before a LF stay. The listing comes in pieces that
        # split a CR from its LF and a C1 control in two. A file or a pipe
        # gets every byte as sent.
        hostile = (b"\x1b]0;owned\x07name\twith tab\r\n"
                   b"\x1b[2J\x1b]52;c;ZXZpbA==\x07bare\rcr\x7f\x08\r"
                   b"\nc1 \xc2\x9b31m \xc2\x85 caf\xc3\xa9 \xc2")
        shown = (b"?]0;owned?name\twith tab\r\n"
                 b"?[2J?]52;c;ZXZpbA==?bare?cr??\r"
                 b"\nc1 ?31m ? caf\xc3\xa9 \xc2")
        cuts = [hostile.index(b"\r\nc1") + 1, hostile.index(b"\x9b31m")]
        pieces = [hostile[:cuts[0]], hostile[cuts[0]:cuts[1]], hostile[cuts[1]:]]
        banner = "220 \x1b]0;title\x07 hi \xc2\x9b2J\r\n"
        for where in ("terminal", "pipe"):
            with self.subTest(where=where), \
                    Ftp(greeting=banner, listings={"/pub/docs": pieces}, data_pause=0.2) as ftp:
                status, out, err = run_where(where, "ftp://alice:s3cret@127.0.0.1:%d/pub/docs" % ftp.port)
                ftp.done()
                self.assertEqual(status, 0, err)
                if where == "terminal":
                    self.assertTrue(out.startswith(b"220\n?]0;title? hi ?2J\n"), out)
                    self.assertIn(shown + b"226\n", out)
                    self.assertNotIn(b"\x1b", out)
                else:
                    self.assertTrue(out.startswith(b"220\n\x1b]0;title\x07 hi \xc2\x9b2J\n"), out)
                    self.assertIn(hostile + b"226\n", out)


class Arguments(unittest.TestCase):
    def test_usage_names_the_program_as_invoked(self):
        proc = run([], argv0="some/where/dirpeek-as-called")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"")
        self.assertEqual(proc.stderr,
                         b"some/where/dirpeek-as-called: usage: some/where/dirpeek-as-called url\n")

    def test_argument_errors(self):
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            port = listener.getsockname()[1]
            cases = [
                ("http://[oops/", b""),
                ("ftp://127.0.0.1:%d/pub" % port,
                 b"dp: missing username\ndp: missing password\n"),
                ("ftp://alice@127.0.0.1:%d/pub" % port, b"dp: missing password\n"),
            ]
            for url, stderr in cases:
                with self.subTest(url=url):
                    proc = run([url], argv0="dp")
                    self.assertEqual(proc.returncode, 1)
                    self.assertEqual(proc.stdout, b"")
                    self.assertEqual(proc.stderr, stderr)
            listener.setblocking(False)
            with self.assertRaises(BlockingIOError, msg="a connection was made"):
                listener.accept()

    def test_nothing_listening(self):
        # One line with the reason, the program's name first.
        port = free_port()
        proc = run(["ftp://u:p@127.0.0.1:%d/" % port])
        self.assertEqual((proc.returncode, proc.stdout), (1, b""))
        self.assertRegex(proc.stderr, rb"^\S*dirpeek(\.exe)?: 127\.0\.0\.1:%d: .*refused\n$" % port)


if __name__ == "__main__":
    unittest.main(verbosity=2)
