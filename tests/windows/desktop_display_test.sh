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
# shellcheck source=tests/windows/wine_display.sh
source "${BASH_SOURCE[0]%/*}/wine_display.sh"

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
