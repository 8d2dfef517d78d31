"""Launch mode against desktop tools that misbehave: stand-in scripts bound over the tool
paths built into the program, in a mount namespace of the launcher's own, and an older
studio server on the studio port for the launcher to hand over to."""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from client import ADDRESS
from harness import listening, read_proc, rss_kib, wait_until


HEALTH_SIGNATURE = b"Tamso-K Mac studio v1"


def build_setting(name, default):
    """A setting of the build under attack (the suite's first argument), read from its CMake
    cache: the desktop tools' paths are built into the program."""
    try:
        with open(os.path.join(sys.argv[1], "CMakeCache.txt")) as f:
            for line in f:
                if line.startswith(name + ":"):
                    return line.split("=", 1)[1].strip()
    except OSError:
        pass
    return default


class OlderServer:
    """An older studio server (1.5.0) on the studio port, in this process: it answers every
    probe until it leaves, and then nothing listens there."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(ADDRESS)
        self.sock.listen(16)
        self.sock.settimeout(0.05)
        self.leaving = threading.Event()
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        answer = (b"HTTP/1.1 200 OK\r\nX-TamsoK-Version: 1.5.0\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                  % len(HEALTH_SIGNATURE)) + HEALTH_SIGNATURE
        while not self.leaving.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            with conn:
                conn.settimeout(2)
                data = b""
                try:
                    while b"\r\n\r\n" not in data:
                        chunk = conn.recv(4096)
                        if not chunk:
                            break
                        data += chunk
                    conn.sendall(answer)
                except OSError:
                    pass
        self.sock.close()

    def leave(self):
        self.leaving.set()
        self.thread.join()


def alive_group(group):
    try:
        os.killpg(group, 0)
        return True
    except OSError:
        return False


def process_state(pid):
    """The state letter of /proc/PID/stat ('T' stopped, 'Z' zombie); None once it is gone."""
    try:
        return read_proc(pid, "stat").rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None


class StandInLaunch:
    """Launch mode of the bundle with zenity replaced by the given script and xdg-open by one
    that notes its calls, each bound over the path built into the program. The scripts find
    their folder in $STANDIN; the launcher has a display to ask on and no installed copy to
    guide to."""

    def __init__(self, template, work, zenity_script):
        self.dir = tempfile.mkdtemp(prefix="launch-", dir=work)
        self.exe = os.path.join(template, "Contents/MacOS/Tamso-K")
        zenity = self.script("zenity", zenity_script)
        opener = self.script("xdg-open", 'printf "%s\\n" "$*" >> "$STANDIN/opened"\n')
        env = {k: v for k, v in os.environ.items() if k != "WAYLAND_DISPLAY"}
        env.update(DISPLAY=":0", HOME=self.dir, XDG_RUNTIME_DIR=self.dir, STANDIN=self.dir)
        bind = 'mount --bind "$1" "$2" && mount --bind "$3" "$4" && exec "$5"'
        self.stderr_path = os.path.join(self.dir, "stderr")
        with open(self.stderr_path, "wb") as stderr:
            self.proc = subprocess.Popen(
                ["unshare", "-m", "--propagation", "private", "sh", "-c", bind, "sh",
                 zenity, build_setting("TAMSOK_ZENITY", "/usr/bin/zenity"),
                 opener, build_setting("TAMSOK_XDG_OPEN", "/usr/bin/xdg-open"), self.exe],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=stderr, env=env)
        self.started = time.monotonic()

    def script(self, name, body):
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(path, 0o755)
        return path

    def noted(self, name):
        """The text a stand-in wrote to $STANDIN/name; None while there is none."""
        try:
            with open(os.path.join(self.dir, name)) as f:
                return f.read()
        except OSError:
            return None

    def watch(self, limit, rss_guard_kib=1 << 20):
        """Samples the launcher's resident memory until it exits or `limit` seconds pass, or
        until it holds `rss_guard_kib`, beyond which no attack needs to see it grow;
        (seconds from its start to its exit or None, peak VmRSS in KiB)."""
        peak = 0
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and peak < rss_guard_kib:
            if self.proc.poll() is not None:
                return time.monotonic() - self.started, peak
            try:
                peak = max(peak, rss_kib(self.proc.pid))
            except (OSError, AttributeError):
                pass  # between exec and its first page, or gone meanwhile
            time.sleep(0.01)
        return None, peak

    def stderr_text(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        """Ends the launcher if it still runs, what the stand-ins left behind (process groups
        named in $STANDIN/*.group, processes in *.pid) and any server it started."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        for name in os.listdir(self.dir):
            text = self.noted(name) if name.endswith((".group", ".pid")) else None
            for word in (text or "").split():
                try:
                    (os.killpg if name.endswith(".group") else os.kill)(int(word), signal.SIGKILL)
                except (OSError, ValueError):
                    pass
        wanted = (self.exe + "\0--serve\0").encode()
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        if f.read() == wanted:
                            os.kill(int(entry), signal.SIGKILL)
                except OSError:
                    pass
        # The port is free again only once a killed server has gone.
        if wait_until(lambda: not listening(), 5) is None:
            raise RuntimeError("a server the launcher started still listens")
