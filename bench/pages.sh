#!/usr/bin/env bash
# Many small pages from one server, as a person browsing a site fetches them:
# 200 pages of about 4.5 KB from nginx on 127.0.0.1, each with a handle of
# its own in one process (bench_pages_fetch), beside curl given all 200 URLs
# in one command. Over HTTP and HTTPS with connections kept (curl reuses its
# one connection); then over HTTPS with keeping off (a new connection per
# page, as curl with "Connection: close"), TLS sessions resumed and not, to
# give what a resumed handshake costs beside a full one:
#   handshake = (time with an HTTPS connection per page
#                - time with an HTTP connection per page) / pages
# Runs of every command take turns, so that the machine's load meets all alike.
#   bench/pages.sh [BUILD] [RUNS]   (BUILD defaults to build, a Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-15}
tool=$build/bin/bench_pages_fetch
[ -x "$tool" ] || { echo "build first: make build" >&2; exit 1; }
dir=$(mktemp -d /tmp/qrel-bench-pages.XXXXXX)
chmod 755 "$dir"
trap 'bash tests/peers/nginx.sh stop "$dir"; rm -rf "$dir"' EXIT
bash tests/peers/nginx.sh start "$dir"
. "$dir/nginx.env"
pages=200
mkdir -p "$QREL_NGINX_ROOT/pages"
chmod 755 "$QREL_NGINX_ROOT/pages"
for i in $(seq -w 1 $pages); do
  { printf '<html><head><title>Page %s</title></head><body>\n' "$i"
    for _ in $(seq 44); do printf '<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt %s.</p>\n' "$i"; done
    printf '</body></html>\n'; } >"$QREL_NGINX_ROOT/pages/p$i.html"
done
chmod 644 "$QREL_NGINX_ROOT"/pages/*.html

/usr/bin/python3 - "$runs" "$pages" "$tool" "$QREL_NGINX_CA" "$QREL_NGINX_HTTP_PORT" "$QREL_NGINX_HTTPS_PORT" \
  "$QREL_NGINX_ROOT/pages" "$QREL_NGINX_ACCESS_LOG" <<'PY'
import os, statistics, subprocess, sys, time
runs, pages, tool, ca, http_port, https_port, root, log = sys.argv[1:]
runs, pages = int(runs), int(pages)
size = os.path.getsize(os.path.join(root, "p%03d.html" % 1))

def urls(scheme, port):
    return ["%s://127.0.0.1:%s/pages/p%03d.html" % (scheme, port, i) for i in range(1, pages + 1)]

def curl(us, *extra):
    cmd = ["curl", "-s", "--cacert", ca, *extra]
    for u in us:
        cmd += ["-o", "/dev/null", u]
    return cmd

env = dict(os.environ, SSL_CERT_FILE=ca)
env.pop("QREL_NO_CONNECTION_POOL", None)
env.pop("QREL_NO_TLS_RESUMPTION", None)
off = dict(env, QREL_NO_CONNECTION_POOL="1")
full = dict(off, QREL_NO_TLS_RESUMPTION="1")
H, S = urls("http", http_port), urls("https", https_port)
close = ["-H", "Connection: close"]
cmds = {
    "ours.http": ([tool, *H], env), "curl.http": (curl(H), env),
    "ours.http.new": ([tool, *H], off), "curl.http.new": (curl(H, *close), env),
    "ours.https": ([tool, *S], env), "curl.https": (curl(S), env),
    "ours.https.new": ([tool, *S], off), "curl.https.new": (curl(S, *close), env),
    "ours.https.full": ([tool, *S], full), "curl.https.full": (curl(S, "--no-sessionid", *close), env),
}
# The same handshakes under OpenSSL's built-in settings: a machine's
# openssl.cnf may put a costly key-exchange group first (P-384 first makes
# the exchange cost more than the rest of a handshake, and a resumed TLS 1.3
# handshake still makes one), for curl and us alike.
plain = {"OPENSSL_CONF": "/dev/null"}
for k in ("https", "https.new", "https.full"):
    for who in ("ours", "curl"):
        cmd, e = cmds["%s.%s" % (who, k)]
        cmds["%s.%s.builtin" % (who, k)] = (cmd, dict(e, **plain))
times = {k: [] for k in cmds}
for i in range(runs + 2):
    for name, (cmd, e) in cmds.items():
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=e)
        if i >= 2:
            times[name].append(time.perf_counter() - start)
med = {k: statistics.median(v) for k, v in times.items()}

# What nginx saw: one more run each of ours with and without keeping.
def seen(name):
    with open(log) as f:
        before = sum(1 for _ in f)
    cmd, e = cmds[name]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=e)
    with open(log) as f:
        rows = [l.split() for l in list(f)[before:] if "/pages/p" in l]
    return len({r[0] for r in rows}), sum(r[2] == "r" for r in rows), len(rows)
for name in ("ours.https", "ours.https.new", "ours.https.full"):
    conns, resumed, reqs = seen(name)
    print("nginx saw %s: %d requests on %d connections, %d handshakes resumed" % (name, reqs, conns, resumed))

ms = lambda s: 1000.0 * s / pages
for k in ("http", "http.new", "https", "https.new", "https.full", "https.builtin", "https.new.builtin", "https.full.builtin"):
    o, c = med["ours." + k], med["curl." + k]
    print("%-10s %d pages of %d bytes: ours %.3f s (%.3f ms a page), curl %.3f s (%.3f ms), ratio %.3f (%d runs)"
          % (k, pages, size, o, ms(o), c, ms(c), o / c, runs))
# A handshake alone: a new connection over HTTPS beside a new one over HTTP
# (the TCP connection, its close and the request are in both).
hs = {}
for conf in ("", ".builtin"):
    for who in ("ours", "curl"):
        tcp = med["%s.http.new" % who]
        hs[who + conf] = (med["%s.https.new%s" % (who, conf)] - tcp, med["%s.https.full%s" % (who, conf)] - tcp)
    print("handshake (a new HTTPS connection beside a new HTTP one)%s: ours resumed %.3f ms, full %.3f ms, share %.3f; "
          "curl resumed %.3f ms, full %.3f ms, share %.3f"
          % (" under OpenSSL's built-in settings" if conf else " under this machine's OpenSSL settings",
             ms(hs["ours" + conf][0]), ms(hs["ours" + conf][1]), hs["ours" + conf][0] / hs["ours" + conf][1],
             ms(hs["curl" + conf][0]), ms(hs["curl" + conf][1]), hs["curl" + conf][0] / hs["curl" + conf][1]))
hs_res, hs_full = hs["ours"]
sz = "%dx%dB" % (pages, size)
res = lambda *a: subprocess.run(["/usr/bin/python3", "bench/result", "--values", *map(str, a)], check=True)
res("pages.http", sz, "curl", med["ours.http"], med["curl.http"])
res("pages.https", sz, "curl", med["ours.https"], med["curl.https"])
res("pages.http.new", sz, "curl", med["ours.http.new"], med["curl.http.new"])
res("pages.https.new", sz, "curl", med["ours.https.new"], med["curl.https.new"])
res("pages.handshake", sz, "full", hs_res, hs_full)
res("pages.handshake.builtin", sz, "full", *hs["ours.builtin"])
PY
