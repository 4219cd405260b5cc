#!/usr/bin/env bash
# A throwaway INN news server on 127.0.0.1:
#   news.sh start DIR   innd (feeds, articles posted with IHAVE) and a stock
#                       reader daemon `nnrpd -D` (Nagle on), plus a relay that
#                       turns Nagle off in front of a second nnrpd;
#                       writes DIR/news.env
#   news.sh stop DIR
# Groups: a small one (some lines start with "."), a big one
# (QREL_NEWS_BIG_COUNT articles, default 300), an empty one and one with
# holes (articles 3, 4 and 7 of 10 cancelled).
# Two more readers demand a log-in (AUTHINFO USER/PASS) before anything:
# one in clear, one over TLS from the first byte with a test certificate.
# DIR/news.env: QREL_NNTP_PORT, QREL_NNTP_NODELAY_PORT, QREL_NNTP_SMALL_GROUP,
# QREL_NNTP_BIG_GROUP, QREL_NNTP_BIG_COUNT, QREL_NNTP_EMPTY_GROUP,
# QREL_NNTP_HOLES_GROUP, QREL_NNTP_LOGIN_PORT, QREL_NNTP_LOGIN_TLS_PORT,
# QREL_NNTP_USER, QREL_NNTP_PASS, QREL_NNTP_CA.
set -euo pipefail
cmd=${1:?usage: news.sh start|stop DIR}
dir=${2:?usage: news.sh start|stop DIR}
here=$(cd "$(dirname "$0")" && pwd)
news="$dir/news"
py=/usr/bin/python3
bin=/usr/lib/news/bin
as_news() { setpriv --reuid=news --regid=news --init-groups "$@"; }

free_port() {
  "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

wait_port() { # port: waits until something listens there
  for _ in $(seq 1 100); do
    "$py" -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),0.2).close()" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "news.sh: nothing listens on $1" >&2
  return 1
}

stop() {
  [ -d "$news" ] || return 0
  for f in "$news"/run/nnrpd*.pid "$news"/run/relay.pid; do
    [ -e "$f" ] || continue
    pid=$(cat "$f")
    # A reader daemon forks one child per client; end those of ours too.
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
  done
  if [ -e "$news/run/innd.pid" ]; then
    pid=$(cat "$news/run/innd.pid")
    kill -TERM "$pid" 2>/dev/null || true
    # innd notices TERM only when its loop wakes: a connection wakes it.
    [ -e "$news/feed.port" ] && "$py" -c "import socket; socket.create_connection(('127.0.0.1',$(cat "$news/feed.port")),1).close()" 2>/dev/null || true
    for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  fi
}

if [ "$cmd" = stop ]; then
  stop
  exit 0
fi
[ "$cmd" = start ] || { echo "usage: news.sh start|stop DIR" >&2; exit 2; }

big_count=${QREL_NEWS_BIG_COUNT:-300}
small=local.small big=local.big empty=local.empty holes=local.holes
news_user=reader news_pass=news-secret
rm -rf "$news"
mkdir -p "$news"/{etc,db,spool/articles,spool/overview,spool/incoming/tmp,spool/outgoing,spool/archive,run,log,tmp}
feed_port=$(free_port)
echo "$feed_port" >"$news/feed.port"

cat >"$news/etc/inn.conf" <<EOF
domain: localdomain
pathhost: qrel.test
server: 127.0.0.1
bindaddress: 127.0.0.1
port: $feed_port
artcutoff: 0
pathnews: /usr/lib/news
pathbin: /usr/lib/news/bin
pathcontrol: /usr/lib/news/bin/control
pathfilter: /etc/news/filter
pathetc: $news/etc
pathdb: $news/db
pathspool: $news/spool
patharticles: $news/spool/articles
pathoverview: $news/spool/overview
pathincoming: $news/spool/incoming
pathoutgoing: $news/spool/outgoing
patharchive: $news/spool/archive
pathtmp: $news/tmp
pathrun: $news/run
pathlog: $news/log
pathhttp: $news/tmp
ovmethod: tradindexed
hismethod: hisv6
enableoverview: true
storeonxref: true
wireformat: true
nnrpdcheckart: true
doinnwatch: false
docnfsstat: false
htmlstatus: false
logsitename: false
maxconnections: 50
clienttimeout: 600
initialtimeout: 30
readerswhenstopped: true
mta: "/bin/true %s"
tlscafile: $news/etc/ca.pem
tlscertfile: $news/etc/cert.pem
tlskeyfile: $news/etc/key.pem
EOF
# A test authority and a certificate for 127.0.0.1 for the TLS reader.
openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$news/etc/ca.key" -out "$news/etc/ca.pem" -days 3 -subj "/CN=LibQrel news test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
  -keyout "$news/etc/key.pem" -out "$news/etc/cert.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$news/etc/cert.ext"
openssl x509 -req -in "$news/etc/cert.csr" -CA "$news/etc/ca.pem" -CAkey "$news/etc/ca.key" -CAcreateserial \
  -out "$news/etc/cert.pem" -days 3 -extfile "$news/etc/cert.ext" 2>/dev/null
# Readers that must log in first: one user, checked by INN's ckpasswd.
printf '%s:%s\n' "$news_user" "$(openssl passwd -5 "$news_pass")" >"$news/etc/newsusers"
cat >"$news/etc/readers-login.conf" <<EOF
auth "users" {
    hosts: "localhost, 127.0.0.1"
    auth: "ckpasswd -f $news/etc/newsusers"
}
access "users" {
    users: "$news_user"
    newsgroups: "*"
    access: RPA
}
EOF
cat >"$news/etc/newsfeeds" <<'EOF'
ME:!*/!local::
EOF
cat >"$news/etc/incoming.conf" <<'EOF'
peer ME {
  hostname: "localhost, 127.0.0.1"
}
EOF
cat >"$news/etc/readers.conf" <<'EOF'
auth "local" {
    hosts: "localhost, 127.0.0.1, stdin"
    default: "<local>"
}
access "local" {
    users: "<local>"
    newsgroups: "*"
    access: RPA
}
EOF
cat >"$news/etc/storage.conf" <<'EOF'
method tradspool {
    newsgroups: *
    class: 0
}
EOF
: >"$news/etc/expire.ctl"
cp /etc/news/distrib.pats /etc/news/moderators /etc/news/control.ctl "$news/etc/" 2>/dev/null || true
: >"$news/etc/passwd.nntp"
cat >"$news/db/active" <<EOF
control 0000000000 0000000001 n
control.cancel 0000000000 0000000001 n
junk 0000000000 0000000001 n
$small 0000000000 0000000001 y
$big 0000000000 0000000001 y
$empty 0000000000 0000000001 y
$holes 0000000000 0000000001 y
EOF
: >"$news/db/active.times"
printf '%s\t%s\n' "$small" "A few articles." "$big" "Many articles." "$empty" "No articles." \
  "$holes" "Articles with holes between them." >"$news/db/newsgroups"
: >"$news/db/history"
chown -R news:news "$news"
export INNCONF="$news/etc/inn.conf"
(cd "$news/db" && as_news "$bin/makedbz" -i -o)

for attempt in 1 2 3 4 5; do
  as_news "$bin/innd" -N -c0 2>>"$news/log/innd.stderr" || true
  for _ in $(seq 1 50); do [ -s "$news/run/innd.pid" ] && break; sleep 0.1; done
  if [ -s "$news/run/innd.pid" ] && kill -0 "$(cat "$news/run/innd.pid")" 2>/dev/null && wait_port "$feed_port"; then
    break
  fi
  [ "$attempt" = 5 ] && { echo "news.sh: innd did not start" >&2; cat "$news/log/innd.stderr" >&2; exit 1; }
  # The feed port was taken meanwhile: another one.
  feed_port=$(free_port)
  echo "$feed_port" >"$news/feed.port"
  sed -i "s/^port: .*/port: $feed_port/" "$news/etc/inn.conf"
  rm -f "$news/run/innd.pid"
done

# Feed the articles with IHAVE.
"$py" - "$feed_port" "$small" "$big" "$big_count" "$holes" <<'EOF'
import socket, sys
port, small, big, big_count, holes = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
s = socket.create_connection(("127.0.0.1", port))
f = s.makefile("rwb")
def reply():
    line = f.readline().decode()
    return line
assert reply().startswith("200"), "innd greeting"
def post(group, n, subject, body):
    mid = f"<{group}.{n}@qrel.test>"
    f.write(f"IHAVE {mid}\r\n".encode()); f.flush()
    r = reply()
    assert r.startswith("335"), r
    art = (f"Path: qrel.test!not-for-mail\r\nFrom: poster{n}@qrel.test\r\nNewsgroups: {group}\r\n"
           f"Subject: {subject}\r\nDate: Sat, 19 Dec 2026 12:00:00 +0000\r\nMessage-ID: {mid}\r\n\r\n")
    for line in body:
        art += ("." + line if line.startswith(".") else line) + "\r\n"
    f.write(art.encode() + b".\r\n"); f.flush()
    r = reply()
    assert r.startswith("235"), r
post(small, 1, "first", ["Hello from the small group.", "Second line."])
post(small, 2, "dots", [".starts with a dot", "..two dots", ".", "last line"])
post(small, 3, "third", ["Third article."])
for n in range(1, big_count + 1):
    post(big, n, f"article {n}", [f"Body of article {n}.", "-- ", "poster"])
for n in range(1, 11):
    post(holes, n, f"holes {n}", [f"Body of article {n} of the group with holes."])
f.write(b"QUIT\r\n"); f.flush()
s.close()
EOF

# nnrpd -D detaches and writes run/nnrpd-PORT.pid itself; a port taken
# meanwhile by someone else means another try.
start_reader() { # log [options]: prints the port
  local port pid log=$1
  shift
  for _ in 1 2 3 4 5; do
    port=$(free_port)
    as_news "$bin/nnrpd" -D -b 127.0.0.1 -p "$port" "$@" 2>>"$news/log/$log" || continue
    for _ in $(seq 1 50); do [ -s "$news/run/nnrpd-$port.pid" ] && break; sleep 0.1; done
    pid=$(cat "$news/run/nnrpd-$port.pid" 2>/dev/null) || continue
    if kill -0 "$pid" 2>/dev/null && wait_port "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}
# The group with holes: three of its articles cancelled.
for n in 3 4 7; do
  as_news "$bin/ctlinnd" -s cancel "<$holes.$n@qrel.test>" 2>>"$news/log/ctlinnd.stderr" || {
    echo "news.sh: cannot cancel article $n" >&2; cat "$news/log/ctlinnd.stderr" >&2; exit 1; }
done

reader_port=$(start_reader nnrpd.stderr)
login_port=$(start_reader nnrpd-login.stderr -c "$news/etc/readers-login.conf")
login_tls_port=$(start_reader nnrpd-login-tls.stderr -S -c "$news/etc/readers-login.conf")

# The same reader behind a relay that turns Nagle's delays off.
inner_port=$(start_reader nnrpd2.stderr)
for _ in 1 2 3 4 5; do
  nodelay_port=$(free_port)
  "$py" "$here/nodelay_relay.py" "$nodelay_port" "$inner_port" </dev/null >>"$news/log/relay.log" 2>&1 &
  echo $! >"$news/run/relay.pid"
  if wait_port "$nodelay_port" && kill -0 "$(cat "$news/run/relay.pid")" 2>/dev/null; then break; fi
  kill "$(cat "$news/run/relay.pid")" 2>/dev/null || true
  nodelay_port=
done
[ -n "$nodelay_port" ] || { echo "news.sh: relay did not start" >&2; exit 1; }

cat >"$dir/news.env" <<EOF
QREL_NNTP_PORT=$reader_port
QREL_NNTP_NODELAY_PORT=$nodelay_port
QREL_NNTP_SMALL_GROUP=$small
QREL_NNTP_BIG_GROUP=$big
QREL_NNTP_BIG_COUNT=$big_count
QREL_NNTP_EMPTY_GROUP=$empty
QREL_NNTP_HOLES_GROUP=$holes
QREL_NNTP_LOGIN_PORT=$login_port
QREL_NNTP_LOGIN_TLS_PORT=$login_tls_port
QREL_NNTP_USER=$news_user
QREL_NNTP_PASS=$news_pass
QREL_NNTP_CA=$news/etc/ca.pem
EOF
