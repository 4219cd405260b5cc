#!/usr/bin/env bash
# qrelb fetching a 200 MiB page from nginx ("q" on its input, so one screen is
# drawn) beside curl fetching the same page: wall-time ratio and peak memory.
# curl runs twice: into /dev/null, and into a file on tmpfs (/dev/shm), which
# like qrelb keeps the whole page in fresh memory; first touching 200 MiB of
# memory costs about as much as the whole fetch into /dev/null on some hosts.
#   bench/qrelb_fetch.sh [BUILD]      (default build/, the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
qrelb=$PWD/$build/bin/qrelb
[ -x "$qrelb" ] || { echo "no $qrelb: run make build" >&2; exit 1; }
size_mib=${QRELB_BENCH_MIB:-200}

dir=$(mktemp -d /tmp/qrelb-fetch.XXXXXX)
chmod 755 "$dir"
trap 'bash tests/peers/nginx.sh stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir"' EXIT
bash tests/peers/nginx.sh start "$dir"
set -a; . "$dir/nginx.env"; set +a

page=$QREL_NGINX_ROOT/qrelb-fetch.txt
/usr/bin/python3 - "$page" "$size_mib" <<'PY'
import sys
line = b"%08d the quick brown fox jumps over the lazy dog, again and again and again\n"
block = b"".join(line % i for i in range(4096))
need = int(sys.argv[2]) << 20
with open(sys.argv[1], "wb") as f:
    while need > 0:
        f.write(block[:need])
        need -= len(block)
PY
url=http://127.0.0.1:$QREL_NGINX_HTTP_PORT/qrelb-fetch.txt
printf 'q\n' >"$dir/q"
shm=$(mktemp -d /dev/shm/qrelb-fetch.XXXXXX)
trap 'bash tests/peers/nginx.sh stop "$dir" >/dev/null 2>&1 || true; rm -rf "$dir" "$shm"' EXIT

hyperfine --style basic --warmup 2 --runs ${QRELB_BENCH_RUNS:-10} --export-json "$dir/times.json" \
  -n qrelb "$qrelb $url <$dir/q >/dev/null" \
  -n curl "curl -s -o /dev/null $url" \
  -n curl-memory "curl -s -o $shm/qrelb-fetch.txt $url; rm -f $shm/qrelb-fetch.txt"

peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
qrelb_kib=$(peak sh -c "exec $qrelb $url <$dir/q")
curl_kib=$(peak curl -s -o /dev/null "$url")

/usr/bin/python3 - "$dir/times.json" "$size_mib" "$qrelb_kib" "$curl_kib" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
q, c, m = r["qrelb"]["median"], r["curl"]["median"], r["curl-memory"]["median"]
mib, qk, ck = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
print(f"page {mib} MiB (medians): qrelb {q:.3f} s, curl to /dev/null {c:.3f} s, "
      f"curl to tmpfs {m:.3f} s")
print(f"ratio qrelb / curl: {q / c:.3f} (to /dev/null), {q / m:.3f} (to tmpfs)")
print(f"peak memory: qrelb {qk / 1024:.1f} MiB (page + {qk / 1024 - mib:.1f} MiB), curl {ck / 1024:.1f} MiB")
PY
/usr/bin/python3 bench/result qrelb_fetch "${size_mib}MiB" "$dir/times.json" qrelb curl "$qrelb_kib" "$curl_kib"
/usr/bin/python3 bench/result qrelb_fetch "${size_mib}MiB" "$dir/times.json" qrelb curl-memory
