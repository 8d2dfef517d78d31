#!/usr/bin/env python3
"""Holds many presence streams open against a running studio server and reports what they
cost it: resident memory per open stream, and the CPU the server uses while they idle.

    tab_streams.py SERVER_PID COUNT [COUNT ...]

Streams are opened in batches until COUNT are open, then the server is measured; COUNTs
rise. The environment variable WINDOW sets the seconds of each CPU measurement (default 60;
0 leaves the CPU out). With MAX_KIB_PER_STREAM set, the run fails (status 1) when a held
stream costs more than that at the highest COUNT, where the fixed cost of the server's
threads and allocator weighs least.
"""
import os
import selectors
import socket
import sys
import time

ADDRESS = ("127.0.0.1", 39147)
REQUEST = b"GET /_tamsok/tab HTTP/1.1\r\nHost: 127.0.0.1:39147\r\n\r\n"
OPENED = b"\r\n\r\n8\r\n: open\n\n\r\n"  # the headers and the first comment, one chunk
BATCH = 256  # well below the listen backlog
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime are fields 14 and 15; fields[0] here is field 3.
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def open_descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def open_streams(count, streams):
    """Opens `count` more streams and returns once every one has received its first comment."""
    while count > 0:
        batch = min(BATCH, count)
        selector = selectors.DefaultSelector()
        pending = {}
        for _ in range(batch):
            s = socket.create_connection(ADDRESS)
            s.sendall(REQUEST)
            s.setblocking(False)
            pending[s] = b""
            selector.register(s, selectors.EVENT_READ)
        deadline = time.monotonic() + 30
        while pending:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{len(pending)} streams did not open within 30 s")
            for key, _ in selector.select(timeout=1):
                s = key.fileobj
                data = s.recv(4096)
                if not data:
                    raise RuntimeError("the server closed a stream")
                pending[s] += data
                if OPENED in pending[s]:
                    if not pending[s].startswith(b"HTTP/1.1 200 OK\r\n"):
                        raise RuntimeError("unexpected answer: " + pending[s][:80].decode(errors="replace"))
                    selector.unregister(s)
                    del pending[s]
                    streams.append(s)
        selector.close()
        count -= batch


def main():
    pid = int(sys.argv[1])
    counts = [int(c) for c in sys.argv[2:]]
    window = float(os.environ.get("WINDOW", "60"))
    ceiling = os.environ.get("MAX_KIB_PER_STREAM")
    streams = []
    per_stream = None

    # One stream first: it marks the server as having seen a tab (the shorter idle limit) and
    # keeps it up; the baseline is taken with it open, so only added streams are measured.
    open_streams(1, streams)
    time.sleep(1)
    base_rss = rss_kib(pid)
    print(f"baseline: 1 stream open, RSS {base_rss} KiB, {open_descriptors(pid)} descriptors")

    for target in counts:
        started = time.monotonic()
        open_streams(target - len(streams), streams)
        opening = time.monotonic() - started
        time.sleep(2)  # let the server settle after the burst
        rss = rss_kib(pid)
        added = len(streams) - 1
        per_stream = (rss - base_rss) / added
        print(f"{len(streams)} streams open (opened in {opening:.1f} s): RSS {rss} KiB, "
              f"{per_stream:.2f} KiB per added stream, {open_descriptors(pid)} descriptors")
        sys.stdout.flush()
        if window <= 0:
            continue
        cpu_before = cpu_seconds(pid)
        wall_before = time.monotonic()
        time.sleep(window)
        used = cpu_seconds(pid) - cpu_before
        wall = time.monotonic() - wall_before
        print(f"{len(streams)} streams idle for {wall:.0f} s: server CPU {used:.2f} s, "
              f"{100 * used / wall:.3f} % of one core")
        sys.stdout.flush()

    for s in streams:
        s.close()
    print(f"closed all {len(streams)} streams")
    if ceiling is not None and per_stream is not None:
        verdict = "within" if per_stream <= float(ceiling) else "above"
        print(f"{per_stream:.3f} KiB per held stream at {len(streams)} streams: {verdict} "
              f"the ceiling of {float(ceiling):.3f} KiB")
        if verdict == "above":
            sys.exit(1)


if __name__ == "__main__":
    main()
