"""qrelb's search ("/ WORD", "n") as a person sees it, every screen read back
from a terminal emulator: across screens of an HTML page, without regard to
case, on a raw page, from the row after the top one, with paging on from a
found row. Against a scripted HTTP server."""

import re
import unittest

from pagefake import PageServer
from qrelbkit import Screens, closed, terminal, walk_down, words_of


NEEDLES = {150: "Needle", 900: "NEEDLE", 1600: "needle"}


def haystack():
    words = ["w%04d" % i for i in range(2000)]
    for at, w in NEEDLES.items():
        words[at] = w
    return words


class Search(Screens):
    def assert_contiguous(self, seen, words, to_end=True):
        """`seen` is a run of `words` (to their end), from wherever it begins."""
        k = words.index(seen[0]) if seen[0] in words else -1
        self.assertGreaterEqual(k, 0)
        self.assertEqual(seen, words[k:] if to_end else words[k:k + len(seen)])

    def test_search_across_screens_and_paging_on(self):
        words = haystack()
        with PageServer() as srv:
            srv.page("/h", ("<title>Hay</title><p>" + " ".join(words)).encode(), ctype="text/html")
            with terminal(srv.url("/h")) as t:
                t.wait_prompt()
                found = []
                t.key(b"/ nEEDle\n")
                before = None
                for i in range(3):
                    self.assert_screen(t)
                    rows = t.page_lines()
                    # The word heads the window, or the row below the top one
                    # when the top row's narrower width moved it down.
                    where = [r for r in range(2) if "eedle" in rows[r].lower()]
                    self.assertTrue(where, rows[:2])
                    found.append(rows[where[0]])
                    if i == 0:
                        # Paging up and down from a found row loses nothing.
                        here = words_of(rows)
                        t.key(b"u\n")
                        self.assert_screen(t)
                        above = words_of(t.page_lines())
                        self.assert_contiguous(above + [w for w in here if w not in above], words, to_end=False)
                        t.key(b"d\n")
                        self.assertEqual(words_of(t.page_lines()), here)
                    before = t.page_lines()
                    t.key(b"n\n")
                self.assertEqual([re.search(r"(?i)needle", r).group(0) for r in found],
                                 ["Needle", "NEEDLE", "needle"])
                # No more: the window stays where it was and the row above the prompt says so.
                self.assertEqual(t.lines()[-2], "Not found: nEEDle")
                self.assertEqual(t.page_lines()[:-1], before[:-1])
                # From a found row on, paging shows the rest once, in order.
                t.key(b"/ w1700\n")
                seen = words_of(row for s in walk_down(self, t) for row in s)
                self.assert_contiguous(seen, words)
                self.assertIn("w1700", seen[:20])
                closed(self, t)

    def test_a_phrase_is_one_search(self):
        words = haystack()
        with PageServer() as srv:
            srv.page("/h", ("<title>Hay</title><p>" + " ".join(words)).encode(), ctype="text/html")
            with terminal(srv.url("/h")) as t:
                t.wait_prompt()
                t.key(b"/ w0700 w0701\n")  # the phrase, not a word and then keys
                self.assert_screen(t)
                self.assertTrue(any("w0700 w0701" in r for r in t.page_lines()[:2]), t.page_lines()[:2])
                top = t.page_lines()
                # A phrase no row holds: said so, and its "q" quits nothing.
                t.key(b"/ heading quote\n")
                self.assertEqual(t.lines()[-2], "Not found: heading quote")
                self.assertEqual(t.page_lines()[:-1], top[:-1])
                closed(self, t)

    def test_search_on_a_raw_page_and_from_the_top(self):
        lines = ["line%03d" % i for i in range(200)]
        with PageServer() as srv:
            srv.page("/r", ("\n".join(lines) + "\n").encode(), ctype="text/plain")
            with terminal(srv.url("/r")) as t:
                t.wait_prompt()
                # "line000" is on the top row: a search begins after it.
                t.key(b"/ line000\n")
                self.assertEqual(t.lines()[-2], "Not found: line000")
                self.assertEqual(t.page_lines()[0], "line000")
                t.key(b"/ LINE123\n")
                self.assert_screen(t)
                self.assertEqual(t.page_lines()[:3], ["line123", "line124", "line125"])
                # Up from there: the nearest screen that skips no row, shown again in part.
                t.key(b"u\n")
                self.assert_screen(t)
                self.assertEqual(t.page_lines()[0], "line110")
                t.key(b"u\n")
                self.assertEqual(t.page_lines()[0], "line088")
                t.key(b"n\n")
                self.assertEqual(t.page_lines()[0], "line123")
                closed(self, t)


if __name__ == "__main__":
    unittest.main()
