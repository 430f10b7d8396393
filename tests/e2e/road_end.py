"""A road ended the way ctest ends one at its time limit (SIGKILL to the road's own process, so that
none of its handlers runs) leaves nothing of it running: its vantle, its X server, a process of its
own group, and its simulated handheld (the handheld's init with what runs in it, and an adb
forward's relay) are all gone once the road is, ended by the road's guard. The road here is this
script run again with the word "road": it starts all of that, says so, and waits to be killed."""

import json
import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, describe_process, process_tree, read_text as read  # noqa: E402

LIMIT = 120.0  # only ends a hang: the guard gives what it ends ten seconds, then ends it by force


def road():
    with Suite("road-end-road") as suite:
        suite.handheld()
        vantle = suite.start_vantle()
        env = suite.sim_env()
        serial = ["-s", suite.serial]
        # The handheld's init (started by its first shell command) and a forward's relay.
        subprocess.run([suite.sim_adb, *serial, "shell", "true"], env=env, check=True)
        port = subprocess.run([suite.sim_adb, *serial, "forward", "tcp:0", "localabstract:road-end"], env=env,
                              check=True, capture_output=True, text=True).stdout.strip()
        sleeper = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(3600)"])
        suite.own(sleeper)
        print(json.dumps({"dir": suite.dir, "simHome": suite.sim_home, "vantle": vantle.pid,
                          "xvfb": suite.xvfb.pid, "sleeper": sleeper.pid, "port": port}), flush=True)
        time.sleep(3600)


def alive(pid):
    stat = read(f"/proc/{pid}/stat")
    return bool(stat) and stat[stat.rindex(")") + 2:].split()[0] != "Z"


def mentioning(folder):
    """Every live process whose command line or environment names `folder`, with its descendants."""
    found = set()
    for entry in os.listdir("/proc"):
        if entry.isdigit() and (folder in read(f"/proc/{entry}/cmdline") or folder in read(f"/proc/{entry}/environ")):
            found.update(process_tree(int(entry)))
    return {pid for pid in found if alive(pid) and pid != os.getpid()}


def main():
    started = subprocess.Popen([sys.executable, "-B", "-u", os.path.abspath(__file__), "road"],
                               stdout=subprocess.PIPE, text=True)
    # The road's log, to its line of facts.
    for line in started.stdout:
        print("road: " + line, end="")
        if line.startswith("{"):
            break
    else:
        started.wait()
        sys.exit(f"FAIL: the road ended with status {started.returncode} before it had started everything")
    facts = json.loads(line)
    before = mentioning(facts["dir"]) | {facts["vantle"], facts["xvfb"], facts["sleeper"]}
    commands = {pid: read(f"/proc/{pid}/cmdline").replace("\0", " ") for pid in before}
    init = [pid for pid, command in commands.items() if "bwrap" in command and facts["simHome"] in command]
    relay = [pid for pid, command in commands.items() if "sim-forwarder" in command]
    if not init or not relay or not all(alive(pid) for pid in (facts["vantle"], facts["xvfb"], facts["sleeper"])):
        started.kill()
        sys.exit("FAIL: the road did not start what this test ends: " + json.dumps(commands, indent=1))

    # As ctest ends a road at its time limit.
    os.kill(started.pid, signal.SIGKILL)
    started.wait()
    deadline = time.monotonic() + LIMIT
    left = before
    while time.monotonic() < deadline:
        left = {pid for pid in left if alive(pid)} | mentioning(facts["dir"])
        if not left:
            break
        time.sleep(0.2)
    if left:
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        sys.exit("FAIL: still running after the road was killed:\n" + "".join(describe_process(pid) for pid in left))
    if os.path.exists(facts["simHome"]):
        sys.exit("FAIL: the simulated handheld's state folder is still there")
    print(f"ok: {len(before)} processes of the road ended after it ({len(init)} of the handheld's init, "
          f"{len(relay)} forward relay)")


if __name__ == "__main__":
    road() if sys.argv[1:] == ["road"] else main()
