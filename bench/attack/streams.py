"""The streams attack: 10,000 presence streams that end three ways at once."""
import os
import resource
import socket
import time

from client import open_streams, reset
from harness import Server, Verdict, descriptor_count, wait_until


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
