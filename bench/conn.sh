#!/usr/bin/env bash
# The connection layer beside curl: a 200 MiB file from nginx on 127.0.0.1,
# over plain HTTP and over HTTPS, to nowhere. Reports wall-time ratios
# (ours / curl, from hyperfine) and the peak memory of each.
#   bench/conn.sh [BUILD]     (BUILD defaults to build, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tool=$build/bin/bench_conn_fetch
[ -x "$tool" ] || { echo "build first: make build" >&2; exit 1; }
dir=$(mktemp -d /tmp/qrel-bench-conn.XXXXXX)
trap 'bash tests/peers/nginx.sh stop "$dir"; rm -rf "$dir"' EXIT
bash tests/peers/nginx.sh start "$dir"
. "$dir/nginx.env"
name=bench-conn-$$.bin
head -c $((200 * 1024 * 1024)) /dev/urandom >"$QREL_NGINX_ROOT/$name"

peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }

for scheme in http https; do
  if [ $scheme = http ]; then port=$QREL_NGINX_HTTP_PORT mode=plain; else port=$QREL_NGINX_HTTPS_PORT mode=tls; fi
  url=$scheme://127.0.0.1:$port/$name
  ours="SSL_CERT_FILE=$QREL_NGINX_CA $tool 127.0.0.1 $port $mode /$name"
  curl_cmd="curl -s --http1.0 --cacert $QREL_NGINX_CA -o /dev/null $url"
  hyperfine -N --warmup 3 --runs 20 --export-json "$dir/$scheme.json" \
    -n ours "env $ours" -n curl "$curl_cmd" >/dev/null 2>&1
  ratio=$(/usr/bin/python3 -c "
import json,sys
r={x['command']:x['mean'] for x in json.load(open('$dir/$scheme.json'))['results']}
print('%.3f s ours, %.3f s curl, ratio %.2f' % (r['ours'], r['curl'], r['ours']/r['curl']))")
  mem_ours=$(peak_kib env SSL_CERT_FILE=$QREL_NGINX_CA $tool 127.0.0.1 $port $mode /$name)
  mem_curl=$(peak_kib $curl_cmd)
  echo "$scheme: $ratio; peak RSS ours ${mem_ours} KiB, curl ${mem_curl} KiB"
  /usr/bin/python3 bench/result "conn.$scheme" 200MiB "$dir/$scheme.json" ours curl "$mem_ours" "$mem_curl"
done
