"""Launch mode against desktop tools that misbehave: flooded-answer, a dialog that answers but
leaves a child flooding its output; stuck-wait-window, a wait window that will not end."""
import time

from harness import Verdict, wait_until
from launch import OlderServer, StandInLaunch, alive_group, build_setting, process_state


def flooded_answer(template, work, contents):
    """A zenity that answers the hand-over question at once (Escape) but leaves behind a child
    that writes to the answer's pipe for as long as it can: the launcher must end as the answer
    says (status 0, nothing opened) within 2 s, under 64 MiB resident, while the child still
    runs."""
    v = Verdict()
    if build_setting("TAMSOK_DESKTOP", "linux") != "linux":
        v.figure("skipped: the build's desktop is not Linux's")
        return v
    older = OlderServer()
    # The child stays once it can no longer write; the answer comes once the flood is in full
    # swing, more written than a pipe holds.
    launch = StandInLaunch(template, work,
                           "setsid sh -c 'trap \"\" PIPE; yes flood & echo $! > \"$STANDIN/yes.pid\"; wait; "
                           "exec sleep 600' 2>/dev/null &\n"
                           'echo $! > "$STANDIN/flood.group"\n'
                           'until [ -s "$STANDIN/yes.pid" ] && [ "$(sed -n "s/^wchar: //p" '
                           '"/proc/$(cat "$STANDIN/yes.pid")/io" 2>/dev/null)" -gt 1048576 ] 2>/dev/null; do\n'
                           '  sleep 0.01\n'
                           'done\n'
                           'exit "$ZENITY_ESC"\n')
    try:
        ended, peak = launch.watch(limit=10)
        group = int(launch.noted("flood.group") or 0)
        flooding = group > 0 and alive_group(group)
        status = launch.proc.poll()
        if ended is None:
            v.figure(f"still running after {time.monotonic() - launch.started:.1f} s, peak RSS {peak / 1024:.0f} MiB")
            v.check(False, "the launcher did not act on the answer within 10 s (or grew past 1 GiB)")
        else:
            v.figure(f"ended with status {status} {ended:.2f} s after its start, peak RSS {peak / 1024:.1f} MiB")
            v.check(ended <= 2.0, f"ended {ended:.2f} s after its start, want within 2 s")
            v.check(status == 0, f"exit status {status}, want 0 (the question cancelled)")
        v.check(peak < 64 * 1024, f"peak RSS {peak / 1024:.1f} MiB, want below 64 MiB")
        v.check(flooding, "the flooding child had gone before the launcher ended: nothing was proved")
        v.check(launch.noted("opened") is None, "the browser was opened")
        stderr = launch.stderr_text()
        v.check(not stderr, f"launcher stderr: {stderr[:200]!r}")
    finally:
        older.leave()
        launch.stop()
    return v


def stuck_wait_window(template, work, contents):
    """The hand-over's wait window is a zenity that ignores SIGTERM and the end of its input,
    or one that has stopped itself (SIGSTOP). Once the older server has left, the launcher
    must close the window, start its own server and open the studio within 3 s, ending with
    status 0 and no window left running."""
    v = Verdict()
    if build_setting("TAMSOK_DESKTOP", "linux") != "linux":
        v.figure("skipped: the build's desktop is not Linux's")
        return v
    windows = {
        "ignores SIGTERM": "trap '' TERM\necho $$ > \"$STANDIN/window.pid\"\ncat > /dev/null\nexec sleep 600\n",
        "stopped": "echo $$ > \"$STANDIN/window.pid\"\nkill -STOP $$\nexec sleep 600\n",
    }
    for label, window in windows.items():
        older = OlderServer()
        launch = StandInLaunch(template, work,
                               'for a in "$@"; do [ "$a" = --progress ] && progress=1; done\n'
                               '[ -n "$progress" ] || exit "$ZENITY_OK"\n' + window)
        try:
            def shown():
                pid = int(launch.noted("window.pid") or 0)
                return pid > 0 and (label != "stopped" or process_state(pid) == "T")
            if wait_until(lambda: launch.proc.poll() is not None or shown(), 10) is None or not shown():
                v.check(False, f"{label}: the wait window never showed; launcher status {launch.proc.poll()}, "
                               f"stderr {launch.stderr_text()[:200]!r}")
                continue
            pid = int(launch.noted("window.pid"))
            older.leave()
            left = time.monotonic()
            ended, _ = launch.watch(limit=15)
            status = launch.proc.poll()
            if ended is None:
                v.figure(f"{label}: still running {time.monotonic() - left:.1f} s after the older server left")
                v.check(False, f"{label}: the launcher did not end within 15 s of the older server leaving")
                continue
            after = launch.started + ended - left
            state = process_state(pid)
            v.figure(f"{label}: status {status} {after:.2f} s after the older server left")
            v.check(after <= 3.0, f"{label}: ended {after:.2f} s after the older server left, want within 3 s")
            v.check(status == 0, f"{label}: exit status {status}, want 0")
            v.check(state is None, f"{label}: the window is still there (state {state})")
            v.check(launch.noted("opened") is not None, f"{label}: the studio was not opened")
            stderr = launch.stderr_text()
            v.check(not stderr, f"{label}: launcher stderr: {stderr[:200]!r}")
        finally:
            older.leave()
            launch.stop()
    return v
