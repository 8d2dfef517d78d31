#!/usr/bin/env bash
# scripts/check-cache in a fixture checkout, with stand-ins for clang-tidy (the check whose
# passes are remembered) and for the compiler the compile commands name, each reporting its
# version and the folders it searches for system headers as the real ones do. A pass is
# found again while nothing it depends on changed, the tools' versions and files, the
# system's headers and the Darwin tree judged by their contents; any of them changed
# checks again, and put back as it was finds the earlier pass.
#
#   check_cache_test.sh CHECK_CACHE_SCRIPT
set -euo pipefail

script=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-check-cache-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The checkout: the script under test in its place, a header of the project and the file
# checked, and a build tree inside it.
checkout=$tmp/checkout
mkdir -p "$checkout/scripts" "$checkout/src/lib" "$checkout/tests" "$checkout/fuzz" "$checkout/bench" \
  "$checkout/build/generated"
cp "$script" "$checkout/scripts/check-cache"
echo 'int twice(int);' >"$checkout/src/lib/lib.hpp"
printf '%s\n' '#include "lib.hpp"' 'int twice(int x) { return 2 * x; }' >"$checkout/src/lib/lib.cpp"
echo '#define TAMSOK_VERSION "1.0"' >"$checkout/build/generated/settings.hpp"
echo 'Checks: bugprone-*' >"$checkout/.clang-tidy"

# The system: where the compiler looks (libstdc++'s headers have no extension), where the
# check's own compiler looks (clang's resource headers), a library's headers that the
# compile commands add, a folder nobody searches, and the Darwin tree of a check.
system=$tmp/system
mkdir -p "$system/gcc-include" "$system/tidy-resource" "$system/vendor/include" "$system/unrelated" \
  "$tmp/darwin/usr/include"
echo 'namespace std { template <class T> class vector; }' >"$system/gcc-include/vector"
echo 'typedef unsigned long size_t;' >"$system/tidy-resource/stddef.h"
echo 'int vendored();' >"$system/vendor/include/vendor.hpp"
echo 'int unused();' >"$system/unrelated/unused.h"
echo 'int darwin_only();' >"$tmp/darwin/usr/include/unistd.h"

# The stand-ins read their versions (and the check its status) from $state; the check
# writes one line per run to $calls.
state=$tmp/state
calls=$tmp/calls
mkdir -p "$state" "$tmp/tools"
echo "c++ (Debian 12.2.0-14) 12.2.0" >"$state/cc.version"
echo "Debian LLVM version 14.0.6" >"$state/tidy.version"
echo 0 >"$state/tidy.status"
: >"$calls"
cat >"$tmp/tools/c++" <<EOF
#!/usr/bin/env bash
case "\$*" in
  --version) cat "$state/cc.version" ;;
  *-E*-v*) printf '%s\n' '#include "..." search starts here:' '#include <...> search starts here:' \\
    ' $system/gcc-include' 'End of search list.' >&2 ;;
  *) exit 1 ;;
esac
EOF
cat >"$tmp/tools/clang-tidy" <<EOF
#!/usr/bin/env bash
# clang-tidy has no -E: the folders it searches come from its compiler's -v.
case "\$*" in
  --version) cat "$state/tidy.version" ;;
  *-E*) echo "error: clang-tidy: Unknown command line argument '-E'." >&2; exit 1 ;;
  *--extra-arg=-v*) printf '%s\n' '#include <...> search starts here:' ' $system/tidy-resource' \\
    ' $system/gcc-include' 'End of search list.' >&2 ;;
  *) echo "\${*: -1}" >>"$calls"; exit "\$(cat "$state/tidy.status")" ;;
esac
EOF
chmod +x "$tmp/tools/c++" "$tmp/tools/clang-tidy"
tidy=$tmp/tools/clang-tidy

write_commands() {
  local top=$1
  cat >"$top/build/compile_commands.json" <<EOF
[
{
  "directory": "$top/build",
  "command": "$tmp/tools/c++ -I$top/src/lib -I$top/build/generated -isystem $system/vendor/include -std=c++20 -o lib.o -c $top/src/lib/lib.cpp",
  "file": "$top/src/lib/lib.cpp",
  "output": "lib.o"
}
]
EOF
}
write_commands "$checkout"
export TAMSOK_CHECK_CACHE=$tmp/cache

# Runs the cached check of lib.cpp in the checkout at TOP (default the fixture's) as
# scripts/tidy does; sets outcome to "checked" or "cached" and status to the check's.
check() {
  local top=${1:-$checkout} base before
  before=$(wc -l <"$calls")
  base=$("$top/scripts/check-cache" base "$top/build" "$tidy" "$tmp/darwin")
  status=0
  TAMSOK_CHECK_BASE=$base "$top/scripts/check-cache" run tidy "$tidy" -p "$top/build" "$top/src/lib/lib.cpp" ||
    status=$?
  if [ "$(wc -l <"$calls")" -gt "$before" ]; then outcome=checked; else outcome=cached; fi
}
expect() {
  local what=$1 expected=$2
  [ "$outcome" = "$expected" ] || fail "$what: $outcome, expected $expected"
}

# Replaces a file's contents by TEXT, keeping its size and modification time, so that only
# the bytes tell it changed.
same_size_and_time() {
  local file=$1 text=$2
  [ "${#text}" -eq "$(($(stat -c %s "$file") - 1))" ] || { echo "fixture: '$text' is not the size of $file" >&2; exit 2; }
  touch -r "$file" "$tmp/time"
  echo "$text" >"$file"
  touch -r "$tmp/time" "$file"
}
# Saves FILE and restores it, contents and time, as it was.
keep() { cp -p "$1" "$tmp/kept"; }
put_back() { cp -p "$tmp/kept" "$1"; }

check
expect "the first run" checked
[ "$status" = 0 ] || fail "the first run: status $status"
check
expect "nothing changed" cached

# Each change: what it is, the file it changes, and how. Every one must check again, and
# once the file is back as it was, find the earlier pass.
changes=(
  "the check's version|$state/tidy.version|echo 'Debian LLVM version 14.0.7' >$state/tidy.version"
  "the compiler's version|$state/cc.version|echo 'c++ (Debian 12.2.0-15) 12.2.0' >$state/cc.version"
  "the check's executable, same version|$tidy|echo '# rebuilt' >>$tidy"
  "a header the check's compiler searches (same size and time)|$system/tidy-resource/stddef.h|same_size_and_time $system/tidy-resource/stddef.h 'typedef unsigned int  size_t;'"
  "a header the compiler searches, no extension (same size and time)|$system/gcc-include/vector|same_size_and_time $system/gcc-include/vector 'namespace std { template <class U> class vector; }'"
  "a header of an -isystem folder outside the checkout|$system/vendor/include/vendor.hpp|echo 'long vendored();' >$system/vendor/include/vendor.hpp"
  "a file of the Darwin tree (same size and time)|$tmp/darwin/usr/include/unistd.h|same_size_and_time $tmp/darwin/usr/include/unistd.h 'int darwin_else();'"
  "a header of the project|$checkout/src/lib/lib.hpp|echo 'long twice(long);' >$checkout/src/lib/lib.hpp"
  "a generated header|$checkout/build/generated/settings.hpp|echo '#define TAMSOK_VERSION \"1.1\"' >$checkout/build/generated/settings.hpp"
  "the file checked|$checkout/src/lib/lib.cpp|echo '// more' >>$checkout/src/lib/lib.cpp"
)
for change in "${changes[@]}"; do
  IFS='|' read -r what file how <<<"$change"
  keep "$file"
  eval "$how"
  check
  expect "$what" checked
  check
  expect "$what, once more" cached
  put_back "$file"
  check
  expect "$what, put back" cached
done

# What no verdict depends on leaves the pass in place: a header's time alone, a header in
# a folder no tool searches.
touch -d '2001-02-03' "$system/gcc-include/vector" "$system/tidy-resource/stddef.h" "$tmp/darwin/usr/include/unistd.h"
check
expect "only the headers' times changed" cached
echo 'long unused();' >"$system/unrelated/unused.h"
check
expect "a header in a folder no tool searches" cached

# A fresh clone of the same sources at another path finds what this one passed.
clone=$tmp/elsewhere/clone
mkdir -p "$(dirname "$clone")"
cp -a "$checkout" "$clone"
write_commands "$clone"
check "$clone"
expect "a clone at another path" cached

# A failure is never remembered.
echo 1 >"$state/tidy.status"
echo '// fails' >>"$checkout/src/lib/lib.cpp"
check
expect "a failing check" checked
[ "$status" = 1 ] || fail "a failing check: status $status, expected 1"
check
expect "the failing check again" checked

# Off, every check runs.
echo 0 >"$state/tidy.status"
check
expect "the check passing at last" checked
TAMSOK_CHECK_CACHE=off check
expect "TAMSOK_CHECK_CACHE=off" checked

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "check-cache: every case passed"
