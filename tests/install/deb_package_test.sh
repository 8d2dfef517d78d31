#!/usr/bin/env bash
# The Debian package, built with `cpack -G DEB` into a temporary directory: its control
# fields, its file list (the bundle, the desktop entry and the icon, nothing else), and the
# program from its unpacked contents started as the desktop entry starts it. The package is
# never installed on this machine.
#
#   deb_package_test.sh BUILD_DIR BUILT_BUNDLE BUNDLE_IDENTIFIER VERSION NETNS_RUN
set -euo pipefail

build=$1
built_bundle=$2
bundle_id=$3
version=$4
netns_run=$5
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/checks.sh
. "$here/checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-deb-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset DESTDIR

(cd "$tmp" && "${TAMSOK_CPACK:-cpack}" -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake") >"$tmp/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.log")"
shopt -s nullglob
debs=("$tmp"/out/*.deb)
shopt -u nullglob
[ "${#debs[@]}" = 1 ] || fail "expected one package, cpack made ${#debs[@]}: $(cat "$tmp/cpack.log")"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tamso-k_${version}_$arch.deb" ] || fail "package file named $(basename "$deb")"

# Control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tamso-k ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"

# Depends: the desktop tools, and a package for every shared library the executable
# needs (libc6 always; libexpat1 and the others only when linked dynamically).
depends=$(field Depends)
mapfile -t depended < <(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/[ (].*//' | sed '/^$/d')
depends_on() {
  local p
  for p in "${depended[@]}"; do [ "$p" = "$1" ] && return 0; done
  return 1
}
for p in libc6 zenity xdg-utils; do
  depends_on "$p" || fail "Depends: $depends (no $p)"
done

# Recommends: a Korean-capable font (everything the program shows is Korean).
recommends=$(field Recommends)
mapfile -t recommended < <(tr ',' '\n' <<<"$recommends" | sed -E 's/^ *//; s/[ (].*//' | sed '/^$/d')
for p in fonts-noto-cjk; do
  printf '%s\n' "${recommended[@]}" | grep -qxF "$p" || fail "Recommends: $recommends (no $p)"
done

# The file list: /usr, holding exactly what an install puts in a prefix.
dpkg-deb -c "$deb" >"$tmp/listing" || fail "dpkg-deb -c cannot list $deb"
awk '{ print $NF }' "$tmp/listing" | sed 's|/$||' | LC_ALL=C sort >"$tmp/contents"
{
  echo ./usr
  expected_tree | sed 's|^|./usr/|'
} | LC_ALL=C sort >"$tmp/expected-contents"
diff "$tmp/expected-contents" "$tmp/contents" >&2 || fail "unexpected file list in $deb (< expected, > packaged)"
app=./usr/lib/tamso-k/Tamso-K.app
grep -q "^-rwxr-xr-x root/root .* $app/Contents/MacOS/Tamso-K$" "$tmp/listing" ||
  fail "the executable is not an executable file owned by root: $(grep MacOS/Tamso-K "$tmp/listing")"

# The unpacked contents: the same bundle, the entry naming /usr's executable.
root="$tmp/root"
dpkg-deb -x "$deb" "$root" || fail "dpkg-deb -x cannot unpack $deb"
check_bundle "$root/usr"
check_desktop_entry "$root/usr" /usr
exe="$root/usr/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null)
mapfile -t needed < <(readelf -d "$exe" | sed -nE 's/.*\(NEEDED\).*\[(.*)\]$/\1/p')
[ "${#needed[@]}" -gt 0 ] || fail "the executable needs no shared library: not the program cpack was given?"
for soname in "${needed[@]}"; do
  mapfile -t owners < <(dpkg -S "*/$multiarch/$soname" 2>/dev/null | sed -E 's/[:,].*//' | sort -u)
  [ "${#owners[@]}" -gt 0 ] || fail "no installed package holds $soname"
  found=
  for p in "${owners[@]}"; do depends_on "$p" && found=$p; done
  [ -n "$found" ] || fail "Depends: $depends (nothing for $soname, which ${owners[*]} provides)"
done

"$netns_run" unshare --mount --pid --fork --kill-child --mount-proc bash "$here/launch_check.sh" "$exe"
echo "ok: $(basename "$deb"), Depends: $depends, Recommends: $recommends"
