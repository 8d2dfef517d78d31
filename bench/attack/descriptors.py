"""Running out of descriptors: exhaustion holds a server to 64 under 200 presence streams;
starvation holds servers to a handful, under a burst or with none left for a connection, and
leaves a launcher one free descriptor."""
import os
import re
import resource
import selectors
import shutil
import socket
import subprocess
import tempfile
import time

from client import ADDRESS, OPENED, health_check, request
from harness import Server, Verdict, cpu_seconds, descriptor_count, listening, wait_until


ACCEPT_ERROR = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: ")


def exhaustion(template, work, contents):
    """200 presence streams against a server held to 64 descriptors (soft and hard): it must
    keep running, not spin while it cannot accept, and serve again once the streams close."""
    v = Verdict()
    count = 200
    server = Server(template, work, nofile=(64, 64))
    try:
        server.warm_up()
        selector = selectors.DefaultSelector()
        streams = []
        received = {}
        for _ in range(count):
            s = socket.create_connection(ADDRESS)
            s.sendall(request("GET", "/_tamsok/tab"))
            s.setblocking(False)
            streams.append(s)
            received[s] = b""
            selector.register(s, selectors.EVENT_READ)
        # Read the first bytes of whichever streams the server takes, until no more open for
        # 1.5 s (longer than the server's longest pause between accept attempts).
        opened = 0
        refused = 0
        last = time.monotonic()
        while opened + refused < count and time.monotonic() - last < 1.5:
            for key, _ in selector.select(timeout=0.1):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except ConnectionResetError:
                    data = b""
                if not data:
                    refused += 1  # closed before its stream opened: shedding, not a fault
                    selector.unregister(s)
                    continue
                received[s] += data
                if OPENED in received[s]:
                    opened += 1
                    last = time.monotonic()
                    selector.unregister(s)
        selector.close()
        v.check(opened > 0, "no stream opened")
        held = descriptor_count(server.pid) if server.alive() else 0
        v.check(server.alive(), "the server exited while out of descriptors")

        cpu_before = cpu_seconds(server.pid)
        wall_before = time.monotonic()
        time.sleep(2.0)  # the measurement window
        used = cpu_seconds(server.pid) - cpu_before
        wall = time.monotonic() - wall_before
        alive = server.alive()
        v.check(alive, "the server exited while out of descriptors")
        v.figure(f"{opened}/{count} streams opened, {refused} refused, server holding {held} descriptors; "
                 f"CPU {used:.2f} s over {wall:.1f} s of exhaustion")
        v.check(used < 0.5, f"CPU over {wall:.1f} s of exhaustion: want below 0.5 s, got {used:.2f} s")

        for s in streams:
            s.close()
        status, seconds = health_check(limit=5)
        v.figure(f"health after the close {status} in {seconds * 1000:.0f} ms")
        v.check(status == 200 and seconds <= 2.0,
                f"health after the close: want 200 within 2 s, got {status} in {seconds:.2f} s")
        v.check(server.alive(), "the server exited after recovering")
    finally:
        server.stop()
    accepts = sum(1 for line in server.stderr_text().splitlines() if ACCEPT_ERROR.search(line))
    v.figure(f"{accepts} accept-error lines")
    v.stderr(server, allowed=ACCEPT_ERROR, what="other stderr")
    return v


LOG_LINE = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*)$")


def launcher_short_of_descriptors(template, work, limit):
    """Launch mode with one free descriptor under `limit` (soft and hard): the descriptors
    below it are leaked by the parent. (exit status, stderr, seconds)."""
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env["HOME"] = home  # no installed copy to guide to; no display for the alert to block on
    env["XDG_RUNTIME_DIR"] = home  # a launch lock no other launch of this user holds

    def leak():
        null = os.open("/dev/null", os.O_RDONLY)
        for fd in range(3, limit - 1):
            if fd != null:
                os.dup2(null, fd, inheritable=True)
        if null >= limit - 1:
            os.close(null)
        os.closerange(limit - 1, 1024)
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))

    started = time.monotonic()
    proc = subprocess.run([os.path.join(template, "Contents/MacOS/Tamso-K")], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, close_fds=False,
                          preexec_fn=leak, timeout=20)
    return proc.returncode, proc.stderr.decode(errors="replace"), time.monotonic() - started


SHORTAGE_END = "accept tcp 127.0.0.1:39147: Too many open files"


def starvation_burst(v, template, work, limit, count):
    """A server held to `limit` descriptors (soft and hard: room for the listener and a
    connection or two) under a burst of `count` presence streams: it must keep running, log
    the shortage once (one accept-error line, however many accepts fail) and nothing else,
    and answer health once the streams close."""
    server = Server(template, work, nofile=(limit, limit))
    try:
        streams = []
        for _ in range(count):
            s = socket.create_connection(ADDRESS)
            s.sendall(request("GET", "/_tamsok/tab"))
            streams.append(s)
        backed_off = wait_until(lambda: not server.alive()
                                or any(ACCEPT_ERROR.search(line) for line in server.stderr_text().splitlines()), 5)
        v.check(backed_off is not None and server.alive(),
                f"limit {limit}: the burst never made the server back off, or it exited")
        for s in streams:
            s.close()
        statuses = [health_check(limit=5) for _ in range(10)]
        slowest = max(seconds for _, seconds in statuses)
        good = sum(1 for status, _ in statuses if status == 200)
        accepts = sum(1 for line in server.stderr_text().splitlines() if ACCEPT_ERROR.search(line))
        v.figure(f"burst of {count} under {limit} descriptors: {accepts} accept-error lines, then {good}/10 health "
                 f"200, slowest {slowest * 1000:.0f} ms")
        v.check(good == 10 and slowest <= 2.0, f"limit {limit}, health after the burst: want 10 x 200 within 2 s, "
                                               f"got {good}, slowest {slowest:.2f} s")
        v.check(accepts == 1, f"limit {limit}: want the shortage logged once, got {accepts} accept-error lines")
        v.check(server.alive(), f"limit {limit}: the server exited after the burst")
    finally:
        server.stop()
    v.stderr(server, allowed=ACCEPT_ERROR, what=f"limit {limit}, server stderr besides the accept back-off")


def starvation_no_room(v, template, work, limit):
    """A server whose listener takes the last descriptor under `limit`: no connection is
    open whose end could free one, so it must end at once with status 1 and the shortage
    as its one log line, instead of listening without ever answering. Started here rather
    than as a Server, which expects one that stays."""
    app = os.path.join(tempfile.mkdtemp(prefix="server-", dir=work), "Tamso-K.app")
    shutil.copytree(template, app)
    started = time.monotonic()
    proc = subprocess.Popen([os.path.join(app, "Contents/MacOS/Tamso-K"), "--serve"], stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit)))
    try:
        _, stderr = proc.communicate(timeout=5)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        proc.kill()
        _, stderr = proc.communicate()
        status = None
    seconds = time.monotonic() - started
    lines = [line for line in stderr.decode(errors="replace").splitlines() if line.strip()]
    logged = [m.group(1) for m in map(LOG_LINE.match, lines) if m]
    v.figure(f"listener on the last of {limit} descriptors: status {status} in {seconds:.2f} s")
    v.check(status == 1, f"limit {limit}: want exit status 1 within 5 s, got {status}")
    v.check(len(lines) == 1 and logged == [SHORTAGE_END],
            f"limit {limit}: want the one log line {SHORTAGE_END!r}, got {lines!r}")
    v.check(not listening(), f"limit {limit}: something still listens")


def starvation(template, work, contents):
    """Descriptor starvation. Servers held to 10 and 11 descriptors under a burst of 40
    presence streams (starvation_burst); a server held to 8, whose listener takes the last
    one (starvation_no_room). A launcher with one free descriptor, under a tiny limit and
    under 1024 with the rest leaked, must end with status 1 and one log line, never abort
    (134)."""
    v = Verdict()
    starvation_no_room(v, template, work, 8)
    for limit in (10, 11):
        starvation_burst(v, template, work, limit, 40)

    for limit in (4, 1024):
        status, stderr, seconds = launcher_short_of_descriptors(template, work, limit)
        lines = stderr.splitlines()
        v.figure(f"launcher, 1 free of {limit}: status {status} in {seconds:.2f} s")
        v.check(status == 1, f"launcher, 1 free of {limit}: want exit status 1, got {status}")
        v.check(len(lines) == 1 and LOG_LINE.match(lines[0]) is not None,
                f"launcher, 1 free of {limit}: want one log line, got {stderr!r}")
        v.check(seconds < 5.0, f"launcher, 1 free of {limit}: want an end within 5 s, took {seconds:.2f} s")
        v.check(not listening(), f"launcher, 1 free of {limit}: a server was started")
    return v
