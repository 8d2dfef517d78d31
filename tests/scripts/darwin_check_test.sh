#!/usr/bin/env bash
# scripts/darwin-check against fixture build trees, with a stand-in for the Darwin header
# check (TAMSOK_DARWIN_CHECK) that records each call: which files --with-tests hands over
# (those of the unit tests, chosen by their place in the source tree, also when the checkout
# itself lies under a folder named src), and that asking for the tests of a tree configured
# without them is refused rather than passed with nothing checked.
#
#   darwin_check_test.sh DARWIN_CHECK_SCRIPT
set -euo pipefail

darwin_check=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-darwin-check-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The stand-in refuses the canary, as the real check does, and otherwise passes after
# writing one line per call: whether test sources were allowed, the targets, the files named.
darwin="$tmp/darwin"
mkdir -p "$darwin"
cat >"$darwin/check.sh" <<'EOF'
#!/usr/bin/env bash
shift 2 # -p BUILD_DIR
case "${1:-}" in */darwin-canary/*) exit 1 ;; esac
echo "tests=${DARWIN_TESTS:-0} targets=$DARWIN_TARGETS files=$*" >>"$DARWIN_CHECK_CALLS"
EOF
chmod +x "$darwin/check.sh"

# A configured macOS-variant tree of a checkout at SOURCE_ROOT: its cache (tests on or off)
# and its compile commands, one entry per file named relative to SOURCE_ROOT (or absolute).
make_tree() {
  local build=$1 source_root=$2 tests=$3
  shift 3
  mkdir -p "$build/generated"
  cat >"$build/CMakeCache.txt" <<EOF
CMAKE_HOME_DIRECTORY:INTERNAL=$source_root
CMAKE_OSX_ARCHITECTURES:STRING=arm64;x86_64
CMAKE_OSX_DEPLOYMENT_TARGET:STRING=12.0
TAMSOK_BUILD_TESTS:BOOL=$tests
TAMSOK_DESKTOP:STRING=macos
EOF
  {
    echo "["
    local file separator=""
    for file in "$@"; do
      [[ $file == /* ]] || file=$source_root/$file
      printf '%s{\n  "directory": "%s",\n  "command": "c++ -std=c++20 -c %s",\n  "file": "%s",\n  "output": "x.o"\n}' \
        "$separator" "$build" "$file" "$file"
      separator=$',\n'
    done
    echo
    echo "]"
  } >"$build/compile_commands.json"
}

# Runs darwin-check ARGS...; sets status, output (both streams) and calls (the stand-in's lines).
run_check() {
  export DARWIN_CHECK_CALLS="$tmp/calls"
  : >"$DARWIN_CHECK_CALLS"
  status=0
  output=$(TAMSOK_DARWIN_CHECK=$darwin TAMSOK_CHECK_CACHE=off "$darwin_check" "$@" 2>&1) || status=$?
  calls=$(cat "$DARWIN_CHECK_CALLS")
}

program_sources=(src/version/version.cpp src/platform/process.cpp)
test_sources=(src/version/version_test.cpp tests/support/temp_dir.cpp)
linux_only_tests=(tests/e2e/serve_e2e_test.cpp tests/e2e/harness.cpp fuzz/http_fuzz.cpp bench/stream_bench.cpp)

# Which files --with-tests hands over, by where the checkout lies: the unit tests and their
# support only, never the end-to-end tests, whatever folders lie above the checkout.
for source_root in /home/dev/tamso-k /home/dev/src/tamso-k /src/tests/support/tamso-k; do
  build="$tmp/trees/${source_root//\//_}"
  make_tree "$build" "$source_root" ON "${program_sources[@]}" "${test_sources[@]}" "${linux_only_tests[@]}" \
    "$build/generated/settings_test.cpp"
  run_check --with-tests "$build"
  expected_files=$(printf '%s\n' "${test_sources[@]/#/$source_root/}" | sort | tr '\n' ' ')
  expected="tests=0 targets=arm64-apple-macos12.0 x86_64-apple-macos12.0 files=
tests=1 targets=arm64-apple-macos12.0 files=${expected_files% }"
  [ "$status" = 0 ] || fail "checkout at $source_root: status $status, expected 0: $output"
  [ "$calls" = "$expected" ] ||
    fail "checkout at $source_root: the check was called as
$calls
expected
$expected"
done

# A tree configured without the tests: --with-tests is refused (status 2, saying why) and
# nothing is checked; without --with-tests the same tree passes.
build="$tmp/trees/no-tests"
make_tree "$build" /home/dev/tamso-k OFF "${program_sources[@]}"
run_check --with-tests "$build"
[ "$status" = 2 ] || fail "--with-tests on a tree without tests: status $status, expected 2: $output"
[[ $output == *TAMSOK_BUILD_TESTS* ]] || fail "--with-tests on a tree without tests does not say why: $output"
[ -z "$calls" ] || fail "--with-tests on a tree without tests still checked: $calls"
run_check "$build"
[ "$status" = 0 ] || fail "a tree without tests, checked without --with-tests: status $status: $output"
[ "$calls" = "tests=0 targets=arm64-apple-macos12.0 x86_64-apple-macos12.0 files=" ] ||
  fail "a tree without tests, checked without --with-tests: calls $calls"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "darwin-check: every case passed"
