"""The server under attack and the outcome of one attack: a serve-mode process from a fresh
copy of the bundle, what /proc says about it, the bundle the attacks copy, and the Verdict
each attack returns."""
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import time

from client import ADDRESS, http_get


PORT_HEX = "%04X" % ADDRESS[1]
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
MIB = 1 << 20

# Files added to every copied studio.
BIG = "attack-4m.bin"  # 4 MiB
MEDIUM = "attack-1m.bin"  # 1 MiB
SMALL = "assets/studio.css"  # shipped with the demo studio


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
