#!/usr/bin/env bash
# The Debian package, built with `cpack -G DEB` into a temporary directory: its control
# fields, its file list, lintian's verdict (no error, no warning), and the package installed
# with dpkg into a private root (its own database: this machine's is never touched). There
# the installed program is started as the desktop entry starts it and as the tamso-k command
# does from a terminal, and a package of a higher version is installed over a running
# server (upgrade_check.sh).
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
# Boost is compiled into the program, so no Boost library is needed.
for p in "${depended[@]}"; do
  [[ $p != libboost* ]] || fail "Depends: $depends (a Boost library: $p)"
done

# Recommends: a Korean-capable font (everything the program shows is Korean).
recommends=$(field Recommends)
mapfile -t recommended < <(tr ',' '\n' <<<"$recommends" | sed -E 's/^ *//; s/[ (].*//' | sed '/^$/d')
for p in fonts-noto-cjk; do
  printf '%s\n' "${recommended[@]}" | grep -qxF "$p" || fail "Recommends: $recommends (no $p)"
done

# The file list: /usr, holding exactly what an install puts in a prefix and the package's
# lintian overrides.
dpkg-deb -c "$deb" >"$tmp/listing" || fail "dpkg-deb -c cannot list $deb"
awk '{ print $NF }' "$tmp/listing" | sed 's|/$||' | LC_ALL=C sort >"$tmp/contents"
{
  echo ./usr
  expected_tree | sed 's|^|./usr/|'
  printf '%s\n' ./usr/share/lintian ./usr/share/lintian/overrides ./usr/share/lintian/overrides/tamso-k
} | LC_ALL=C sort >"$tmp/expected-contents"
diff "$tmp/expected-contents" "$tmp/contents" >&2 || fail "unexpected file list in $deb (< expected, > packaged)"
app=./usr/lib/tamso-k/Tamso-K.app
grep -q "^-rwxr-xr-x root/root .* $app/Contents/MacOS/Tamso-K$" "$tmp/listing" ||
  fail "the executable is not an executable file owned by root: $(grep MacOS/Tamso-K "$tmp/listing")"

# What Debian asks of a package: no error and no warning (the package overrides none of
# them); and among the remarks, none on a build without Debian's hardening flags, nor on the
# studio's start page, which the package overrides with its reason.
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1 ||
  fail "lintian: $(cat "$tmp/lintian.log")"
for tag in hardening-no-fortify-functions hardening-no-bindnow hardening-no-relro \
  package-contains-documentation-outside-usr-share-doc; do
  ! grep -qw -- "$tag" "$tmp/lintian.log" || fail "lintian: $(grep -w -- "$tag" "$tmp/lintian.log")"
done

# Installed with dpkg into a private root, as root or as a user mapped to root (so files can
# belong to root): the same bundle, the entry and the command naming /usr's executable.
root="$tmp/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
private_dpkg() { "$netns_run" dpkg --root="$root" --force-depends "$@"; }
private_dpkg -i "$deb" >"$tmp/install.log" 2>&1 || fail "dpkg -i $deb: $(cat "$tmp/install.log")"
check_bundle "$root/usr"
check_desktop_entry "$root/usr" /usr
check_command "$root/usr" /usr
check_metainfo "$root/usr"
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

# The command names /usr/lib/tamso-k, where nothing is installed on this machine: the check
# sees the private root's /usr/lib laid over the real one, and types tamso-k.
mkdir "$tmp/upper" "$tmp/overlay-work"
# shellcheck disable=SC2016 # the script is the inner shell's, with its own arguments
"$netns_run" unshare --mount --pid --fork --kill-child --mount-proc bash -c '
  mount -t overlay overlay -o "lowerdir=$1/usr/lib:/usr/lib,upperdir=$2,workdir=$3" /usr/lib || exit 1
  exec bash "$4/launch_check.sh" /usr/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K "$1/usr/bin/tamso-k"' \
  sh "$root" "$tmp/upper" "$tmp/overlay-work" "$here"

# An upgrade under a running server, to the same package with a higher version: repacked with
# its version raised, which takes a fraction of cpack's time.
next_version="${version%.*}.$((${version##*.} + 1))"
dpkg-deb -R "$deb" "$tmp/next" || fail "dpkg-deb -R cannot unpack $deb"
sed -i "s/^Version: .*/Version: $next_version/" "$tmp/next/DEBIAN/control"
next_deb="$tmp/tamso-k_${next_version}_$arch.deb"
dpkg-deb --root-owner-group -b "$tmp/next" "$next_deb" >/dev/null || fail "dpkg-deb -b cannot pack $next_deb"
"$netns_run" unshare --pid --fork --kill-child --mount-proc bash "$here/upgrade_check.sh" "$root" "$deb" "$next_deb"

echo "ok: $(basename "$deb"), Depends: $depends, Recommends: $recommends"
