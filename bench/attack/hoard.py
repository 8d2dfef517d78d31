"""The hoard attack: request bodies that never complete."""
import selectors
import socket
import time

from client import ADDRESS, HOST, health_check, reset
from harness import MIB, Server, Verdict, descriptor_count, rss_kib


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
