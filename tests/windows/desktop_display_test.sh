#!/bin/bash
# The Windows desktop's windows under Wine on a real X display (Xvfb with openbox), answered
# as a user would through xdotool: the choice dialog by a click on each button, Return,
# Escape and the window manager's close (Alt+F4, which sends the window the message its ×
# does); the wait window, its changed text, its Cancel and its closing by the program; the
# failure alert; the reveal in Explorer. The probe (desktop_probe.cpp) shows them and reports the program's answer.
# Pictures of the dialog, the wait window, the alert and Explorer go into OUT.
#
# What this shows is Wine's task dialog and message box: they are built of ordinary child
# windows, which the probe lists to find the buttons. Windows' own task dialog draws its
# buttons itself, and its fonts, the alert's button label ("확인" on a Korean Windows, Wine's
# English "OK" here) and DPI scaling are for a real Windows to show.
#
# usage: desktop_display_test.sh WINE64 WINESERVER PROBE.exe OUT
set -uo pipefail

wine64=$1 wineserver=$2 probe=$3 out=$4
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
cleanup() {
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

dialogTitle="탐소크 업데이트"
probeRun=0

# Starts the probe in the background (standard input from $probeInput when set); its output
# goes to $scratch/<n>.out, and $probe_pid is its process.
startProbe() {
  probeRun=$((probeRun + 1))
  probeOut="$scratch/$probeRun.out"
  xdotool mousemove 0 0  # no pointer over a button the window opens under
  timeout 60 "$wine64" "$probe" "$@" <"${probeInput:-/dev/null}" >"$probeOut" 2>"$scratch/$probeRun.err" &
  probePid=$!
}
# Waits for the probe to end and puts what it said in $answer (here, not in a subshell:
# only this shell can wait for it).
probeEnded() {
  wait "$probePid"
  local status=$?
  [ "$status" -eq 0 ] || fail "the probe ended with status $status: $(cat "$probeOut")"
  answer=$(cat "$probeOut")
}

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

# The choice dialog: each way of answering it, and the order of its buttons.
question="새 버전 1.9.0이 있습니다. 설치된 1.8.2를 어떻게 할까요?"
while IFS='|' read -r -u 3 name extra default how what expected; do
  startProbe choice "$question" "$extra" "$default"
  waitForWindow "$dialogTitle"
  if [ -n "$extra" ]; then order="$default|$extra|취소"; else order="$default|취소"; fi
  # Its buttons may come a moment after its window.
  eventually 10 hasButtons "$dialogTitle" "$(tr '|' '\n' <<<"$order" | wc -l)"
  expectEqual "$name: the buttons, left to right" "$order" "$(buttonLabels "$dialogTitle")"
  expectEqual "$name: the question" "$question" "$(controls "$dialogTitle" | awk -F'\t' '$1 == "Static" {print $2; exit}')"
  [ "$probeRun" -eq 1 ] && picture "$out/choice.png"
  case $how in
    click) click "$dialogTitle" "$what" ;;
    key) press "$what" ;;
  esac
  probeEnded
  expectEqual "$name" "$expected" "$answer"
  eventually 10 noWindow "$dialogTitle" || fail "$name: the dialog stayed"
done 3<<'EOF'
a click on the default|여기서 실행|설치 위치 보기|click|설치 위치 보기|설치 위치 보기
a click on the extra button|여기서 실행|설치 위치 보기|click|여기서 실행|여기서 실행
a click on 취소|여기서 실행|설치 위치 보기|click|취소|취소
Return presses the default|여기서 실행|설치 위치 보기|key|Return|설치 위치 보기
Escape cancels|여기서 실행|설치 위치 보기|key|Escape|취소
the window's close cancels|여기서 실행|설치 위치 보기|key|alt+F4|취소
two buttons: a click on the default||다시 시도|click|다시 시도|다시 시도
two buttons: Escape||다시 시도|key|Escape|취소
EOF

# The wait window: its marquee and Cancel, a changed text, the user's cancel, and the
# program's closing, which is no cancel.
waiting="이전 버전의 서버가 끝나기를 기다리는 중입니다."
# Short enough for one line: Wine's task dialog, laid out anew for a changed text, can measure
# a wrapped text at fewer lines than it draws, and the picture would show it cut.
stillWaiting="아직 기다리는 중입니다."
probeSays() { grep -qx "$1" "$probeOut"; }
waitRun() {
  mkfifo "$scratch/input.$1"
  probeInput="$scratch/input.$1" startProbe wait "$waiting" "$stillWaiting"
  exec 7>"$scratch/input.$1"
  eventually 30 probeSays shown || fail "the wait window did not show: $(cat "$probeOut")"
  waitForWindow "$dialogTitle"
}
waitRun 1
eventually 10 hasControl "$dialogTitle" msctls_progress32 "" || fail "the wait window has no progress bar"
expectEqual "the wait window's buttons" "취소" "$(buttonLabels "$dialogTitle")"
hasControl "$dialogTitle" Static "$waiting" || fail "the wait window does not show its message: $(controls "$dialogTitle")"
picture "$out/wait.png" "$(centreOf "$dialogTitle" Static "$waiting" | cut -d" " -f2)"
echo change >&7
eventually 10 hasControl "$dialogTitle" Static "$stillWaiting" || fail "the message did not change: $(controls "$dialogTitle")"
picture "$out/wait-changed.png" "$(centreOf "$dialogTitle" Static "$stillWaiting" | cut -d" " -f2)"
click "$dialogTitle" 취소
eventually 10 probeSays cancelled || fail "a click on 취소 did not cancel the wait"
eventually 10 noWindow "$dialogTitle" || fail "the wait window stayed after 취소"
echo end >&7
exec 7>&-
probeEnded
expectEqual "the cancelled wait" $'shown\nchanged\ncancelled\nclosed' "$answer"

waitRun 2
press Escape
eventually 10 probeSays cancelled || fail "Escape did not cancel the wait"
echo end >&7
exec 7>&-
probeEnded
expectEqual "the wait cancelled with Escape" $'shown\ncancelled\nclosed' "$answer"

waitRun 3
echo end >&7
exec 7>&-
probeEnded
expectEqual "the wait that ended" $'shown\nclosed' "$answer"
noWindow "$dialogTitle" || fail "the wait window stayed after its object went"

# The failure alert: titled with the product's name, the message beside the error icon
# (red: the warning's is yellow, the information's blue).
alert="포트 39147을 다른 프로그램이 쓰고 있어 작업실을 열 수 없습니다."
startProbe alert "$alert"
waitForWindow "Tamso-K"
eventually 10 hasControl "Tamso-K" Static "$alert" || fail "the alert does not show its message: $(controls "Tamso-K")"
picture "$out/alert.png"
read -r iconX iconY < <(centreOf "Tamso-K" Static "")
[ -n "${iconX:-}" ] || fail "the alert shows no icon: $(controls "Tamso-K")"
# The top of the icon's disc, above the white cross.
read -r red green blue < <(convert "$out/alert.png" -crop "6x4+$((iconX - 3))+$((iconY - 11))" \
  -format '%[fx:int(255*mean.r)] %[fx:int(255*mean.g)] %[fx:int(255*mean.b)]' info:)
((red > 150 && green < 120 && blue < 120)) || fail "the alert's icon is not the error icon (mean colour $red $green $blue)"
press Return
probeEnded
expectEqual "the alert" "dismissed" "$answer"

# The reveal: Explorer, started by the shell and not waited for, opens the folder that holds
# the installed copy. The folder's name has what Explorer's command line must keep inside
# its quotes: a space, and a comma, which separates its options. (Wine's Explorer opens the
# folder without marking the item; Windows' selects it.)
installs="탐소크 설치, 시험"
installed="$WINEPREFIX/drive_c/users/Public/$installs/Tamso-K"
rm -rf "${installed%/*}"
mkdir -p "$installed/studio"
: >"$installed/Tamso-K.exe"
startProbe reveal "C:\\users\\Public\\$installs\\Tamso-K"
probeEnded
expectEqual "the reveal" "revealed" "$answer"
waitForWindow "$installs"
eventually 10 hasControl "$installs" SysListView32 "" || fail "Explorer shows no folder: $(controls "$installs")"
picture "$out/reveal.png"
press alt+F4
eventually 10 noWindow "$installs" || fail "Explorer stayed"

echo "pictures: $out/choice.png $out/wait.png $out/wait-changed.png $out/alert.png $out/reveal.png"
