"""Relays 127.0.0.1:LISTEN to 127.0.0.1:TARGET so that clients meet a server
without Nagle's algorithm: TCP_NODELAY on both sides, and every read from
the server acknowledged at once (TCP_QUICKACK re-armed), so a server that
writes a reply and its block in two sends never waits for our delayed
acknowledgement. Usage: nodelay_relay.py LISTEN TARGET"""

import socket
import sys
import threading


QUICKACK = getattr(socket, "TCP_QUICKACK", None)


def pump(src, dst, quick):
    try:
        while True:
            if quick:
                src.setsockopt(socket.IPPROTO_TCP, QUICKACK, 1)
            data = src.recv(65536)
            if not data:
                break
            dst.sendall(data)
    except OSError:
        pass
    for s in (src, dst):
        try:
            s.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def serve(listen, target, pump):
    """Accepts on 127.0.0.1:listen for ever, joining each client to a new
    connection to 127.0.0.1:target with pump(src, dst, quick) one thread each
    way; quick is set for the direction that reads from the server."""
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
        threading.Thread(target=pump, args=(client, upstream, False), daemon=True).start()
        threading.Thread(target=pump, args=(upstream, client, QUICKACK is not None), daemon=True).start()


if __name__ == "__main__":
    serve(int(sys.argv[1]), int(sys.argv[2]), pump)
