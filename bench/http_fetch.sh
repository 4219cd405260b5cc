#!/usr/bin/env bash
# The HTTP engine beside curl: a file from nginx on 127.0.0.1 fetched to
# /dev/null, over HTTP and HTTPS. Prints the median wall time of each, the
# ratio ours / curl, and the peak RSS of each at 20 MiB and
# 200 MiB, to show that memory does not grow with the body.
#   bench/http_fetch.sh [BUILD] [RUNS]   (BUILD defaults to build, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-10}
tool=$build/bin/bench_http_fetch
[ -x "$tool" ] || { echo "build first: make build" >&2; exit 1; }
dir=$(mktemp -d /tmp/qrel-bench-http.XXXXXX)
chmod 755 "$dir"
trap 'bash tests/peers/nginx.sh stop "$dir"; rm -rf "$dir"' EXIT
bash tests/peers/nginx.sh start "$dir"
. "$dir/nginx.env"
for mib in 20 200; do
  head -c $((mib * 1024 * 1024)) /dev/urandom >"$QREL_NGINX_ROOT/bench-$mib.bin"
  chmod 644 "$QREL_NGINX_ROOT/bench-$mib.bin"
done

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

# Runs of ours and curl alternate, so that a change in the machine's load
# meets both alike; two warm-up rounds first.
median_pair() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, ours, curl = int(sys.argv[1]), sys.argv[2].split(), sys.argv[3].split()
times = {"ours": [], "curl": []}
for i in range(runs + 2):
    for name, cmd in (("ours", ours), ("curl", curl)):
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if i >= 2:
            times[name].append(time.perf_counter() - start)
o, c = statistics.median(times["ours"]), statistics.median(times["curl"])
print("median ours %.3f s, curl %.3f s, ratio %.3f (%d runs each)" % (o, c, o / c, runs))
PY
}

for scheme in http https; do
  if [ $scheme = http ]; then port=$QREL_NGINX_HTTP_PORT; else port=$QREL_NGINX_HTTPS_PORT; fi
  url=$scheme://127.0.0.1:$port/bench-200.bin
  pair=$(median_pair "env SSL_CERT_FILE=$QREL_NGINX_CA $tool $url" \
    "curl -s --cacert $QREL_NGINX_CA -o /dev/null $url")
  echo "$scheme 200 MiB: $pair"
  for mib in 20 200; do
    u=$scheme://127.0.0.1:$port/bench-$mib.bin
    ours=$(peak_kib env SSL_CERT_FILE="$QREL_NGINX_CA" "$tool" "$u")
    theirs=$(peak_kib curl -s --cacert "$QREL_NGINX_CA" -o /dev/null "$u")
    echo "$scheme  $mib MiB: peak RSS ours $ours KiB, curl $theirs KiB"
  done
  read -r o c < <(sed -n 's/^median ours \([0-9.]*\) s, curl \([0-9.]*\) s.*/\1 \2/p' <<<"$pair")
  /usr/bin/python3 bench/result --values "http_fetch.$scheme" 200MiB curl "$o" "$c" "$ours" "$theirs"
done
