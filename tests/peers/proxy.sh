#!/usr/bin/env bash
# tinyproxy on 127.0.0.1 for the proxy tests: one open to all, one that asks
# for credentials (Basic). Both forward http and open CONNECT tunnels to any
# port.
#   proxy.sh start DIR   starts both on free ports, writes DIR/proxy.env
#   proxy.sh stop DIR    stops them and waits until they are gone
set -euo pipefail
cmd=${1:?usage: proxy.sh start|stop DIR}
dir=${2:?usage: proxy.sh start|stop DIR}
[ "$cmd" = start ] && mkdir -p "$dir"
[ -d "$dir" ] || exit 0
dir=$(cd "$dir" && pwd)
base=$dir/proxy
tinyproxy_bin=$(command -v tinyproxy || echo /usr/bin/tinyproxy)
user=qrel
password=proxy-secret

. "$(dirname "${BASH_SOURCE[0]}")/ports.bash"

# write_conf NAME PORT [BasicAuth line]
write_conf() {
  local run_as=""
  # tinyproxy started as root drops to this user (it refuses to stay root).
  [ "$(id -u)" -eq 0 ] && run_as="User nobody
Group nogroup"
  cat >"$base/$1.conf" <<CONF
$run_as
Listen 127.0.0.1
Port $2
Timeout 30
PidFile "$base/$1.pid"
LogFile "$base/$1.log"
LogLevel Info
MaxClients 50
Allow 127.0.0.1
DisableViaHeader Yes
${3:-}
CONF
}

start() {
  mkdir -p "$base"
  chmod 777 "$base" # the log is written after the drop to nobody
  local attempt ports
  for attempt in 1 2 3 4 5; do
    read -r -a ports <<<"$(free_ports 2)"
    write_conf open "${ports[0]}"
    write_conf auth "${ports[1]}" "BasicAuth $user $password"
    if "$tinyproxy_bin" -c "$base/open.conf" 2>>"$base/start.log" &&
       "$tinyproxy_bin" -c "$base/auth.conf" 2>>"$base/start.log" &&
       wait_ports "${ports[@]}"; then
      cat >"$dir/proxy.env" <<ENV
QREL_PROXY_PORT=${ports[0]}
QREL_PROXY_AUTH_PORT=${ports[1]}
QREL_PROXY_USER=$user
QREL_PROXY_PASSWORD=$password
ENV
      return 0
    fi
    stop
  done
  cat "$base/start.log" "$base"/*.log >&2 || true
  return 1
}

stop() {
  local name pid
  for name in open auth; do
    [ -f "$base/$name.pid" ] || continue
    pid=$(cat "$base/$name.pid")
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
    rm -f "$base/$name.pid"
  done
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: proxy.sh start|stop DIR" >&2; exit 2 ;;
esac
