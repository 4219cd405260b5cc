"""NNTP conversations against a scripted server: long walks, blocks cut at
awkward places, a closing server, idle ends and refused commands."""

import os
import ssl
import time
import unittest

from convprobe import NNTP_WALK, peer_env, probe
from nntpfake import CLOSE, HANG, NntpFake, article


def walk(srv, group="misc.test", **kw):
    return probe("nntp", srv.port, f"200=GROUP {group}", *NNTP_WALK, otherwise="!", **kw)


class LongWalk(unittest.TestCase):
    def test_ten_thousand_articles_at_constant_stack_depth(self):
        n = 10000
        with NntpFake(groups={"misc.test": [article(i) for i in range(1, n + 1)]}) as srv:
            run = walk(srv, quiet_data=True)
            srv.wait_idle()
        self.assertEqual(run.result, 0)
        self.assertEqual(run.codes.count(221), n)
        self.assertEqual(run.codes.count(222), n)
        self.assertEqual(run.codes[-1], 421)
        # Handlers run at one depth: the spread of their stack addresses stays
        # that of a single call, not one frame per command.
        self.assertLess(run.stack, 4096)
        self.assertEqual(len(srv.commands), 1 + n * 3 + 1)  # GROUP, n x (HEAD BODY NEXT), QUIT
        self.assertEqual(srv.commands[-1], "QUIT")

    def test_events_come_in_reply_then_data_order(self):
        with NntpFake(groups={"misc.test": [article(1), article(2)]}) as srv:
            run = walk(srv)
        self.assertEqual(run.order(), ["R200", "R211", "R221", "D", "R222", "D", "R223", "R221", "D",
                                       "R222", "D", "R421"])
        self.assertEqual(run.replies[0], (200, "nntpfake ready"))


class Blocks(unittest.TestCase):
    def body_of(self, action):
        with NntpFake(script={"BODY": action}) as srv:
            run = probe("nntp", srv.port, "200=BODY", "222=HELP", otherwise="!")
            srv.wait_idle()
        return run, srv

    def test_dot_stuffed_lines_are_unstuffed_and_line_ends_kept(self):
        raw = "222 1 <1>\r\n..starts with a dot\r\n...two\r\n..\r\nbare lf\nend\r\n.\r\n"
        run, _ = self.body_of(raw)
        self.assertEqual(run.data, b".starts with a dot\r\n..two\r\n.\r\nbare lf\nend\r\n")

    def test_block_split_at_the_terminator(self):
        body = "222 1 <1>\r\nline one\r\n"
        for cut in ([body, 0.05, ".", 0.05, "\r", 0.05, "\n"],
                    [body + ".", 0.05, "\r\n"],
                    [body[:-1], 0.05, "\n.\r\n"],
                    [body + ".\r", 0.05, "\n"]):
            with self.subTest(cut=cut):
                run, srv = self.body_of(cut)
                self.assertEqual(run.data, b"line one\r\n")
                self.assertEqual(run.codes, [200, 222, 500])  # HELP answered by the fake's default
                self.assertEqual(srv.commands, ["BODY", "HELP", "QUIT"])

    def test_reply_cut_in_the_middle_of_a_line(self):
        with NntpFake(greeting=["200 hel", 0.1, "lo there", 0.05, "\r", 0.05, "\n"]) as srv:
            run = probe("nntp", srv.port, otherwise="!")
        self.assertEqual(run.replies, [(200, "hello there")])

    def test_server_closing_mid_block_ends_the_conversation(self):
        run, _ = self.body_of(["222 1 <1>\r\npartial li", 0.05, CLOSE])
        self.assertEqual(run.result, -1)
        self.assertEqual(run.codes, [200, 222])
        self.assertEqual(run.data, b"partial li")


class Ending(unittest.TestCase):
    def test_unanswered_reply_ends_with_quit(self):
        with NntpFake(groups={"g": []}) as srv:
            run = probe("nntp", srv.port, "200=GROUP g")
            srv.wait_idle()
        self.assertEqual(run.result, 0)
        self.assertEqual(srv.commands, ["GROUP g", "QUIT"])

    def test_silent_server_ends_after_the_idle_timeout(self):
        with NntpFake(script={"GROUP": HANG}) as srv:
            start = time.monotonic()
            run = probe("nntp", srv.port, "200=GROUP g", idle=300)
            took = time.monotonic() - start
        self.assertEqual(run.result, -1)
        self.assertEqual(run.codes, [200])
        self.assertLess(took, 10)

    def test_over_long_or_malformed_replies_end_it_without_harm(self):
        for greeting in ("200 " + "x" * (70 * 1024) + "\r\n", "2x0 bad\r\n", "hello\r\n"):
            with self.subTest(greeting=greeting[:10]):
                with NntpFake(greeting=greeting) as srv:
                    run = probe("nntp", srv.port, "200=LIST")
                self.assertEqual(run.result, -1)
                self.assertEqual(run.codes, [])

    def test_cr_or_lf_in_a_group_name_is_never_sent(self):
        for name in (r"evil\r\nPOST", r"evil\nQUIT", r"evil\r"):
            with self.subTest(name=name):
                with NntpFake(groups={"evil": []}) as srv:
                    run = probe("nntp", srv.port, f"200=GROUP {name}", "211=HEAD")
                    srv.wait_idle()
                self.assertEqual(run.result, -1)
                self.assertEqual(run.codes, [200])
                self.assertEqual(srv.commands, ["QUIT"])


class Tls(unittest.TestCase):
    def test_nntps_speaks_tls_from_the_first_byte(self):
        # The test certificate of the nginx peer names 127.0.0.1.
        (ca,) = peer_env("QREL_NGINX_CA")
        certs = os.path.dirname(ca)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"))
        with NntpFake(groups={"misc.test": [article(1)]}, tls=ctx) as srv:
            run = probe("nntps", srv.port, "200=GROUP misc.test", *NNTP_WALK, otherwise="!",
                        env={"SSL_CERT_FILE": ca})
            srv.wait_idle()
        self.assertEqual(run.codes, [200, 211, 221, 222, 421])
        self.assertIn(b"Subject: article 1\r\n", run.data)
        self.assertEqual(srv.commands, ["GROUP misc.test", "HEAD", "BODY", "NEXT", "QUIT"])


if __name__ == "__main__":
    unittest.main()
