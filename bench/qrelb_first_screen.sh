#!/usr/bin/env bash
# The first screen of a 2 MiB HTML page that arrives at 200 KB/s, for qrelb,
# w3m and lynx on a terminal of 80x24: when it is on the screen (read back
# through a terminal emulator), from the request and from the moment the
# bytes it shows (and the tag after them) had all been sent.
#   bench/qrelb_first_screen.sh [BUILD]      (default build/, the release build)
# A scripted server on 127.0.0.1 sends the page in pieces of 2 KB every 10 ms.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
qrelb=$build/bin/qrelb
[ -x "$qrelb" ] || { echo "no $qrelb: run make build" >&2; exit 1; }
for b in w3m lynx; do command -v $b >/dev/null || { echo "no $b: run scripts/install-deps" >&2; exit 1; }; done

PYTHONPATH=tests/integration/lib /usr/bin/python3 - "$qrelb" <<'PY'
import os, re, socket, statistics, sys, threading, time
import pyte
import ptyrun

qrelb = sys.argv[1]
RUNS = int(os.environ.get("QRELB_BENCH_RUNS", "3"))
RATE = 200 * 1000  # bytes a second
PIECE = 2000
ROWS, COLS = 24, 80
MARKER = re.compile(r"Paragraph (\d+)\b")


def make_page(size):
    parts = ["<html><head><title>First screen</title></head><body><h1>First screen</h1>\n"]
    n, total = 0, len(parts[0])
    starts = {}
    while total < size:
        n += 1
        starts[n] = total
        p = "<p>Paragraph %d of the page, short enough for one row.</p>\n" % n
        parts.append(p)
        total += len(p)
    parts.append("</body></html>\n")
    return "".join(parts).encode(), starts


PAGE, STARTS = make_page(2 << 20)


class Screen(pyte.Screen):
    def set_margins(self, *args, **kwargs):  # lynx's "CSI ? r" is none of pyte's
        kwargs.pop("private", None)
        super().set_margins(*args, **kwargs)


class Server:
    """One connection at a time: the reply's head, then the page at RATE;
    when each offset went out is kept."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.sent_at = []  # (offset after the piece, time)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.reply, args=(conn,), daemon=True).start()

    def reply(self, conn):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                got = conn.recv(4096)
                if not got:
                    return
                data += got
            if not data.startswith(b"GET /page "):
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
                return
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(PAGE))
            self.sent_at = []
            t0 = time.monotonic()
            for i, at in enumerate(range(0, len(PAGE), PIECE)):
                wait = t0 + i * PIECE / RATE - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                try:
                    conn.sendall(PAGE[at:at + PIECE])
                except OSError:
                    return
                self.sent_at.append((min(at + PIECE, len(PAGE)), time.monotonic()))

    def when_sent(self, offset):
        for end, t in self.sent_at:
            if end > offset:
                return t
        return None


def first_screen(argv, env, srv):
    """Seconds from the start to the first screen (two paragraphs or more
    shown), and from the moment its bytes had gone out."""
    screen = Screen(COLS, ROWS)
    stream = pyte.ByteStream(screen)
    s = ptyrun.Session(argv, ROWS, COLS, env=env, onlcr=True)  # as a person's terminal is
    t0 = time.monotonic()
    seen = None
    try:
        deadline = t0 + 60
        fed = 0
        while time.monotonic() < deadline:
            s._pump(time.monotonic() + 0.005)
            if len(s.out) > fed:
                stream.feed(bytes(s.out[fed:]))
                fed = len(s.out)
                shown = [int(m.group(1)) for line in screen.display for m in MARKER.finditer(line)]
                if len(shown) >= 2 and min(shown) <= 2:
                    seen = time.monotonic(), max(shown)
                    break
    finally:
        s.kill()
    if seen is None:
        return None, None
    t, last = seen
    # Its bytes: the last paragraph shown, and the tag that ends its row.
    bytes_sent = srv.when_sent(STARTS[last + 1] + 3 if last + 1 in STARTS else len(PAGE) - 1)
    return t - t0, (t - bytes_sent) if bytes_sent else None


srv = Server()
url = "http://127.0.0.1:%d/page" % srv.port
env = dict(os.environ, TERM="xterm")
browsers = [
    ("qrelb", [qrelb, url]),
    ("w3m", ["w3m", url]),
    ("lynx", ["lynx", "-nopause", "-accept_all_cookies", url]),
]
figures = {}
for name, argv in browsers:
    runs = [first_screen(argv, env, srv) for _ in range(RUNS)]
    ok = [r for r in runs if r[0] is not None]
    if not ok:
        print("%s: no first screen within 60 s" % name)
        continue
    figures[name] = (statistics.median(r[0] for r in ok), statistics.median(r[1] for r in ok))
    print("%-5s first screen %.3f s after the request, %.3f s after its bytes had gone out (median of %d)"
          % (name, figures[name][0], figures[name][1], len(ok)))
size = "%dKiB" % (len(PAGE) >> 10)
for peer in ("w3m", "lynx"):
    if "qrelb" in figures and peer in figures:
        print("RESULT task=qrelb_first_screen.%s size=%s peer=%s ours_s=%.4f peer_s=%.4f"
              % (peer, size, peer, figures["qrelb"][0], figures[peer][0]))
        # A browser that draws as its bytes arrive is 0 s after them, give or
        # take the clocks: at least 1 ms, so that the ratio means something.
        print("RESULT task=qrelb_first_screen.after_bytes.%s size=%s peer=%s ours_s=%.4f peer_s=%.4f"
              % (peer, size, peer, max(figures["qrelb"][1], 0.001), max(figures[peer][1], 0.001)))
PY
