#!/usr/bin/env bash
# cmake/macos_icon.cmake's drawing step on the route a build without iconutil takes (a cross
# build from Linux: png2icns), with each SVG renderer given: the icon is an icns file holding
# the mark at 16, 32, 128, 256, 512 and 1024 pixels; an SVG that cannot be drawn fails the
# step with the renderer's complaint and leaves no icon behind.
#
#   macos_icon_test.sh CMAKE ICON_SCRIPT SVG PNG2ICNS ICNS2PNG RENDERER...
set -euo pipefail

cmake=$1 script=$2 svg=$3 png2icns=$4 icns2png=$5
shift 5
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-macos-icon-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Runs the drawing step of SVG with RENDERER into ICON; sets status and output.
draw() {
  local svg=$1 renderer=$2 icon=$3
  status=0
  output=$("$cmake" "-DTAMSOK_ICON_SVG=$svg" "-DTAMSOK_ICON_OUTPUT=$icon" "-DTAMSOK_ICON_WORK=$tmp/work" \
    "-DTAMSOK_ICON_RENDERER=$renderer" "-DTAMSOK_ICON_ASSEMBLER=$png2icns" -P "$script" 2>&1) || status=$?
}

for renderer in "$@"; do
  icon="$tmp/$(basename "$renderer")/Contents/Resources/Tamso-K.icns"
  draw "$svg" "$renderer" "$icon"
  if [ "$status" != 0 ]; then
    fail "$renderer: the drawing step failed ($status): $output"
    continue
  fi
  [ "$(head -c 4 "$icon")" = icns ] || fail "$renderer: $icon is not an icns file"
  # One line per element, e.g. "'ic08' 256x256 32-bit icon (…)"; masks are listed apart.
  sizes=$("$icns2png" -l "$icon" | sed -n "s/^ *'[a-z0-9]*' \([0-9]*x[0-9]*\) 32-bit icon.*/\1/p" | tr '\n' ' ')
  [ "$sizes" = "16x16 32x32 128x128 256x256 512x512 1024x1024 " ] ||
    fail "$renderer: the icon holds the sizes [$sizes], not 16 to 1024 pixels each once"
done

# An SVG that cannot be drawn: the step fails, says why, and makes no icon.
printf '<svg xmlns="http://www.w3.org/2000/svg"\n' >"$tmp/broken.svg"
icon="$tmp/broken/Tamso-K.icns"
draw "$tmp/broken.svg" "$1" "$icon"
[ "$status" != 0 ] || fail "a broken SVG was drawn without complaint"
[[ $output == *broken.svg* ]] || fail "the failure for a broken SVG does not name it: $output"
[ ! -e "$icon" ] || fail "a broken SVG left an icon at $icon"

if [ "$failures" -gt 0 ]; then exit 1; fi
echo "macos_icon: every case passed with $*"
