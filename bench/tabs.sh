#!/usr/bin/env bash
# What open browser tabs cost the studio server: 1,000 and then 10,000 presence streams held
# open at once against the real executable in a private network namespace; resident memory
# per open stream and the CPU the server uses while they idle.
#
#   bench/tabs.sh [BUILD_DIR]      BUILD_DIR holds Tamso-K.app (default: build/release)
#
# Environment: WINDOW, the seconds of each idle CPU measurement (default 60, 0 for none);
# COUNTS, the numbers of open streams measured (default "1000 10000"); MAX_KIB_PER_STREAM,
# a ceiling on the memory per stream at the highest count, above which the run fails (the
# held_stream_memory test sets it).
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${TAMSOK_BENCH_INSIDE:-}" ]; then
  build=$(cd "${1:-$repo/build/release}" && pwd)
  [ -x "$build/Tamso-K.app/Contents/MacOS/Tamso-K" ] || {
    echo "no Tamso-K.app in $build: build the 'bundle' target first" >&2
    exit 1
  }
  # The studio port is fixed: a private network namespace keeps it free.
  exec env TAMSOK_BENCH_INSIDE=1 TAMSOK_BENCH_BUILD="$build" "$repo/tests/netns-run" "$0"
fi

counts=${COUNTS:-1000 10000}
highest=0
for c in $counts; do [ "$c" -gt "$highest" ] && highest=$c; done
# Each side holds one descriptor per stream: the client here, the server it starts.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt $((highest + 64)) ]; then
  echo "the descriptor limit ($(ulimit -n)) is too low for $highest streams; raise the hard limit" >&2
  exit 1
fi

app=$TAMSOK_BENCH_BUILD/Tamso-K.app
"$app/Contents/MacOS/Tamso-K" --serve &
server=$!
cleanup() { kill "$server" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/39147) 2>/dev/null && break
  sleep 0.05
done

echo "serve mode, pid $server, $(nproc) cores, descriptor limit $(ulimit -n)"
# shellcheck disable=SC2086
python3 "$repo/bench/tab_streams.py" "$server" $counts
closed=$(date +%s.%N)

# With every stream closed the server stops on its own 10 to 15 s later.
for _ in $(seq 300); do
  kill -0 "$server" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$server" 2>/dev/null; then
  echo "the server was still running 30 s after the last stream closed" >&2
  exit 1
fi
status=0
wait "$server" || status=$?
trap - EXIT
awk -v s="$status" -v t="$(date +%s.%N)" -v c="$closed" \
  'BEGIN { printf "server exited with status %d, %.1f s after the last stream closed\n", s, t - c }'
