"""The client side of every attack: the studio's address, requests on the wire, one-shot GETs,
resets, presence streams and reading answers back."""
import re
import selectors
import socket
import struct
import time


ADDRESS = ("127.0.0.1", 39147)
HOST = "127.0.0.1:39147"
OPENED = b"\r\n\r\n8\r\n: open\n\n\r\n"  # a presence stream's headers and first comment


def request(method, target, extra="", host=HOST):
    return f"{method} {target} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n".encode()


def http_exchange(target, method="GET", limit=10.0, extra=""):
    """One request on a new connection with "Connection: close"; (status, head, body,
    seconds), status 0 if no complete answer came within `limit`."""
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
        return 0, b"", b"", time.monotonic() - started
    elapsed = time.monotonic() - started
    head, sep, body = data.partition(b"\r\n\r\n")
    m = re.match(rb"HTTP/1\.1 (\d{3}) ", head)
    if not sep or not m:
        return 0, b"", b"", elapsed
    return int(m.group(1)), head, body, elapsed


def http_get(target, method="GET", limit=10.0, extra=""):
    """(status, body, seconds) of http_exchange."""
    status, _, body, seconds = http_exchange(target, method, limit, extra)
    return status, body, seconds


def health_check(limit):
    status, _, seconds = http_get("/_tamsok/health", limit=limit)
    return status, seconds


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
