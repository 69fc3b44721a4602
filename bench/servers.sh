#!/usr/bin/env bash
# Fennic against the real servers Debian's packages and npm offer, each on 127.0.0.1 at a free
# port, and a Markdown matrix on stdout: one row per server (or variant), columns list,
# extract, cat and get over three archives (small, under the first request's 65,633 bytes; an
# ordinary one of about 1 MB; one whose central directory alone is larger than that first
# request), and a column for an empty file, which must be reported as empty. Each cell is "ok"
# or the first failure (and how many more): the archive, the exit status and the first line of
# the message, or what differed from the local result (`fennic list --tsv` of the local file,
# `unzip -p`, `unzip -d` with diff -r). Progress goes to stderr.
# Servers that are missing are installed (apt-get; npm into the temporary folder; the FTP
# servers that conflict with an installed one are unpacked there with dpkg -x); one that
# cannot be had gets a row saying why.
# Usage: bench/servers.sh [FENNIC [GROUPS]]   (FENNIC: default build/cli/fennic; GROUPS: a bash
# regex over the names in `groups` at the end, default all; as root, for the installs and for the
# servers that bind as root and then become nobody; CMD_LIMIT: seconds one fennic run may take)
set -uo pipefail  # no -e: a failing server or command is a cell, not the end of the run

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
fennic_arg=${1:-$repo/build/cli/fennic}
only=${2:-.}
[ -x "$fennic_arg" ] || { echo "no fennic binary at $fennic_arg" >&2; exit 2; }

cmd_limit=${CMD_LIMIT:-150}  # one fennic run; an ABOR that never ends costs 30 s a connection
server_limit=3600  # a server outlives no run by more than this, whatever happens to the script
archives=(small ordinary big)
declare -A entry=([small]=readme.txt [ordinary]=log.txt [big]=tree/d16/f01600.txt)

work=$(mktemp -d /tmp/fennic-servers.XXXXXX) || exit 1
chmod 755 "$work"  # servers that have become nobody read the archives under it
pids=()
stop_server() {  # pid: its process group (timeout made one), TERM, then KILL after 10 s
  local pid=$1 deadline=$((SECONDS + 10))
  kill -TERM -- "-$pid" 2>/dev/null
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.1; done
  kill -KILL -- "-$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
cleanup() {
  local pid
  for pid in "${pids[@]}"; do stop_server "$pid"; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

mkdir -p "$work/bin" "$work/www" "$work/ref" "$work/logs" "$work/srv" "$work/deb" "$work/pkg" \
  "$work/config"
cp "$fennic_arg" "$work/bin/fennic" || exit 1  # a rebuild during the run changes nothing
fennic=$work/bin/fennic

# No settings, proxy or AWS profile of the user's.
export XDG_CONFIG_HOME=$work/config
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy ftp_proxy FTP_PROXY \
  no_proxy NO_PROXY AWS_PROFILE AWS_ENDPOINT_URL AWS_ACCESS_KEY_ID AWS_SECRET_ACCESS_KEY \
  AWS_SESSION_TOKEN
export AWS_SHARED_CREDENTIALS_FILE=$work/config/aws-credentials AWS_CONFIG_FILE=$work/config/aws-config

say() { echo "servers.sh: $*" >&2; }

# ---- installing

apt_updated=
apt_install() {  # packages
  [ "$(id -u)" -eq 0 ] || return 1
  if [ -z "$apt_updated" ]; then
    say "apt-get update"
    timeout 600 apt-get update -qq >>"$work/logs/apt.log" 2>&1
    apt_updated=1
  fi
  say "apt-get install $*"
  DEBIAN_FRONTEND=noninteractive timeout 900 apt-get install -y -qq --no-install-recommends "$@" \
    >>"$work/logs/apt.log" 2>&1
}

need() {  # command, package: installs the package when the command is missing
  command -v "$1" >/dev/null 2>&1 || apt_install "$2" >/dev/null
  command -v "$1" >/dev/null 2>&1
}

# The binary of a package that may conflict with an installed one: the installed copy, else the
# package unpacked into the temporary folder, with the libraries it needs installed.
unpacked() {  # package, binary's path without the leading /; prints the binary's path
  local pkg=$1 bin=$2 lib libs=()
  if [ -x "/$bin" ]; then echo "/$bin"; return 0; fi
  [ "$(id -u)" -eq 0 ] || return 1
  [ -n "$apt_updated" ] || { timeout 600 apt-get update -qq >>"$work/logs/apt.log" 2>&1; apt_updated=1; }
  say "apt-get download $pkg"
  (cd "$work/deb" && timeout 300 apt-get download "$pkg") >>"$work/logs/apt.log" 2>&1 || return 1
  timeout 120 dpkg -x "$work/deb/${pkg}"_*.deb "$work/pkg/$pkg" || return 1
  for lib in $(timeout 60 apt-cache depends --no-recommends --no-suggests "$pkg" 2>/dev/null |
    awk '/^ *\|?Depends: lib/ {print $2}' | sort -u); do
    dpkg-query -W -f='${Status}\n' "$lib" 2>/dev/null | grep 'install ok installed' >/dev/null ||
      libs+=("$lib")
  done
  ((${#libs[@]} == 0)) || apt_install "${libs[@]}" >/dev/null || true
  if timeout 30 ldd "$work/pkg/$pkg/$bin" 2>/dev/null | grep 'not found' >/dev/null; then return 1; fi
  echo "$work/pkg/$pkg/$bin"
}

npm_bin() {  # npm package, its command: installs it into the temporary folder; prints the path
  local bin=$work/npm/node_modules/.bin/$2
  if [ ! -x "$bin" ]; then
    command -v npm >/dev/null 2>&1 || return 1
    say "npm install $1"
    timeout 600 npm install --prefix "$work/npm" --no-audit --no-fund "$1" \
      >>"$work/logs/npm.log" 2>&1 || return 1
  fi
  [ -x "$bin" ] && echo "$bin"
}

for tool in curl zip unzip openssl python3; do
  need "$tool" "$tool" || { echo "servers.sh needs $tool" >&2; exit 2; }
done

# ---- the archives and the local results

say "making the archives"
mkdir -p "$work/src/small/data/notes"
timeout 120 python3 - "$work/src/small" "$work/www" <<'PY' || exit 1
import os, random, sys, zipfile
src, www = sys.argv[1:3]
rnd = random.Random(24)
def words(n):
    return " ".join(rnd.choice(["range", "archive", "server", "entry", "byte", "folder", "tail",
                                "request", "answer", "list"]) for _ in range(n))
# The small archive's files; the zip tool packs them.
with open(os.path.join(src, "readme.txt"), "w") as f:
    for i in range(120):
        f.write(f"{i:04d} {words(8)}\n")
with open(os.path.join(src, "data", "random.bin"), "wb") as f:
    f.write(rnd.randbytes(3000))
with open(os.path.join(src, "data", "notes", "notes.txt"), "w") as f:
    f.write(words(150) + "\n")

def add(z, name, data, method, mode=0o644):
    info = zipfile.ZipInfo(name, date_time=(2024, 5, 17, 12, 30, 0))
    info.compress_type = method
    info.external_attr = mode << 16
    info.create_system = 3
    z.writestr(info, data)

# Ordinary: the entry fetched sits at offset 0, far outside the first request's bytes.
with zipfile.ZipFile(os.path.join(www, "ordinary.zip"), "w") as z:
    log = "".join(f"{i:06d} {rnd.randrange(10**9):09d} {words(6)}\n" for i in range(26000))
    add(z, "log.txt", log, zipfile.ZIP_DEFLATED)
    add(z, "random.bin", rnd.randbytes(450_000), zipfile.ZIP_STORED)
    add(z, "pics/noise.bin", rnd.randbytes(100_000), zipfile.ZIP_DEFLATED)
    d = zipfile.ZipInfo("docs/", date_time=(2024, 5, 17, 12, 30, 0))
    d.external_attr = (0o40755 << 16) | 0x10
    d.create_system = 3
    z.writestr(d, b"")
    add(z, "docs/readme.txt", words(400), zipfile.ZIP_DEFLATED)

# Big: a central directory larger than the first request.
with zipfile.ZipFile(os.path.join(www, "big.zip"), "w") as z:
    for i in range(3300):
        add(z, f"tree/d{i // 100:02d}/f{i:05d}.txt", f"entry {i}\n" * (1 + i % 7),
            zipfile.ZIP_DEFLATED if i % 3 else zipfile.ZIP_STORED)
PY
(cd "$work/src/small" && timeout 60 zip -q -r -X "$work/www/small.zip" .) || exit 1
: >"$work/www/empty.zip"
chmod -R a+rX "$work/www"

# The sizes the archives are made for, from the files and their end records.
timeout 60 python3 - "$work/www" <<'PY' || exit 1
import os, struct, sys
www = sys.argv[1]
def directory_size(path):
    data = open(path, "rb").read()
    end = data.rfind(b"PK\x05\x06")
    return struct.unpack_from("<I", data, end + 12)[0]
small, big = os.path.join(www, "small.zip"), os.path.join(www, "big.zip")
assert os.path.getsize(small) < 65633, "small.zip is not small"
assert directory_size(big) > 65633, "big.zip's directory fits the first request"
assert 500_000 < os.path.getsize(os.path.join(www, "ordinary.zip")) < 2_000_000
PY

for key in "${archives[@]}"; do
  local_zip=$work/www/$key.zip
  timeout 60 "$fennic" list --tsv "$local_zip" >"$work/ref/$key.tsv" 2>"$work/logs/ref.err" ||
    { echo "fennic cannot list the local $key.zip: $(head -n 1 "$work/logs/ref.err")" >&2; exit 1; }
  timeout 60 unzip -p "$local_zip" "${entry[$key]}" >"$work/ref/$key.entry" ||
    { echo "unzip cannot read ${entry[$key]} of $key.zip" >&2; exit 1; }
  timeout 60 unzip -q "$local_zip" -d "$work/ref/$key.tree" || exit 1
  say "$key.zip: $(stat -c %s "$local_zip") bytes, $(($(wc -l <"$work/ref/$key.tsv") - 1)) entries"
done

# ---- the cells

one_line() {  # file: its first line, fit for a table cell, without the temporary folder's name
  local line
  line=$(head -n 1 "$1" | sed 's/[^[:print:]]/?/g; s/|/\\|/g')
  line=${line//$work\//}
  printf '%s\n' "${line:0:160}"
}

rc=0
run() {  # stdout file, stderr file, then fennic's arguments; sets rc
  local out=$1 err=$2
  shift 2
  rc=0
  env "${fenv[@]}" timeout -k 5 "$cmd_limit" "$fennic" "$@" >"$out" 2>"$err" </dev/null || rc=$?
}

why=
# Whether a run went as it should, before its output is compared: 0 compare, 1 failed (why
# set), 2 done (the refusal expected, whose text is in $expect_refusal). From a server without
# ranges the small archive may still be read: the whole answer is no longer than the first
# request.
verdict() {  # stderr file, archive
  if ((rc == 124)); then why="timed out after $cmd_limit s"; return 1; fi
  if [ -n "$expect_refusal" ]; then
    if ((rc == 0)); then
      [ "$expect_refusal" = --full-download ] && [ "$2" = small ] && return 0
      why="exit 0, no \"$expect_refusal\" message"
      return 1
    fi
    grep -qF -- "$expect_refusal" "$1" && return 2
  fi
  ((rc == 0)) && return 0
  why="exit $rc: $(one_line "$1")"
  return 1
}

op_list() {  # archive, URL
  run "$t/out" "$t/err" list --tsv "${fopts[@]}" "$2"
  verdict "$t/err" "$1"
  case $? in 1) return 1 ;; 2) return 0 ;; esac
  cmp -s "$t/out" "$work/ref/$1.tsv" || { why="exit 0, the listing differs"; return 1; }
}

op_extract() {
  run "$t/out" "$t/err" extract "${fopts[@]}" "$2" "${entry[$1]}" -o "$t/one.zip"
  verdict "$t/err" "$1"
  case $? in 1) return 1 ;; 2) return 0 ;; esac
  [ "$(timeout 60 unzip -Z1 "$t/one.zip" 2>/dev/null)" = "${entry[$1]}" ] ||
    { why="exit 0, the saved archive does not hold the one entry"; return 1; }
  timeout 60 unzip -p "$t/one.zip" "${entry[$1]}" >"$t/entry" 2>/dev/null &&
    cmp -s "$t/entry" "$work/ref/$1.entry" || { why="exit 0, the saved entry differs"; return 1; }
}

op_cat() {
  run "$t/out" "$t/err" cat "${fopts[@]}" "$2" "${entry[$1]}"
  verdict "$t/err" "$1"
  case $? in 1) return 1 ;; 2) return 0 ;; esac
  cmp -s "$t/out" "$work/ref/$1.entry" || { why="exit 0, the bytes differ from unzip -p"; return 1; }
}

op_get() {
  run "$t/out" "$t/err" get "${fopts[@]}" "$2" -d "$t/tree"
  verdict "$t/err" "$1"
  case $? in 1) return 1 ;; 2) return 0 ;; esac
  timeout 120 diff -r "$work/ref/$1.tree" "$t/tree" >"$t/diff" 2>&1 ||
    { why="exit 0, diff -r: $(one_line "$t/diff")"; return 1; }
}

# What a row runs with, set by each server before its row.
url_prefix=
fopts=()
fenv=()
expect_refusal=

printf '| server | list | extract | cat | get | empty file |\n|---|---|---|---|---|---|\n'

cells=()
measure() {  # sets cells: the four operations over the three archives, then the empty file
  local op key failed first
  cells=()
  t=$work/t
  for op in list extract cat get; do
    failed=0 first=
    for key in "${archives[@]}"; do
      rm -rf "$t" && mkdir -p "$t"
      if ! "op_$op" "$key" "$url_prefix/$key.zip"; then
        failed=$((failed + 1))
        [ -n "$first" ] || first="$key: $why"
      fi
    done
    if ((failed == 0)); then cells+=(ok)
    elif ((failed == 1)); then cells+=("$first")
    else cells+=("$first (and $((failed - 1)) more)")
    fi
  done
  rm -rf "$t" && mkdir -p "$t"
  run "$t/out" "$t/err" list --tsv "${fopts[@]}" "$url_prefix/empty.zip"
  if ((rc == 124)); then cells+=("timed out after $cmd_limit s")
  elif ((rc != 0)) && grep -q 'is empty (0 bytes)' "$t/err"; then cells+=(ok)
  elif ((rc == 0)); then cells+=("exit 0, not reported as empty")
  else cells+=("exit $rc: $(one_line "$t/err")")
  fi
  rm -rf "$t"
}

print_row() {  # label
  printf '| %s | %s | %s | %s | %s | %s |\n' "$1" "${cells[@]}"
}

# A server that died during its row is named beside it, with the error its log shows.
row() {  # label, the server's pid
  local label=$1
  say "$1"
  measure
  if ! kill -0 "$2" 2>/dev/null; then label="$label (the server exited: $(died_of "$2"))"; fi
  print_row "$label"
}

died_of() {  # pid of a spawned server: the first error line of its log
  local name=${names[$1]}
  { grep -m 1 -i 'error' "$work/logs/$name.log" || tail -n 1 "$work/logs/$name.log"; } 2>/dev/null |
    one_line /dev/stdin
}

na_row() {  # label, why
  printf '| %s | not available: %s | – | – | – | – |\n' "$1" "$2"
  say "$1: not available: $2"
}

# ---- servers

free_port() {
  timeout 10 python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

spid=
declare -A names  # pid -> name of its log
spawn() {  # name, then the command: in the background under timeout, output to logs/NAME.log
  local name=$1
  shift
  timeout -k 5 "$server_limit" "$@" >"$work/logs/$name.log" 2>&1 </dev/null &
  spid=$!
  pids+=("$spid")
  names[$spid]=$name
}

listening() {  # port, pid: polls until the port accepts, for 20 s or until the process ends
  local deadline=$((SECONDS + 20))
  while ((SECONDS < deadline)); do
    kill -0 "$2" 2>/dev/null || return 1
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

stop() {  # pids
  local pid keep=() p
  for pid in "$@"; do stop_server "$pid"; done
  for p in "${pids[@]}"; do
    for pid in "$@"; do [ "$p" = "$pid" ] && continue 2; done
    keep+=("$p")
  done
  pids=("${keep[@]}")
}

started() {  # name, port, pid: 0 when listening, else says why in $why
  if listening "$2" "$3"; then return 0; fi
  why="did not start: $(grep -v '^$' "$work/logs/$1.log" | one_line /dev/stdin)"
  [ "$why" != "did not start: " ] || why="did not start (no output)"
  stop "$3"
  return 1
}

# A server that answers curl's range by offsets with 200 sends no ranges: its row expects the
# message that names --full-download, and a second row runs with it. One whose 200 is
# compressed is to be refused for that, with --full-download too.
http_row() {  # label, port, pid, name
  local headers
  if started "$4" "$2" "$3"; then
    url_prefix=http://127.0.0.1:$2 fopts=() fenv=() expect_refusal=
    headers=$(timeout 30 curl -s -o /dev/null -D - -H 'Accept-Encoding: identity' -r 100-199 \
      "$url_prefix/ordinary.zip" | tr -d '\r')
    if ! listening "$2" "$3"; then
      na_row "$1" "the server exited on curl's range request: $(died_of "$3")"
    elif [[ $headers =~ ^HTTP/[0-9.]+\ 200 ]]; then
      if grep -qi '^content-encoding: *[^i ]' <<<"$headers"; then
        expect_refusal="the server compressed the answer"
        row "$1 (compresses: curl -r got 200 gzip; the \"compressed\" message expected)" "$3"
      else
        expect_refusal=--full-download
        row "$1 (no ranges: curl -r got 200; the --full-download message expected)" "$3"
        expect_refusal=''
      fi
      fopts=(--full-download)
      row "$1, --full-download" "$3"
      fopts=() expect_refusal=''
    else
      row "$1" "$3"
    fi
    stop "$3"
  else
    na_row "$1" "$why"
  fi
}

tls_dir=$work/tls
mkdir -p "$tls_dir"
timeout 60 openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
  -addext subjectAltName=IP:127.0.0.1 -keyout "$tls_dir/key.pem" -out "$tls_dir/cert.pem" \
  >"$work/logs/openssl.log" 2>&1 || { echo "openssl could not make a certificate" >&2; exit 1; }

# nginx; sets port and spid.
start_nginx() {  # name, listen suffix, lines for http { }
  local d=$work/srv/$1
  mkdir -p "$d/tmp"
  port=$(free_port)
  cat >"$d/nginx.conf" <<EOF
daemon off; user nobody nogroup; worker_processes 1;
pid $d/nginx.pid; error_log $d/error.log;
events { worker_connections 64; }
http {
  access_log $d/access.log;
  client_body_temp_path $d/tmp/body; proxy_temp_path $d/tmp/proxy;
  fastcgi_temp_path $d/tmp/fastcgi; uwsgi_temp_path $d/tmp/uwsgi; scgi_temp_path $d/tmp/scgi;
  default_type application/octet-stream;
  $3
  server { listen 127.0.0.1:$port$2; root $work/www; }
}
EOF
  spawn "$1" nginx -e "$d/error.log" -p "$d" -c "$d/nginx.conf"
}
tls_lines="ssl_certificate $tls_dir/cert.pem; ssl_certificate_key $tls_dir/key.pem;"

srv_nginx() {
  if need nginx nginx; then
    start_nginx nginx "" ""
    http_row "nginx" "$port" "$spid" nginx

    start_nginx nginx-tls " ssl http2" "$tls_lines"
    if started nginx-tls "$port" "$spid"; then
      url_prefix=https://127.0.0.1:$port fopts=(--cacert "$tls_dir/cert.pem") fenv=() expect_refusal=
      row "nginx, TLS with HTTP/2 (--cacert)" "$spid"
      stop "$spid"
    else
      na_row "nginx, TLS with HTTP/2 (--cacert)" "$why"
    fi

    start_nginx nginx-gzip "" "gzip on; gzip_types *;"
    http_row "nginx, gzip on; gzip_types *" "$port" "$spid" nginx-gzip
  else
    for v in "nginx" "nginx, TLS with HTTP/2 (--cacert)" "nginx, gzip on; gzip_types *"; do
      na_row "$v" "apt-get install nginx failed"
    done
  fi
}

srv_lighttpd() {
  if need lighttpd lighttpd; then
    d=$work/srv/lighttpd
    mkdir -p "$d" && chmod 777 "$d"  # its error log is opened after it has become nobody
    port=$(free_port)
    cat >"$d/lighttpd.conf" <<EOF
server.document-root = "$work/www"
server.bind = "127.0.0.1"
server.port = $port
server.username = "nobody"
server.groupname = "nogroup"
server.errorlog = "$d/error.log"
mimetype.assign = ("" => "application/octet-stream")
EOF
    spawn lighttpd lighttpd -D -f "$d/lighttpd.conf"
    http_row "lighttpd" "$port" "$spid" lighttpd
  else
    na_row "lighttpd" "apt-get install lighttpd failed"
  fi
}

# Apache; sets port and spid.
start_apache() {  # name, lines for the document root's <Directory>
  local d=$work/srv/$1 mods=/usr/lib/apache2/modules
  mkdir -p "$d"
  port=$(free_port)
  cat >"$d/httpd.conf" <<EOF
ServerRoot $d
ServerName 127.0.0.1
Listen 127.0.0.1:$port
PidFile $d/httpd.pid
DefaultRuntimeDir $d
Mutex file:$d default
ErrorLog $d/error.log
User nobody
Group nogroup
LoadModule mpm_event_module $mods/mod_mpm_event.so
LoadModule authz_core_module $mods/mod_authz_core.so
LoadModule deflate_module $mods/mod_deflate.so
LoadModule env_module $mods/mod_env.so
DocumentRoot $work/www
<Directory $work/www>
  Require all granted
  $2
</Directory>
EOF
  spawn "$1" apache2 -d "$d" -f "$d/httpd.conf" -DFOREGROUND
}
apache_labels=("Apache 2" "Apache 2, mod_deflate (SetOutputFilter DEFLATE)"
  "Apache 2, mod_deflate forced (SetOutputFilter DEFLATE, SetEnv force-gzip)")
srv_apache() {
  if need apache2 apache2; then
    start_apache apache ""
    http_row "${apache_labels[0]}" "$port" "$spid" apache
    start_apache apache-deflate "SetOutputFilter DEFLATE"
    http_row "${apache_labels[1]}" "$port" "$spid" apache-deflate
    # force-gzip: compressed whatever the request's Accept-Encoding says
    start_apache apache-forced "SetOutputFilter DEFLATE
  SetEnv force-gzip 1"
    http_row "${apache_labels[2]}" "$port" "$spid" apache-forced
  else
    for v in "${apache_labels[@]}"; do na_row "$v" "apt-get install apache2 failed"; done
  fi
}

srv_busybox() {
  # grep reads the whole list: under pipefail, -q would fail the test on busybox's SIGPIPE
  if need busybox busybox && busybox --list 2>/dev/null | grep -x httpd >/dev/null; then
    port=$(free_port)
    spawn busybox busybox httpd -f -p "127.0.0.1:$port" -h "$work/www" -u nobody:nogroup
    http_row "busybox httpd" "$port" "$spid" busybox
  else
    na_row "busybox httpd" "no busybox with httpd (apt-get install busybox)"
  fi
}

srv_http_server() {
  port=$(free_port)
  spawn http.server python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port"
  http_row "Python http.server" "$port" "$spid" http.server
}

version_of() {  # npm package installed in the temporary folder
  sed -n 's/^ *"version": *"\([^"]*\)".*/\1/p' "$work/npm/node_modules/$1/package.json" 2>/dev/null |
    head -n 1
}

# npm's static servers: package, command, then its arguments with PORT for the port.
export NO_UPDATE_NOTIFIER=1
npm_server() {
  local pkg=$1 cmd=$2 bin a args=()
  shift 2
  if ! bin=$(npm_bin "$pkg" "$cmd"); then
    na_row "$pkg (npm)" "npm install $pkg failed"
    return
  fi
  port=$(free_port)
  for a in "$@"; do args+=("${a//PORT/$port}"); done
  spawn "npm-$pkg" "$bin" "${args[@]}"
  http_row "$pkg $(version_of "$pkg") (npm)" \
    "$port" "$spid" "npm-$pkg"
}
srv_npm() {
  npm_server http-server http-server "$work/www" -a 127.0.0.1 -p PORT -s
  npm_server serve serve "$work/www" -l tcp://127.0.0.1:PORT --no-clipboard --no-port-switching
  npm_server node-static static "$work/www" -a 127.0.0.1 -p PORT
  npm_server local-web-server ws -d "$work/www" --hostname 127.0.0.1 -p PORT
}

srv_caddy() {
  if need caddy caddy; then
    port=$(free_port)
    mkdir -p "$work/srv/caddy"
    # its storage under the temporary folder, not the user's
    spawn caddy env HOME="$work/srv/caddy" XDG_DATA_HOME="$work/srv/caddy" \
      XDG_CONFIG_HOME="$work/srv/caddy" caddy file-server --root "$work/www" --listen "127.0.0.1:$port"
    http_row "caddy file-server" "$port" "$spid" caddy
  else
    na_row "caddy file-server" "apt-get install caddy failed"
  fi
}

srv_webfsd() {
  if need webfsd webfs; then
    port=$(free_port)
    spawn webfsd webfsd -F -4 -i 127.0.0.1 -p "$port" -r "$work/www" -u nobody -g nogroup
    http_row "webfsd" "$port" "$spid" webfsd
  else
    na_row "webfsd" "apt-get install webfs failed"
  fi
}

srv_mini_httpd() {
  if need mini_httpd mini-httpd; then
    port=$(free_port)
    d=$work/srv/mini_httpd
    mkdir -p "$d"
    spawn mini_httpd mini_httpd -D -h 127.0.0.1 -p "$port" -d "$work/www" -u nobody \
      -i "$d/pid" -l "$d/access.log"
    http_row "mini-httpd" "$port" "$spid" mini_httpd
  else
    na_row "mini-httpd" "apt-get install mini-httpd failed"
  fi
}

# ---- proxies, in front of nginx

# Whether a proxy saw the run's requests: a row that passes without them proves nothing.
proxy_saw() {  # log file, pattern
  local deadline=$((SECONDS + 5))
  while ((SECONDS < deadline)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

proxy_row() {  # label, proxy port, URL prefix, proxy log, pattern of a proxied request
  url_prefix=$3 fenv=("http_proxy=http://127.0.0.1:$2" "https_proxy=http://127.0.0.1:$2")
  expect_refusal=
  say "$1"
  measure
  if proxy_saw "$4" "$5"; then print_row "$1"; else print_row "$1 (its log shows no request!)"; fi
  fenv=() fopts=()
}

squid_labels=("squid → nginx (http_proxy)" "squid → nginx over TLS (https_proxy, CONNECT)")
tinyproxy_label="tinyproxy → nginx (http_proxy)"
srv_proxies() {
  if command -v nginx >/dev/null 2>&1; then
    start_nginx nginx-back "" ""
    back_pid=$spid back_port=$port
    start_nginx nginx-back-tls " ssl http2" "$tls_lines"
    back_tls_pid=$spid back_tls_port=$port
    if started nginx-back "$back_port" "$back_pid" && started nginx-back-tls "$back_tls_port" "$back_tls_pid"; then
      if need squid squid; then
        d=$work/srv/squid
        mkdir -p "$d" && chmod 777 "$d"  # written as nobody
        port=$(free_port)
        cat >"$d/squid.conf" <<EOF
http_port 127.0.0.1:$port
acl lo src 127.0.0.1/32
http_access allow lo
http_access deny all
visible_hostname localhost
cache_effective_user nobody
cache_effective_group nogroup
pid_filename $d/squid.pid
cache_log $d/cache.log
access_log stdio:$d/access.log
cache_store_log none
coredump_dir $d
netdb_filename none
shutdown_lifetime 0 seconds
EOF
        spawn squid squid -N -f "$d/squid.conf"
        if started squid "$port" "$spid"; then
          fopts=()
          proxy_row "${squid_labels[0]}" "$port" "http://127.0.0.1:$back_port" "$d/access.log" \
            "GET http://127.0.0.1:$back_port/"
          fopts=(--cacert "$tls_dir/cert.pem")
          proxy_row "${squid_labels[1]}" "$port" "https://127.0.0.1:$back_tls_port" "$d/access.log" \
            "CONNECT 127.0.0.1:$back_tls_port"
          stop "$spid"
        else
          for v in "${squid_labels[@]}"; do na_row "$v" "$why"; done
        fi
      else
        for v in "${squid_labels[@]}"; do na_row "$v" "apt-get install squid failed"; done
      fi

      if need tinyproxy tinyproxy; then
        d=$work/srv/tinyproxy
        mkdir -p "$d" && chmod 777 "$d"
        : >"$d/tinyproxy.log" && chmod 666 "$d/tinyproxy.log"
        port=$(free_port)
        cat >"$d/tinyproxy.conf" <<EOF
User nobody
Group nogroup
Port $port
Listen 127.0.0.1
Timeout 60
LogFile "$d/tinyproxy.log"
LogLevel Info
MaxClients 16
Allow 127.0.0.1
EOF
        spawn tinyproxy tinyproxy -d -c "$d/tinyproxy.conf"
        if started tinyproxy "$port" "$spid"; then
          fopts=()
          proxy_row "$tinyproxy_label" "$port" "http://127.0.0.1:$back_port" "$d/tinyproxy.log" \
            "GET http://127.0.0.1:$back_port/"
          stop "$spid"
        else
          na_row "$tinyproxy_label" "$why"
        fi
      else
        na_row "$tinyproxy_label" "apt-get install tinyproxy failed"
      fi
      stop "$back_pid" "$back_tls_pid"
    else
      for v in "${squid_labels[@]}" "$tinyproxy_label"; do na_row "$v" "nginx behind it $why"; done
    fi
  else
    for v in "${squid_labels[@]}" "$tinyproxy_label"; do na_row "$v" "no nginx to put behind it"; done
  fi
}

# ---- FTP

ftp_row() {  # label, port, pid, name, URL prefix
  if started "$4" "$2" "$3"; then
    url_prefix=$5 fopts=() fenv=() expect_refusal=
    row "$1" "$3"
    stop "$3"
  else
    na_row "$1" "$why"
  fi
}

srv_vsftpd() {
  if need vsftpd vsftpd; then
    d=$work/srv/vsftpd
    mkdir -p "$d/empty" && chmod 755 "$d/empty"
    port=$(free_port)
    cat >"$d/vsftpd.conf" <<EOF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$port
background=NO
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$work/www
secure_chroot_dir=$d/empty
seccomp_sandbox=NO
xferlog_enable=NO
syslog_enable=NO
vsftpd_log_file=$d/vsftpd.log
EOF
    spawn vsftpd vsftpd "$d/vsftpd.conf"
    ftp_row "vsftpd (anonymous)" "$port" "$spid" vsftpd "ftp://127.0.0.1:$port"
  else
    na_row "vsftpd (anonymous)" "apt-get install vsftpd failed"
  fi
}

# pure-ftpd with a virtual user of its own database, so no system account is touched.
srv_pure_ftpd() {
  if pure=$(unpacked pure-ftpd usr/sbin/pure-ftpd) && pure_pw=$(dirname "$(dirname "$pure")")/bin/pure-pw &&
    [ -x "$pure_pw" ]; then
    d=$work/srv/pure-ftpd
    mkdir -p "$d"
    printf 'matrix-pw\nmatrix-pw\n' | timeout 30 "$pure_pw" useradd fennic -u nobody -g nogroup \
      -d "$work/www" -f "$d/passwd" -m -F "$d/users.pdb" >"$work/logs/pure-pw.log" 2>&1
    port=$(free_port)
    spawn pure-ftpd "$pure" -S "127.0.0.1,$port" -l "puredb:$d/users.pdb" -E -H -g "$d/pid"
    ftp_row "pure-ftpd (virtual user)" "$port" "$spid" pure-ftpd "ftp://fennic:matrix-pw@127.0.0.1:$port"
  else
    na_row "pure-ftpd (virtual user)" "apt-get download pure-ftpd, or its libraries, failed"
  fi
}

srv_proftpd() {
  if proftpd=$(unpacked proftpd-core usr/sbin/proftpd); then
    d=$work/srv/proftpd
    mkdir -p "$d"  # opened as root; it refuses a log in a folder others can write
    port=$(free_port)
    cat >"$d/proftpd.conf" <<EOF
ServerType standalone
DefaultServer on
ServerName "matrix"
DefaultAddress 127.0.0.1
SocketBindTight on
Port $port
UseIPv6 off
User nobody
Group nogroup
PidFile $d/proftpd.pid
ScoreboardFile $d/proftpd.scoreboard
DelayTable none
WtmpLog off
SystemLog $d/proftpd.log
TransferLog none
RequireValidShell off
UseFtpUsers off
<IfModule mod_auth_pam.c>
  AuthPAM off
</IfModule>
<Anonymous $work/www>
  User nobody
  Group nogroup
  UserAlias anonymous nobody
  <Limit WRITE>
    DenyAll
  </Limit>
</Anonymous>
EOF
    spawn proftpd "$proftpd" -n -c "$d/proftpd.conf"
    ftp_row "proftpd (anonymous)" "$port" "$spid" proftpd "ftp://127.0.0.1:$port"
  else
    na_row "proftpd (anonymous)" "apt-get download proftpd-core, or its libraries, failed"
  fi
}

# pyftpdlib is Debian's, so it runs under Debian's Python.
srv_pyftpdlib() {
  if /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null ||
    { apt_install python3-pyftpdlib >/dev/null && /usr/bin/python3 -c 'import pyftpdlib' 2>/dev/null; }; then
    port=$(free_port)
    cat >"$work/srv/pyftpd.py" <<'PY'
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
authorizer = DummyAuthorizer()
authorizer.add_anonymous(sys.argv[1])
FTPHandler.authorizer = authorizer
FTPServer(("127.0.0.1", int(sys.argv[2])), FTPHandler).serve_forever()
PY
    spawn pyftpdlib /usr/bin/python3 "$work/srv/pyftpd.py" "$work/www" "$port"
    ftp_row "pyftpdlib (anonymous)" "$port" "$spid" pyftpdlib "ftp://127.0.0.1:$port"
  else
    na_row "pyftpdlib (anonymous)" "apt-get install python3-pyftpdlib failed"
  fi
}

# ---- S3

srv_s3rver() {
  if s3rver=$(npm_bin s3rver s3rver); then
    port=$(free_port)
    mkdir -p "$work/srv/s3rver"
    spawn s3rver "$s3rver" --directory "$work/srv/s3rver" --address 127.0.0.1 --port "$port" \
      --configure-bucket matrix --silent
    s3_label="s3rver $(version_of s3rver) (npm), signed"
    if started s3rver "$port" "$spid"; then
      uploaded=1
      for key in "${archives[@]}" empty; do
        code=$(timeout 60 curl -s -o "$work/logs/s3-upload.out" -w '%{http_code}' \
          --aws-sigv4 "aws:amz:us-east-1:s3" --user S3RVER:S3RVER \
          -H "x-amz-content-sha256: UNSIGNED-PAYLOAD" -T "$work/www/$key.zip" \
          "http://127.0.0.1:$port/matrix/$key.zip")
        [ "$code" = 200 ] || { uploaded=; why="uploading $key.zip: HTTP $code"; break; }
      done
      if [ -n "$uploaded" ]; then
        url_prefix=s3://matrix fopts=(--endpoint-url "http://127.0.0.1:$port") expect_refusal=
        fenv=(AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_REGION=us-east-1)
        row "$s3_label" "$spid"
        fenv=() fopts=()
      else
        na_row "$s3_label" "$why"
      fi
      stop "$spid"
    else
      na_row "$s3_label" "$why"
    fi
  else
    na_row "s3rver (npm)" "npm install s3rver failed"
  fi
}

groups=(nginx lighttpd apache busybox http_server npm caddy webfsd mini_httpd proxies vsftpd
  pure_ftpd proftpd pyftpdlib s3rver)
for group in "${groups[@]}"; do
  [[ $group =~ $only ]] && "srv_$group"
done
say "finished"

