#!/usr/bin/env bash
# A package upgrade under a running server: the package is installed with dpkg into a
# private root (its own database, never this machine's), the server is started from the
# installed bundle and serves the studio; then a package of a higher version is installed
# over it, as `apt upgrade` does, replacing every file. The server that still runs must no
# longer serve pages from a studio that is not the one it opened: the start document answers
# 503 with the text that asks to reopen the program, while health still answers.
#
#   upgrade_check.sh ROOT OLD_DEB NEW_DEB
#
# Runs as process 1 of private network and process namespaces, as root or a user mapped to
# root (tests/netns-run, then `unshare --pid --fork --kill-child --mount-proc`), so dpkg may
# own files as root and the server ends with the namespace.
set -euo pipefail

root=$1
old_deb=$2
new_deb=$3
readonly replaced_text="탐소크가 새 버전으로 바뀌었거나 제거되었습니다. 모든 창의 탐소크 탭을 닫고 탐소크를 다시 여세요."

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$$" = 1 ] || fail "must run as process 1 of its own process namespace"
exe="$root/usr/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K"
[ -x "$exe" ] || fail "the package is not installed in $root"
installed() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Version}' tamso-k; }
[ "$(installed)" = "$(dpkg-deb -f "$old_deb" Version)" ] || fail "$root holds tamso-k $(installed), not $old_deb"

# GET PATH on the studio port: the status line's code, then the body, into files.
get() {
  local path=$1 out=$2
  exec 3<>/dev/tcp/127.0.0.1/39147 || fail "cannot connect to 127.0.0.1:39147"
  printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n\r\n' "$path" >&3
  timeout 20 cat <&3 >"$out" || fail "no complete answer to GET $path"
  exec 3<&-
}
status_of() { head -n1 "$1" | cut -d' ' -f2; }
body_of() { sed '1,/^\r$/d' "$1"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-upgrade-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$exe" --serve >"$work/server.out" 2>"$work/server.err" </dev/null &
server=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/39147) 2>/dev/null && break
  sleep 0.05
done
get / "$work/before"
[ "$(status_of "$work/before")" = 200 ] || fail "GET / before the upgrade answered: $(head -n1 "$work/before")"

dpkg --root="$root" --force-depends -i "$new_deb" >"$work/upgrade.log" 2>&1 ||
  fail "dpkg cannot upgrade to $new_deb: $(cat "$work/upgrade.log")"
[ "$(installed)" = "$(dpkg-deb -f "$new_deb" Version)" ] || fail "dpkg did not upgrade: $(cat "$work/upgrade.log")"
kill -0 "$server" 2>/dev/null || fail "the server ended during the upgrade: $(cat "$work/server.err")"

get / "$work/after"
[ "$(status_of "$work/after")" = 503 ] || fail "GET / after the upgrade answered: $(head -n1 "$work/after")"
printf '%s\n' "$replaced_text" >"$work/expected"
body_of "$work/after" >"$work/said"
cmp -s "$work/expected" "$work/said" || fail "GET / after the upgrade said: $(cat "$work/said")"
asset=$(cd "$root/usr/lib/tamso-k/Tamso-K.app/Contents/Resources/studio" && find assets -type f | sort | head -n1)
get "/$asset" "$work/asset"
[ "$(status_of "$work/asset")" = 503 ] || fail "GET /$asset after the upgrade answered: $(head -n1 "$work/asset")"
get /_tamsok/health "$work/health"
[ "$(status_of "$work/health")" = 200 ] || fail "health after the upgrade answered: $(head -n1 "$work/health")"
echo "ok: $(basename "$old_deb") upgraded to $(basename "$new_deb") under a running server, which now answers 503"
