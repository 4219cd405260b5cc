"""Long conversations under a limit of 64 descriptors: newswalk walking a
group of 100,000 articles (every head and body copied, the walk ended by
421, exit 0, peak memory as for a group of 1,000), and one FTP conversation
asking for 1,000 listings in a row, each on a data connection of its own
(every one completed, none of their descriptors kept).
"""

import re
import socket
import threading

from ftpfake import FtpFake
from hostile import cases_main, common_problems, prog, run, small_quarantine, timeouts

NOFILE = 64
GROUP = "soak.big"


class QuickNews:
    """A news server that answers a walk over `count` articles as fast as
    Python can: one send per reply, block included."""

    def __init__(self, count):
        self.count = count
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.sock.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        f = conn.makefile("rb")
        cur = 1
        conn.sendall(b"200 quick news\r\n")
        for line in f:
            verb = line.split()[0].upper() if line.strip() else b""
            if verb == b"LIST":
                out = b"215 list\r\n%s %d 1 y\r\n.\r\n" % (GROUP.encode(), self.count)
            elif verb == b"GROUP":
                out = b"211 %d 1 %d %s\r\n" % (self.count, self.count, GROUP.encode())
            elif verb == b"HEAD":
                out = (b"221 %d <%d@soak>\r\nFrom: soak@example.invalid\r\nSubject: article %d\r\n"
                       b"Message-ID: <%d@soak>\r\n.\r\n" % (cur, cur, cur, cur))
            elif verb == b"BODY":
                out = b"222 %d <%d@soak>\r\nBody of article %d.\r\n..a stuffed line\r\n.\r\n" % (cur, cur, cur)
            elif verb == b"NEXT":
                if cur >= self.count:
                    out = b"421 no next article\r\n"
                else:
                    cur += 1
                    out = b"223 %d <%d@soak>\r\n" % (cur, cur)
            elif verb == b"QUIT":
                conn.sendall(b"205 bye\r\n")
                break
            else:
                out = b"500 what?\r\n"
            conn.sendall(out)
        conn.close()
        self.sock.close()


def news_walk(count):
    counted = {"bodies": 0, "stuffed": 0, "tail": b""}
    marks = ((b"Body of article ", "bodies"), (b"\n.a stuffed line\r\n", "stuffed"))
    keep = max(len(m) for m, _ in marks) - 1

    def sink(b):
        # Counted across the pieces standard output comes in (a reply line
        # flushed from the stream may end in the middle of a line, so lines
        # are not counted, marks are).
        data = counted["tail"] + b
        for mark, key in marks:
            counted[key] += data.count(mark)
        counted["tail"] = data[-keep:]

    srv = QuickNews(count)
    r = run([prog("newswalk"), "news://127.0.0.1:%d/%s" % (srv.port, GROUP)], env=dict(timeouts(idle_ms=10000), **small_quarantine()),
            timeout=600, nofile=NOFILE, stdout_sink=sink)
    srv.thread.join(10)
    return r, counted


def big_walk():
    small, small_counts = news_walk(1000)
    big, counts = news_walk(100000)
    # No time limit but the deadline: the walk's pace is the machine's load.
    probs = common_problems(small) + common_problems(big)
    if big.rc != 0 or small.rc != 0:
        probs.append("exit status %s and %s, expected 0 (%s)" % (small.rc, big.rc, big.summary()))
    if counts["bodies"] != 100000 or counts["stuffed"] != 100000:
        probs.append("%d bodies and %d unstuffed lines copied, expected 100000"
                     % (counts["bodies"], counts["stuffed"]))
    growth = big.peak_kb - small.peak_kb
    print("  walk: 1,000 articles %.1fs peak %d KiB; 100,000 articles %.1fs peak %d KiB"
          % (small.elapsed, small.peak_kb, big.elapsed, big.peak_kb))
    if growth > 2048:
        probs.append("peak memory grew by %d KiB from 1,000 to 100,000 articles" % growth)
    return probs


def many_listings():
    n = 1000
    asked = {"lists": 0}

    def list_or_stop(line, server):
        asked["lists"] += 1
        return "550 that is enough\r\n" if asked["lists"] > n else None

    with FtpFake(user="u", password="p", listings={"/": "file-a\r\nfile-b\r\n"},
                 script={"LIST": list_or_stop}) as srv:
        r = run([prog("qrel_conv_probe"), "--user=u", "--pass=p", "--quiet-data", "ftp", "127.0.0.1",
                 str(srv.port), "230=LIST /", "226=LIST /"], env=timeouts(idle_ms=10000), timeout=200,
                nofile=NOFILE)
        srv.wait_idle()
    out = r.out.decode("latin-1")
    probs = common_problems(r, 180)
    done, data = out.count("\nR 226 "), len(re.findall(r"^D \d+$", out, re.M))
    if done != n or data != n:
        probs.append("%d listings completed and %d reported, expected %d" % (done, data, n))
    if "END 0" not in out or "R 550 that is enough" not in out:
        probs.append("the conversation did not end as asked: %r" % out[-200:])
    print("  listings: %d in %.1fs" % (done, r.elapsed))
    return probs


TABLE = [
    ("newswalk over 100,000 articles", big_walk),
    ("1,000 FTP listings in one conversation", many_listings),
]

if __name__ == "__main__":
    cases_main(TABLE, workers=2)
