# Sourced by the peer scripts (not a peer itself: tests/run starts *.sh only).
# free_ports N: N distinct free ports on 127.0.0.1, space-separated. Bound
# together so they differ; released just before the server takes them.
# wait_ports PORT...: returns once each accepts a connection, fails after 10 s.

free_ports() {
  /usr/bin/python3 - "$1" <<'PY'
import socket, sys
socks = []
for _ in range(int(sys.argv[1])):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    socks.append(s)
print(" ".join(str(s.getsockname()[1]) for s in socks))
PY
}

wait_ports() {
  /usr/bin/python3 - "$@" <<'PY'
import socket, sys, time
deadline = time.time() + 10
for port in map(int, sys.argv[1:]):
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            if time.time() > deadline:
                sys.exit(1)
            time.sleep(0.05)
PY
}
