#!/usr/bin/env python3
"""Hostile local clients against the real studio server, each attack with its own pass/fail
thresholds. Run through bench/attack.sh, which provides the private network namespace.

    attack.py BUILD_DIR [ATTACK ...]

BUILD_DIR holds Tamso-K.app. Without ATTACK names (or the ATTACKS environment variable, a
space-separated list) every attack runs, in the order of ATTACKS below. Each attack starts a
fresh server from its own copy of the bundle and prints one line: its name, PASS or FAIL and
its figures. The exit status is 1 if any attack failed.
"""
import os
import re
import resource
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ADDRESS = ("127.0.0.1", 39147)
HOST = "127.0.0.1:39147"
PORT_HEX = "%04X" % ADDRESS[1]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MIB = 1 << 20
OPENED = b"\r\n\r\n8\r\n: open\n\n\r\n"  # a presence stream's headers and first comment

# Files added to every copied studio.
BIG = "attack-4m.bin"  # 4 MiB
MEDIUM = "attack-1m.bin"  # 1 MiB
SMALL = "assets/studio.css"  # shipped with the demo studio


def request(method, target, extra="", host=HOST):
    return f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode()


# ---------------------------------------------------------------------------------------
# The server under attack


def read_proc(pid, name):
    with open(f"/proc/{pid}/{name}") as f:
        return f.read()


def rss_kib(pid):
    m = re.search(r"^VmRSS:\s+(\d+) kB", read_proc(pid, "status"), re.M)
    return int(m.group(1))


def cpu_seconds(pid):
    fields = read_proc(pid, "stat").rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime, stime


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def nofile_limits(pid):
    m = re.search(r"^Max open files\s+(\S+)\s+(\S+)", read_proc(pid, "limits"), re.M)
    return m.group(1), m.group(2)


def listening():
    """Whether something listens on the studio port in this namespace."""
    with open("/proc/net/tcp") as f:
        next(f)
        for line in f:
            fields = line.split()
            if fields[1].endswith(":" + PORT_HEX) and fields[3] == "0A":
                return True
    return False


def socket_descriptors(pid):
    """The server's descriptors that are sockets: its listener and its connections."""
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:"):
                count += 1
        except FileNotFoundError:
            pass  # closed meanwhile
    return count


def wait_until(condition, limit, step=0.01):
    """Polls `condition` until it holds or `limit` seconds pass; returns the seconds it took,
    or None if it never held."""
    started = time.monotonic()
    while True:
        if condition():
            return time.monotonic() - started
        if time.monotonic() - started > limit:
            return None
        time.sleep(step)


class Server:
    """A serve-mode process started from a fresh copy of the bundle."""

    def __init__(self, template, work, nofile=None):
        self.dir = tempfile.mkdtemp(prefix="server-", dir=work)
        self.app = os.path.join(self.dir, "Tamso-K.app")
        shutil.copytree(template, self.app)
        self.stderr_path = os.path.join(self.dir, "stderr")
        self.stderr = open(self.stderr_path, "wb")
        preexec = None
        if nofile is not None:
            preexec = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, nofile)  # noqa: E731
        self.proc = subprocess.Popen([os.path.join(self.app, "Contents/MacOS/Tamso-K"), "--serve"],
                                     stdin=subprocess.DEVNULL, stdout=self.stderr, stderr=self.stderr,
                                     preexec_fn=preexec)
        self.pid = self.proc.pid
        # Listening is read from the socket table: a probe connection would itself hold a
        # descriptor in the server for the 5 s header limit.
        if wait_until(lambda: self.proc.poll() is not None or listening(), 10) is None \
                or self.proc.poll() is not None:
            raise RuntimeError(f"the server did not start listening: {self.stderr_text()!r}")

    def warm_up(self):
        """A few requests so that every connection context has made its descriptors, then
        the descriptor count with no connection open."""
        for _ in range(4):
            status, _, _ = http_get("/_tamsok/health")
            if status != 200:
                raise RuntimeError(f"health answered {status} at start")
        # The listener is the one socket left once the warm-up connections have closed.
        if wait_until(lambda: socket_descriptors(self.pid) == 1, 5) is None:
            raise RuntimeError("connections of the warm-up stayed open")
        return descriptor_count(self.pid)

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.stderr.close()

    def stderr_text(self):
        if not self.stderr.closed:
            self.stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def unexpected_stderr(self, allowed=None):
        lines = [line for line in self.stderr_text().splitlines() if line.strip()]
        if allowed is not None:
            lines = [line for line in lines if not allowed.search(line)]
        return lines


def http_get(target, method="GET", limit=10.0, extra=""):
    """One request on a new connection with "Connection: close"; (status, body, seconds),
    status 0 if no complete answer came within `limit`."""
    started = time.monotonic()
    deadline = started + limit
    data = b""
    try:
        with socket.create_connection(ADDRESS, timeout=limit) as s:
            s.sendall(request(method, target, extra + "Connection: close\r\n"))
            while True:
                s.settimeout(max(0.001, deadline - time.monotonic()))
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except (OSError, socket.timeout):
        return 0, b"", time.monotonic() - started
    elapsed = time.monotonic() - started
    head, sep, body = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.1 (\d{3}) ", head)
    if not sep or not m:
        return 0, b"", elapsed
    return int(m.group(1)), body, elapsed


def health_check(limit):
    status, _, seconds = http_get("/_tamsok/health", limit=limit)
    return status, seconds


def bundle_template(build, work):
    """Our own copy of the built bundle (the build tree is rebuilt meanwhile), with the large
    files the attacks ask for in its studio."""
    source = os.path.join(build, "Tamso-K.app")
    app = os.path.join(work, "template", "Tamso-K.app")
    os.makedirs(os.path.join(app, "Contents", "MacOS"))
    shutil.copy2(os.path.join(source, "Contents", "MacOS", "Tamso-K"), os.path.join(app, "Contents", "MacOS"))
    shutil.copy2(os.path.join(source, "Contents", "Info.plist"), os.path.join(app, "Contents"))
    shutil.copytree(os.path.join(source, "Contents", "Resources", "studio"),
                    os.path.join(app, "Contents", "Resources", "studio"))
    studio = os.path.join(app, "Contents", "Resources", "studio")
    contents = {}
    for name, size in ((BIG, 4 * MIB), (MEDIUM, MIB)):
        contents[name] = os.urandom(size)
        with open(os.path.join(studio, name), "wb") as f:
            f.write(contents[name])
    return app, contents


# ---------------------------------------------------------------------------------------
# Outcome of one attack


class Verdict:
    def __init__(self):
        self.figures = []
        self.failures = []

    def figure(self, text):
        self.figures.append(text)

    def check(self, ok, text):
        """Records a threshold; `text` says what was wanted and what was measured."""
        if not ok:
            self.failures.append(text)
        return ok

    def stderr(self, server, allowed=None, what="stderr"):
        lines = server.unexpected_stderr(allowed)
        self.check(not lines, f"{what}: {len(lines)} unexpected lines, first {lines[0]!r}" if lines else "")
        if not lines:
            self.figure(f"{what} clean")


def reset(s):
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    s.close()


def open_streams(count, batch=256, limit=30.0):
    """Opens `count` presence streams, each confirmed by its first comment."""
    streams = []
    while len(streams) < count:
        n = min(batch, count - len(streams))
        selector = selectors.DefaultSelector()
        pending = {}
        for _ in range(n):
            s = socket.create_connection(ADDRESS)
            s.sendall(request("GET", "/_tamsok/tab"))
            s.setblocking(False)
            pending[s] = b""
            selector.register(s, selectors.EVENT_READ)
        deadline = time.monotonic() + limit
        while pending:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{len(pending)} streams did not open within {limit:.0f} s")
            for key, _ in selector.select(timeout=1):
                s = key.fileobj
                data = s.recv(4096)
                if not data:
                    raise RuntimeError("the server closed a stream as it opened")
                pending[s] += data
                if OPENED in pending[s]:
                    if not pending[s].startswith(b"HTTP/1.1 200 OK\r\n"):
                        raise RuntimeError("a stream opened with " + pending[s][:40].decode(errors="replace"))
                    selector.unregister(s)
                    del pending[s]
                    streams.append(s)
        selector.close()
    return streams


# ---------------------------------------------------------------------------------------
# The attacks. Each takes (template, work, contents) and returns a Verdict.


def slow_headers(template, work, contents):
    """1000 connections send part of a request header and then nothing: the server must close
    each 5 s after accepting it (4.5 to 6.5 s after the client connected), without answering,
    and answer a health request meanwhile."""
    v = Verdict()
    count = 1000
    server = Server(template, work)
    try:
        selector = selectors.DefaultSelector()
        connected = {}
        partial = b"GET /index.html HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\nAccept: text/ht"
        for _ in range(count):
            s = socket.create_connection(ADDRESS)
            connected[s] = time.monotonic()
            s.sendall(partial)
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ)
        opening = max(connected.values()) - min(connected.values())
        status, seconds = health_check(limit=5)
        v.figure(f"{count} opened in {opening:.2f} s")
        v.check(status == 200 and seconds < 1.0,
                f"health while held: want 200 within 1 s, got {status} in {seconds * 1000:.0f} ms")
        v.figure(f"health while held {status} in {seconds * 1000:.0f} ms")

        closed_after = []
        answered = 0
        deadline = max(connected.values()) + 8.0
        while connected and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=0.2):
                s = key.fileobj
                try:
                    data = s.recv(4096)
                except ConnectionResetError:
                    data = b""
                if data:
                    answered += 1
                    continue  # the close still follows
                closed_after.append(time.monotonic() - connected.pop(s))
                selector.unregister(s)
                s.close()
        for s in connected:
            s.close()
        selector.close()
        v.check(not connected, f"{len(connected)} of {count} still open 8 s after connecting")
        v.check(answered == 0, f"{answered} connections received bytes before the close")
        if closed_after:
            low, high = min(closed_after), max(closed_after)
            v.figure(f"{len(closed_after)}/{count} closed {low:.2f}-{high:.2f} s after connect, {answered} answered")
            v.check(low >= 4.5 and high <= 6.5, f"close times {low:.2f}-{high:.2f} s outside 4.5-6.5 s")
        v.check(server.alive(), "the server exited")
    finally:
        server.stop()
    v.stderr(server)
    return v


def slow_readers(template, work, contents):
    """200 clients with tiny receive buffers ask for a 4 MiB file and read nothing, under a
    soft descriptor limit of 256 that the server is expected to raise to the hard limit."""
    v = Verdict()
    count = 200
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    if hard != resource.RLIM_INFINITY and hard < 4 * count:
        v.check(False, f"the hard descriptor limit {hard} is too low for this attack")
        return v
    server = Server(template, work, nofile=(256, hard))
    try:
        soft, hard_seen = nofile_limits(server.pid)
        v.figure(f"Max open files soft {soft} hard {hard_seen} (started with 256)")
        v.check(soft == hard_seen, f"soft descriptor limit {soft} not raised to the hard limit {hard_seen}")
        server.warm_up()
        selector = selectors.DefaultSelector()
        readers = []
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1024)
            s.connect(ADDRESS)
            s.sendall(request("GET", "/" + BIG))
            s.setblocking(False)
            readers.append(s)
            selector.register(s, selectors.EVENT_READ)
        # Wait (without reading) until every reader has the start of an answer.
        waiting = set(readers)
        deadline = time.monotonic() + 10
        while waiting and time.monotonic() < deadline:
            for key, _ in selector.select(timeout=0.2):
                selector.unregister(key.fileobj)
                waiting.discard(key.fileobj)
        selector.close()
        held = descriptor_count(server.pid) if server.alive() else 0
        status, seconds = health_check(limit=5)
        v.figure(f"health {status} in {seconds * 1000:.0f} ms with {count} readers held, "
                 f"server holding {held} descriptors")
        v.check(status == 200 and seconds < 2.0, f"health: want 200 within 2 s, got {status} in {seconds:.2f} s")
        served = 0
        for s in readers:
            try:
                if s.recv(16, socket.MSG_PEEK).startswith(b"HTTP/1.1 200 "):
                    served += 1
            except OSError:
                pass
        v.figure(f"{served}/{count} readers got 200")
        v.check(served == count, f"only {served} of {count} readers got 200 OK within 10 s")
        for s in readers:
            reset(s)
        v.check(server.alive(), "the server exited")
    finally:
        server.stop()
    v.stderr(server)
    return v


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


def streams(template, work, contents):
    """10,000 presence streams, then a third closed, a third reset and a third half-closed:
    the server's descriptors return to their count before the streams within 5 s, and it stops
    on its own with status 0 between 10 and 16 s after the last stream went."""
    v = Verdict()
    count = int(os.environ.get("STREAMS", "10000"))
    soft = resource.getrlimit(resource.RLIMIT_NOFILE)[0]
    if soft < count + 256:
        v.check(False, f"the descriptor limit {soft} is too low for {count} streams; raise the hard limit")
        return v
    server = Server(template, work)
    try:
        baseline = server.warm_up()
        started = time.monotonic()
        held = open_streams(count)
        opening = time.monotonic() - started
        peak = descriptor_count(server.pid)
        v.figure(f"{count} streams opened in {opening:.1f} s, descriptors {baseline} -> {peak}")
        half_closed = held[2::3]
        for s in held[0::3]:
            s.close()
        for s in held[1::3]:
            reset(s)
        for s in half_closed:
            s.shutdown(socket.SHUT_WR)
        gone = time.monotonic()
        back = wait_until(lambda: descriptor_count(server.pid) <= baseline, 5, step=0.02)
        final = descriptor_count(server.pid)
        if back is None:
            v.check(False, f"descriptors: want back at {baseline} within 5 s, still {final}")
        else:
            v.figure(f"back to {final} descriptors in {back:.2f} s")
            v.check(final == baseline, f"descriptors: want {baseline}, got {final}")
        for s in half_closed:
            s.close()
        wait_until(lambda: not server.alive(), 20, step=0.02)
        stopped = time.monotonic() - gone
        if server.alive():
            v.check(False, f"still running {stopped:.1f} s after the last stream went")
        else:
            status = server.proc.returncode
            v.figure(f"exited with status {status} {stopped:.1f} s after the last stream")
            v.check(status == 0, f"exit status {status}")
            v.check(10.0 <= stopped <= 16.0, f"exit {stopped:.1f} s after the last stream, outside 10-16 s")
    finally:
        server.stop()
    v.stderr(server)
    return v


def resets(template, work, contents):
    """1000 responses reset by the client after a few bytes: the whole 4 MiB file, a single
    range, a small multipart range and a multipart range with a large part."""
    v = Verdict()
    count = 1000
    parallel = 32
    kinds = [
        (request("GET", "/" + BIG), b"HTTP/1.1 200 "),
        (request("GET", "/" + BIG, "Range: bytes=1000-3999999\r\n"), b"HTTP/1.1 206 "),
        (request("GET", "/" + BIG, "Range: bytes=0-10,100-200\r\n"), b"HTTP/1.1 206 "),
        (request("GET", "/" + BIG, "Range: bytes=0-10,100-200,1000-3999999\r\n"), b"HTTP/1.1 206 "),
    ]
    server = Server(template, work)
    try:
        baseline = server.warm_up()
        selector = selectors.DefaultSelector()
        started = 0
        done = 0
        wrong = 0
        in_flight = {}
        deadline = time.monotonic() + 120
        while done < count and time.monotonic() < deadline:
            while started < count and len(in_flight) < parallel:
                wire, expected = kinds[started % len(kinds)]
                s = socket.create_connection(ADDRESS)
                s.sendall(wire)
                s.setblocking(False)
                in_flight[s] = [b"", expected]
                selector.register(s, selectors.EVENT_READ)
                started += 1
            for key, _ in selector.select(timeout=1):
                s = key.fileobj
                try:
                    data = s.recv(64)
                except ConnectionResetError:
                    data = b""
                state = in_flight[s]
                state[0] += data
                if data and len(state[0]) < 64:
                    continue
                if not state[0].startswith(state[1]):
                    wrong += 1
                selector.unregister(s)
                del in_flight[s]
                reset(s)
                done += 1
        for s in in_flight:
            reset(s)
        selector.close()
        v.check(done == count, f"only {done} of {count} resets done within 120 s")
        v.check(wrong == 0, f"{wrong} answers did not start as expected")
        back = wait_until(lambda: descriptor_count(server.pid) <= baseline, 5, step=0.02)
        final = descriptor_count(server.pid)
        v.figure(f"{done} reset mid-body ({wrong} wrong starts); descriptors {final} (baseline {baseline})"
                 + (f" after {back:.2f} s" if back is not None else ""))
        v.check(back is not None and final == baseline,
                f"descriptors: want back at {baseline} within 5 s, got {final}")
        status, seconds = health_check(limit=5)
        v.figure(f"health {status} in {seconds * 1000:.0f} ms")
        v.check(status == 200 and seconds < 2.0, f"health: want 200 within 2 s, got {status} in {seconds:.2f} s")
    finally:
        server.stop()
    v.stderr(server)
    return v


def hoard_phase(template, work, head, label, v):
    """300 connections each announce a 1 MiB body and send all of it but the last byte; the
    server's peak resident memory meanwhile (and for 1 s after the sending ends)."""
    count = 300
    length = MIB
    body = memoryview(b"x" * (length - 1))
    limit_ki_b = 64 * 1024
    server = Server(template, work)
    try:
        server.warm_up()
        base_rss = rss_kib(server.pid)
        selector = selectors.DefaultSelector()
        sent = {}
        for _ in range(count):
            s = socket.create_connection(ADDRESS)
            s.sendall(head + f"Content-Length: {length}\r\n\r\n".encode())
            s.setblocking(False)
            sent[s] = 0
            selector.register(s, selectors.EVENT_WRITE)
        peak = rss_kib(server.pid)
        last_progress = time.monotonic()
        last_sample = 0.0
        stopped = 0  # connections the server closed or answered before the body was in
        active = len(sent)
        while active and time.monotonic() - last_progress < 2.0:
            for key, _ in selector.select(timeout=0.05):
                s = key.fileobj
                try:
                    n = s.send(body[sent[s]:sent[s] + 262144])
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    n = -1
                if n < 0:
                    stopped += 1
                    selector.unregister(s)
                    active -= 1
                    continue
                sent[s] += n
                last_progress = time.monotonic()
                if sent[s] == len(body):
                    selector.unregister(s)
                    active -= 1
            now = time.monotonic()
            if now - last_sample >= 0.05:
                last_sample = now
                peak = max(peak, rss_kib(server.pid))
        selector.close()
        end = time.monotonic() + 1.0
        while time.monotonic() < end:
            peak = max(peak, rss_kib(server.pid))
            time.sleep(0.05)
        total = sum(sent.values())
        complete = sum(1 for n in sent.values() if n == len(body))
        held = descriptor_count(server.pid) if server.alive() else 0
        status, seconds = health_check(limit=5)
        v.figure(f"{label}: peak RSS {peak / 1024:.1f} MiB (start {base_rss / 1024:.1f} MiB), "
                 f"{total / MIB:.0f} MiB sent, {complete}/{count} bodies all but 1 byte in, {stopped} cut off, "
                 f"server holding {held} descriptors; health {status}")
        v.check(peak < limit_ki_b, f"{label}: peak RSS {peak / 1024:.1f} MiB, want below 64 MiB")
        v.check(status == 200 and seconds < 2.0, f"{label}: health afterwards {status} in {seconds:.2f} s")
        v.check(server.alive(), f"{label}: the server exited")
        for s in sent:
            reset(s)
    finally:
        server.stop()
    v.stderr(server, what=f"{label} stderr")


def hoard(template, work, contents):
    """Bodies that never complete: with a foreign Host (POST /) and with the right one (GET of
    the health endpoint). A fresh server for each, so the first cannot colour the second."""
    v = Verdict()
    hoard_phase(template, work, b"POST / HTTP/1.1\r\nHost: example.com\r\n", "foreign host", v)
    hoard_phase(template, work, b"GET /_tamsok/health HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\n",
                "health GET", v)
    return v


def parse_response(data, head_request=False):
    """(status, body, rest) for the first complete response in `data`, or None."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return None
    head = data[:end]
    status = int(head[9:12])
    m = re.search(rb"\r\ncontent-length: *(\d+)", head, re.I)
    start = end + 4
    if head_request or status in (204, 304):
        return status, b"", data[start:]
    if re.search(rb"\r\ntransfer-encoding: *chunked", head, re.I):
        body = b""
        at = start
        while True:
            line = data.find(b"\r\n", at)
            if line < 0:
                return None
            size = int(data[at:line].split(b";")[0], 16)
            if len(data) < line + 2 + size + 2:
                return None
            body += data[line + 2:line + 2 + size]
            at = line + 2 + size + 2
            if size == 0:
                return status, body, data[at:]
    if not m:
        raise RuntimeError("a response without length: " + head[:60].decode(errors="replace"))
    length = int(m.group(1))
    if len(data) < start + length:
        return None
    return status, data[start:start + length], data[start + length:]


def pipelined_try(wire, expected):
    """Sends all of `wire` as a pipelining client does, then reads until the server closes or
    resets the connection; (whether the first answer is the expected 200 intact, what went
    wrong)."""
    data = b""
    error = ""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # The receive window of a modest client: the 1 MiB answer cannot sit in this socket
    # whole, so the server still holds part of it when it ends the connection.
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    s.connect(ADDRESS)
    try:
        s.settimeout(5)
        try:
            s.sendall(wire)
        except OSError as e:
            error = "send: " + type(e).__name__  # read what came all the same
        s.settimeout(10)
        while True:
            try:
                chunk = s.recv(262144)
            except OSError as e:
                error = (error + ", " if error else "") + type(e).__name__
                break
            if not chunk:
                break
            data += chunk
    finally:
        s.close()
    parsed = parse_response(data)
    intact = bool(parsed) and parsed[0] == 200 and parsed[1] == expected
    return intact, f"{len(data)} bytes, {error or 'closed'}"


def pipeline(template, work, contents):
    """A 1 MiB GET and right behind it, in the same write, a malformed request: the 1 MiB
    answer must arrive whole before the error ends the connection. 20 tries as it stands, and
    20 with 200 KB of further pipelined requests behind the malformed one, which the server
    has not read when it gives up on the connection: closing a socket with unread input sends
    a reset, and a reset throws away what the client has not yet received."""
    v = Verdict()
    tries = 20
    expected = contents[MEDIUM]
    pair = request("GET", "/" + MEDIUM) + b"GARBAGE\r\n\r\n"
    behind = request("GET", "/")
    variants = [("alone", pair), ("200 KB behind", pair + behind * (200000 // len(behind) + 1))]
    server = Server(template, work)
    try:
        server.warm_up()
        for label, wire in variants:
            intact = 0
            problems = []
            for _ in range(tries):
                ok, how = pipelined_try(wire, expected)
                if ok:
                    intact += 1
                else:
                    problems.append(how)
            text = f"{label}: {intact}/{tries} intact 1 MiB answers"
            if problems:
                text += " (short: " + ", ".join(sorted(set(problems))[:2]) + ")"
            v.figure(text)
            v.check(intact == tries, f"{label}: {intact} of {tries} answers intact")
        v.check(server.alive(), "the server exited")
    finally:
        server.stop()
    v.stderr(server)
    return v


def memory(template, work, contents):
    """200,000 requests over 16 kept-alive connections, a mix of the start document, a small
    file, a range, a 404, the health endpoint and a HEAD: resident memory after them within
    10 MiB of what it was after the first 20,000."""
    v = Verdict()
    total = int(os.environ.get("REQUESTS", "200000"))
    early = total // 10
    connections = 16
    mix = [
        (request("GET", "/"), False, 200),
        (request("GET", "/" + SMALL), False, 200),
        (request("GET", "/" + BIG, "Range: bytes=1000-5095\r\n"), False, 206),
        (request("GET", "/no-such-file.txt"), False, 404),
        (request("GET", "/_tamsok/health"), False, 200),
        (request("HEAD", "/" + MEDIUM), True, 200),
    ]
    server = Server(template, work)
    try:
        server.warm_up()
        selector = selectors.DefaultSelector()
        state = {}
        issued = 0
        for i in range(connections):
            s = socket.create_connection(ADDRESS)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            s.setblocking(False)
            state[s] = [i, b""]  # index into the mix of the request in flight, bytes read
            s.send(mix[i % len(mix)][0])
            issued += 1
            selector.register(s, selectors.EVENT_READ)
        done = 0
        wrong = 0
        rss_early = None
        started = time.monotonic()
        deadline = started + 600
        while done < total:
            if time.monotonic() > deadline:
                raise RuntimeError(f"only {done} requests done in 600 s")
            for key, _ in selector.select(timeout=5):
                s = key.fileobj
                st = state[s]
                chunk = s.recv(65536)
                if not chunk:
                    raise RuntimeError("the server closed a kept-alive connection")
                st[1] += chunk
                _, head, want = mix[st[0] % len(mix)]
                parsed = parse_response(st[1], head)
                if parsed is None:
                    continue
                status, _, rest = parsed
                if status != want:
                    wrong += 1
                if rest:
                    raise RuntimeError("bytes after a response")
                st[1] = b""
                done += 1
                if done == early:
                    rss_early = rss_kib(server.pid)
                if issued < total:
                    st[0] += 1
                    s.send(mix[st[0] % len(mix)][0])
                    issued += 1
        elapsed = time.monotonic() - started
        rss_end = rss_kib(server.pid)
        for s in state:
            s.close()
        selector.close()
        growth = rss_end - rss_early
        v.figure(f"RSS {rss_early / 1024:.1f} MiB after {early:,}, {rss_end / 1024:.1f} MiB after {total:,} "
                 f"({growth / 1024:+.1f} MiB); {total / elapsed:,.0f} req/s, {wrong} wrong statuses")
        v.check(growth <= 10 * 1024, f"RSS grew {growth / 1024:.1f} MiB, want at most 10 MiB")
        v.check(wrong == 0, f"{wrong} answers with an unexpected status")
        v.check(server.alive(), "the server exited")
    finally:
        server.stop()
    v.stderr(server)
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


# ---------------------------------------------------------------------------------------
# Launch mode against desktop tools that misbehave: stand-in scripts bound over the tool
# paths built into the program, in a mount namespace of the launcher's own.

HEALTH_SIGNATURE = b"Tamso-K Mac studio v1"


def build_setting(name, default):
    """A setting of the build under attack, read from its CMake cache: the desktop tools'
    paths are built into the program."""
    try:
        with open(os.path.join(sys.argv[1], "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return default


class OlderServer:
    """An older studio server (1.5.0) on the studio port, in this process: it answers every
    probe until it leaves, and then nothing listens there."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(ADDRESS)
        self.sock.listen(16)
        self.sock.settimeout(0.05)
        self.leaving = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        answer = (b"HTTP/1.1 200 OK\r\nX-TamsoK-Version: 1.5.0\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                  % len(HEALTH_SIGNATURE)) + HEALTH_SIGNATURE
        while not self.leaving.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(2)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    conn.sendall(answer)
                except OSError:
                    pass
        self.sock.close()

    def leave(self):
        self.leaving.set()
        self.thread.join()


def alive_group(group):
    try:
        os.killpg(group, 0)
        return True
    except OSError:
        return False


def process_state(pid):
    """The state letter of /proc/PID/stat ('T' stopped, 'Z' zombie); None once it is gone."""
    try:
        return read_proc(pid, "stat").rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


class StandInLaunch:
    """Launch mode of the bundle with zenity replaced by the given script and xdg-open by one
    that notes its calls, each bound over the path built into the program. The scripts find
    their folder in $STANDIN; the launcher has a display to ask on and no installed copy to
    guide to."""

    def __init__(self, template, work, zenity_script):
        self.dir = tempfile.mkdtemp(prefix="launch-", dir=work)
        self.exe = os.path.join(template, "Contents/MacOS/Tamso-K")
        zenity = self.script("zenity", zenity_script)
        opener = self.script("xdg-open", 'printf "%s\\n" "$*" >> "$STANDIN/opened"\n')
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env.update(DISPLAY=":0", HOME=self.dir, XDG_RUNTIME_DIR=self.dir, STANDIN=self.dir)
        bind = 'mount --bind "$1" "$2" && mount --bind "$3" "$4" && exec "$5"'
        self.stderr_path = os.path.join(self.dir, "stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "sh", "-c", bind, "sh",
                 zenity, build_setting("TAMSOK_ZENITY", "/usr/bin/zenity"),
                 opener, build_setting("TAMSOK_XDG_OPEN", "/usr/bin/xdg-open"), self.exe],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr, env=env)
        self.started = time.monotonic()

    def script(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def noted(self, name):
        """The text a stand-in wrote to $STANDIN/name; None while there is none."""
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return None

    def watch(self, limit, rss_guard_kib=1 << 20):
        """Samples the launcher's resident memory until it exits or `limit` seconds pass, or
        until it holds `rss_guard_kib`, beyond which no attack needs to see it grow;
        (seconds from its start to its exit or None, peak VmRSS in KiB)."""
        peak = 0
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and peak < rss_guard_kib:
            if self.proc.poll() is not None:
                return time.monotonic() - self.started, peak
            try:
                peak = max(peak, rss_kib(self.proc.pid))
            except (OSError, AttributeError):
                pass  # between exec and its first page, or gone meanwhile
            time.sleep(0.01)
        return None, peak

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        """Ends the launcher if it still runs, what the stand-ins left behind (process groups
        named in $STANDIN/*.group, processes in *.pid) and any server it started."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for name in os.listdir(self.dir):
            text = self.noted(name) if name.endswith((".group", ".pid")) else None
            for word in (text or "").split():
                try:
                    (os.killpg if name.endswith(".group") else os.kill)(int(word), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
        wanted = (self.exe + "\0--serve\0").encode()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if f.read() == wanted:
                            os.kill(int(entry), signal.SIGKILL)
                except OSError:
                    pass
        # The port is free again only once a killed server has gone.
        if wait_until(lambda: not listening(), 5) is None:
            raise RuntimeError("a server the launcher started still listens")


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


ATTACKS = {
    "slow-headers": slow_headers,
    "slow-readers": slow_readers,
    "exhaustion": exhaustion,
    "streams": streams,
    "resets": resets,
    "hoard": hoard,
    "pipeline": pipeline,
    "memory": memory,
    "starvation": starvation,
    "flooded-answer": flooded_answer,
    "stuck-wait-window": stuck_wait_window,
}


def main():
    build = sys.argv[1]
    names = sys.argv[2:] or os.environ.get("ATTACKS", "").split() or list(ATTACKS)
    unknown = [n for n in names if n not in ATTACKS]
    if unknown:
        print(f"unknown attack {', '.join(unknown)}; known: {' '.join(ATTACKS)}", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="tamsok-attack-")
    failed = []
    try:
        template, contents = bundle_template(build, work)
        for name in names:
            started = time.monotonic()
            try:
                v = ATTACKS[name](template, work, contents)
            except Exception as e:  # an attack that cannot finish is a failed attack
                v = Verdict()
                v.check(False, f"{type(e).__name__}: {e}")
            ok = not v.failures
            if not ok:
                failed.append(name)
            line = f"{name:<13} {'PASS' if ok else 'FAIL'}  " + "; ".join(v.figures)
            if v.failures:
                line += "  | failed: " + "; ".join(v.failures)
            print(f"{line}  [{time.monotonic() - started:.0f} s]", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        print(f"{len(failed)} of {len(names)} attacks failed: {' '.join(failed)}")
        return 1
    print(f"all {len(names)} attacks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
