"""The memory attack: resident memory over 200,000 kept-alive requests."""
import os
import selectors
import socket
import time

from client import ADDRESS, parse_response, request
from harness import BIG, MEDIUM, SMALL, Server, Verdict, rss_kib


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
