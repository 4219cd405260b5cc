"""Relays 127.0.0.1:LISTEN to 127.0.0.1:TARGET, holding every piece back
DELAY_MS milliseconds each way, so that a client on loopback meets a server
at 2 x DELAY_MS of round trip. Order is kept; TCP_NODELAY on both sides and
quick acknowledgements towards the server, so that no delay but ours counts.
Usage: delay_relay.py LISTEN TARGET DELAY_MS"""

import collections
import socket
import sys
import threading
import time

QUICKACK = getattr(socket, "TCP_QUICKACK", None)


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
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", listen))
    srv.listen(64)
    while True:
        client, _ = srv.accept()
        try:
            upstream = socket.create_connection(("127.0.0.1", target))
        except OSError:
            client.close()
            continue
        for s in (client, upstream):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=pump, args=(client, upstream, delay, False), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, delay, QUICKACK is not None), daemon=True).start()


main()
