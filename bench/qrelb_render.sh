#!/usr/bin/env bash
# qrelb drawing a 20 MiB HTML page, beside `w3m -dump` of the same page:
#   first  "o URL" to the prompt at 80x24: the fetch, the layout of the whole
#          page and its first screen (and the same for a 2 MiB page, for
#          linearity);
#   d      one "d" at 80x24, the median of 50 pressed from the top;
#   last   the last screen on a terminal of 80 x 32767 cells ("e" from the
#          top), 32765 rows written.
#   bench/qrelb_render.sh [BUILD]      (default build/, the release build)
# Each time runs from the key's line sent to the prompt after the redraw.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
qrelb=$build/bin/qrelb
[ -x "$qrelb" ] || { echo "no $qrelb: run make build" >&2; exit 1; }

dir=$(mktemp -d /tmp/qrelb-render.XXXXXX)
chmod 755 "$dir"
trap 'bash tests/peers/nginx.sh stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
bash tests/peers/nginx.sh start "$dir"
set -a; . "$dir/nginx.env"; set +a

PYTHONPATH=tests/integration/lib /usr/bin/python3 - "$qrelb" "$dir" <<'PY'
import os, statistics, subprocess, sys, time
import ptyrun

qrelb, work = sys.argv[1], sys.argv[2]
root, port = os.environ["QREL_NGINX_ROOT"], os.environ["QREL_NGINX_HTTP_PORT"]
RUNS = int(os.environ.get("QRELB_BENCH_RUNS", "5"))
KEYS = int(os.environ.get("QRELB_BENCH_KEYS", "50"))
CELLS = 32767
PROMPT = b"Go (d)own? "


def section(n):
    # About 2 KiB of the usual things a manual holds, numbered.
    return (f"<h2>Section {n}</h2>\n<p>The <i>quick</i> brown fox &amp; the <b>lazy</b> dog, "
            f"item {n}: see <a href=\"#s{n}\">the <code>PATH</code> variable</a> and "
            f"<em>more</em> text that runs on for a while so the paragraph is long enough "
            f"to fold over several rows of an ordinary terminal, as prose does.</p>\n"
            f"<ul><li>first point {n}</li>\n<li>second point with <tt>code</tt></li></ul>\n"
            f"<dl><dt>term {n}</dt><dd>its definition, a sentence or two long, with an "
            f"<img src=\"i.png\" alt=\"icon\"> image.</dd></dl>\n"
            f"<table><tr><td>cell a{n}</td>\n<td>cell b{n}</td></tr></table>\n"
            f"<pre>  preformatted {n}\n    indented line\n</pre>\n"
            f"<p>" + "Filler words for the prose of this section go here. " * 14 + "</p>\n")


def make_page(mib):
    body = []
    size, n = 0, 0
    while size < mib << 20:
        s = section(n)
        body.append(s)
        size += len(s)
        n += 1
    page = ("<html><head><title>Bench</title><style>p {margin: 0}</style></head><body>"
            + "".join(body) + "</body></html>\n").encode()
    name = f"qrelb-render-{mib}.html"
    with open(os.path.join(root, name), "wb") as f:
        f.write(page)
    return os.path.join(root, name), f"http://127.0.0.1:{port}/{name}", len(page)


def timed(s, keys, runs):
    """The median time from sending `keys` to the prompt that follows."""
    times = []
    for _ in range(runs):
        s.send(keys)
        t0 = time.perf_counter()
        s.expect(PROMPT, timeout=300)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def first_screen(url):
    # "o URL": the fetch, the layout of the whole page and its first window.
    with ptyrun.Session([qrelb, url], 24, 80) as s:
        s.expect(PROMPT, timeout=300)
        t = timed(s, b"o " + url.encode() + b"\n", RUNS)
        s.send(b"q\n")
        s.wait(60)
        return t


def key_presses(url):
    # "d" pressed KEYS times from the top at 80x24: the time of one press.
    with ptyrun.Session([qrelb, url], 24, 80) as s:
        s.expect(PROMPT, timeout=300)
        t = timed(s, b"d\n", KEYS)
        s.send(b"q\n")
        s.wait(60)
        return t


def last_screen(url):
    # On a terminal of 80 x 32767 cells a few screens hold the page: time
    # "e" from the top, which draws the last screen (32765 rows).
    with ptyrun.Session([qrelb, url], CELLS, 80) as s:
        s.expect(PROMPT, timeout=300)
        times = []
        for _ in range(RUNS):
            s.send(b"t\n")
            s.expect(PROMPT, timeout=300)
            times.append(timed(s, b"e\n", 1))
        s.send(b"q\n")
        s.wait(60)
        return statistics.median(times)


def w3m(path):
    times = []
    for _ in range(RUNS):
        t0 = time.perf_counter()
        subprocess.run(["w3m", "-dump", "-T", "text/html", path], stdout=subprocess.DEVNULL, check=True)
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


big_path, big_url, big_len = make_page(20)
small_path, small_url, small_len = make_page(2)
first_big, first_small = first_screen(big_url), first_screen(small_url)
per_key, last = key_presses(big_url), last_screen(big_url)
w_big = w3m(big_path)
print(f"20 MiB page ({big_len} bytes): first screen {first_big:.4f} s, \"d\" {per_key * 1000:.2f} ms a press "
      f"(median of {KEYS}), last screen at 80x{CELLS} {last:.4f} s; w3m -dump {w_big:.3f} s")
print(f"2 MiB page ({small_len} bytes): first screen {first_small:.4f} s; 20 MiB / 2 MiB time "
      f"{first_big / first_small:.2f} for {big_len / small_len:.2f} times the bytes")
print(f"RESULT task=qrelb_render.first size=20MiB peer=w3m ours_s={first_big:.4f} peer_s={w_big:.4f}")
print(f"RESULT task=qrelb_render.d size=20MiB peer=w3m ours_s={per_key:.5f} peer_s={w_big:.4f}")
print(f"RESULT task=qrelb_render.last size=20MiB peer=w3m ours_s={last:.4f} peer_s={w_big:.4f}")
PY
