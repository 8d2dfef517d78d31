#!/bin/bash
# What the tests on Wine's desktop share (sourced): a Wine prefix of the test's own on an Xvfb
# display with openbox, a font with Hangul for Wine's dialogs, and the means to find, answer
# and picture Wine's windows through xdotool. The caller sets wine64, wineserver, probe (the
# desktop probe, which lists a window's child windows) and out, and may add to cleanupHooks.
# shellcheck shell=bash disable=SC2154
mkdir -p "$out"
scratch=$(mktemp -d "$out/run.XXXXXX")

fail() {
  echo "FAIL: $*" >&2
  for log in "$scratch"/*.err; do
    [ -s "$log" ] && { echo "--- $log" >&2; tail -n 20 "$log" >&2; }
  done
  exit 1
}

for tool in Xvfb openbox xdotool xprop import convert; do
  command -v "$tool" >/dev/null || fail "$tool is missing: scripts/setup test installs it"
done

# A prefix of this test's own, kept between runs (it takes seconds to make): the one the
# unit tests share has no display.
export WINEPREFIX="$out/wine-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
unset WAYLAND_DISPLAY

xvfb="" windowManager=""
cleanupHooks=()
cleanup() {
  local hook
  for hook in "${cleanupHooks[@]}"; do "$hook"; done
  # Wine's processes of this prefix, the server first: its clients end with it.
  "$wineserver" -k 2>/dev/null
  [ -n "$windowManager" ] && kill "$windowManager" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Polls the command until it succeeds, for at most $1 seconds.
eventually() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# Xvfb on the first display number whose lock it can take (so that tests side by side never
# share one), as the Linux real-display tests do; the number is written to descriptor 3
# once the server accepts clients.
displaySettled() { [ -s "$1" ] || ! kill -0 "$xvfb" 2>/dev/null; }
startDisplay() {
  local number ready="$scratch/display"
  for ((number = 0; number < 100; number++)); do
    : >"$ready"
    Xvfb ":$number" -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$ready" 2>"$scratch/xvfb.err" &
    xvfb=$!
    eventually 20 displaySettled "$ready"
    if kill -0 "$xvfb" 2>/dev/null && [ -s "$ready" ]; then
      export DISPLAY=":$number"
      return 0
    fi
    wait "$xvfb" 2>/dev/null
    xvfb=""
  done
  return 1
}
startDisplay || fail "no display number could be taken"
openbox --sm-disable >"$scratch/openbox.err" 2>&1 &
windowManager=$!
windowManagerReady() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"; }
eventually 20 windowManagerReady ||
  fail "openbox did not take the display"

# The prefix, made on the first run; then one Wine server for the whole run.
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  timeout 120 "$wine64" wineboot.exe --init >"$scratch/wineboot.err" 2>&1 || fail "the Wine prefix could not be made"
fi
"$wineserver" -p
# Wine's dialog fonts have no Hangul: a Windows with Korean text links in a font that has
# it, and so does this prefix.
for font in "Tahoma" "MS Shell Dlg" "MS Shell Dlg 2"; do
  "$wine64" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v "$font" /t REG_SZ /d "Noto Sans CJK KR" /f \
    >/dev/null 2>>"$scratch/reg.err" || fail "the font replacement could not be set"
done

visibleWindow() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
hasWindow() { [ -n "$(visibleWindow "$1")" ]; }
noWindow() { [ -z "$(visibleWindow "$1")" ]; }
# The window's child windows as the probe lists them: class, text, x, y.
controls() { "$wine64" "$probe" controls "$1" 2>/dev/null; }
# The labels of the window's buttons, left to right.
buttonLabels() { controls "$1" | awk -F'\t' '$1 == "Button"' | sort -t$'\t' -k3,3n | cut -f2 | paste -sd'|'; }
centreOf() { controls "$1" | awk -F'\t' -v class="$2" -v text="$3" '$1 == class && $2 == text {print $3, $4; exit}'; }
hasControl() { [ -n "$(centreOf "$1" "$2" "$3")" ]; }
hasButtons() { [ "$(controls "$1" | awk -F'\t' '$1 == "Button"' | wc -l)" -ge "$2" ]; }

waitForWindow() {
  eventually 30 hasWindow "$1" || fail "no window titled $1 came"
  window=$(visibleWindow "$1")
}
click() {
  local at
  at=$(centreOf "$1" Button "$2")
  [ -n "$at" ] || fail "$1 has no button $2: $(controls "$1")"
  # shellcheck disable=SC2086
  xdotool mousemove --sync $at click 1
}
# Gives the window the keyboard, then presses the key (through the X server, as a keyboard).
press() {
  xdotool windowactivate --sync "$window"
  xdotool key "$1"
}
# A picture of the screen once two in a row agree: a window just shown or changed may still
# be drawing. With a row given, only the band round that row is compared (a marquee bar
# never stands still).
fingerprint() {
  if [ -n "${2:-}" ]; then
    convert "$1" -crop "1280x30+0+$(($2 - 15))" +repage rgb:- | md5sum
  else
    md5sum <"$1"
  fi
}
picture() {
  local previous
  import -window root "$1"
  for _ in $(seq 50); do
    previous=$(fingerprint "$1" "${2:-}")
    sleep 0.1
    import -window root "$1"
    [ "$(fingerprint "$1" "${2:-}")" = "$previous" ] && return 0
  done
}
expectEqual() { [ "$2" = "$3" ] || fail "$1: expected '$2', got '$3'"; }

