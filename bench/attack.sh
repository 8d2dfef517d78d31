#!/usr/bin/env bash
# Reliability of serve mode under hostile local clients: slow headers, slow readers, running
# out of descriptors, 10,000 presence streams ending three ways, resets mid-body, bodies that
# never complete, a malformed request pipelined behind a large answer, memory over 200,000
# requests; and descriptor starvation in both modes (a server with a tiny limit under a
# burst, a launcher with one free descriptor). Launch mode also meets desktop tools that
# misbehave: a dialog that answers but leaves a child flooding its output, a wait window
# that will not end. Each attack runs the real executable (a fresh copy of the bundle) in a
# private network namespace and has explicit thresholds; one line per attack, PASS or FAIL.
#
#   bench/attack.sh [BUILD_DIR] [ATTACK ...]   BUILD_DIR holds Tamso-K.app (default: build/release)
#
# ATTACK names (default: all, in this order): slow-headers slow-readers exhaustion streams
# resets hoard pipeline memory starvation
# flooded-answer stuck-wait-window
# The environment variable ATTACKS may name them instead.
# Exit status 1 if any attack failed.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${TAMSOK_BENCH_INSIDE:-}" ]; then
  build=$repo/build/release
  if [ $# -gt 0 ] && [ -d "$1" ]; then
    build=$1
    shift
  fi
  build=$(cd "$build" && pwd)
  [ -x "$build/Tamso-K.app/Contents/MacOS/Tamso-K" ] || {
    echo "no Tamso-K.app in $build: build the 'bundle' target first" >&2
    exit 1
  }
  # The studio port is fixed: a private network namespace keeps it free.
  exec env TAMSOK_BENCH_INSIDE=1 TAMSOK_BENCH_BUILD="$build" "$repo/tests/netns-run" "$0" "$@"
fi

# The streams attack holds 10,000 connections on each side: the client here and the servers
# it starts (which inherit the limit unless an attack sets their own).
ulimit -n "$(ulimit -Hn)"
echo "serve mode under attack: $(nproc) cores, descriptor limit $(ulimit -n), build $TAMSOK_BENCH_BUILD"
# -B: importing the suite's modules would otherwise leave __pycache__ in the checkout, owned by
# root where the suite runs as root.
exec python3 -B "$repo/bench/attack" "$TAMSOK_BENCH_BUILD" "$@"
