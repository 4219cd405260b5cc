#!/usr/bin/env bash
# The words of real pages a person sees in qrelb: Debian's HTML manuals,
# served on 127.0.0.1, each paged to its end at 80x24 and 40x12, every
# screen read back from a terminal emulator (python3-pyte) and its words
# compared as a multiset with `w3m -dump -cols W` of the same page.
#   bench/qrelb_words.sh [BUILD]      (default build/)
# One table row per page and size: w3m's words, the share of them seen, the
# share seen more often than w3m shows them, the rows that scrolled.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
qrelb=$build/bin/qrelb
[ -x "$qrelb" ] || { echo "no $qrelb: run make build" >&2; exit 1; }
PYTHONPATH=tests/integration/lib exec /usr/bin/python3 - "$qrelb" <<'PY'
import concurrent.futures, functools, http.server, os, shutil, sys, tempfile, threading
import screenwords

qrelb = sys.argv[1]
# file, its charset (for w3m); pages of packages scripts/install-deps installs
PAGES = [
    ("/usr/share/doc/libjson-c5/README.html", "utf-8"),
    ("/usr/share/doc/w3m/STORY.html", "utf-8"),
    ("/usr/share/doc/w3m/MANUAL.html", "utf-8"),
    ("/usr/share/doc/base-passwd/users-and-groups.html", "utf-8"),
    ("/usr/share/doc/zlib1g-dev/examples/zlib_how.html", "utf-8"),
    ("/usr/share/doc/fontconfig/fontconfig-user.html", "utf-8"),
    ("/usr/share/doc/gcc-12-base/NEWS.html", "utf-8"),
    ("/usr/share/doc/time/time.html", "utf-8"),
    ("/usr/share/doc/bc/bc.html", "utf-8"),
    ("/usr/share/doc/ninja-build/manual.html", "utf-8"),
    ("/usr/share/doc/exim4-base/README.Debian.html", "latin-1"),
    ("/usr/share/doc/libexpat1-dev/expat.html/index.html", "utf-8"),
    ("/usr/share/doc/bzip2/manual.html", "utf-8"),
]
SIZES = [(24, 80), (12, 40)]
only = os.environ.get("QRELB_WORDS_ONLY")

root = tempfile.mkdtemp(prefix="qrelb-words.")
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=root)
handler.func.log_message = lambda *a: None
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
port = server.server_address[1]

jobs = []
for i, (path, charset) in enumerate(PAGES):
    if only and only not in path:
        continue
    if not os.path.exists(path):
        print("missing (not installed): " + path, file=sys.stderr)
        continue
    name = "%02d.html" % i
    shutil.copyfile(path, os.path.join(root, name))
    for rows, cols in SIZES:
        jobs.append((path, charset, "http://127.0.0.1:%d/%s" % (port, name), rows, cols))


def walk(job):
    path, charset, url, rows, cols = job
    want = screenwords.w3m_words(path, cols, charset)
    screens, scrolled, rc, err = screenwords.read_screens([qrelb, url], rows, cols, timeout=300)
    seen, twice, total = screenwords.compare(want, screens)
    return job, len(screens), seen, twice, total, sum(scrolled), sum(1 for n in scrolled if n), rc


with concurrent.futures.ThreadPoolExecutor(int(os.environ.get("QRELB_WORDS_JOBS", "4"))) as pool:
    results = list(pool.map(walk, jobs))
server.shutdown()
shutil.rmtree(root, ignore_errors=True)

print("%-52s %6s %7s %7s %7s %8s %8s" % ("page", "size", "screens", "words", "seen%", "twice%",
                                          "scrolled"))
worst_seen, worst_twice, scrolls = 100.0, 0.0, 0
for (path, _, _, rows, cols), n, seen, twice, total, rows_scrolled, screens_scrolled, rc in results:
    s, t = 100.0 * seen / max(1, total), 100.0 * twice / max(1, total)
    worst_seen, worst_twice = min(worst_seen, s), max(worst_twice, t)
    scrolls += screens_scrolled
    print("%-52s %6s %7d %7d %7.2f %8.2f %8d%s" % (path.replace("/usr/share/doc/", ""), "%dx%d" % (cols, rows),
                                               n, total, s, t, rows_scrolled,
                                               "" if rc == 0 else "  exit %d" % rc))
print("worst seen %.2f%%, worst twice %.2f%%, screens that scrolled %d" % (worst_seen, worst_twice, scrolls))
# w3m sees all of its own words: the ratio is the share of them we show.
print("RESULT task=qrelb_words.seen size=worst-page peer=w3m ours_s=%.4f peer_s=1" % (worst_seen / 100))
PY
