"""FTP conversations against a scripted server: log-in, multi-line replies,
passive mode fallback, data always to the control peer, refused log-in,
CR/LF in paths and the GET retrieval."""

import time
import unittest

from convprobe import probe
from ftpfake import HANG, FtpFake


def listing_run(srv, *answers, **kw):
    return probe("ftp", srv.port, *(answers or ("230=CWD /pub;LIST /", "226=!")), **kw)


class LogInAndList(unittest.TestCase):
    def test_log_in_change_folder_and_list(self):
        listing = "".join(f"-rw-r--r-- 1 u g 1 Dec 1 00:00 file{i}\r\n" for i in range(2000))
        with FtpFake(user="u", password="p", dirs={"/pub"}, listings={"/": listing}, data_chunks=7,
                     greeting="220-Welcome\r\n to the\r\n220 fake\r\n",
                     script={"PASS p": "230-Hi\r\n230-there\r\n230 in\r\n"}) as srv:
            run = listing_run(srv, user="u", password="p")
            srv.wait_idle()
        self.assertEqual(srv.commands, ["USER u", "PASS p", "CWD /pub", "EPSV", "LIST /", "QUIT"])
        self.assertEqual(run.replies[0], (220, "Welcome\n to the\nfake"))
        self.assertEqual(run.replies[2], (230, "Hi\nthere\nin"))
        self.assertEqual(run.data, listing.encode())
        # Every listing byte is reported before the transfer's final reply.
        self.assertEqual(run.order()[-3:], ["R150", "D", "R226"])

    def test_anonymous_without_credentials(self):
        with FtpFake(user="anonymous", password="anonymous@") as srv:
            run = listing_run(srv, "230=LIST /", "226=!")
            srv.wait_idle()
        self.assertEqual(srv.commands[:2], ["USER anonymous", "PASS anonymous@"])
        self.assertIn(226, run.codes)

    def test_epsv_refused_and_pasv_naming_another_address(self):
        with FtpFake(epsv=False, pasv_host="127.0.0.2", listings={"/": "only entry\r\n"}) as srv:
            run = listing_run(srv, "230=LIST /", "226=!")
            srv.wait_idle()
        self.assertEqual(srv.commands, ["USER anonymous", "PASS anonymous@", "EPSV", "PASV", "LIST /", "QUIT"])
        # The reply named 127.0.0.2; the data went to the control peer.
        self.assertIn("127,0,0,2", dict(run.replies)[227])
        self.assertEqual([p[0] for p in srv.data_peers], ["127.0.0.1"])
        self.assertEqual(run.data, b"only entry\r\n")

    def test_password_is_hidden_in_debug_output(self):
        with FtpFake(user="u", password="s3cr3t-pw") as srv:
            run = probe("ftp", srv.port, user="u", password="s3cr3t-pw", debug=True)
        err = run.stderr.decode()
        self.assertIn("> PASS ****", err)
        self.assertNotIn("s3cr3t-pw", err)


class Ending(unittest.TestCase):
    def test_refused_log_in_ends_at_once(self):
        # The server ignores QUIT; the library does not wait for its answer.
        with FtpFake(user="u", password="right", script={"QUIT": HANG}) as srv:
            start = time.monotonic()
            run = probe("ftp", srv.port, "230=CWD /;LIST /", user="u", password="wrong", idle=20000)
            took = time.monotonic() - start
        self.assertEqual(run.codes, [220, 331, 530])
        self.assertEqual(srv.commands, ["USER u", "PASS wrong", "QUIT"])
        self.assertLess(took, 5)

    def test_silent_server_ends_after_the_idle_timeout(self):
        with FtpFake(script={"PASS": HANG}) as srv:
            start = time.monotonic()
            run = probe("ftp", srv.port, idle=300)
            took = time.monotonic() - start
        self.assertEqual(run.result, -1)
        self.assertEqual(run.codes, [220, 331])
        self.assertLess(took, 10)

    def test_cr_or_lf_in_a_path_is_never_sent(self):
        for path in (r"/pub\r\nDELE x", r"/pub\nDELE x", r"/pub\r"):
            with self.subTest(path=path):
                with FtpFake(dirs={"/pub"}) as srv:
                    run = probe("ftp", srv.port, f"230=CWD {path}")
                    srv.wait_idle()
                self.assertEqual(run.result, -1)
                self.assertEqual(srv.commands, ["USER anonymous", "PASS anonymous@", "QUIT"])


class Retrieval(unittest.TestCase):
    def test_get_a_file_in_binary(self):
        blob = bytes(range(256)) * 40
        with FtpFake(files={"/f.bin": blob}) as srv:
            run = probe("ftp", srv.port, get="/f.bin")
            srv.wait_idle()
        self.assertEqual(srv.commands[2:], ["TYPE I", "EPSV", "RETR /f.bin", "QUIT"])
        self.assertEqual(run.data, blob)

    def test_get_lists_a_folder_or_a_refused_file(self):
        for path, cmds in (("/pub/", ["TYPE I", "EPSV", "LIST /pub/", "QUIT"]),
                           ("/pub", ["TYPE I", "EPSV", "RETR /pub", "EPSV", "LIST /pub", "QUIT"])):
            with self.subTest(path=path):
                with FtpFake(listings={"/pub/": "entry\r\n", "/pub": "entry\r\n"}) as srv:
                    run = probe("ftp", srv.port, get=path)
                    srv.wait_idle()
                self.assertEqual(srv.commands[2:], cmds)
                self.assertEqual(run.data, b"entry\r\n")


if __name__ == "__main__":
    unittest.main()
