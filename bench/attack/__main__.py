"""Hostile local clients against the real studio server, each attack with its own pass/fail
thresholds. Run through bench/attack.sh, which provides the private network namespace.

    python3 bench/attack BUILD_DIR [ATTACK ...]

BUILD_DIR holds Tamso-K.app. Without ATTACK names (or the ATTACKS environment variable, a
space-separated list) every attack runs, in the order of ATTACKS below. Each attack starts a
fresh server from its own copy of the bundle and prints one line: its name, PASS or FAIL and
its figures. The exit status is 1 if any attack failed.

The shared parts are client (requests, connections, reading answers), harness (the server
under attack, the bundle it runs from, the Verdict) and launch (launch mode with stand-in
desktop tools); each other module holds one kind of attack. An attack is a function of
(template, work, contents) returning a Verdict.
"""
import os
import shutil
import sys
import tempfile
import time

from descriptors import exhaustion, starvation
from desktop_tools import flooded_answer, stuck_wait_window
from harness import Verdict, bundle_template
from hoard import hoard
from memory import memory
from pipeline import pipeline
from resets import resets
from slow_clients import slow_headers, slow_readers
from streams import streams


ATTACKS = {
    "slow-headers": slow_headers,
    "slow-readers": slow_readers,
    "exhaustion": exhaustion,
    "streams": streams,
    "resets": resets,
    "hoard": hoard,
    "pipeline": pipeline,
    "memory": memory,
    "starvation": starvation,
    "flooded-answer": flooded_answer,
    "stuck-wait-window": stuck_wait_window,
}


def main():
    build = sys.argv[1]
    names = sys.argv[2:] or os.environ.get("ATTACKS", "").split() or list(ATTACKS)
    unknown = [n for n in names if n not in ATTACKS]
    if unknown:
        print(f"unknown attack {', '.join(unknown)}; known: {' '.join(ATTACKS)}", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="tamsok-attack-")
    failed = []
    try:
        template, contents = bundle_template(build, work)
        for name in names:
            started = time.monotonic()
            try:
                v = ATTACKS[name](template, work, contents)
            except Exception as e:  # an attack that cannot finish is a failed attack
                v = Verdict()
                v.check(False, f"{type(e).__name__}: {e}")
            ok = not v.failures
            if not ok:
                failed.append(name)
            line = f"{name:<13} {'PASS' if ok else 'FAIL'}  " + "; ".join(v.figures)
            if v.failures:
                line += "  | failed: " + "; ".join(v.failures)
            print(f"{line}  [{time.monotonic() - started:.0f} s]", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        print(f"{len(failed)} of {len(names)} attacks failed: {' '.join(failed)}")
        return 1
    print(f"all {len(names)} attacks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
