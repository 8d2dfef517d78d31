#!/bin/bash
# Launch mode (Tamso-K.exe with no argument) under Wine on a real X display, answered as a user
# would through xdotool, in a private network namespace (tests/netns-run) so that the studio
# port is free: a launch that starts the server and opens the browser; the guidance when an
# older copy is installed in the per-user place (by the installer, run silently, as a user's
# is), its reveal and its "run here"; the hand-over
# from an older server, its question and its wait window until that server leaves; the alert
# when something that is no studio server holds the port. The browser's opener is a stand-in
# xdg-open first on PATH, which Wine's winebrowser hands the address to; it records it.
# Pictures of each go into OUT.
#
# What this shows is Wine's: its task dialog and message box, its Explorer (which opens the
# folder without marking the item), and its shell, which opens an http address through
# winebrowser. A real Windows shows its own dialogs, the default browser from the user's
# association, and Explorer with the item selected.
#
# usage: launch_display_test.sh WINE64 WINESERVER PROBE.exe TAMSO-K.exe STUDIO OLDER-SETUP.exe OLD_SERVER.py OUT
set -uo pipefail

wine64=$1 wineserver=$2 probe=$3 program=$4 studio=$5 olderInstaller=$6 oldServer=$7 out=$8
# shellcheck source=tests/windows/wine_display.sh
source "${BASH_SOURCE[0]%/*}/wine_display.sh"

health="http://127.0.0.1:39147/_tamsok/health"

# An install folder: the program beside its studio.
app="$scratch/app"
mkdir -p "$app"
cp "$program" "$app/Tamso-K.exe"
cp -r "$studio" "$app/studio"

# The opener: records each address it is asked to open.
opened="$scratch/opened"
mkdir -p "$scratch/bin"
cat >"$scratch/bin/xdg-open" <<OPENER
#!/bin/sh
printf '%s\n' "\$*" >>"$opened"
OPENER
chmod +x "$scratch/bin/xdg-open"
export PATH="$scratch/bin:$PATH"

heldBy=""
endHolder() {
  [ -n "$heldBy" ] && kill "$heldBy" 2>/dev/null && wait "$heldBy" 2>/dev/null
  heldBy=""
}
cleanupHooks+=(endHolder)

# Something on the studio port, started before the launch: old_server.py older|foreign.
holdPort() {
  coproc HOLDER { exec python3 "$oldServer" "$@" 2>"$scratch/holder.err"; }
  heldBy=$HOLDER_PID
  local line
  read -r -t 20 line <&"${HOLDER[0]}"
  [ "$line" = listening ] || fail "the port's holder did not start: $line"
}

healthHeaders() { curl -s -m 2 -o /dev/null -D - "$health" | tr -d '\r'; }
serverAnswers() { healthHeaders | grep -qi "^X-TamsoK-Version: $1\$"; }
portFree() { ! curl -s -m 1 -o /dev/null "$health"; }
wasOpened() { [ -s "$opened" ]; }

launchRun=0
startLaunch() {
  launchRun=$((launchRun + 1))
  : >"$opened"
  xdotool mousemove 0 0
  timeout 120 "$wine64" "$app/Tamso-K.exe" </dev/null >"$scratch/launch$launchRun.out" 2>"$scratch/launch$launchRun.err" &
  launchPid=$!
}
launchEnded() {
  wait "$launchPid"
  launchStatus=$?
}
# Each case ends with no program of ours left: the detached server, Explorer and every other
# Wine process of the prefix go with its server.
endWine() {
  "$wineserver" -k 2>/dev/null
  "$wineserver" -w 2>/dev/null
  endHolder
  eventually 20 portFree || fail "the port stayed taken after the case"
  "$wineserver" -p
}

expectOpenedAndServed() {
  eventually 30 wasOpened || fail "$1: the opener was not asked: $(cat "$scratch/launch$launchRun.err")"
  expectEqual "$1: the address opened" "http://127.0.0.1:39147/" "$(head -n 1 "$opened")"
  eventually 10 serverAnswers '[0-9.]*' || fail "$1: no studio server answers: $(healthHeaders)"
  launchEnded
  expectEqual "$1: the launcher's status" 0 "$launchStatus"
  # The launcher is gone, the server it started stays.
  serverAnswers "$projectVersion" || fail "$1: the detached server does not answer as $projectVersion: $(healthHeaders)"
}

projectVersion=$(strings -el "$program" | grep -A1 -x ProductVersion | tail -n 1)
[ -n "$projectVersion" ] || fail "the program has no ProductVersion"

# The per-user install place, emptied of what an earlier run may have left there.
localAppData=$("$wine64" cmd.exe /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')
installed="$localAppData\\Programs\\Tamso-K"
installedHere=$("$wine64" winepath.exe -u "$installed" 2>/dev/null)
[ -n "$installedHere" ] || fail "no per-user programs folder under $localAppData"
rm -rf "$installedHere"

# 1. A launch on a free port: the server is started, the browser opened on the studio.
startLaunch
expectOpenedAndServed "a first launch"
picture "$out/opened.png"
cp "$opened" "$out/opened.txt"
endWine

dialogTitle="탐소크 업데이트"
hasButtons() { [ "$(buttonLabels "$1")" = "$2" ]; }
dialogSays() { controls "$dialogTitle" | grep -qF -- "$1"; }
expectNothingOpened() { [ ! -s "$opened" ] || fail "$1: the opener was asked for $(cat "$opened")"; }

# 2. An older copy installed for this user: the guidance, its reveal in Explorer, and "run here".
"$wine64" "$olderInstaller" /S >"$scratch/older-install.out" 2>"$scratch/older-install.err" ||
  fail "the older copy's installer ended with $?"
{ [ -f "$installedHere/Tamso-K.exe" ] && [ -d "$installedHere/studio" ]; } ||
  fail "the older copy's installer put no Tamso-K.exe beside a studio in $installedHere: $(ls -A "$installedHere" 2>&1)"
guidance() {
  startLaunch
  waitForWindow "$dialogTitle"
  eventually 10 hasButtons "$dialogTitle" "설치 위치 보기|여기서 실행|취소" ||
    fail "the guidance's buttons, left to right: $(buttonLabels "$dialogTitle")"
  for line in "설치된 버전 1.0.0 → 새 버전 $projectVersion" "새 버전의 설치 프로그램을 실행하거나" "$installed"; do
    dialogSays "$line" || fail "the guidance does not say '$line': $(controls "$dialogTitle")"
  done
}
guidance
picture "$out/guidance.png"
click "$dialogTitle" "설치 위치 보기"
launchEnded
expectEqual "the reveal's launch status" 0 "$launchStatus"
# Wine's Explorer, titled with the folder that holds the copy, on the command Windows' takes.
waitForWindow Programs
eventually 10 hasControl Programs SysListView32 "" || fail "Explorer shows no folder: $(controls Programs)"
# Its arguments as Wine parsed the command line: the quoted path is one argument whole.
explorerCommand() {
  local pid
  for pid in $(pgrep -f 'explorer'); do
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -qxF -- "/select,$installed" && return 0
  done
  return 1
}
eventually 10 explorerCommand || fail "no Explorer on /select,$installed: $(pgrep -af explorer)"
picture "$out/reveal.png"
expectNothingOpened "the reveal"
portFree || fail "the reveal started a server"
endWine

guidance
click "$dialogTitle" "여기서 실행"
expectOpenedAndServed "run here"
endWine
rm -rf "$installedHere"

# 3. An older server on the port: the question, then the wait window until it leaves, then
# the new server.
holdPort older 1.0.0
startLaunch
waitForWindow "$dialogTitle"
eventually 10 hasButtons "$dialogTitle" "새 버전 열기|취소" ||
  fail "the hand-over's buttons, left to right: $(buttonLabels "$dialogTitle")"
dialogSays "이전 버전의 탐소크 작업실이 열려 있습니다." || fail "the hand-over's question: $(controls "$dialogTitle")"
picture "$out/handover.png"
click "$dialogTitle" "새 버전 열기"
waitMessage="열려 있는 탐소크 작업실 탭을 모두 닫아 주세요."
waitShown() { hasControl "$dialogTitle" msctls_progress32 "" && dialogSays "$waitMessage"; }
eventually 10 waitShown || fail "no wait window with a progress bar: $(controls "$dialogTitle")"
expectEqual "the wait window's buttons" "취소" "$(buttonLabels "$dialogTitle")"
picture "$out/handover-wait.png" "$(controls "$dialogTitle" | awk -F'\t' -v m="$waitMessage" 'index($2, m) == 1 {print $4; exit}')"
# Still waiting while the older server stays.
serverAnswers 1.0.0 || fail "the older server is gone before it was ended"
hasControl "$dialogTitle" msctls_progress32 "" || fail "the wait window closed while the older server stays"
expectNothingOpened "the wait"
# Its tabs closed, the older server leaves.
endHolder
expectOpenedAndServed "the hand-over"
eventually 10 noWindow "$dialogTitle" || fail "the wait window stayed after the hand-over"
endWine

# 4. The port held by a server that is no studio's: the alert.
holdPort foreign
startLaunch
alert="로컬 작업실을 시작할 수 없습니다. 앱을 다시 열고, 문제가 계속되면 다른 프로그램이 39147번 포트를 사용 중인지 확인하세요."
waitForWindow Tamso-K
eventually 10 hasControl Tamso-K Static "$alert" || fail "the alert does not say its message: $(controls Tamso-K)"
picture "$out/alert.png"
press Return
launchEnded
expectEqual "the failure's launch status" 1 "$launchStatus"
expectNothingOpened "the failure"
endWine

echo "pictures: $out/opened.png $out/guidance.png $out/reveal.png $out/handover.png $out/handover-wait.png $out/alert.png"
echo "opened: $out/opened.txt"
