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
# in wall time, and in processor time on each side: ours (the fetching
# process) and nginx's (its workers), so that each side's share is seen.
# The handshakes are timed against nginx's ECDSA P-256 certificate and
# against its RSA-2048 one.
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
cat "$QREL_NGINX_CA" "$QREL_NGINX_RSA_CA" >"$dir/cas.pem"

/usr/bin/python3 - "$runs" "$pages" "$tool" "$dir/cas.pem" "$QREL_NGINX_HTTP_PORT" "$QREL_NGINX_HTTPS_PORT" \
  "$QREL_NGINX_HTTPS_RSA_PORT" "$QREL_NGINX_ROOT/pages" "$QREL_NGINX_ACCESS_LOG" "$dir/nginx/nginx.pid" <<'PY'
import os, resource, statistics, subprocess, sys, time
runs, pages, tool, ca, http_port, https_port, rsa_port, root, log, pidfile = sys.argv[1:]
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
H, S, R = urls("http", http_port), urls("https", https_port), urls("https", rsa_port)
close = ["-H", "Connection: close"]
cmds = {
    "ours.http": ([tool, *H], env), "curl.http": (curl(H), env),
    "ours.http.new": ([tool, *H], off), "curl.http.new": (curl(H, *close), env),
    "ours.https": ([tool, *S], env), "curl.https": (curl(S), env),
}
for key, us in (("", S), (".rsa", R)):
    cmds.update({
        "ours.https.new" + key: ([tool, *us], off), "curl.https.new" + key: (curl(us, *close), env),
        "ours.https.full" + key: ([tool, *us], full),
        "curl.https.full" + key: (curl(us, "--no-sessionid", *close), env),
    })
# The same handshakes under OpenSSL's built-in settings: a machine's
# openssl.cnf may put a costly key-exchange group first (P-384 first makes
# the exchange cost more than the rest of a handshake, and a resumed TLS 1.3
# handshake still makes one), for curl and us alike. nginx keeps the
# machine's settings; it takes the group whose key share the client sends.
plain = {"OPENSSL_CONF": "/dev/null"}
for k in ("https", "https.new", "https.full", "https.new.rsa", "https.full.rsa"):
    for who in ("ours", "curl"):
        cmd, e = cmds["%s.%s" % (who, k)]
        cmds["%s.%s.builtin" % (who, k)] = (cmd, dict(e, **plain))

# nginx's processor time: its workers' user and system ticks.
with open(pidfile) as f:
    master = f.read().strip()
workers = subprocess.run(["pgrep", "-P", master], capture_output=True, text=True).stdout.split()
tick = os.sysconf("SC_CLK_TCK")
def nginx_cpu():
    t = 0
    for w in workers:
        with open("/proc/%s/stat" % w) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        t += int(fields[11]) + int(fields[12])
    return t / tick
def own_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime

times = {k: [] for k in cmds}
cpu = {k: [0.0, 0.0] for k in cmds}  # summed over the timed runs: ours or curl, nginx
for i in range(runs + 2):
    for name, (cmd, e) in cmds.items():
        c0, n0 = own_cpu(), nginx_cpu()
        start = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=e)
        if i >= 2:
            times[name].append(time.perf_counter() - start)
            cpu[name][0] += own_cpu() - c0
            cpu[name][1] += nginx_cpu() - n0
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
for name in ("ours.https", "ours.https.new", "ours.https.full", "ours.https.new.rsa"):
    conns, resumed, reqs = seen(name)
    print("nginx saw %s: %d requests on %d connections, %d handshakes resumed" % (name, reqs, conns, resumed))

ms = lambda s: 1000.0 * s / pages
for k in ("http", "http.new", "https", "https.new", "https.full", "https.builtin", "https.new.builtin",
          "https.full.builtin", "https.new.rsa", "https.full.rsa", "https.new.rsa.builtin", "https.full.rsa.builtin"):
    o, c = med["ours." + k], med["curl." + k]
    print("%-22s %d pages of %d bytes: ours %.3f s (%.3f ms a page), curl %.3f s (%.3f ms), ratio %.3f (%d runs)"
          % (k, pages, size, o, ms(o), c, ms(c), o / c, runs))
# A handshake alone: a new connection over HTTPS beside a new one over HTTP
# (the TCP connection, its close and the request are in both).
hs = {}
per = lambda name, side: ms(cpu[name][side] / runs)
for key, cert in (("", "ECDSA P-256"), (".rsa", "RSA-2048")):
    for conf in ("", ".builtin"):
        for who in ("ours", "curl"):
            tcp = med["%s.http.new" % who]
            hs[who + key + conf] = (med["%s.https.new%s%s" % (who, key, conf)] - tcp,
                                    med["%s.https.full%s%s" % (who, key, conf)] - tcp)
        o, c = hs["ours" + key + conf], hs["curl" + key + conf]
        print("handshake, %s key, %s: ours resumed %.3f ms, full %.3f ms, share %.3f; "
              "curl resumed %.3f ms, full %.3f ms, share %.3f"
              % (cert, "OpenSSL's built-in settings" if conf else "this machine's OpenSSL settings",
                 ms(o[0]), ms(o[1]), o[0] / o[1], ms(c[0]), ms(c[1]), c[0] / c[1]))
        # Processor time of each side for the same handshakes.
        for side, label in ((0, "ours"), (1, "nginx with ours")):
            r = per("ours.https.new%s%s" % (key, conf), side) - per("ours.http.new", side)
            f = per("ours.https.full%s%s" % (key, conf), side) - per("ours.http.new", side)
            print("    processor time, %s: resumed %.3f ms, full %.3f ms, share %.3f" % (label, r, f, r / f))
sz = "%dx%dB" % (pages, size)
res = lambda *a: subprocess.run(["/usr/bin/python3", "bench/result", "--values", *map(str, a)], check=True)
res("pages.http", sz, "curl", med["ours.http"], med["curl.http"])
res("pages.https", sz, "curl", med["ours.https"], med["curl.https"])
res("pages.http.new", sz, "curl", med["ours.http.new"], med["curl.http.new"])
res("pages.https.new", sz, "curl", med["ours.https.new"], med["curl.https.new"])
res("pages.handshake", sz, "full", *hs["ours"])
res("pages.handshake.builtin", sz, "full", *hs["ours.builtin"])
res("pages.handshake.rsa", sz, "full", *hs["ours.rsa"])
res("pages.handshake.rsa.builtin", sz, "full", *hs["ours.rsa.builtin"])
PY
