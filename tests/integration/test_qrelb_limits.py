"""qrelb against pages built to exhaust it: a layout whose rows would take
far more memory than the page (each 4-byte <hr> a window-wide rule) ends
with a message and the page kept, under a 1 GiB address-space limit; and
a page of a million title elements is read in time linear in its size."""

import os
import re
import subprocess
import time
import unittest

import ptyrun
from hostile import sanitized
from pagefake import PageServer
from qrelbkit import env, qrelb

GIB = 1 << 30
MIB = 1 << 20


def limited(argv):
    """Under a 1 GiB address-space limit, but where the sanitizer's runtime
    needs more to start (its reserved shadow memory)."""
    if sanitized(qrelb()):
        return argv
    return ["prlimit", "--as=%d" % GIB, "--"] + argv


class Exhaustion(unittest.TestCase):
    def test_forty_mib_of_rules_end_the_layout_with_a_message(self):
        page = b"<title>Rules</title>" + b"<hr>" * (10 * MIB)
        with PageServer() as srv:
            srv.page("/rules", page, ctype="text/html")
            rc, out, err = ptyrun.run(limited([qrelb(), srv.url("/rules")]), b"d\nq\n", 24, 80,
                                      env=env(), timeout=300)
        self.assertIsNone(ptyrun.sanitizer_report(err), err[-2000:])
        self.assertEqual((rc, err), (0, b""))
        # A fetch this long may draw the first screen while the page arrives:
        # the screen after the count is the page's.
        _, counted, after = out.partition(b"%d bytes\n" % len(page))
        self.assertTrue(counted, out[:80])
        screen = after.split(b"\x1b[m\x1b[2J\x1b[1;1H")[2]
        self.assertIn(b" " + b"-" * 78 + b"\n", screen)  # the first rules are drawn
        m = re.search(rb"\x1b\[23;1H\x1b\[KLaid out to row (\d+) only: more would take over (\d+) MiB\x1b", out)
        self.assertIsNotNone(m, out[-600:])
        self.assertGreater(int(m.group(1)), 100000)

    def test_a_million_titles_in_linear_time(self):
        # Every </title> made the bar again from the whole title so far: a
        # million took 42 s. Ten times the titles may take about ten times as
        # long, not a hundred.
        times = []
        with PageServer() as srv:
            for n in (100000, 1000000):
                page = b"<title>x</title>" * n + b"<p>end"
                srv.page("/t%d" % n, page, ctype="text/html")
                start = time.monotonic()
                rc, out, err = ptyrun.run([qrelb(), srv.url("/t%d" % n)], b"q\n", 24, 80, env=env(), timeout=300)
                times.append(time.monotonic() - start)
                self.assertEqual((rc, err), (0, b""))
                self.assertIn(b"end\n", out)
                self.assertIn(b"\x1b[7m " + b"x" * 38 + b" \x1b[m", out)  # the bar: the title cut to half the row
        self.assertLess(times[1], 25 * times[0] + 1.0, times)


if __name__ == "__main__":
    unittest.main()
