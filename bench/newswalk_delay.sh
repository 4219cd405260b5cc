#!/usr/bin/env bash
# newswalk's pipelined walk (the default) beside its walk one command at a
# time (--no-pipelining) and a Python nntplib script doing the same commands,
# over 10,000 articles of a throwaway INN: behind a relay that adds 5 ms of
# round trip (2.5 ms each way; loopback's own queueing discipline is left
# alone, the machine being shared), and straight on stock nnrpd. The outputs
# of both newswalk walks are compared byte for byte.
#   bench/newswalk_delay.sh [BUILD_DIR]    (default build; run `make build` first)
# QREL_NEWS_BIG_COUNT sets the size of the group (default 10000);
# QREL_BENCH_DELAY_MS the delay each way (default 2.5).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
newswalk=$build/bin/newswalk
[ -x "$newswalk" ] || { echo "no $newswalk; run make build" >&2; exit 1; }
py=/usr/bin/python3
count=${QREL_NEWS_BIG_COUNT:-10000}
delay=${QREL_BENCH_DELAY_MS:-2.5}

work=$(mktemp -d /tmp/qrel-bench-newswalk-delay.XXXXXX)
chmod 755 "$work"
relay_pid=
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null || true
  bash tests/peers/news.sh stop "$work" || true
  rm -rf "$work"
}
trap cleanup EXIT
echo "feeding $count articles to INN..." >&2
QREL_NEWS_BIG_COUNT=$count bash tests/peers/news.sh start "$work"
set -a
. "$work/news.env"
set +a
group=$QREL_NNTP_BIG_GROUP

relay_port=$("$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$py" bench/delay_relay.py "$relay_port" "$QREL_NNTP_PORT" "$delay" </dev/null >"$work/relay.log" 2>&1 &
relay_pid=$!
for _ in $(seq 1 50); do
  "$py" -c "import socket; socket.create_connection(('127.0.0.1',$relay_port),0.2).close()" 2>/dev/null && break
  sleep 0.1
done

seconds() { # command...: wall seconds of one run, its output in $work/last.out
  local t0 t1
  t0=$(date +%s.%N)
  "$@" >"$work/last.out"
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}

delayed="news://127.0.0.1:$relay_port/$group"
stock="news://127.0.0.1:$QREL_NNTP_PORT/$group"
echo "walking $count articles with $(echo "$delay * 2" | bc) ms of round trip..." >&2
piped=$(seconds "$newswalk" "$delayed"); cp "$work/last.out" "$work/piped.out"
plain=$(seconds "$newswalk" --no-pipelining "$delayed"); cp "$work/last.out" "$work/plain.out"
cmp -s "$work/piped.out" "$work/plain.out" || { echo "the pipelined walk printed other bytes" >&2; exit 1; }
lib=$(seconds "$py" bench/nntplib_walk.py "$relay_port" "$group")
[ "$(wc -c <"$work/last.out")" -eq "$(wc -c <"$work/plain.out")" ] || { echo "nntplib printed other bytes" >&2; exit 1; }

hyperfine --warmup 1 --runs 5 --export-json "$work/stock.json" \
  -n pipelined "$newswalk $stock >/dev/null" \
  -n unpipelined "$newswalk --no-pipelining $stock >/dev/null" >"$work/hyperfine.txt" 2>&1

"$py" - "$count" "$piped" "$plain" "$lib" "$work/stock.json" <<'PY'
import json, sys
count, piped, plain, lib = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
res = {r["command"]: r for r in json.load(open(sys.argv[5]))["results"]}
print("walking %d articles, 5 ms of added round trip (one run each)" % count)
print("  newswalk %.2f s   --no-pipelining %.2f s   nntplib %.2f s" % (piped, plain, lib))
print("  unpipelined/pipelined %.1f   nntplib/pipelined %.1f" % (plain / piped, lib / piped))
p, u = res["pipelined"], res["unpipelined"]
print("stock nnrpd, no added delay (mean of %d runs)" % len(p["times"]))
print("  newswalk %.3f s +- %.3f   --no-pipelining %.3f s +- %.3f   ratio %.2f"
      % (p["mean"], p["stddev"], u["mean"], u["stddev"], p["mean"] / u["mean"]))
PY
/usr/bin/python3 bench/result --values newswalk_delay "$count-articles-5ms" nntplib "$piped" "$lib"
/usr/bin/python3 bench/result --values newswalk_delay "$count-articles-5ms" newswalk-unpipelined "$piped" "$plain"
/usr/bin/python3 bench/result newswalk_delay "$count-articles-stock" "$work/stock.json" pipelined unpipelined
