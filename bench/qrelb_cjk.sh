#!/usr/bin/env bash
# qrelb laying out Japanese text, beside `w3m -dump` of the same page: the
# text of Debian's Japanese w3m manual (tables left out, so that it is
# paragraphs) repeated to 2 MiB and to 20 MiB, dumped at 80 columns. Rows
# break where Unicode's line breaking rules allow, so every character of
# such text goes through them: the ratio of the two sizes' times shows the
# cost stays linear.
#   bench/qrelb_cjk.sh [BUILD]      (default build/, the release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
case $build in /*) ;; *) build=$PWD/$build ;; esac
qrelb=$build/bin/qrelb
[ -x "$qrelb" ] || { echo "no $qrelb: run make build" >&2; exit 1; }
manual=/usr/share/doc/w3m/ja/MANUAL.html
[ -r "$manual" ] || { echo "$manual missing: install Debian's w3m" >&2; exit 1; }

dir=$(mktemp -d /tmp/qrelb-cjk.XXXXXX)
trap 'rm -rf "$dir"' EXIT
/usr/bin/python3 - "$manual" "$dir" <<'PY'
import re, sys
page = open(sys.argv[1], encoding="utf-8").read()
body = re.sub(r"<table\b.*?</table>|<pre\b.*?</pre>", "", page, flags=re.I | re.S)
body = body[body.index("<body>") + 6:body.rindex("</body>")]
for name, size in (("small", 2 << 20), ("big", 20 << 20)):
    with open("%s/%s.html" % (sys.argv[2], name), "w", encoding="utf-8") as f:
        f.write("<html><body>")
        n = 0
        while n < size:
            f.write(body)
            n += len(body.encode())
        f.write("</body></html>")
PY
for name in small big; do
  hyperfine -N --warmup 1 --runs 5 --export-json "$dir/$name.json" \
    -n qrelb "$qrelb --dump --width 80 $dir/$name.html" \
    -n w3m "w3m -dump -cols 80 -T text/html -I UTF-8 -O UTF-8 $dir/$name.html" >"$dir/$name.txt" 2>&1 ||
    { cat "$dir/$name.txt" >&2; exit 1; }
done
/usr/bin/python3 - "$dir" <<'PY'
import json, sys
def median(path, name):
    for r in json.load(open(path))["results"]:
        if r["command"] == name:
            return r["median"]
d = sys.argv[1]
small, big = median(d + "/small.json", "qrelb"), median(d + "/big.json", "qrelb")
print(f"2 MiB of Japanese text: {small:.3f} s, 20 MiB: {big:.3f} s; 20 MiB / 2 MiB time {big / small:.2f}")
PY
bench/result qrelb_cjk.dump 20MiB "$dir/big.json" qrelb w3m
