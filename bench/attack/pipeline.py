"""The pipeline attack: a malformed request pipelined behind a large answer."""
import socket

from client import ADDRESS, parse_response, request
from harness import MEDIUM, Server, Verdict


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
