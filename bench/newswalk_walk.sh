#!/usr/bin/env bash
# newswalk beside a Python nntplib script doing the same commands (LIST,
# GROUP, then HEAD, BODY, NEXT per article) on a throwaway INN holding a
# group of 10,000 articles: wall time and processor time (hyperfine) and
# peak memory, the latter also for a group of three articles to show it
# stays constant.
#   bench/newswalk_walk.sh [BUILD_DIR]    (default build; run `make build` first)
# QREL_NEWS_BIG_COUNT sets the size of the big group (default 10000).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
newswalk=$build/bin/newswalk
[ -x "$newswalk" ] || { echo "no $newswalk; run make build" >&2; exit 1; }
py=/usr/bin/python3
count=${QREL_NEWS_BIG_COUNT:-10000}

work=$(mktemp -d /tmp/qrel-bench-newswalk.XXXXXX)
chmod 755 "$work"
cleanup() {
  bash tests/peers/news.sh stop "$work" || true
  rm -rf "$work"
}
trap cleanup EXIT
echo "feeding $count articles to INN..." >&2
QREL_NEWS_BIG_COUNT=$count bash tests/peers/news.sh start "$work"
set -a
. "$work/news.env"
set +a

big=$QREL_NNTP_BIG_GROUP small=$QREL_NNTP_SMALL_GROUP port=$QREL_NNTP_PORT
url="news://127.0.0.1:$port/$big"
# Both print the same bytes (newswalk's reply lines and blocks share one
# pipe in its own interleaving, so compare sizes and its exit status).
"$newswalk" "$url" >"$work/newswalk.out" || { echo "newswalk exited with $?" >&2; exit 1; }
"$py" bench/nntplib_walk.py "$port" "$big" >"$work/nntplib.out"
a=$(wc -c <"$work/newswalk.out") b=$(wc -c <"$work/nntplib.out")
[ "$a" -eq "$b" ] || { echo "newswalk printed $a bytes, nntplib $b" >&2; exit 1; }
[ "$(grep -c '^221 ' "$work/nntplib.out")" -eq "$count" ] || { echo "nntplib walk incomplete" >&2; exit 1; }

hyperfine --warmup 1 --runs 5 --export-json "$work/times.json" \
  -n newswalk "$newswalk $url >/dev/null" \
  -n nntplib "$py bench/nntplib_walk.py $port $big >/dev/null" >"$work/hyperfine.txt" 2>&1

rss() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; }
"$py" - "$work/times.json" "$count" \
  "$(rss "$newswalk" "news://127.0.0.1:$port/$small")" "$(rss "$newswalk" "$url")" \
  "$(rss "$py" bench/nntplib_walk.py "$port" "$small")" "$(rss "$py" bench/nntplib_walk.py "$port" "$big")" <<'EOF'
import json, sys
res = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
w, p = res["newswalk"], res["nntplib"]
count = int(sys.argv[2])
print("walking %d articles (mean of %d runs)" % (count, len(w["times"])))
print("  newswalk %.3f s +- %.3f   nntplib %.3f s +- %.3f   ratio newswalk/nntplib %.2f"
      % (w["mean"], w["stddev"], p["mean"], p["stddev"], w["mean"] / p["mean"]))
print("processor time (user + system)")
for name, r in (("newswalk", w), ("nntplib", p)):
    print("  %-8s %.3f + %.3f = %.3f s" % (name, r["user"], r["system"], r["user"] + r["system"]))
print("peak RSS (KiB)   3 articles   %d articles" % count)
print("  newswalk    %12s   %s" % (sys.argv[3], sys.argv[4]))
print("  nntplib     %12s   %s" % (sys.argv[5], sys.argv[6]))
EOF
cpu() { "$py" -c 'import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}[sys.argv[2]]
print("%.4f" % (r["user"] + r["system"]))' "$work/times.json" "$1"; }
/usr/bin/python3 bench/result --values newswalk_walk.cpu "$count-articles" nntplib "$(cpu newswalk)" "$(cpu nntplib)"
/usr/bin/python3 bench/result newswalk_walk "$count-articles" "$work/times.json" newswalk nntplib \
  "$(rss "$newswalk" "$url")" "$(rss "$py" bench/nntplib_walk.py "$port" "$big")"
