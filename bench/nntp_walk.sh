#!/usr/bin/env bash
# A walk of a big news group (GROUP, then HEAD, BODY, NEXT per article) on a
# stock INN reader (nnrpd -D, Nagle on): the library (bench_nntp_walk and
# newswalk) beside Python's nntplib, and the library on stock nnrpd beside
# the library behind the Nagle-off relay.
#   bench/nntp_walk.sh [BUILD]    (BUILD defaults to build)
# QREL_NEWS_BIG_COUNT sets the number of articles (default 10000).
# QREL_BENCH_NNTPLIB_COUNT caps the articles nntplib walks (default: all;
# it stalls about 80 ms per article, so 10,000 take some 15 minutes); its
# time is then scaled to the whole group and marked so.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
bin="$build/bin"
py=/usr/bin/python3
export QREL_NEWS_BIG_COUNT=${QREL_NEWS_BIG_COUNT:-10000}
[ -x "$bin/bench_nntp_walk" ] || { echo "build $bin/bench_nntp_walk first (make build)" >&2; exit 1; }

peers=$(mktemp -d /tmp/qrel-bench-news.XXXXXX)
chmod 755 "$peers"
trap 'bash tests/peers/news.sh stop "$peers"; rm -rf "$peers"' EXIT
echo "starting INN with $QREL_NEWS_BIG_COUNT articles..."
bash tests/peers/news.sh start "$peers"
. "$peers/news.env"
n=$QREL_NNTP_BIG_COUNT
group=$QREL_NNTP_BIG_GROUP

timed() { # label command...: runs it, prints seconds and peak memory
  local label=$1; shift
  local out
  out=$( { /usr/bin/time -f "TIME %e %M" "$@" >/dev/null; } 2>&1 | grep '^TIME' )
  local secs kb
  read -r _ secs kb <<<"$out"
  printf '%-34s %9.3f s  %7d KiB\n' "$label" "$secs" "$kb" >&2
  echo "$secs"
}

echo "walking $n articles of $group" >&2
ours=$(timed "library, stock nnrpd" "$bin/bench_nntp_walk" 127.0.0.1 "$QREL_NNTP_PORT" "$group")
relay=$(timed "library, Nagle-off relay" "$bin/bench_nntp_walk" 127.0.0.1 "$QREL_NNTP_NODELAY_PORT" "$group")
if [ -x "$bin/newswalk" ]; then
  nw=$(timed "newswalk, stock nnrpd" "$bin/newswalk" "news://127.0.0.1:$QREL_NNTP_PORT/$group")
fi

cap=${QREL_BENCH_NNTPLIB_COUNT:-$n}
nntplib_secs=$("$py" -W ignore - "$QREL_NNTP_PORT" "$group" "$cap" <<'PYEOF'
import nntplib, sys, time
port, group, cap = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
start = time.monotonic()
c = nntplib.NNTP("127.0.0.1", port, readermode=False)
c.group(group)
done = 0
while done < cap:
    c.head(); c.body(); done += 1
    if done == cap:
        break
    try:
        c.next()
    except nntplib.NNTPTemporaryError:
        break
c.quit()
print(time.monotonic() - start, done)
PYEOF
)
read -r py_secs py_done <<<"$nntplib_secs"
py_full=$("$py" -c "print($py_secs * $n / $py_done)")
mark=""
[ "$py_done" -lt "$n" ] && mark=" (walked $py_done, scaled to $n)"
printf '%-34s %9.3f s%s\n' "Python nntplib, stock nnrpd" "$py_full" "$mark" >&2
"$py" - "$ours" "$relay" "$py_full" "$n" <<'PYEOF'
import sys
ours, relay, pyl, n = map(float, sys.argv[1:])
print(f"per article: library {ours / n * 1000:.3f} ms, nntplib {pyl / n * 1000:.3f} ms")
print(f"nntplib / library on stock nnrpd: {pyl / ours:.1f}x")
print(f"library stock / library relay:    {ours / relay:.2f}x (goal: within 1.5x)")
PYEOF
peer=nntplib
[ "$py_done" -lt "$n" ] && peer=nntplib-scaled
/usr/bin/python3 bench/result --values nntp_walk "$n-articles" "$peer" "$ours" "$py_full"
