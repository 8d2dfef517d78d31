#!/usr/bin/env bash
# Static-file speed of serve mode next to nginx: both serve the same files on loopback inside
# a private network namespace and wrk loads each in turn, row by row.
#
#   bench/serve.sh [BUILD_DIR]      BUILD_DIR holds Tamso-K.app (default: build/release)
#
# Environment: DURATION per measurement in seconds with an "s" (default 5s), ROUNDS per row
# (default 3; each round measures both servers, in alternating order, and each server's
# median round is shown, which damps the noise of a shared machine), THREADS for wrk
# (default: number of cores), ROWS (a regular expression: only the rows whose name matches).
#
# Per row: requests per second, throughput, each with the ratio ours/nginx, and the CPU time
# (user + system) that each server spent per request, which other load on the machine
# disturbs less than the rates do.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
duration=${DURATION:-5s}
rounds=${ROUNDS:-3}
threads=${THREADS:-$(nproc)}

if [ -z "${TAMSOK_BENCH_INSIDE:-}" ]; then
  build=$(cd "${1:-$repo/build/release}" && pwd)
  [ -x "$build/Tamso-K.app/Contents/MacOS/Tamso-K" ] || {
    echo "no Tamso-K.app in $build: build the 'bundle' target first" >&2
    exit 1
  }
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  missing=()
  command -v wrk >/dev/null || missing+=(wrk)
  command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || missing+=(nginx-light)
  command -v curl >/dev/null || missing+=(curl)
  if [ ${#missing[@]} -gt 0 ]; then
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  fi
  # The studio port is fixed: a private network namespace keeps it free and keeps the load
  # on loopback. Root uses the namespace directly; anyone else maps itself to root first.
  realRoot=0
  [ "$(id -u)" = 0 ] && realRoot=1
  unshareFlags=-n
  [ "$realRoot" = 1 ] || unshareFlags=-rn
  exec unshare "$unshareFlags" -- env TAMSOK_BENCH_INSIDE=1 TAMSOK_BENCH_REAL_ROOT="$realRoot" \
    TAMSOK_BENCH_BUILD="$build" "$0"
fi

ip link set lo up
build=$TAMSOK_BENCH_BUILD
nginxBin=$(command -v nginx || echo /usr/sbin/nginx)
ours=127.0.0.1:39147
theirs=127.0.0.1:39148

work=$(mktemp -d /tmp/tamsok-bench-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A bundle of our own (the build tree's executable and its demo studio) plus the test files.
app=$work/Tamso-K.app
mkdir -p "$app/Contents/MacOS" "$app/Contents/Resources"
cp "$build/Tamso-K.app/Contents/MacOS/Tamso-K" "$app/Contents/MacOS/"
cp "$build/Tamso-K.app/Contents/Info.plist" "$app/Contents/"
cp -r "$build/Tamso-K.app/Contents/Resources/studio" "$app/Contents/Resources/studio"
studio=$app/Contents/Resources/studio
head -c 1024 /dev/urandom >"$studio/bench-1k.bin"
head -c $((1 << 20)) /dev/urandom >"$studio/bench-1m.bin"
head -c $((16 << 20)) /dev/urandom >"$studio/bench-16m.bin"
chmod -R a+rX "$work"

"$app/Contents/MacOS/Tamso-K" --serve 2>"$work/ours.log" &
ourPid=$!
pids+=("$ourPid")
for _ in $(seq 100); do curl -s -o /dev/null "http://$ours/_tamsok/health" && break; sleep 0.05; done
# nginx serves the start document exactly as our server sends it, saved as a file.
curl -sf -o "$studio/bench-start.html" "http://$ours/"

mkdir -p "$work/nginx"
csp="default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' blob: data:; font-src 'self'; connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'"
if [ "$TAMSOK_BENCH_REAL_ROOT" = 1 ]; then nginxUser="nobody nogroup"; else nginxUser="root root"; fi
cat >"$work/nginx/nginx.conf" <<EOF
user $nginxUser;
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  access_log off;
  types { text/html html; application/octet-stream bin; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen $theirs;
    root $studio;
    # The headers our server must send on every answer, so both put the same bytes on the wire.
    add_header Cache-Control "no-store";
    add_header Referrer-Policy "no-referrer";
    add_header X-Content-Type-Options "nosniff";
    add_header Cross-Origin-Resource-Policy "same-origin";
    add_header Content-Security-Policy "$csp";
  }
}
EOF
"$nginxBin" -e "$work/nginx/error.log" -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginxPid=$!
pids+=("$nginxPid")
for _ in $(seq 100); do curl -s -o /dev/null "http://$theirs/bench-1k.bin" && break; sleep 0.05; done
nginxPids="$nginxPid $(pgrep -P "$nginxPid" | tr '\n' ' ')"

[ -n "${SHOW_HEADERS:-}" ] && for check in "$ours/bench-1k.bin" "$theirs/bench-1k.bin"; do
  curl -s -D - -o /dev/null -H "Host: $ours" "http://$check"
done
for check in "$ours/bench-1k.bin" "$theirs/bench-1k.bin" "$ours/" "$theirs/bench-start.html"; do
  code=$(curl -s -o /dev/null -w '%{http_code}' -H "Host: $ours" "http://$check")
  [ "$code" = 200 ] || { echo "GET http://$check answered $code" >&2; exit 1; }
done

cat >"$work/report.lua" <<'EOF'
done = function(summary, latency, requests)
  local seconds = summary.duration / 1e6
  local e = summary.errors
  io.write(string.format("RESULT %.1f %.1f %d %d\n", summary.requests / seconds, summary.bytes / seconds,
                         e.status, e.connect + e.read + e.write + e.timeout))
end
EOF

# CPU time (user + system, in clock ticks) used so far by the given processes.
cpuTicks() {
  local total=0 pid fields
  for pid in "$@"; do
    read -r -a fields <"/proc/$pid/stat" || continue
    # Fields 14 and 15 (utime, stime); the name in field 2 holds no spaces here.
    total=$((total + fields[13] + fields[14]))
  done
  echo "$total"
}
ticksPerSecond=$(getconf CLK_TCK)

# measure URL CONNECTIONS PIDS [HEADER...] -> "requests/s bytes/s non-2xx other-errors cpu-us/request"
measure() {
  local url=$1 conns=$2 pidList=$3
  shift 3
  local headers=()
  for h in "$@"; do headers+=(-H "$h"); done
  local before after result
  # shellcheck disable=SC2086
  before=$(cpuTicks $pidList)
  result=$(wrk -t"$threads" -c"$conns" -d"$duration" -s "$work/report.lua" -H "Host: $ours" "${headers[@]}" "$url" |
    awk '/^RESULT/ {print $2, $3, $4, $5}')
  # shellcheck disable=SC2086
  after=$(cpuTicks $pidList)
  awk -v r="$result" -v ticks=$((after - before)) -v hz="$ticksPerSecond" -v d="${duration%s}" 'BEGIN {
    split(r, x, " "); n = x[1] * d;
    printf "%s %.1f\n", r, (n > 0 ? ticks / hz * 1e6 / n : 0) }'
}

median() {  # one measurement per line -> the one with the median requests/s (lower middle)
  sort -g -k1,1 | awk '{ line[NR] = $0 } END { print line[int((NR + 1) / 2)] }'
}

row() {  # LABEL OUR_PATH NGINX_PATH CONNECTIONS [HEADER...]
  local label=$1 ourPath=$2 nginxPath=$3 conns=$4
  shift 4
  [[ "$label" =~ ${ROWS:-.} ]] || return 0
  local a="" b="" round
  for round in $(seq "$rounds"); do
    kill -0 "$ourPid" 2>/dev/null || { echo "the studio server stopped: $(cat "$work/ours.log")" >&2; exit 1; }
    # Alternate who goes first, so that a drift in the machine's load favours neither.
    if [ $((round % 2)) = 1 ]; then
      a+=$(measure "http://$ours$ourPath" "$conns" "$ourPid" "$@")$'\n'
      b+=$(measure "http://$theirs$nginxPath" "$conns" "$nginxPids" "$@")$'\n'
    else
      b+=$(measure "http://$theirs$nginxPath" "$conns" "$nginxPids" "$@")$'\n'
      a+=$(measure "http://$ours$ourPath" "$conns" "$ourPid" "$@")$'\n'
    fi
  done
  a=$(printf '%s' "$a" | median)
  b=$(printf '%s' "$b" | median)
  awk -v label="$label" -v conns="$conns" -v a="$a" -v b="$b" 'BEGIN {
    split(a, x, " "); split(b, y, " ");
    printf "%-26s %5d | %10.0f %11.0f %5.2fx | %9.1f %10.1f %5.2fx | %6.1fus %6.1fus", label, conns,
           x[1], y[1], (y[1] > 0 ? x[1] / y[1] : 0), x[2] / 1048576, y[2] / 1048576, (y[2] > 0 ? x[2] / y[2] : 0),
           x[5], y[5];
    if (x[3] + x[4] + y[3] + y[4] > 0) printf "  (errors: ours %d bad status %d other, nginx %d/%d)", x[3], x[4], y[3], y[4];
    printf "\n" }'
}

printf '%-26s %5s | %10s %11s %6s | %9s %10s %6s | %8s %8s\n' row conns "ours req/s" "nginx req/s" ratio \
  "ours MB/s" "nginx MB/s" ratio "ours CPU" "nginx CPU"
for conns in 16 64; do
  row "1 KiB file" /bench-1k.bin /bench-1k.bin "$conns"
  row "start document" / /bench-start.html "$conns"
  row "1 MiB file" /bench-1m.bin /bench-1m.bin "$conns"
done
row "1 MiB, bytes=1000-500999" /bench-1m.bin /bench-1m.bin 16 "Range: bytes=1000-500999"
row "16 MiB file" /bench-16m.bin /bench-16m.bin 16

if [ -s "$work/ours.log" ]; then
  echo "the studio server logged:" >&2
  cat "$work/ours.log" >&2
fi
