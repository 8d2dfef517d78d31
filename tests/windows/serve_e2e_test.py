"""Serve mode end to end under Wine: Tamso-K.exe --serve from an install folder (the
executable beside studio\\), driven over HTTP on 127.0.0.1:39147 as a browser would.

    serve_e2e_test.py CASE WINE64 WINESERVER TAMSO-K.EXE SHARED-PREFIX VERSION SCRATCH

Each case runs in a private network namespace (tests/netns-run), so the fixed port is its
own. Wine's server makes a program's sockets itself: a server started outside the namespace
would listen for the program out there. So each case runs Wine in a prefix of its own, made
from the tree's shared one (its registry copied, its drive C: shared), whose server starts
inside the namespace with the program and ends with the case.
"""
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench", "attack"))
from client import OPENED, http_exchange, request  # noqa: E402

INDEX = b"<!doctype html><html><head><title>t</title></head><body>studio</body></html>\n"
APP = b"console.log('app');\n"
STUDIO = {"index.html": INDEX, "assets/app.js": APP, "assets/x": b"x file\n", "README": b"plain words\n"}
# Files whose names Windows' ordinary calls read as other names (a trailing dot or space
# dropped, a device's name) or not at all: made here through Linux, as a \\?\ path or a
# broken copy makes them on NTFS. The walk opens \\?\ paths, which take every name as
# written, so only the refusal before it keeps these out.
PLANTED = {"dotted.": b"planted: dotted\n", "spaced ": b"planted: spaced\n", "assets./x": b"planted: in assets.\n",
           "nul.txt": b"planted: nul.txt\n", "COM1": b"planted: COM1\n", "assets/CON": b"planted: CON\n",
           "index.html::$DATA": b"planted: a stream's name\n"}
TAB_TAG = b'<script defer src="./_tamsok/tab.js"></script>'
NOT_FOUND = b"404 page not found\n"
REPLACED = ("탐소크가 새 버전으로 바뀌었거나 제거되었습니다. "
            "모든 창의 탐소크 탭을 닫고 탐소크를 다시 여세요.\n").encode()


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


def eventually(condition, limit, step=0.05):
    """Polls `condition` until it holds (True) or `limit` seconds pass (False)."""
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(step)
    return True


def header(head, name):
    for line in head.split(b"\r\n")[1:]:
        key, _, value = line.partition(b":")
        if key.strip().lower() == name.lower().encode():
            return value.strip().decode()
    return None


class Install:
    """An install folder, a Wine prefix of its own and the server started from them."""

    def __init__(self, wine64, wineserver, exe, shared_prefix, scratch):
        self.wine64, self.wineserver = wine64, wineserver
        shutil.rmtree(scratch, ignore_errors=True)
        self.folder = os.path.join(scratch, "Tamso-K")
        self.studio = os.path.join(self.folder, "studio")
        for name, content in {**STUDIO, **PLANTED}.items():
            self.write(name, content)
        shutil.copy(exe, self.folder)
        # A prefix is known to Wine by its folder: a new folder has a server of its own.
        self.prefix = os.path.join(scratch, "prefix")
        os.makedirs(os.path.join(self.prefix, "dosdevices"))
        for name in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp"):
            shutil.copy(os.path.join(shared_prefix, name), self.prefix)
        os.symlink(os.path.join(shared_prefix, "drive_c"), os.path.join(self.prefix, "drive_c"))
        os.symlink("../drive_c", os.path.join(self.prefix, "dosdevices", "c:"))
        os.symlink("/", os.path.join(self.prefix, "dosdevices", "z:"))
        self.env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d")
        self.errors = os.path.join(scratch, "stderr")
        self.process = None

    def write(self, name, content):
        path = os.path.join(self.studio, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)

    def wine(self, *args):
        return subprocess.run([self.wine64, *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def start(self):
        with open(self.errors, "wb") as errors:
            self.process = subprocess.Popen([self.wine64, os.path.join(self.folder, "Tamso-K.exe"), "--serve"],
                                            env=self.env, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=errors)
        # The prefix's first program starts Wine's server and services as well.
        check(eventually(lambda: self.exited() or http_exchange("/_tamsok/health", limit=2)[0] == 200, 90),
              "the server never answered its health endpoint")
        check(not self.exited(), f"the server ended at once with status {self.process.returncode}")

    def exited(self):
        return self.process.poll() is not None

    def standard_error(self):
        with open(self.errors, "rb") as f:
            return f.read().decode(errors="replace")

    def close(self):
        if self.process and not self.exited():
            self.process.kill()
            self.process.wait()
        subprocess.run([self.wineserver, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        subprocess.run([self.wineserver, "-w"], env=self.env)


def get(target, method="GET"):
    status, head, body, _ = http_exchange(target, method=method, limit=10)
    check(status != 0, f"{method} {target}: no complete answer within 10 s")
    return status, head, body


def case_health(install, version):
    install.start()
    for method, target in (("GET", "/_tamsok/health"), ("GET", "/_tamsok/%68ealth"), ("HEAD", "/_tamsok/health")):
        status, head, body = get(target, method)
        what = f"{method} {target}"
        check(status == 200, f"{what}: status {status}")
        check(header(head, "X-Tamsok-Version") == version, f"{what}: version {header(head, 'X-Tamsok-Version')}")
        check(b"\r\nX-Tamsok-Version: " in head, f"{what}: the version's name is not in canonical case")
        check(header(head, "Cache-Control") == "no-store", f"{what}: Cache-Control {header(head, 'Cache-Control')}")
        check(header(head, "Content-Type") == "text/plain; charset=utf-8", f"{what}: {header(head, 'Content-Type')}")
        expected = b"" if method == "HEAD" else b"Tamso-K Mac studio v1"
        check(body == expected, f"{what}: body {body!r}")


def case_start_document(install, version):
    install.start()
    for target in ("/", "/index.html", "/%69ndex.html", "/?x=1"):
        status, head, body = get(target)
        check(status == 200, f"{target}: status {status}")
        check(header(head, "Content-Type") == "text/html; charset=utf-8", f"{target}: {header(head, 'Content-Type')}")
        check(TAB_TAG in body and b"<body>studio</body>" in body, f"{target}: {body!r}")
        check(header(head, "Content-Length") == str(len(body)), f"{target}: Content-Length")
    status, head, body = get("/_tamsok/tab.js")
    check(status == 200, f"tab.js: status {status}")
    check(header(head, "Content-Type") == "text/javascript; charset=utf-8", f"tab.js: {header(head, 'Content-Type')}")
    check(b'new EventSource("./_tamsok/tab")' in body and b"\r" not in body, f"tab.js: {body!r}")
    status, head, body = get("/assets/app.js")
    check((status, body) == (200, APP), f"app.js: {status} {body!r}")


def open_tab():
    tab = socket.create_connection(("127.0.0.1", 39147), timeout=10)
    tab.sendall(request("GET", "/_tamsok/tab"))
    return tab


def read_until(tab, marker, limit):
    """What the stream sent until `marker` came, or None if it did not within `limit` s."""
    data = b""
    deadline = time.monotonic() + limit
    while marker not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        tab.settimeout(left)
        try:
            chunk = tab.recv(4096)
        except socket.timeout:
            return None
        if not chunk:
            return None
        data += chunk
    return data


def case_presence(install, version):
    install.start()
    tab = open_tab()
    opened = read_until(tab, OPENED, 5)
    check(opened is not None and opened.startswith(b"HTTP/1.1 200 OK\r\n"), f"the stream did not open: {opened!r}")
    check(b"\r\nContent-Type: text/event-stream\r\n" in opened, f"the stream's head: {opened!r}")
    # The stream's next comment comes 25 s after the first, past the 10-15 s the server
    # lives on without a tab: a server still there to send it was kept by the stream.
    ticked = read_until(tab, b": open\n\n", 40)
    check(ticked is not None, "the stream's second comment never came")
    check(not install.exited(), "the server ended while a tab held its stream")
    check(get("/_tamsok/health")[0] == 200, "the server stopped answering while a tab held its stream")
    tab.close()
    closed = time.monotonic()
    check(eventually(install.exited, 40), "the server stayed 40 s after its last tab closed")
    seconds = time.monotonic() - closed
    print(f"ended {seconds:.2f} s after the last tab closed")
    check(install.process.returncode == 0, f"the server ended with status {install.process.returncode}")
    # 10-15 s by the server's clock; Wine takes a moment more to end the process.
    check(9.5 <= seconds <= 18, f"the server ended {seconds:.2f} s after the last tab closed")


def case_replaced(install, version):
    install.start()
    check(get("/")[0] == 200, "the start document before the studio was replaced")
    # What an installer that writes the new studio beside the old and renames it over does.
    new = os.path.join(install.studio, "index.html.new")
    with open(new, "wb") as f:
        f.write(b"<html><head></head>the same version again</html>")
    os.rename(new, os.path.join(install.studio, "index.html"))
    check(eventually(lambda: get("/")[0] == 503, 10), f"the replaced studio's page answers {get('/')[0]}")
    for target in ("/", "/index.html", "/assets/app.js"):
        status, head, body = get(target)
        check((status, body) == (503, REPLACED), f"{target} of a replaced studio: {status} {body!r}")
    status, head, _ = get("/_tamsok/health")
    check(status == 200 and header(head, "X-Tamsok-Version") == version, f"health of a replaced studio: {status}")


def short_name(install, name):
    """The 8.3 name Wine gives `name` in the studio folder, as cmd's dir /x lists it."""
    folder = "Z:" + install.studio.replace("/", "\\")
    listing = install.wine("cmd.exe", "/c", "dir", "/x", folder).stdout.decode(errors="replace")
    for line in listing.splitlines():
        words = line.split()
        if len(words) >= 2 and words[-1] == name and "~" in words[-2]:
            return words[-2]
    raise Failure(f"dir /x lists no short name for {name}:\n{listing}")


def case_confinement(install, version):
    install.start()
    short = short_name(install, "index.html")
    print(f"Wine's short name of index.html: {short}")
    hostile = [
        "/assets\\app.js", "/assets%5Capp.js", "/%5Cindex.html", "/\\index.html",
        "/C:/windows/win.ini", "/C:%5Cwindows%5Cwin.ini", "/c:index.html", "/Z:/etc/hostname", "/Z%3A/etc/hostname",
        "/index.html::$DATA", "/index.html%3A%3A$DATA", "/assets/app.js::$DATA", "/assets/app.js:x",
        "/index.html.", "/index.html%2E", "/index.html ", "/index.html%20", "/assets%20/x",
        "/dotted.", "/dotted%2E", "/spaced%20", "/assets./x", "/assets%2E/x",
        "/assets/app.js.", "/assets/app.js..", "/assets/app.js. .", "/README.", "/README%20",
        "/CON", "/con", "/nul.txt", "/NUL", "/COM1", "/com1.js", "/LPT1.js", "/AUX", "/PRN.html", "/CONIN$",
        "/assets/CON", "/assets/nul.txt", "/COM%C2%B9", "/LPT1%20.js",
        "/INDEX.HTML", "/Index.html", "/index.HTML", "/" + short, "/" + short.lower(), "/INDEX~1.HTM",
        "/..", "/../Tamso-K.exe", "/%2e%2e/Tamso-K.exe", "/.%2e/Tamso-K.exe", "/%2E%2E%2FTamso-K.exe",
        "/assets/../../Tamso-K.exe", "/assets/..%2f..%2fTamso-K.exe", "/..%5cTamso-K.exe", "/..\\Tamso-K.exe",
        "/assets/..\\..\\Tamso-K.exe", "/...", "/..../Tamso-K.exe", "/%2e%2e%5c%2e%2e%5cTamso-K.exe",
        "/assets%2f..%2f..%2fTamso-K.exe", "/studio/../Tamso-K.exe",
    ]
    with open(os.path.join(install.folder, "Tamso-K.exe"), "rb") as f:
        program = f.read(64)
    secrets = [(b"<body>studio</body>", "index.html"), (APP, "app.js"), (b"x file", "assets/x"),
               (b"plain words", "README"), (program[:16], "Tamso-K.exe"), (b"[", "an .ini file"),
               (b"localhost", "/etc/hostname"), (b"planted:", "a planted file")]
    failures = []
    for target in hostile:
        started = time.monotonic()
        status, head, body, _ = http_exchange(target, limit=10)
        print(f"{status} {target!r}")
        if status == 0:
            failures.append(f"{target!r}: no answer within 10 s")
        elif status not in (400, 404):
            failures.append(f"{target!r}: {status} {body[:60]!r}")
        elif status == 404 and body != NOT_FOUND:
            failures.append(f"{target!r}: 404 with {body[:60]!r}")
        else:
            leaked = [name for secret, name in secrets if secret in body]
            if leaked:
                failures.append(f"{target!r}: {status} carrying {leaked}")
        if time.monotonic() - started > 5:
            failures.append(f"{target!r}: answered after {time.monotonic() - started:.1f} s")
    # The refusals are no accident of a server that answers nothing.
    for target, content in (("/assets/app.js", APP), ("/assets/x", b"x file\n"), ("/README", b"plain words\n")):
        status, _, body = get(target)
        if (status, body) != (200, content):
            failures.append(f"{target!r}, a studio file: {status} {body[:60]!r}")
    check(not failures, "hostile paths:\n  " + "\n  ".join(failures))
    check(not install.exited(), "the server ended during the hostile paths")


CASES = {"health": case_health, "start-document": case_start_document, "presence": case_presence,
         "replaced": case_replaced, "confinement": case_confinement}


def main():
    if len(sys.argv) != 8 or sys.argv[1] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} {'|'.join(CASES)} WINE64 WINESERVER TAMSO-K.EXE SHARED-PREFIX VERSION SCRATCH")
    name, wine64, wineserver, exe, shared_prefix, version, scratch = sys.argv[1:]
    install = Install(wine64, wineserver, exe, shared_prefix, scratch)
    try:
        CASES[name](install, version)
    except Failure as failure:
        print(f"FAIL {name}: {failure}", file=sys.stderr)
        if install.process:
            print("--- the server's standard error:\n" + install.standard_error(), file=sys.stderr)
        sys.exit(1)
    finally:
        install.close()
    shutil.rmtree(scratch, ignore_errors=True)
    print(f"PASS {name}")


if __name__ == "__main__":
    main()
