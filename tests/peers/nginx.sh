#!/usr/bin/env bash
# nginx on 127.0.0.1 for tests and benchmarks, from a throwaway prefix.
#   nginx.sh start DIR   makes a test CA and certificates, starts nginx on free
#                        ports and writes DIR/nginx.env (ports, CA, docroot)
#   nginx.sh stop DIR    stops it and waits until it is gone
# Ports: plain HTTP, HTTPS with a certificate for 127.0.0.1 and localhost,
# HTTPS with a certificate (same CA) naming only otherhost.invalid, and HTTPS
# with an RSA key for 127.0.0.1 from an RSA CA of its own (as many sites
# still serve: a full handshake there costs the server an RSA signature).
set -euo pipefail
cmd=${1:?usage: nginx.sh start|stop DIR}
dir=${2:?usage: nginx.sh start|stop DIR}
[ "$cmd" = start ] && mkdir -p "$dir"
[ -d "$dir" ] || exit 0  # stop: nothing was started there
dir=$(cd "$dir" && pwd)
base=$dir/nginx
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

. "$(dirname "${BASH_SOURCE[0]}")/ports.bash"

make_certs() {
  local c=$base/certs
  mkdir -p "$c"
  openssl req -x509 -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -keyout "$c/ca.key" -out "$c/ca.pem" -days 3 -subj "/CN=LibQrel test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    2>/dev/null
  local name san
  for name in server wrong; do
    if [ $name = server ]; then san="IP:127.0.0.1,DNS:localhost"; else san="DNS:otherhost.invalid"; fi
    openssl req -new -nodes -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
      -keyout "$c/$name.key" -out "$c/$name.csr" -subj "/CN=${san#*:}" 2>/dev/null
    printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$san" >"$c/$name.ext"
    openssl x509 -req -in "$c/$name.csr" -CA "$c/ca.pem" -CAkey "$c/ca.key" -CAcreateserial \
      -out "$c/$name.pem" -days 3 -extfile "$c/$name.ext" 2>/dev/null
  done
  openssl req -x509 -new -nodes -newkey rsa:2048 -keyout "$c/rsa-ca.key" -out "$c/rsa-ca.pem" -days 3 \
    -subj "/CN=LibQrel test RSA CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
  openssl req -new -nodes -newkey rsa:2048 -keyout "$c/rsa.key" -out "$c/rsa.csr" -subj "/CN=127.0.0.1" 2>/dev/null
  openssl x509 -req -in "$c/rsa.csr" -CA "$c/rsa-ca.pem" -CAkey "$c/rsa-ca.key" -CAcreateserial \
    -out "$c/rsa.pem" -days 3 -extfile "$c/server.ext" 2>/dev/null
}

write_site() {
  local www=$base/www
  mkdir -p "$www"
  printf 'Hello, world\n' >"$www/hello.txt"
  printf '<html><head><title>Hello</title></head><body><p>Hello, <i>world</i></p></body></html>\n' \
    >"$www/index.html"
  printf '<html><body><pre>\n<!--# include virtual="/hello.txt" -->\n</pre></body></html>\n' \
    >"$www/chunked.shtml"
}

write_conf() {
  local http=$1 https=$2 wrong=$3 rsa=$4
  cat >"$base/site.conf" <<CONF
root $base/www;
absolute_redirect off;
location ~ \\.shtml\$ { ssi on; }
# A page that arrives slowly, as from a far server: what is shown while it
# loads (not compressed, or it would come at once).
location ^~ /slow/ { gzip off; brotli off; limit_rate 100k; }
location = /redirect-abs { return 301 http://127.0.0.1:$http/hello.txt; }
location = /redirect-rel { return 302 /hello.txt; }
location = /redirect-chain { return 307 redirect-rel; }
location = /redirect-loop { return 302 /redirect-loop; }
# Their replies are text: the browser draws them as such.
location = /cookie-set { default_type text/plain; add_header Set-Cookie "qrel_session=abc123; Path=/; Max-Age=600"; return 200 "set\\n"; }
location = /cookie-set-redirect { add_header Set-Cookie "qrel_hop=1; Path=/"; return 302 /cookie-check; }
location = /cookie-check {
  default_type text/plain;
  if (\$cookie_qrel_session = abc123) { return 200 "welcome back \$cookie_qrel_hop\\n"; }
  return 403 "no cookie \$cookie_qrel_hop\\n";
}
CONF
  local user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$base/nginx.conf" <<CONF
$user_line
# br as well as gzip (Debian's libnginx-mod-http-brotli-filter).
load_module /usr/lib/nginx/modules/ngx_http_brotli_filter_module.so;
worker_processes 2;
pid $base/nginx.pid;
error_log $base/logs/error.log warn;
events { worker_connections 512; }
http {
  # Which connection served each request, and whether its TLS session was
  # resumed: tests and benchmarks count connections and resumptions here.
  log_format qrel '\$connection \$connection_requests \$ssl_session_reused \$status "\$request"';
  access_log $base/logs/access.log qrel;
  keepalive_timeout 60s;
  client_body_temp_path $base/temp/body;
  proxy_temp_path $base/temp/proxy;
  fastcgi_temp_path $base/temp/fastcgi;
  uwsgi_temp_path $base/temp/uwsgi;
  scgi_temp_path $base/temp/scgi;
  types { text/html html shtml; text/plain txt; }
  default_type application/octet-stream;
  sendfile on;
  # Only for a request that asks for it (Accept-Encoding).
  gzip on;
  gzip_types text/plain;
  brotli on;
  brotli_types text/plain;
  server {
    listen 127.0.0.1:$http;
    include $base/site.conf;
  }
  server {
    listen 127.0.0.1:$https ssl;
    ssl_certificate $base/certs/server.pem;
    ssl_certificate_key $base/certs/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_tickets on;
    ssl_session_cache shared:qrel:1m;
    include $base/site.conf;
  }
  server {
    listen 127.0.0.1:$wrong ssl;
    ssl_certificate $base/certs/wrong.pem;
    ssl_certificate_key $base/certs/wrong.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    include $base/site.conf;
  }
  server {
    listen 127.0.0.1:$rsa ssl;
    ssl_certificate $base/certs/rsa.pem;
    ssl_certificate_key $base/certs/rsa.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_tickets on;
    ssl_session_cache shared:qrel_rsa:1m;
    include $base/site.conf;
  }
}
CONF
}

start() {
  mkdir -p "$base/logs" "$base/temp"
  make_certs
  write_site
  local attempt ports
  for attempt in 1 2 3 4 5; do
    read -r -a ports <<<"$(free_ports 4)"
    write_conf "${ports[@]}"
    if "$nginx_bin" -p "$base" -e "$base/logs/error.log" -c "$base/nginx.conf" 2>>"$base/logs/start.log" &&
       wait_ports "${ports[@]}"; then
      cat >"$dir/nginx.env" <<ENV
QREL_NGINX_HTTP_PORT=${ports[0]}
QREL_NGINX_HTTPS_PORT=${ports[1]}
QREL_NGINX_HTTPS_WRONG_PORT=${ports[2]}
QREL_NGINX_HTTPS_RSA_PORT=${ports[3]}
QREL_NGINX_RSA_CA=$base/certs/rsa-ca.pem
QREL_NGINX_CA=$base/certs/ca.pem
QREL_NGINX_ROOT=$base/www
QREL_NGINX_ACCESS_LOG=$base/logs/access.log
ENV
      return 0
    fi
    stop  # a port taken meanwhile by someone else: try others
  done
  cat "$base/logs/start.log" "$base/logs/error.log" >&2 || true
  return 1
}

stop() {
  [ -f "$base/nginx.pid" ] || return 0
  local pid
  pid=$(cat "$base/nginx.pid")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -0 "$pid" 2>/dev/null && kill -9 "$pid" 2>/dev/null || true
  rm -f "$base/nginx.pid"
}

case $cmd in
  start) start ;;
  stop) stop ;;
  *) echo "usage: nginx.sh start|stop DIR" >&2; exit 2 ;;
esac
