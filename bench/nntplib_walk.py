"""The peer of the newswalk benches: nntplib doing newswalk's commands (LIST,
GROUP, then HEAD, BODY, NEXT per article) one at a time and printing reply
lines and blocks as newswalk does. Like the library, it re-arms
TCP_QUICKACK after every read; without that each HEAD and BODY waits ~40 ms
on nnrpd's Nagle for our delayed ACK.
Usage: nntplib_walk.py PORT GROUP"""

import socket, sys, warnings
warnings.simplefilter("ignore", DeprecationWarning)
import nntplib

class QuickAckSocket(socket.socket):
    def recv_into(self, *args):
        n = super().recv_into(*args)
        self.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 1)
        return n

class NNTP(nntplib.NNTP):
    def _create_socket(self, timeout):
        s = QuickAckSocket(socket.AF_INET, socket.SOCK_STREAM)
        s.settimeout(30)
        s.connect((self.host, self.port))
        return s

port, group = int(sys.argv[1]), sys.argv[2]
out = sys.stdout.buffer
n = NNTP("127.0.0.1", port)
out.write(n.getwelcome().encode() + b"\n")
resp, groups = n.list()
out.write(resp.encode() + b"\n")
for g in groups:
    out.write(("%s %s %s %s\r\n" % g).encode())
resp = n.group(group)[0]
out.write(resp.encode() + b"\n")
try:
    while True:
        resp, info = n.head()
        out.write(resp.encode() + b"\n" + b"".join(l + b"\r\n" for l in info.lines))
        resp, info = n.body()
        out.write(resp.encode() + b"\n" + b"".join(l + b"\r\n" for l in info.lines))
        out.write(n.next()[0].encode() + b"\n")
except nntplib.NNTPTemporaryError as e:
    out.write(str(e).encode() + b"\n")
n.quit()
