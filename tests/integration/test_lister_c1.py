"""The listers on a terminal in 8-bit mode: a byte 0x80-0x9f that is not
part of a well-formed UTF-8 character is a C1 control there (0x9b CSI,
0x9d OSC) and reaches the terminal as "?", from a reply line, a listing,
an article's head or body, whichever piece of the stream it comes in; the
UTF-8 characters around it, and bytes of another charset, stay as sent."""

import os
import unittest

import ptyrun
from checks import assert_clean
from ftpfake import FtpFake
from nntpfake import NntpFake

BIN = os.environ.get("QREL_BIN", "build-test/bin")

# sent, shown on a terminal
C1_TEXT = [
    (b"csi \x9b2J", b"csi ?2J"),
    (b"osc \x9d0;owned\x9c", b"osc ?0;owned?"),
    (b"nel \x85 ind \x84", b"nel ? ind ?"),
    (b"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", b"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
    (b"utf-8 c1 \xc2\x9b1m", b"utf-8 c1 ?1m"),
    (b"cut \xe2\x9b", b"cut \xe2?"),  # a character that never ends: its bytes alone
    (b"latin-1 caf\xe9 \xa0\xff", b"latin-1 caf\xe9 \xa0\xff"),
    (b"surrogate \xed\xa0\x80", b"surrogate \xed\xa0?"),
    (b"overlong \xc0\x9b", b"overlong \xc0?"),
]


def env():
    return dict(os.environ, QREL_CONNECT_TIMEOUT_MS="3000", QREL_IDLE_TIMEOUT_MS="5000")


def on_terminal(program, url):
    status, out, err = ptyrun.run([os.path.join(BIN, program), url], env=env(), timeout=60)
    assert_clean(err)
    return status, out


class LoneC1Bytes(unittest.TestCase):
    def test_dirpeek_listing_and_replies(self):
        sent = b"\r\n".join(s for s, _ in C1_TEXT) + b"\r\n"
        shown = b"\r\n".join(w for _, w in C1_TEXT) + b"\r\n"
        # Cut inside the 0x9b and inside the euro sign: the pieces are held together.
        cuts = sorted([sent.index(b"\x9b2J"), sent.index(b"\x82\xac"), sent.index(b"\x9d0") + 1])
        pieces = [sent[:cuts[0]], sent[cuts[0]:cuts[1]], sent[cuts[1]:cuts[2]], sent[cuts[2]:]]
        greeting = "220 hi \x9b2J \x9d0;t\x9c caf\xc3\xa9\r\n"
        with FtpFake(user="alice", password="pw", listings={"/": pieces}, greeting=greeting,
                     data_pause=0.2) as ftp:
            status, out = on_terminal("dirpeek", "ftp://alice:pw@127.0.0.1:%d/" % ftp.port)
        self.assertEqual(status, 0, out)
        self.assertTrue(out.startswith(b"220\nhi ?2J ?0;t? caf\xc3\xa9\n"), out)
        self.assertIn(shown, out)
        for b in range(0x80, 0xa0):
            self.assertNotIn(bytes([b]), out.replace(b"\xc3\xa9", b"").replace(b"\xe2\x82\xac", b"")
                             .replace(b"\xf0\x9f\x98\x80", b"").replace(b"\xed\xa0", b""))

    def test_newswalk_heads_bodies_and_replies(self):
        head = "Subject: \x9b2J \x9d0;x\x9c caf\xc3\xa9\r\n"
        body = "".join(s.decode("latin-1") + "\r\n" for s, _ in C1_TEXT)
        shown_body = b"".join(w + b"\r\n" for _, w in C1_TEXT)
        with NntpFake({"misc.test": [(head, body)]}, greeting="200 \x9b2J hi\r\n") as news:
            status, out = on_terminal("newswalk", "news://127.0.0.1:%d/misc.test" % news.port)
            news.wait_idle()
        self.assertEqual(status, 0, out)
        self.assertTrue(out.startswith(b"200 ?2J hi\n"), out)
        self.assertIn(b"Subject: ?2J ?0;x? caf\xc3\xa9\r\n", out)
        self.assertIn(shown_body, out)


if __name__ == "__main__":
    unittest.main()
