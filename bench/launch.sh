#!/usr/bin/env bash
# Launch latency: from the exec of the launcher (launch mode) to the call of the browser
# tool, once with no server running (the launcher starts one and waits for it) and once
# with a server already running. Medians of RUNS runs each, after one warm-up run.
#
#   bench/launch.sh [BUILD_DIR]      BUILD_DIR holds Tamso-K.app (default: build/release)
#
# Runs in private network and mount namespaces: the studio port is free, and a stand-in
# bound over /usr/bin/xdg-open notes the monotonic time at which it was called.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
runs=${RUNS:-20}

if [ -z "${TAMSOK_BENCH_INSIDE:-}" ]; then
  build=$(cd "${1:-$repo/build/release}" && pwd)
  [ -x "$build/Tamso-K.app/Contents/MacOS/Tamso-K" ] || {
    echo "no Tamso-K.app in $build: build the 'bundle' target first" >&2
    exit 1
  }
  [ -f /usr/bin/xdg-open ] || {
    echo "/usr/bin/xdg-open must exist for the stand-in to be bound over it (scripts/setup)" >&2
    exit 1
  }
  unshareFlags=(-n -m)
  [ "$(id -u)" = 0 ] || unshareFlags=(-r -n -m)
  exec unshare "${unshareFlags[@]}" -- env TAMSOK_BENCH_INSIDE=1 TAMSOK_BENCH_BUILD="$build" "$0"
fi

ip link set lo up
build=$TAMSOK_BENCH_BUILD
work=$(mktemp -d /tmp/tamsok-bench-launch-XXXXXX)
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  umount /usr/bin/xdg-open 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# One small static program in two roles: with --exec it notes the time and then becomes the
# launcher (so the time is that of the exec itself); as the browser tool it notes the time
# at which it was called.
cat > "$work/stamp.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char** argv) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  const char* path = getenv("TAMSOK_BENCH_STAMPS");
  const int launching = argc >= 3 && strcmp(argv[1], "--exec") == 0;
  FILE* out = path ? fopen(path, "a") : NULL;
  if (out) {
    fprintf(out, "%s %lld\n", launching ? "exec" : "open", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
    fclose(out);
  }
  if (!launching) return 0;
  execv(argv[2], argv + 2);
  perror(argv[2]);
  return 127;
}
EOF
cc -O2 -static -o "$work/stamp" "$work/stamp.c" 2>/dev/null || cc -O2 -o "$work/stamp" "$work/stamp.c"
mount --bind "$work/stamp" /usr/bin/xdg-open

app=$work/Tamso-K.app
cp -a "$build/Tamso-K.app" "$app"
exe=$app/Contents/MacOS/Tamso-K
mkdir "$work/home"  # empty: no installed copy, so no update guidance

listening() { (exec 3<>/dev/tcp/127.0.0.1/39147) 2>/dev/null; }

# The pid of the serve-mode process of our bundle, from its exact argument vector.
servePid() {
  local dir
  for dir in /proc/[0-9]*; do
    if [ "$( { tr '\0' ' ' < "$dir/cmdline"; } 2>/dev/null)" = "$exe --serve " ]; then
      echo "${dir#/proc/}"
      return 0
    fi
  done
  return 1
}

# One launch; prints the latency in microseconds.
launchOnce() {
  local stamps=$work/stamps
  : > "$stamps"
  if ! HOME=$work/home XDG_RUNTIME_DIR=$work DISPLAY=:0 TAMSOK_BENCH_STAMPS=$stamps "$work/stamp" --exec "$exe" \
      < /dev/null > /dev/null 2> "$work/launcher.err"; then
    echo "the launcher failed: $(cat "$work/launcher.err")" >&2
    exit 1
  fi
  awk '$1 == "exec" { e = $2 } $1 == "open" { o = $2 } END { if (!e || !o) exit 1; printf "%d\n", (o - e) / 1000 }' \
    "$stamps" || { echo "the browser tool was not called" >&2; exit 1; }
}

stopStartedServer() {
  local pid
  pid=$(servePid) || { echo "no server was started" >&2; exit 1; }
  kill "$pid"
  while listening; do sleep 0.01; done
}

# Median, lowest and highest of the numbers on standard input, in milliseconds.
summary() {
  sort -n | awk '{ v[NR] = $1 } END {
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "median %.1f ms (min %.1f, max %.1f, %d runs)\n", m / 1000, v[1] / 1000, v[NR] / 1000, NR }'
}

echo "launch latency, exec of the launcher to the browser tool being called"

launchOnce > /dev/null && stopStartedServer  # warm-up
for _ in $(seq "$runs"); do
  launchOnce
  stopStartedServer
done > "$work/cold"
printf '  no server running (the launcher starts one): %s' "$(summary < "$work/cold")"
echo

"$exe" --serve < /dev/null > /dev/null 2>&1 &
server=$!
for _ in $(seq 500); do listening && break; sleep 0.01; done
listening || { echo "the server did not start" >&2; exit 1; }
launchOnce > /dev/null  # warm-up
for _ in $(seq "$runs"); do launchOnce; done > "$work/warm"
printf '  server already running:                      %s' "$(summary < "$work/warm")"
echo
