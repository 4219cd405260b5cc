#!/usr/bin/env bash
# Throwaway FTP servers (pyftpdlib) on 127.0.0.1, in one process:
#   ftp.sh start DIR   serves DIR/ftp/root to one user; writes DIR/ftp.env
#   ftp.sh stop DIR
# DIR/ftp.env: QREL_FTP_PORT, QREL_FTP_USER, QREL_FTP_PASS, QREL_FTP_ROOT;
# QREL_FTP_TLS_PORT (TLS required on control and data connections, asked
# for with AUTH TLS), QREL_FTP_IMPLICIT_PORT (TLS from the first byte) and
# QREL_FTP_CA, the authority of their certificate, which names 127.0.0.1
# only (so that "localhost" is a wrong name).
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

# A test authority and a server certificate for 127.0.0.1.
c="$ftp/certs"
mkdir -p "$c"
openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$c/ca.key" -out "$c/ca.pem" -days 3 -subj "/CN=LibQrel FTP test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$c/server.key" -out "$c/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$c/server.ext"
openssl x509 -req -in "$c/server.csr" -CA "$c/ca.pem" -CAkey "$c/ca.key" -CAcreateserial \
  -out "$c/server.pem" -days 3 -extfile "$c/server.ext" 2>/dev/null

cat >"$ftp/server.py" <<'PYEOF'
import logging, os, socket, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

root, user, password, port_file, certs = sys.argv[1:6]
logging.basicConfig(level=logging.WARNING)
auth = DummyAuthorizer()
auth.add_user(user, password, root, perm="elr")

def free_ports(n):
    """Passive ports: ones the system just handed out as free."""
    probes = []
    for _ in range(n):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        probes.append(s)
    ports = sorted(s.getsockname()[1] for s in probes)
    for s in probes:
        s.close()
    return ports

class Handler(FTPHandler):
    authorizer = auth
    passive_ports = free_ports(16)
    permit_foreign_addresses = False

class TlsHandler(TLS_FTPHandler):
    authorizer = auth
    passive_ports = free_ports(16)
    permit_foreign_addresses = False
    certfile = os.path.join(certs, "server.pem")
    keyfile = os.path.join(certs, "server.key")
    tls_control_required = True
    tls_data_required = True

class ImplicitHandler(TlsHandler):
    passive_ports = free_ports(16)

    def handle(self):
        # TLS from the first byte: the greeting waits for the handshake.
        self.secure_connection(self.ssl_context)
        super().handle()

servers = [FTPServer(("127.0.0.1", 0), h) for h in (Handler, TlsHandler, ImplicitHandler)]
with open(port_file + ".tmp", "w") as f:
    f.write(" ".join(str(s.address[1]) for s in servers))
os.rename(port_file + ".tmp", port_file)
servers[0].serve_forever()  # one loop serves all three
PYEOF

"$py" "$ftp/server.py" "$ftp/root" "$user" "$pass" "$ftp/port" "$c" </dev/null >"$ftp/server.log" 2>&1 &
echo $! >"$ftp/server.pid"
for _ in $(seq 1 100); do [ -s "$ftp/port" ] && break; sleep 0.1; done
[ -s "$ftp/port" ] || { echo "ftp.sh: server did not start" >&2; cat "$ftp/server.log" >&2; exit 1; }

read -r plain_port tls_port implicit_port <"$ftp/port" || true  # no line end
cat >"$dir/ftp.env" <<EOF2
QREL_FTP_PORT=$plain_port
QREL_FTP_TLS_PORT=$tls_port
QREL_FTP_IMPLICIT_PORT=$implicit_port
QREL_FTP_CA=$c/ca.pem
QREL_FTP_USER=$user
QREL_FTP_PASS=$pass
QREL_FTP_ROOT=$ftp/root
EOF2
