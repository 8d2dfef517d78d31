"""Clients too slow for the server: slow-headers never finish their request, slow-readers never
read their answer."""
import resource
import selectors
import socket
import time

from client import ADDRESS, HOST, health_check, request, reset
from harness import BIG, Server, Verdict, descriptor_count, nofile_limits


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
