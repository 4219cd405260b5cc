#!/usr/bin/env bash
# A throwaway FTP server (pyftpdlib) on 127.0.0.1:
#   ftp.sh start DIR   serves DIR/ftp/root to one user; writes DIR/ftp.env
#   ftp.sh stop DIR
# DIR/ftp.env: QREL_FTP_PORT, QREL_FTP_USER, QREL_FTP_PASS, QREL_FTP_ROOT.
# The home folder holds readme.txt, data.bin, notes.txt and a folder "sub"
# with inner.txt.
set -euo pipefail
cmd=${1:?usage: ftp.sh start|stop DIR}
dir=${2:?usage: ftp.sh start|stop DIR}
ftp="$dir/ftp"
py=/usr/bin/python3

if [ "$cmd" = stop ]; then
  if [ -e "$ftp/server.pid" ]; then
    pid=$(cat "$ftp/server.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: ftp.sh start|stop DIR" >&2; exit 2; }

rm -rf "$ftp"
mkdir -p "$ftp/root/sub"
printf 'Read me.\r\n' >"$ftp/root/readme.txt"
printf 'Some notes.\n' >"$ftp/root/notes.txt"
head -c 3000 /dev/urandom >"$ftp/root/data.bin"
printf 'Inside the folder.\n' >"$ftp/root/sub/inner.txt"
user=qrel pass=secret-pw

cat >"$ftp/server.py" <<'PYEOF'
import logging, socket, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, port_file = sys.argv[1:5]
logging.basicConfig(level=logging.WARNING)
auth = DummyAuthorizer()
auth.add_user(user, password, root, perm="elr")

# Passive ports: ones the system just handed out as free.
probes = []
for _ in range(16):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    probes.append(s)
ports = sorted(s.getsockname()[1] for s in probes)
for s in probes:
    s.close()

class Handler(FTPHandler):
    authorizer = auth
    passive_ports = ports
    permit_foreign_addresses = False

server = FTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.address[1]))
import os
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
PYEOF

"$py" "$ftp/server.py" "$ftp/root" "$user" "$pass" "$ftp/port" </dev/null >"$ftp/server.log" 2>&1 &
echo $! >"$ftp/server.pid"
for _ in $(seq 1 100); do [ -s "$ftp/port" ] && break; sleep 0.1; done
[ -s "$ftp/port" ] || { echo "ftp.sh: server did not start" >&2; cat "$ftp/server.log" >&2; exit 1; }

cat >"$dir/ftp.env" <<EOF2
QREL_FTP_PORT=$(cat "$ftp/port")
QREL_FTP_USER=$user
QREL_FTP_PASS=$pass
QREL_FTP_ROOT=$ftp/root
EOF2
