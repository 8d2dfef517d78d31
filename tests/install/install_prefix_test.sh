#!/usr/bin/env bash
# `cmake --install` into a temporary prefix: the bundle, a valid desktop entry whose Exec is
# the installed executable, the icon; then the installed program, started as the desktop
# entry starts it, serves the installed studio and opens the browser. A staged install
# (DESTDIR) writes the final path into Exec, quoted when the prefix needs it, and a
# relative prefix an absolute one.
#
#   install_prefix_test.sh BUILD_DIR BUILT_BUNDLE BUNDLE_IDENTIFIER NETNS_RUN
set -euo pipefail

build=$1
built_bundle=$2
bundle_id=$3
netns_run=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/checks.sh
. "$here/checks.sh"

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-install-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
unset DESTDIR

prefix="$tmp/prefix"
"${TAMSOK_CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || fail "cmake --install: $(cat "$tmp/install.log")"

(cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort) >"$tmp/installed"
diff <(expected_tree) "$tmp/installed" >&2 || fail "unexpected files in $prefix (< expected, > installed)"
check_bundle "$prefix"
check_desktop_entry "$prefix" "$prefix"
check_command "$prefix" "$prefix"
check_metainfo "$prefix"
exe="$prefix/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K"
cmp -s "$built_bundle/Contents/MacOS/Tamso-K" "$exe" || fail "the installed executable differs from the build's"

# Staged for a prefix with a space in it: the files land under DESTDIR, Exec names the
# executable where it will be once the staged tree is put in place, quoted.
stage="$tmp/stage"
DESTDIR="$stage" "${TAMSOK_CMAKE:-cmake}" --install "$build" --prefix "/opt/Tamso-K 1.8" >"$tmp/stage.log" 2>&1 ||
  fail "staged cmake --install: $(cat "$tmp/stage.log")"
entry="$stage/opt/Tamso-K 1.8/share/applications/$bundle_id.desktop"
[ -f "$entry" ] || fail "no desktop entry at $entry"
[ -x "$stage/opt/Tamso-K 1.8/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K" ] || fail "staged bundle missing"
report=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate rejects $entry: $report"
[ -z "$report" ] || fail "desktop-file-validate warns about $entry: $report"
staged_exec=$(desktop_value "$entry" Exec)
[ "$staged_exec" = '"/opt/Tamso-K 1.8/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K"' ] ||
  fail "staged Exec=$staged_exec"

# The staged command names the executable where it will be, as one shell word even where the
# prefix holds a space or a quote.
exec_word() { sed -n 's/^exec \(.*\) "\$@"$/\1/p' "$1"; }
for staged_prefix in "/opt/Tamso-K 1.8" "/opt/it's \$HOME"; do
  rm -rf "$stage"
  DESTDIR="$stage" "${TAMSOK_CMAKE:-cmake}" --install "$build" --prefix "$staged_prefix" >"$tmp/stage.log" 2>&1 ||
    fail "staged cmake --install: $(cat "$tmp/stage.log")"
  command="$stage$staged_prefix/bin/tamso-k"
  word=$(exec_word "$command")
  # shellcheck disable=SC2016 # the inner shell expands it
  named=$(sh -c 'eval "set -- $1"; [ $# = 1 ] && printf "%s" "$1"' sh "$word") ||
    fail "the command's executable is not one shell word: $word"
  [ "$named" = "$staged_prefix/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K" ] ||
    fail "the staged command for $staged_prefix runs $named"
done

# A relative prefix is taken from the working directory; Exec is absolute all the same.
(cd "$tmp" && "${TAMSOK_CMAKE:-cmake}" --install "$build" --prefix relative) >"$tmp/relative.log" 2>&1 ||
  fail "cmake --install --prefix relative: $(cat "$tmp/relative.log")"
check_desktop_entry "$tmp/relative" "$(cd "$tmp" && pwd -P)/relative"

"$netns_run" unshare --mount --pid --fork --kill-child --mount-proc bash "$here/launch_check.sh" "$exe"
# The same from a terminal, by the command's name.
"$netns_run" unshare --mount --pid --fork --kill-child --mount-proc bash "$here/launch_check.sh" "$exe" \
  "$prefix/bin/tamso-k"

# The command of a bundle that is gone fails as the program does: one log line, status 1,
# and, where a display is, the alert through zenity (a recording stand-in, bound over it in a
# private mount namespace) in a locale that loads, whatever PATH and IFS the caller has.
gone_stage="$tmp/gone-stage"
gone_prefix="$tmp/gone"
DESTDIR="$gone_stage" "${TAMSOK_CMAKE:-cmake}" --install "$build" --prefix "$gone_prefix" >"$tmp/gone.log" 2>&1 ||
  fail "staged cmake --install: $(cat "$tmp/gone.log")"
gone_command="$gone_stage$gone_prefix/bin/tamso-k"
gone_message="탐소크 프로그램이 설치된 위치에 없습니다. 탐소크를 다시 설치해 주세요: $gone_prefix/lib/tamso-k/Tamso-K.app/Contents/MacOS/Tamso-K"
cat >"$tmp/zenity" <<'STANDIN'
#!/bin/sh
{ printf 'LC_ALL=%s\n' "${LC_ALL:-}"; for a in "$@"; do printf '%s\n' "$a"; done; } >"$ZENITY_RECORD"
STANDIN
chmod +x "$tmp/zenity"
# One run: DISPLAY's value (empty: none); leaves the status in gone_status, the standard
# error in $tmp/gone.err and zenity's record, if it ran, in $tmp/zenity.record.
run_gone_command() {
  rm -f "$tmp/zenity.record"
  gone_status=0
  "$netns_run" unshare --mount sh -c 'mount --bind "$1" /usr/bin/zenity && shift && exec "$@"' sh "$tmp/zenity" \
    env -u WAYLAND_DISPLAY DISPLAY="$1" LANG=xx_XX.UTF-8 LC_ALL= PATH=/nonexistent IFS=/ \
    ZENITY_RECORD="$tmp/zenity.record" "$gone_command" 2>"$tmp/gone.err" || gone_status=$?
}
check_gone_log_line() {
  [ "$gone_status" = 1 ] || fail "the command of a missing bundle ended with status $gone_status"
  [ "$(wc -l <"$tmp/gone.err")" = 1 ] || fail "the command of a missing bundle wrote: $(cat "$tmp/gone.err")"
  grep -qxE "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} $(printf '%s' "$gone_message" | sed 's/[].[*^$]/\\&/g')" \
    "$tmp/gone.err" || fail "the command of a missing bundle logged: $(cat "$tmp/gone.err")"
}
run_gone_command ""
check_gone_log_line
[ ! -e "$tmp/zenity.record" ] || fail "without a display the command still ran zenity: $(cat "$tmp/zenity.record")"
run_gone_command ":0"
check_gone_log_line
expected_record=$(printf '%s\n' LC_ALL=C.UTF-8 --error --no-markup --title=Tamso-K "--text=$gone_message" --ok-label=확인)
[ "$(cat "$tmp/zenity.record" 2>/dev/null)" = "$expected_record" ] ||
  fail "the command's alert ran zenity as: $(cat "$tmp/zenity.record" 2>/dev/null)"

# The README's uninstall lines, run as they stand with a fresh prefix for /usr/local and this
# build for build/package. The prefix holds what Debian's /usr/local holds before anything is
# installed (empty bin, lib, share and share/man) and another program's files: the lines
# remove everything the install put there and every folder it made, and nothing else.
readme="$here/../../README.md"
uninstall=$(awk '/uninstall it by removing the files/ { found = 1 } found && /^```sh$/ { inside = 1; next }
  inside && /^```$/ { exit } inside { print }' "$readme")
[[ $uninstall == *install_manifest.txt* ]] || fail "no uninstall lines found in $readme"
local_prefix="$tmp/local"
uninstall=${uninstall//sudo /}
uninstall=${uninstall//\/usr\/local/$local_prefix}
uninstall=${uninstall//build\/package/$build}
mkdir -p "$local_prefix"/{bin,lib,share/man,share/applications}
echo other >"$local_prefix/share/applications/other.desktop"
echo other >"$local_prefix/bin/other"
list_tree() { (cd "$1" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort); }
before=$(list_tree "$local_prefix")
"${TAMSOK_CMAKE:-cmake}" --install "$build" --prefix "$local_prefix" >"$tmp/local.log" 2>&1 ||
  fail "cmake --install: $(cat "$tmp/local.log")"
(cd "$tmp" && bash -euo pipefail -c "$uninstall") >"$tmp/uninstall.log" 2>&1 ||
  fail "the README's uninstall lines failed: $(cat "$tmp/uninstall.log")"
after=$(list_tree "$local_prefix")
[ "$after" = "$before" ] || fail "the README's uninstall left (> ) or removed (< ) in $local_prefix:
$(diff <(printf '%s\n' "$before") <(printf '%s\n' "$after"))"

echo "ok: installed into $prefix, started by the command, uninstalled as the README says"
