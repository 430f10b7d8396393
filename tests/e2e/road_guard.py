"""The guard of one road: a process of its own session that ends what the road started once the road
is gone, however the road ended: passed, failed, or killed at its time limit by ctest, whose SIGKILL
no handler of the road ever sees.

The road holds the only write end of the guard's standard input and tells it, a line each, what to
end after it: `group PGID` (a process group it started: vantle, the X server), `process PID` (a
process of the road's own group) and `folder PATH` (the simulated handheld's state folder: deleting it
ends the handheld's init, its stream servers and its forwarders); `forget PGID` / `forget PID` once
the road has ended and reaped one itself. The end of that input is the road's end: the kernel closes
the write end when the road's process is gone. Then the guard asks the groups and processes left to
end (SIGTERM), ends by force (SIGKILL) those that have not after a grace, deletes the folders and
exits."""

import os
import shutil
import signal
import sys
import time

GRACE = 10.0


def alive(kind, number):
    try:
        if kind == "group":
            os.killpg(number, 0)
        else:
            os.kill(number, 0)
    except (ProcessLookupError, PermissionError):
        return False
    if kind == "process":
        # A zombie has ended; only its parent's wait is missing.
        try:
            with open(f"/proc/{number}/stat") as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False
    return True


def send(kind, number, sig):
    try:
        if kind == "group":
            os.killpg(number, sig)
        else:
            os.kill(number, sig)
    except (ProcessLookupError, PermissionError):
        pass


def main():
    owned = {}  # (kind, number) in the order told
    folders = []
    for line in sys.stdin:
        word, _, value = line.strip().partition(" ")
        if word in ("group", "process"):
            owned[(word, int(value))] = True
        elif word == "forget":
            owned.pop(("group", int(value)), None)
            owned.pop(("process", int(value)), None)
        elif word == "folder":
            folders.append(value)
    # The road is gone.
    left = [entry for entry in owned if alive(*entry)]
    for entry in left:
        send(*entry, signal.SIGTERM)
    deadline = time.monotonic() + GRACE
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = [entry for entry in left if alive(*entry)]
    for entry in left:
        send(*entry, signal.SIGKILL)
    # The handheld's own processes end once they find their folder gone; one that was writing into it
    # meanwhile may have put a file back, so the folder is deleted again until it stays gone.
    for _ in range(10):
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
        time.sleep(0.5)
        if not any(os.path.exists(folder) for folder in folders):
            break
    if left:
        print("ended by force: " + ", ".join(f"{kind} {number}" for kind, number in left), file=sys.stderr)


if __name__ == "__main__":
    main()
