#!/usr/bin/env bash
# Starts an installed copy of the program the way the desktop entry does (launch mode, no
# argument) and checks what the user would see: the server runs from the installed bundle,
# serves the installed studio, and the browser is opened at the studio's address, with no
# dialog on the way.
#
#   launch_check.sh EXECUTABLE [COMMAND]
#
# With COMMAND (the installed tamso-k), the program is started as a user types it in a
# terminal: by the command's name, found through PATH, rather than by the executable's path.
#
# Runs as process 1 of private network, mount and process namespaces (tests/netns-run, then
# `unshare --mount --pid --fork --kill-child --mount-proc`): the studio port is free, the
# recording stand-ins bound over /usr/bin/zenity and /usr/bin/xdg-open are seen by this
# test alone, and whatever the test leaves running ends with the namespace.
set -euo pipefail

exe=$1
command=${2:-}
readonly url="http://127.0.0.1:39147/"
readonly tools=(/usr/bin/zenity /usr/bin/xdg-open)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

[ "$$" = 1 ] || fail "must run as process 1 of its own process namespace"
[ -x "$exe" ] || fail "no executable at $exe"
[ -z "$command" ] || [ -x "$command" ] || fail "no command at $command"
exe=$(realpath -e "$exe")
bundle=${exe%/Contents/MacOS/*}
index="$bundle/Contents/Resources/studio/index.html"
[ -f "$index" ] || fail "no studio in $bundle"
for tool in "${tools[@]}"; do
  [ -f "$tool" ] || fail "$tool is missing; scripts/setup installs it (the stand-in is bound over it)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tamsok-launch-check.XXXXXX")
server=
cleanup() {
  if [ -n "$server" ]; then kill -KILL "$server" 2>/dev/null || true; fi
  for tool in "${tools[@]}"; do umount "$tool" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Polls CONDITION (a command) every 50 ms until it holds or SECONDS have passed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# A stand-in records each run as its argument vector (the path it was run by first), one
# NUL-terminated argument after another and a record separator after each run, and ends
# with status 0 without printing anything: for zenity that would be the default button.
for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  cat >"$work/$name" <<EOF
#!/bin/sh
{ for a in "\$0" "\$@"; do printf '%s\\000' "\$a"; done; printf '\\036'; } >> '$work/$name.calls'
EOF
  chmod 755 "$work/$name"
  : >"$work/$name.calls"
  mount --bind "$work/$name" "$tool" || fail "cannot bind the stand-in over $tool"
done

# The installed copy is marked, so the page served can only have come from it.
marker="<!-- installed copy $(basename "$work") -->"
printf '%s\n' "$marker" >>"$index"

# Launch mode with an empty home (no other installed copy to offer an update for), its launch
# lock in the check's own folder (no other launch of this user holds it) and a display set,
# so the browser is opened rather than the address printed.
mkdir "$work/home"
status=0
if [ -n "$command" ]; then
  PATH="$(dirname "$command"):$PATH" HOME="$work/home" XDG_RUNTIME_DIR="$work" DISPLAY=:0 timeout 60 "$(basename "$command")" \
    >"$work/launcher.out" 2>"$work/launcher.err" </dev/null || status=$?
else
  HOME="$work/home" XDG_RUNTIME_DIR="$work" DISPLAY=:0 timeout 60 "$exe" >"$work/launcher.out" 2>"$work/launcher.err" </dev/null || status=$?
fi
[ "$status" = 0 ] || fail "launcher ended with status $status: $(cat "$work/launcher.err")"
[ ! -s "$work/launcher.err" ] || fail "launcher wrote to standard error: $(cat "$work/launcher.err")"
[ ! -s "$work/launcher.out" ] || fail "launcher wrote to standard output: $(cat "$work/launcher.out")"

# The launcher opens the browser only once the server it started answers, and the server
# leaves the launcher's process group, so it is found by its command line: the installed
# executable with --serve alone.
serve_processes() {
  local dir pid cmdline
  for dir in /proc/[0-9]*; do
    pid=${dir#/proc/}
    [ "$pid" != "$$" ] || continue
    cmdline=$(tr '\0' '\n' 2>/dev/null <"$dir/cmdline") || continue
    if [ "$cmdline" = "$exe"$'\n'"--serve" ]; then echo "$pid"; fi
  done
}
mapfile -t servers < <(serve_processes)
[ "${#servers[@]}" = 1 ] || fail "expected one server of $exe, found ${#servers[@]}: $(ps -eo pid,args)"
server=${servers[0]}
[ "$(readlink "/proc/$server/exe")" = "$exe" ] ||
  fail "server $server runs $(readlink "/proc/$server/exe"), not $exe"

# The browser stand-in was run once, with the studio's address alone; no dialog was shown.
printf '%s\0%s\0\036' /usr/bin/xdg-open "$url" >"$work/xdg-open.expected"
runs() { tr '\0\036' ' |' <"$1"; }
cmp -s "$work/xdg-open.expected" "$work/xdg-open.calls" ||
  fail "xdg-open runs: [$(runs "$work/xdg-open.calls")], expected [$(runs "$work/xdg-open.expected")]"
[ ! -s "$work/zenity.calls" ] || fail "zenity was run: [$(runs "$work/zenity.calls")]"

# GET / answers with the installed index.html, the presence script tag placed before its
# </head>. The request ends the connection, so the answer is read to its end.
exec 3<>/dev/tcp/127.0.0.1/39147 || fail "cannot connect to 127.0.0.1:39147"
printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1:39147\r\nConnection: close\r\n\r\n' >&3
timeout 20 cat <&3 >"$work/response" || fail "no complete answer to GET /"
exec 3<&-

IFS= read -r -d '' response <"$work/response" || true
head=${response%%$'\r\n\r\n'*}
body=${response#*$'\r\n\r\n'}
[ "$head" != "$response" ] || fail "answer without a header end: $response"
[[ $head == "HTTP/1.1 200 OK"$'\r\n'* ]] || fail "GET / answered: ${head%%$'\r'*}"
length=$(grep -i '^Content-Length:' <<<"$head" | tr -dc '0-9' || true)
[ "$length" = "$(printf '%s' "$body" | wc -c)" ] || fail "Content-Length ${length:-missing} for a ${#body}-character body"

IFS= read -r -d '' document <"$index" || true
[[ $document == *"</head>"* ]] || fail "installed index.html has no </head>"
tag='<script defer src="./_tamsok/tab.js"></script>'$'\n'
expected="${document%%</head>*}$tag</head>${document#*</head>}"
[[ $body == *"$marker"* ]] || fail "the page served is not the installed index.html"
[ "$body" = "$expected" ] || fail "GET / body differs from the installed index.html with the tag injected:
$(diff <(printf '%s' "$expected") <(printf '%s' "$body") || true)"

# The server is stopped here rather than left to its own idle shutdown.
kill -KILL "$server"
gone() {
  local stat
  stat=$(cat "/proc/$server/stat" 2>/dev/null) || return 0
  stat=${stat##*) }
  [ "${stat%% *}" = Z ]
}
wait_for 10 gone || fail "server $server did not end"
echo "ok: ${command:-$exe} started server $server, which served the installed studio; the browser was opened at $url"
server=
