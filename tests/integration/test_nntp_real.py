"""NNTP conversations with INN (stock nnrpd, started by tests/run): a small
group head by head and body by body, an empty group, and the walk of a big
group at wire speed."""

import os
import subprocess
import time
import unittest

from convprobe import NNTP_WALK, SANITIZER_MARKS, peer_env, probe


class RealNews(unittest.TestCase):
    def setUp(self):
        self.port, self.small, self.big, self.count, self.empty = peer_env(
            "QREL_NNTP_PORT", "QREL_NNTP_SMALL_GROUP", "QREL_NNTP_BIG_GROUP", "QREL_NNTP_BIG_COUNT",
            "QREL_NNTP_EMPTY_GROUP")

    def test_small_group_head_by_head_and_body_by_body(self):
        run = probe("nntp", self.port, f"200=GROUP {self.small}", *NNTP_WALK, otherwise="!")
        self.assertEqual(run.result, 0)
        self.assertEqual(run.codes[0], 200)
        self.assertTrue(run.replies[1][1].startswith(f"3 1 3 {self.small}"), run.replies[1])
        self.assertEqual(run.codes[2:], [221, 222, 223, 221, 222, 223, 221, 222, 421])
        blocks = [e[1] for e in run.events if e[0] == "D"]
        # Heads and bodies alternate; data runs may be cut anywhere, so
        # check the whole text in order.
        text = b"".join(blocks)
        self.assertEqual(text.count(b"Newsgroups: " + self.small.encode() + b"\r\n"), 3)
        self.assertIn(b"\r\nSubject: dots\r\n", text)
        self.assertIn(b"Xref: qrel.test local.small:2\r\n.starts with a dot\r\n..two dots\r\n.\r\nlast line\r\n", text)
        self.assertTrue(text.endswith(b"Third article.\r\n"))

    def test_empty_group_refuses_head(self):
        run = probe("nntp", self.port, f"200=GROUP {self.empty}", *NNTP_WALK, otherwise="!")
        self.assertEqual(run.codes[:2], [200, 211])
        self.assertIn(run.codes[2], (412, 420, 423))
        self.assertEqual(len(run.codes), 3)

    def test_group_list_arrives_as_data(self):
        run = probe("nntp", self.port, "200=LIST")  # 215 unanswered: the block, then QUIT
        self.assertEqual(run.codes, [200, 215])
        for g in (self.small, self.big, self.empty):
            self.assertIn(f"\n{g} ".encode(), b"\n" + run.data)

    def test_newswalk_walks_a_big_group_without_delayed_ack_stalls(self):
        # A reader that waits on its delayed acknowledgement loses about 40 ms
        # on every HEAD and BODY of stock nnrpd; the bound separates the two.
        bin_dir = os.environ["QREL_BIN"]
        url = f"news://127.0.0.1:{self.port}/{self.big}"
        start = time.monotonic()
        proc = subprocess.run([os.path.join(bin_dir, "newswalk"), url], capture_output=True, timeout=600)
        took = time.monotonic() - start
        err = proc.stderr.decode("latin-1")
        self.assertFalse(any(m in err for m in SANITIZER_MARKS), err[-3000:])
        self.assertEqual(proc.returncode, 0, err[-3000:])
        n = int(self.count)
        self.assertEqual(proc.stdout.count(b"\n222 "), n)
        per_article_ms = took * 1000 / n
        self.assertLess(per_article_ms, 8, f"{took:.2f} s for {n} articles")


if __name__ == "__main__":
    unittest.main()
