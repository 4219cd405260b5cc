"""Relays 127.0.0.1:LISTEN to 127.0.0.1:TARGET, holding every piece back
DELAY_MS milliseconds each way, so that a client on loopback meets a server
at 2 x DELAY_MS of round trip. Order is kept; TCP_NODELAY on both sides and
quick acknowledgements towards the server, so that no delay but ours counts.
Usage: delay_relay.py LISTEN TARGET DELAY_MS"""

import collections
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "peers"))
from nodelay_relay import QUICKACK, serve  # noqa: E402  the accept loop both relays share


def pump(src, dst, delay, quick):
    """Reads src and hands each piece to a sender that writes it to dst once
    it is `delay` seconds old."""
    pending = collections.deque()
    ready = threading.Condition()
    done = []

    def sender():
        while True:
            with ready:
                while not pending and not done:
                    ready.wait()
                if not pending:
                    break
                due, data = pending.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                dst.sendall(data)
            except OSError:
                break
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    t = threading.Thread(target=sender, daemon=True)
    t.start()
    try:
        while True:
            if quick:
                src.setsockopt(socket.IPPROTO_TCP, QUICKACK, 1)
            data = src.recv(65536)
            if not data:
                break
            with ready:
                pending.append((time.monotonic() + delay, data))
                ready.notify()
    except OSError:
        pass
    with ready:
        done.append(True)
        ready.notify()
    t.join()


def main():
    listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000
    serve(listen, target, lambda src, dst, quick: pump(src, dst, delay, quick))


main()
