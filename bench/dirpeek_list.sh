#!/usr/bin/env bash
# dirpeek beside curl, listing the same directory of 100,000 entries on a
# throwaway pyftpdlib server: wall time (hyperfine) and peak memory, the
# latter also at 10,000 entries to show it does not grow with the listing.
#   bench/dirpeek_list.sh [BUILD_DIR]    (default build; run `make build` first)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
dirpeek=$build/bin/dirpeek
[ -x "$dirpeek" ] || { echo "no $dirpeek; run make build" >&2; exit 1; }
py=/usr/bin/python3

work=$(mktemp -d /tmp/qrel-bench-dirpeek.XXXXXX)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Two roots, one a size, each the root of its own user.
$py - "$work" <<'EOF'
import os, sys
for n in (10000, 100000):
    d = os.path.join(sys.argv[1], "root%d" % n)
    os.mkdir(d)
    for i in range(n):
        open(os.path.join(d, "file-%06d.txt" % i), "w").close()
EOF

$py - "$work" >"$work/server.log" 2>&1 <<'EOF' &
import logging, os, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
work = sys.argv[1]
logging.disable(logging.CRITICAL)
auth = DummyAuthorizer()
for n in (10000, 100000):
    auth.add_user("u%d" % n, "pw", os.path.join(work, "root%d" % n), perm="elr")
FTPHandler.authorizer = auth
server = FTPServer(("127.0.0.1", 0), FTPHandler)
with open(os.path.join(work, "port.tmp"), "w") as f:
    f.write(str(server.socket.getsockname()[1]))
os.rename(os.path.join(work, "port.tmp"), os.path.join(work, "port"))
server.serve_forever()
EOF
server_pid=$!
for _ in $(seq 100); do [ -e "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")

url() { echo "ftp://u$1:pw@127.0.0.1:$port/"; }

# The same bytes either way: dirpeek's output is the listing plus its reply lines.
for n in 10000 100000; do
  lines=$("$dirpeek" "$(url $n)" | grep -c 'file-' || true)
  [ "$lines" -eq "$n" ] || { echo "dirpeek listed $lines of $n entries" >&2; exit 1; }
  lines=$(curl -s "$(url $n)" | grep -c 'file-' || true)
  [ "$lines" -eq "$n" ] || { echo "curl listed $lines of $n entries" >&2; exit 1; }
done

hyperfine --warmup 1 --runs 10 --export-json "$work/times.json" \
  -n dirpeek "$dirpeek $(url 100000) >/dev/null" \
  -n curl "curl -s $(url 100000) >/dev/null" >"$work/hyperfine.txt" 2>&1

rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
$py - "$work/times.json" \
  "$(rss "$dirpeek" "$(url 10000)")" "$(rss "$dirpeek" "$(url 100000)")" \
  "$(rss curl -s "$(url 10000)")" "$(rss curl -s "$(url 100000)")" <<'EOF'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
d, c = res["dirpeek"], res["curl"]
print("listing 100,000 entries (mean of %d runs)" % len(d["times"]))
print("  dirpeek %.3f s +- %.3f   curl %.3f s +- %.3f   ratio dirpeek/curl %.2f"
      % (d["mean"], d["stddev"], c["mean"], c["stddev"], d["mean"] / c["mean"]))
print("peak RSS (KiB)   10,000 entries   100,000 entries")
print("  dirpeek        %14s   %15s" % (sys.argv[2], sys.argv[3]))
print("  curl           %14s   %15s" % (sys.argv[4], sys.argv[5]))
EOF
/usr/bin/python3 bench/result dirpeek_list 100000-entries "$work/times.json" dirpeek curl \
  "$(rss "$dirpeek" "$(url 100000)")" "$(rss curl -s "$(url 100000)")"
