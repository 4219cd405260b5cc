"""qrelb's bytes on a fixed corpus, held against recorded digests: every
render case of the browser's tests, Debian's HTML manuals, long raw pages and
a page of links, at 80x24, 40x10 and 132x50, with link numbers off and on,
through one key script (paging, search, links, back, the page of keys).
Whatever changes how the browser is built must leave these bytes as they are.

    python3 test_qrelb_golden.py            compare with fixtures/golden/digests.json
    python3 test_qrelb_golden.py --record   write the digests anew (after a change meant to show)
    python3 test_qrelb_golden.py --dump DIR the bytes of every case into DIR, to compare two builds

What changes from run to run is taken out before the digest: the server's
port and the progress row, which only shows when a fetch is slow."""

import concurrent.futures
import hashlib
import json
import os
import re
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import ptyrun  # noqa: E402
import test_qrelb_render  # noqa: E402
from pagefake import PageServer  # noqa: E402
from qrelbkit import env, qrelb  # noqa: E402

DIGESTS = os.path.join(HERE, "fixtures", "golden", "digests.json")
SIZES = [(24, 80), (10, 40), (50, 132)]
MANUALS = [
    "/usr/share/doc/libjson-c5/README.html",
    "/usr/share/doc/w3m/STORY.html",
    "/usr/share/doc/base-passwd/users-and-groups.html",
    "/usr/share/doc/zlib1g-dev/examples/zlib_how.html",
    "/usr/share/doc/fontconfig/fontconfig-user.html",
    "/usr/share/doc/gcc-12-base/NEWS.html",
    "/usr/share/doc/time/time.html",
    "/usr/share/doc/bc/bc.html",
    "/usr/share/doc/ninja-build/manual.html",
    "/usr/share/doc/exim4-base/README.Debian.html",
    "/usr/share/doc/libexpat1-dev/expat.html/index.html",
    "/usr/share/doc/bzip2/manual.html",
]


def keys(word, links_first):
    script = b"d\nd\nd\nu\n/ " + word + b"\nn\nl\ng 1\nb\nh\nq\nq\n"
    return (b"l\n" if links_first else b"") + script


def long_raw():
    lines = []
    for i in range(3000):
        if i % 97 == 0:
            lines.append(" ".join("w%04d" % (i + k) for k in range(60)))  # folds over rows
        elif i % 13 == 0:
            lines.append("\tcol%d\tafter tab\t%d" % (i, i))
        else:
            lines.append("w%04d line %d of the raw page" % (i, i))
    return ("\n".join(lines) + "\n").encode()


def links_page():
    items = []
    for i in range(40):
        items.append('<p>Item %d: <a href="/linked%d">the link %d</a> and <a href="linked%d?q=%d#f">'
                     'another</a> word' % (i, i, i, i, i))
    return ("<title>Links</title><base href=\"/base/\">" + "".join(items)).encode()


def corpus():
    """(name, path, body, content type, search word)."""
    pages = []
    for i, case in enumerate(test_qrelb_render.CASES):
        # Declared UTF-8: undeclared, the cases of bytes that are not would be windows-1252.
        pages.append(("render " + case[0], "/render%d" % i, case[1], "text/html; charset=utf-8", b"a"))
    # Blocks that end their line at close, and block tags in general.
    blocks = [b"<section>a</section>b", b"<figure><img alt=x></figure>text",
              b"<article>1</article><header>2</header><footer>3</footer><nav>4</nav><main>5</main>6",
              b"<figcaption>c</figcaption>d<caption>e</caption>f<center>g</center>h"
              b"<address>i</address>j<div>k</div>l"]
    for i, page in enumerate(blocks):
        pages.append(("blocks %d" % i, "/blocks%d" % i, page, "text/html", b"b"))
    for path in MANUALS:
        if os.path.exists(path):
            with open(path, "rb") as f:
                pages.append(("manual " + path, "/doc" + path, f.read(), "text/html", b"the"))
    pages.append(("raw long", "/raw/long.txt", long_raw(), "text/plain", b"w0100"))
    pages.append(("raw wide", "/raw/wide.txt", (b"x" * 500 + b" ") * 40, "text/plain", b"x"))
    pages.append(("raw untyped", "/raw/untyped", b"<p>not html</p>\n" * 200, None, b"html"))
    pages.append(("links", "/links", links_page(), "text/html", b"another"))
    return pages


def normalise(out, port, rows):
    out = out.replace(b"127.0.0.1:%d" % port, b"127.0.0.1:PORT")
    # The progress row (the prompt row, or the cursor's row before the first
    # screen): drawn only when a fetch takes long enough.
    progress = re.compile(rb"(?:\x1b\[%d;1H|\r)\x1b\[K(?:[^\x1b\r\n]*: \d+ bytes)?" % rows)
    return progress.sub(b"", out)


def run_case(srv, case, rows, cols, links_first):
    name, path, _, _, word = case
    argv = [qrelb(), srv.url(path)] if path else [qrelb()]
    rc, out, err = ptyrun.run(argv, keys(word, links_first), rows, cols, env=env(), timeout=120)
    return rc, normalise(out, srv.port, rows), err


def case_ids():
    for case in corpus():
        for rows, cols in SIZES:
            for links_first in (False, True):
                yield case, rows, cols, links_first, "%s | %dx%d | links %s" % (
                    case[0], cols, rows, "on" if links_first else "off")


def serve(srv, pages):
    for _, path, body, ctype, _ in pages:
        srv.page(path, body, ctype=ctype)
    for i in range(40):  # the targets of the page of links
        srv.page("/linked%d" % i, b"<title>Target %d</title>target %d" % (i, i), ctype="text/html")
        srv.page("/base/linked%d?q=%d" % (i, i), b"based %d" % i, ctype="text/plain")


def run_all():
    """{case id: (status, bytes, stderr)}."""
    results = {}
    with PageServer() as srv:
        pages = corpus()
        serve(srv, pages)
        ids = list(case_ids())
        with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
            futures = {pool.submit(run_case, srv, c, r, w, l): cid for c, r, w, l, cid in ids}
            for f in concurrent.futures.as_completed(futures):
                results[futures[f]] = f.result()
    return results


def digest(rc, out):
    return "%d %s" % (rc, hashlib.sha256(out).hexdigest())


class Golden(unittest.TestCase):
    def test_bytes_as_recorded(self):
        with open(DIGESTS) as f:
            want = json.load(f)
        got = run_all()
        for cid in sorted(got):
            rc, out, err = got[cid]
            with self.subTest(cid):
                report = ptyrun.sanitizer_report(err)
                self.assertIsNone(report, report)
                self.assertEqual(digest(rc, out), want.get(cid, "not recorded"))
        self.assertEqual(sorted(want), sorted(got))


def main():
    if "--record" in sys.argv:
        got = run_all()
        os.makedirs(os.path.dirname(DIGESTS), exist_ok=True)
        with open(DIGESTS, "w") as f:
            json.dump({cid: digest(rc, out) for cid, (rc, out, _) in sorted(got.items())}, f, indent=0,
                      sort_keys=True)
            f.write("\n")
        print("%d cases recorded" % len(got))
    elif "--dump" in sys.argv:
        where = sys.argv[sys.argv.index("--dump") + 1]
        os.makedirs(where, exist_ok=True)
        for cid, (rc, out, err) in run_all().items():
            name = re.sub(r"[^A-Za-z0-9.]+", "_", cid)
            with open(os.path.join(where, name), "wb") as f:
                f.write(b"%d\n" % rc + out)
    else:
        unittest.main()


if __name__ == "__main__":
    main()
