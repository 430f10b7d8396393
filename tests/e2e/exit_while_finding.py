"""Vantle ended while it is still finding a handheld: at each step of a first discovery and adoption
(adb's first listing, the handheld asked who it is, what it is, its packages, its library, its
vitals), with the simulated handheld holding that command unanswered, the application is ended the
three ways a person ends it (Ctrl+Q, SIGTERM, the main window's close) on a machine kept busy, and
the process must end by itself. The bound only catches a process that does not end at all; how long
each exit took is in the log."""

import json
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import MAIN_TITLE, StepFailed, Suite  # noqa: E402
from xclient import XConnection  # noqa: E402

# A process still running this long after it was asked to end is a hang, however busy the machine.
EXIT_LIMIT = 60.0

# Where the first discovery and adoption is held: (what, how the simulator holds it, the text of the
# command line that shows the step was reached). A shell command is held by its text; adb's own
# listing, which is no shell command, by making every adb command wait ten minutes.
STEPS = [
    ("adb's first listing of the handhelds", ("host", None), "devices"),
    ("the handheld asked who it is", ("shell", "getprop ro.serialno"), "getprop ro.serialno"),
    ("the handheld asked its model", ("shell", "getprop ro.product.model"), "getprop ro.product.model"),
    ("the handheld's Android version", ("shell", "ro.build.version.release"), "ro.build.version.release"),
    ("the handheld's packages", ("shell", "pm list packages"), "pm list packages"),
    ("the handheld's library read", ("shell", "ls -lab '/storage"), "ls -lab '/storage"),
    ("the handheld's battery read", ("shell", "dumpsys battery"), "dumpsys battery"),
]
WAYS = ["Ctrl+Q", "SIGTERM", "the main window closed"]


def busy_machine(suite):
    """A spinning process for every other processor, a little below normal priority, each spinning by
    the time this returns: the machine is loaded while the application ends, and the tests that run
    beside it keep the rest. The processes go with the exit they load (and with the test's end)."""
    spinners = []
    for _ in range(max(1, (os.cpu_count() or 2) // 2)):
        spinner = subprocess.Popen(["nice", "-n", "5", sys.executable, "-c",
                                    "import sys\nsys.stdout.write('.')\nsys.stdout.flush()\nwhile True: pass"],
                                   stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        suite.own(spinner)
        spinners.append(spinner)
    for spinner in spinners:
        spinner.stdout.read(1)
    return spinners


def quiet_machine(suite, spinners):
    for spinner in spinners:
        spinner.kill()
        spinner.wait()
        spinner.stdout.close()
        suite.guard_tell("forget", spinner.pid)


def argv_lines(suite):
    return suite.ctl("argv").splitlines()


def hold(suite, how):
    kind, match = how
    if kind == "host":
        suite.ctl("host-set", "/slowMs", "600000")
    else:
        suite.ctl("set", suite.device_id, "/faults/holdCommand", json.dumps({"match": match}))


def release(suite, how):
    kind, _ = how
    if kind == "host":
        suite.ctl("host-set", "/slowMs", "0")
    else:
        suite.ctl("unset", suite.device_id, "/faults/holdCommand")


def main_window_id(suite):
    return suite.wait_until("the main window", lambda: (suite.windows(MAIN_TITLE) or [None])[0])[0]


def end(suite, app, way, wid, x):
    if way == "Ctrl+Q":
        suite.focus(wid)
        suite.key("ctrl+q")
    elif way == "SIGTERM":
        os.kill(app.pid, signal.SIGTERM)
    else:
        x.ask_to_close(int(wid))


def one_exit(suite, x, step, way):
    what, how, reached = step
    with suite.step(f"{way} while {what} is held"):
        # A first start: no library yet, the handheld plugged in and waiting at this step.
        shutil.rmtree(suite.data_dir, ignore_errors=True)
        os.makedirs(suite.data_dir, exist_ok=True)
        suite.ctl("argv", "--clear")
        hold(suite, how)
        app = suite.start_vantle(label="vantle-exit")
        try:
            wid = main_window_id(suite)
            suite.wait_until(f"vantle to reach {what}",
                             lambda: any(reached in line for line in argv_lines(suite)))
            spinners = busy_machine(suite)
            try:
                asked = time.monotonic()
                end(suite, app, way, wid, x)
                deadline = asked + EXIT_LIMIT
                while app.poll() is None and time.monotonic() < deadline:
                    # Ctrl+Q and a close reach a window that may not have taken the keyboard yet on a
                    # busy machine: asked again until it ends (a second request is refused silently).
                    time.sleep(0.2)
            finally:
                quiet_machine(suite, spinners)
            if app.poll() is None:
                raise StepFailed(f"vantle still runs {EXIT_LIMIT:.0f} s after {way} while {what} was held")
            suite.timing(f"{way} while {what} is held, to the process's end", time.monotonic() - asked)
            app.must_run = False
            suite.processes.remove(app)
            if app.returncode not in (0, -signal.SIGTERM):
                raise StepFailed(f"vantle ended with status {app.returncode}")
        finally:
            release(suite, how)


def main():
    with Suite("exit-while-finding") as suite:
        suite.handheld()
        x = XConnection(suite.display)
        try:
            for step in STEPS:
                for way in WAYS:
                    one_exit(suite, x, step, way)
        finally:
            x.close()


if __name__ == "__main__":
    main()
