"""The GUI monkey: a seeded run of random input against the real vantle (the sanitizer build) and the
simulated handheld. Clicks, double-clicks, right-clicks followed by a menu item or Escape, keys (Tab,
arrows, Return, Escape, letters, "/", the application's shortcuts), the wheel and window resizes, now
and then a quit (Ctrl+Q, or the main window closed as a window manager's close button asks), mixed
with what happens on the handheld's side: unplugged, plugged back in (through handheld-sim-ctl), a
game started on it, RetroArch stopped on it (which also ends a game streamed to the PC), and the
simulator's faults switched on for a few seconds (slow commands, a command held unanswered, commands
failing, storage full, the handheld vanishing in the middle of a command). A game left running on the
handheld holds back a game on the PC, so the monkey mostly stops it before it goes to play one on
purpose; when it does, it double-clicks a cover it has found on the screen, and a game that starts
must be that one (its window's title and the ROM RetroArch runs on the handheld).

The run fails when vantle dies (a quit it was asked for is followed by a fresh start), a sanitizer
report appears in its output, its main thread stays out of its event loop for more than a few
seconds (watch.py, which prints every thread's stack; a merely slow machine does not trip it), a
game other than the one clicked starts, or one of the saves planted on the handheld at the start,
or a backup Vantle made of one, differs from what was planted by a single byte.

VANTLE_MONKEY_SECONDS (default 150) and VANTLE_MONKEY_SEED (default 1) choose the run; ctest runs
the short default, scripts/monkey longer ones. A failure names the seed and the last actions; the
same seed gives the same sequence of actions (the application's timing may still differ).
"""

import collections
import os
import random
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (DEMO_COVERS, DEMO_ROMS, SIDEBAR_ALL_GAMES, SIDEBAR_HOME, StepFailed, Suite,  # noqa: E402
                     content_area, cover_box, main_window)
from watch import MainThreadWatch  # noqa: E402
from xclient import XConnection  # noqa: E402

SECONDS = float(os.environ.get("VANTLE_MONKEY_SECONDS", "150"))
SEED = int(os.environ.get("VANTLE_MONKEY_SEED", "1"))
REMEMBERED = 40  # actions shown with a failure

RETROARCH = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture"
CORE = "/data/data/com.retroarch.aarch64/cores/fceumm_libretro_android.so"
CONFIG = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg"

# What the sanitizers print; any of it in vantle's output fails the run.
REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: AddressSanitizer",
           "SUMMARY: UndefinedBehaviorSanitizer", "WARNING: ThreadSanitizer", "AddressSanitizer:DEADLYSIGNAL")

KEYS = ["Tab", "shift+Tab", "Up", "Down", "Left", "Right", "Return", "Escape", "space", "BackSpace", "Home", "End",
        "Page_Up", "Page_Down", "Menu", "slash", "ctrl+f", "ctrl+r", "ctrl+comma", "ctrl+Return", "ctrl+period",
        "ctrl+a", "ctrl+c", "ctrl+w"]
LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789 .,'"

# The simulated handheld's faults (tools/handheld-sim/README.md), each switched on for a few seconds.
# None matches the monkey's own commands on the handheld ("am start", "am force-stop").
FAULTS = [
    ("slowMs", "800"),
    ("slowMs", "2500"),
    ("holdCommand", '{"match": "dumpsys"}'),
    ("holdCommand", '{"match": "pm path"}'),
    ("failCommand", '[{"match": "pm path", "stderr": "cmd: Failure calling service package", "exitCode": 255}]'),
    ("failCommand", '[{"match": "ls ", "stderr": "ls: Permission denied", "exitCode": 1}]'),
    ("failService", '[{"program": "pidof", "match": "retroarch", "exitCode": 1}]'),
    ("storageFull", "true"),
    ("vanish", '{"afterMs": 50, "match": ""}'),
]
# The saves planted on the handheld at the start: RetroArch's save of three of the games.
PLANTED = ("Star Hopper", "Neon Drift", "Lighthouse Keeper")
SAVES = "/storage/emulated/0/RetroArch/saves"


class Monkey:
    def __init__(self, suite, rng):
        self.suite = suite
        self.rng = rng
        self.app = None
        self.out_path = None
        self.read_upto = 0
        self.actions = collections.deque(maxlen=REMEMBERED)
        self.count = 0
        self.quits = 0
        self.plugged = True
        self.handheld_game = False  # a game this run started on the handheld may still run there
        self.windows_cache = []
        self.windows_at = 0.0
        self.tally = collections.Counter()
        self.main_id = None
        self.faults = {}  # fault switch -> when it is switched off
        self.planted = {}  # handheld path -> the bytes planted there
        self.watch = MainThreadWatch(suite.log, os.path.join(suite.dir, "stacks.txt"))
        self.x = XConnection(suite.display)
        self.wrong_game = None

    # --- vantle -------------------------------------------------------------------------------
    def start(self):
        self.app = self.suite.start_vantle(label=f"vantle-{self.quits}")
        self.out_path = os.path.join(self.suite.dir, f"vantle-{self.quits}.out")
        self.read_upto = 0
        self.main_id = main_window(self.suite)[0]
        self.windows_at = 0.0
        self.watch.follow(self.app.pid, self.suite.data_dir)

    def check(self):
        """Fails on a sanitizer report, a hung main thread or a vantle that ended other than by its own Quit."""
        if self.watch.failure:
            raise StepFailed(self.watch.failure)
        with open(self.out_path, errors="replace") as f:
            f.seek(self.read_upto)
            fresh = f.read()
            self.read_upto = f.tell()
        for mark in REPORTS:
            if mark in fresh:
                raise StepFailed(f"a sanitizer report ({mark!r}) after {self.count} actions")
        status = self.app.poll()
        if status is None:
            return
        if status == 0:
            # A random click found a way to quit (a menu's Quit item): that is allowed; start again.
            self.quits += 1
            self.watch.forget()
            self.app.must_run = False
            self.suite.processes.remove(self.app)
            self.suite.log(f"   vantle quit by itself after {self.count} actions; starting it again")
            self.start()
            return
        raise StepFailed(f"vantle ended with status {status} after {self.count} actions")

    # --- where to act ---------------------------------------------------------------------------
    def windows(self):
        now = time.monotonic()
        if now - self.windows_at > 1.5:
            self.windows_cache = self.suite.windows(r"Vantle$")
            self.windows_at = now
            # How often a game window was up (a measure of how far the run got).
            if self.game_window_up():
                self.tally["(game window up)"] += 1
        return self.windows_cache

    def game_window_up(self):
        return any(title.startswith(tuple(DEMO_COVERS)) for _, title, _ in self.windows_cache)

    def point(self):
        found = self.windows()
        if not found:
            return self.rng.randrange(0, 1440), self.rng.randrange(0, 900)
        # The main window most of the time, the others (sheets, the game window) now and then.
        mains = [w for w in found if w[0] == self.main_id]
        pick = self.rng.choice(mains) if mains and self.rng.random() < 0.6 else self.rng.choice(found)
        x, y, w, h = pick[2]
        return x + self.rng.randrange(0, max(1, w)), y + self.rng.randrange(0, max(1, h))

    # --- one action -------------------------------------------------------------------------------
    def main_box(self):
        mains = [w for w in self.windows() if w[0] == self.main_id]
        return mains[0][2] if mains else None

    def act(self):
        roll = self.rng.random()
        s = self.suite
        # Now and then a step a person takes on purpose, so the run reaches the pages and the game
        # window: a sidebar row or the device dock, or a game's cover double-clicked (it plays).
        if self.rng.random() < 0.08:
            box = self.main_box()
            if box:
                x, y, w, h = box
                if self.rng.random() < 0.5:
                    rows = [SIDEBAR_HOME, SIDEBAR_ALL_GAMES, (60, self.rng.randrange(140, 420)),
                            (w - self.rng.randrange(40, 280), self.rng.randrange(60, 300))]
                    dx, dy = self.rng.choice(rows)
                    self.record(f"go to ({x + dx}, {y + dy}) (sidebar or dock)", "navigate")
                    s.click(x + dx, y + dy)
                else:
                    # A game running on the handheld holds back one on the PC: most times the
                    # person quits it there first.
                    if self.handheld_game and self.plugged and self.rng.random() < 0.75:
                        self.stop_handheld_game()
                    # A sheet or the settings window left open would take the clicks: Escape in
                    # each closes it, and the main window comes to the front.
                    for wid, title, _ in s.windows(r"Vantle$"):
                        if wid != self.main_id and not title.startswith(tuple(DEMO_COVERS)):
                            s.focus(wid)
                            s.key("Escape")
                    time.sleep(0.6)
                    s.focus(self.main_id)
                    self.windows_at = 0.0
                    box = self.main_box()
                    if not box:
                        return
                    x, y, w, h = box
                    # All Games, then a double-click on a game's cover found on the screen (it plays
                    # that game while the handheld is there), or where the first covers lie.
                    s.click(x + SIDEBAR_ALL_GAMES[0], y + SIDEBAR_ALL_GAMES[1])
                    time.sleep(0.8)
                    game = self.rng.choice(sorted(DEMO_COVERS))
                    cover = cover_box(s, box, game)
                    if cover:
                        px, py = cover[0] + cover[2] // 2, cover[1] + cover[3] // 2
                        self.record(f"All Games, then double-click the cover of {game} ({px}, {py})", "play")
                        self.play_clicked(game, px, py)
                    else:
                        cx, cy, cw, ch = content_area(box)
                        px = cx + self.rng.randrange(20, max(21, min(cw, 520)))
                        py = cy + self.rng.randrange(30, max(31, min(ch, 300)))
                        self.record(f"All Games, then double-click ({px}, {py})", "play")
                        s.double_click(px, py)
                        time.sleep(self.rng.uniform(0.5, 4.0))  # the launch goes on while input waits a little
                time.sleep(self.rng.uniform(0.2, 1.0))
                return
        if self.rng.random() < 0.015:
            self.quit()
            return
        if self.rng.random() < 0.03:
            self.fault()
            return
        if roll < 0.30:
            x, y = self.point()
            self.record(f"click ({x}, {y})")
            s.click(x, y)
        elif roll < 0.36:
            x, y = self.point()
            self.record(f"double-click ({x}, {y})")
            s.double_click(x, y)
        elif roll < 0.48:
            x, y = self.point()
            then_item = self.rng.random() < 0.6
            dx, dy = self.rng.randrange(10, 160), self.rng.randrange(6, 120)
            self.record(f"right-click ({x}, {y}) then " + (f"the item at (+{dx}, +{dy})" if then_item else "Escape"))
            s.click(x, y, button=3)
            time.sleep(self.rng.uniform(0.1, 0.6))
            if then_item:
                s.click(x + dx, y + dy)
            else:
                s.key("Escape")
        elif roll < 0.68:
            key = self.rng.choice(KEYS)
            self.record(f"key {key}")
            s.key(key)
        elif roll < 0.74:
            text = "".join(self.rng.choice(LETTERS) for _ in range(self.rng.randrange(1, 6)))
            self.record(f"type {text!r}")
            s.xdotool("type", "--delay", 40, "--", text)
        elif roll < 0.82:
            x, y = self.point()
            button = self.rng.choice((4, 5))
            times = self.rng.randrange(1, 6)
            self.record(f"wheel {'up' if button == 4 else 'down'} x{times} at ({x}, {y})")
            s.xdotool("mousemove", "--sync", x, y)
            s.xdotool("click", "--repeat", times, "--delay", 30, button)
        elif roll < 0.87:
            mains = [w for w in self.windows() if w[0] == self.main_id]
            if mains:
                width, height = self.rng.randrange(640, 1440), self.rng.randrange(480, 880)
                self.record(f"resize the main window to {width}x{height}")
                s.xdotool("windowsize", mains[0][0], width, height, check=False)
                self.windows_at = 0.0
        elif roll < 0.93 and (not self.plugged or self.rng.random() < 0.4):
            # Unplugged now and then, and back in soon after (a vanishing fault may have unplugged it).
            self.plugged = self.handheld_state() == "device"
            self.plugged = not self.plugged
            self.record("handheld " + ("plugged in" if self.plugged else "unplugged"), "handheld-plug")
            s.ctl("set", s.device_id, "/state", "device" if self.plugged else "absent")
        elif roll < 0.96 and self.plugged:
            if (self.handheld_game or self.game_window_up()) and self.rng.random() < 0.5:
                self.stop_handheld_game()
            else:
                game = self.rng.choice(sorted(DEMO_ROMS))
                self.record(f"{game} started on the handheld", "handheld-game")
                self.handheld_game = True
                self.handheld_shell(f"am start -n {RETROARCH} -e ROM '{DEMO_ROMS[game]}' -e LIBRETRO {CORE} -e CONFIGFILE {CONFIG}")
        else:
            pause = self.rng.uniform(0.5, 3.0)
            self.record(f"wait {pause:.1f} s")
            time.sleep(pause)
        time.sleep(self.rng.uniform(0.0, 0.25))

    def play_clicked(self, game, x, y):
        """Double-clicks the game's cover; a game that starts must be that one."""
        s = self.suite
        running_before = {title for _, title, _ in self.windows() if title.startswith(tuple(DEMO_COVERS))}
        checkable = not running_before and not self.handheld_game and self.plugged and not self.faults
        s.double_click(x, y)
        if not checkable:
            time.sleep(self.rng.uniform(0.5, 4.0))
            return
        # A launch may be refused (a session already going, the handheld busy); one that goes ahead
        # shows its game window within the wait. Other input waits meanwhile.
        end = time.monotonic() + self.rng.uniform(6.0, 12.0)
        while time.monotonic() < end:
            self.windows_at = 0.0
            shown = [title for _, title, _ in self.windows() if title.startswith(tuple(DEMO_COVERS))]
            if shown:
                if not re.match(rf"^{re.escape(game)}( \(.*\))? — Vantle$", shown[0]):
                    raise StepFailed(f"the cover of {game} was double-clicked, and the game window "
                                     f"{shown[0]!r} opened")
                rom = self.retroarch_rom()
                if rom is not None and rom != DEMO_ROMS[game]:
                    raise StepFailed(f"the cover of {game} was double-clicked, and RetroArch runs {rom} on the handheld")
                self.tally["(clicked game started)"] += 1
                return
            time.sleep(0.3)

    def retroarch_rom(self):
        """The ROM RetroArch runs on the handheld, if it runs."""
        for task in self.suite.device_json().get("tasks", []):
            if task.get("package") == RETROARCH.split("/")[0]:
                return (task.get("intent") or {}).get("extras", {}).get("ROM") or task.get("extras", {}).get("ROM")
        return None

    def handheld_state(self):
        return self.suite.device_json().get("state", "device")

    def quit(self):
        """Ctrl+Q, or the main window closed (WM_DELETE_WINDOW, as a window manager's close button): vantle
        asks first when a game plays; the next actions answer that at random. Once it has ended, check()
        starts it again."""
        s = self.suite
        s.focus(self.main_id)
        if self.rng.random() < 0.5:
            self.record("Ctrl+Q", "quit")
            s.key("ctrl+q")
        else:
            self.record("the main window closed", "close")
            self.x.ask_to_close(int(self.main_id))
        time.sleep(self.rng.uniform(0.5, 2.0))

    def fault(self):
        """One of the simulator's faults, switched on for a few seconds (switched off by faults_due)."""
        name, value = self.rng.choice(FAULTS)
        if name in self.faults:
            return
        seconds = self.rng.uniform(3.0, 15.0)
        self.record(f"handheld fault {name} = {value} for {seconds:.0f} s", "fault")
        self.suite.ctl("set", self.suite.device_id, f"/faults/{name}", value)
        self.faults[name] = time.monotonic() + seconds

    def faults_due(self, everything=False):
        for name, until in list(self.faults.items()):
            if everything or time.monotonic() >= until:
                self.suite.ctl("unset", self.suite.device_id, f"/faults/{name}")
                del self.faults[name]
                self.actions.append(f"      [{time.monotonic() - self.suite.started:7.1f}] fault {name} off")

    def plant_saves(self):
        """RetroArch's saves of a few games on the handheld, random bytes each."""
        for game in PLANTED:
            name = os.path.splitext(os.path.basename(DEMO_ROMS[game]))[0] + ".srm"
            path = f"{SAVES}/{name}"
            data = bytes(self.rng.getrandbits(8) for _ in range(8192))
            local = os.path.join(self.suite.fs_root(), path.lstrip("/"))
            os.makedirs(os.path.dirname(local), exist_ok=True)
            with open(local, "wb") as f:
                f.write(data)
            self.planted[path] = data

    def check_saves(self):
        """Every planted save, on the handheld and in each backup Vantle made of it, byte for byte."""
        for path, data in self.planted.items():
            with open(os.path.join(self.suite.fs_root(), path.lstrip("/")), "rb") as f:
                if f.read() != data:
                    raise StepFailed(f"the save {path} on the handheld changed")
            try:
                rows = self.suite.db_rows("SELECT local_path FROM save_backups WHERE remote_path = ?", (path,))
            except (FileNotFoundError, OSError) as error:
                self.suite.log(f"   no look at the backups of {path}: {error}")
                continue
            except Exception as error:  # the database may be busy or not made yet
                self.suite.log(f"   no look at the backups of {path}: {error}")
                continue
            for (local,) in rows:
                if not os.path.exists(local):
                    continue
                with open(local, "rb") as f:
                    if f.read() != data:
                        raise StepFailed(f"the backup {local} of {path} differs from the save")
                self.tally["(backups checked)"] += 1

    def handheld_shell(self, command):
        s = self.suite
        subprocess.run([s.sim_adb, "-s", s.serial, "shell", command], env=s.sim_env(), capture_output=True, text=True,
                       timeout=60)

    def stop_handheld_game(self):
        """RetroArch stopped on the handheld: its game ends there, and a game streamed to the PC with it."""
        self.record("RetroArch stopped on the handheld", "handheld-stop")
        self.handheld_game = False
        self.handheld_shell(f"am force-stop {RETROARCH.split('/')[0]}")

    def record(self, what, kind=None):
        self.count += 1
        self.tally[kind or what.split(" ")[0]] += 1
        self.actions.append(f"{self.count:5d} [{time.monotonic() - self.suite.started:7.1f}] {what}")

    def report(self):
        return "\n".join(self.actions)


def run(suite):
    rng = random.Random(SEED)
    monkey = Monkey(suite, rng)
    suite.log(f"monkey: seed {SEED}, {SECONDS:.0f} s")
    suite.handheld(plugged=True)
    monkey.plant_saves()
    monkey.watch.start()
    monkey.start()
    end = time.monotonic() + SECONDS
    try:
        while time.monotonic() < end:
            monkey.faults_due()
            monkey.act()
            monkey.check()
            if monkey.count % 25 == 0:
                monkey.check_saves()
        # Settle, then look a last time.
        monkey.faults_due(everything=True)
        time.sleep(2)
        monkey.check()
        monkey.check_saves()
    except Exception as failure:
        print(f"\nGUI monkey failed: seed {SEED} (rerun: scripts/monkey {max(1, round(SECONDS / 60))} {SEED})\n"
              f"{failure}\nthe last {len(monkey.actions)} actions:\n{monkey.report()}", file=sys.stderr, flush=True)
        raise
    finally:
        monkey.watch.stop()
        monkey.x.close()
    suite.log(f"monkey: seed {SEED}: {monkey.count} actions in {SECONDS:.0f} s, {monkey.quits} quit(s), no sanitizer "
              f"report; the main thread answered {monkey.watch.answered} questions (the limit passed {monkey.watch.fired} "
              f"time(s), each in its event loop's wait or outside its run); "
              + ", ".join(f"{k} {v}" for k, v in sorted(monkey.tally.items())))


if __name__ == "__main__":
    with Suite(f"monkey-{SEED}") as suite:
        run(suite)
