#!/usr/bin/env bash
# scripts/check-windows-imports against executables linked here for the purpose: the same
# program with the MinGW-w64 runtime linked in (passes) and from its DLLs (fails, naming each),
# and programs that import one named DLL each, made with import libraries from dlltool, for
# the names on each side of the list; and its refusals of a wrong call or a missing file.
#
#   check_windows_imports_test.sh CHECK_SCRIPT CXX_COMPILER DLLTOOL OBJDUMP
set -euo pipefail

check=$1 cxx=$2 dlltool=$3 objdump=$4
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-windows-imports-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the check on the files given; its status goes to $status, its output to $tmp/out.
status=0
run_check() {
  status=0
  "$check" --objdump "$objdump" "$@" >"$tmp/out" 2>&1 || status=$?
}

# The runtime: the same threaded program linked both ways (std::mutex calls winpthread from
# the program's own code, std::thread and std::string libstdc++, exceptions libgcc).
printf '%s\n' '#include <mutex>' '#include <string>' '#include <thread>' \
  'int main(int argc, char**) {' '  std::mutex m; std::string s(argc, 0);' \
  '  std::thread([&] { std::lock_guard l(m); s += "x"; }).join();' '  return int(s.size()); }' \
  >"$tmp/threads.cpp"
"$cxx" -std=c++20 -O1 -static "$tmp/threads.cpp" -o "$tmp/static.exe"
"$cxx" -std=c++20 -O1 "$tmp/threads.cpp" -o "$tmp/dynamic.exe"

run_check "$tmp/static.exe"
[ "$status" -eq 0 ] || fail "the runtime linked in was refused: $(cat "$tmp/out")"
run_check "$tmp/static.exe" "$tmp/dynamic.exe"
[ "$status" -eq 1 ] || fail "the runtime from its DLLs gave status $status, not 1"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  grep -q "FAIL: $tmp/dynamic.exe imports $dll," "$tmp/out" || fail "the refusal does not name $dll: $(cat "$tmp/out")"
done
! grep -q "FAIL: $tmp/static.exe" "$tmp/out" || fail "the good executable was refused beside the bad one"

# One program per DLL name, importing one function from it: allowed or refused.
cases=(
  "KERNEL32.dll allowed"
  "WS2_32.dll allowed"
  "Ws2_32.DLL allowed"
  "api-ms-win-crt-runtime-l1-1-0.dll allowed"
  "api-ms-win-core-synch-l1-2-0.dll allowed"
  "libexpat-1.dll refused"
  "kernel32x.dll refused"
  "xkernel32.dll refused"
  "api-ms-win-crt-runtime.exe refused"
  "zlib1.dll refused"
)
printf '%s\n' 'extern "C" __declspec(dllimport) int imported(void);' 'int main() { return imported(); }' >"$tmp/imports.cpp"
"$cxx" -c "$tmp/imports.cpp" -o "$tmp/imports.o"
for entry in "${cases[@]}"; do
  read -r dll verdict <<<"$entry"
  printf 'LIBRARY "%s"\nEXPORTS\nimported\n' "$dll" >"$tmp/fixture.def"
  "$dlltool" -d "$tmp/fixture.def" -l "$tmp/libfixture.a"
  "$cxx" -static "$tmp/imports.o" -L"$tmp" -lfixture -o "$tmp/fixture.exe"
  grep -q "DLL Name: $dll\$" <("$objdump" -p "$tmp/fixture.exe" | tr -d '\r') || fail "$dll: the fixture does not import it"
  run_check "$tmp/fixture.exe"
  case "$verdict" in
    allowed) [ "$status" -eq 0 ] || fail "$dll was refused: $(cat "$tmp/out")" ;;
    refused) { [ "$status" -eq 1 ] && grep -q "imports $dll," "$tmp/out"; } || fail "$dll was not refused: $(cat "$tmp/out")" ;;
  esac
done

# A wrong call (status 2) and a file that is not there (status 1, named).
run_check
[ "$status" -eq 2 ] || fail "no executable given: status $status, not 2"
run_check "$tmp/missing.exe"
{ [ "$status" -eq 1 ] && grep -q "$tmp/missing.exe: no such file" "$tmp/out"; } ||
  fail "a missing file: status $status: $(cat "$tmp/out")"
printf 'not an executable\n' >"$tmp/text.exe"
run_check "$tmp/text.exe"
[ "$status" -eq 1 ] || fail "a file that is no executable: status $status, not 1"

[ "$failures" -eq 0 ] || exit 1
echo "check-windows-imports: every case as expected"
