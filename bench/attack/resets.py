"""The resets attack: answers reset by the client a few bytes in."""
import selectors
import socket
import time

from client import ADDRESS, health_check, request, reset
from harness import BIG, Server, Verdict, descriptor_count, wait_until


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
