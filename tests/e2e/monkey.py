"""The GUI monkey: a seeded run of random input against the real vantle (the sanitizer build) and the
simulated handheld. Clicks, double-clicks, right-clicks followed by a menu item or Escape, keys (Tab,
arrows, Return, Escape, letters, "/", the application's shortcuts), the wheel and window resizes, now
and then a quit (Ctrl+Q, or the main window closed as a window manager's close button asks; while a
game session is open Vantle asks first, and half the time the monkey answers Quit Session at once,
the other half leaves the question to its next actions), mixed with what happens on the handheld's
side: unplugged, plugged back in (through handheld-sim-ctl), a game started on it, RetroArch stopped
on it (which also ends a game streamed to the PC), and the simulator's faults switched on for a few
seconds (slow commands, a command held unanswered, commands failing, storage full, the handheld
vanishing in the middle of a command). A game left running on the handheld holds back a game on the
PC, so the monkey mostly stops it before it goes to play one on purpose; when it does, it
double-clicks a cover it has found on the screen, and a game that starts must be that one (its
window's title and the ROM RetroArch runs on the handheld). With a game already in its window, the
clicked game takes its place (switched on the running stream, or after the running one is quit) or
the click is refused: a window of any third game fails the run.

Every run ends the same way: the faults off, the handheld plugged in, a game played from its cover
(another than the one in its window, when one is up), then Vantle quit with Ctrl+Q or its window
closed and the question answered Quit Session. Vantle must then end by itself with status 0, no
sanitizer report (LeakSanitizer's at the exit among them) and no game session left open in its
library.

The run fails when vantle dies (a quit it was asked for is followed by a fresh start), a quit answered
Quit Session does not end it, a sanitizer report appears in its output, its main thread stays out of
its event loop for more than a few seconds (watch.py, which prints every thread's stack; a merely
slow machine does not trip it), a game other than the one clicked starts, or one of the saves
planted on the handheld at the start, or a backup Vantle made of one, differs from what was planted
by a single byte (looked at every 25 actions and after every end of vantle).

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
# How long a Play double-clicked without a check may still bring up its game's window: a launch
# that waited for the handheld, on a loaded machine.
UNCHECKED_PLAY_WAIT = 240.0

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
# Of the quits Vantle asks about, the share the monkey answers Quit Session at once.
CONFIRMED_SHARE = 0.5
# Bounds a quit answered Quit Session that never ends vantle (a hang), not a slow one: the quit waits
# for the emulator, the saves to settle and their backup.
QUIT_LIMIT = 180.0
# The part of the run kept for its last steps (a game played, then Vantle quit with it).
FINALE = 60.0
QUESTION = r"^Vantle$"  # the title of Vantle's questions and alerts


def game_of(title):
    """The demo game whose window this title names, or None."""
    for name in DEMO_COVERS:
        if re.match(rf"^{re.escape(name)}( \(.*\))? — Vantle$", title):
            return name
    return None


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
        # Games double-clicked without a check (a game of the monkey's own on the handheld, the
        # handheld unplugged, a fault on): such a Play may still be under way and bring up its
        # window later, once the handheld is free again, slowly on a loaded machine.
        self.unchecked_plays = {}  # game -> when it was double-clicked

    # --- vantle -------------------------------------------------------------------------------
    def start(self):
        self.app = self.suite.start_vantle(label=f"vantle-{self.quits}")
        self.unchecked_plays = {}
        self.out_path = os.path.join(self.suite.dir, f"vantle-{self.quits}.out")
        self.read_upto = 0
        self.main_id = main_window(self.suite)[0]
        self.windows_at = 0.0
        self.watch.follow(self.app.pid, self.suite.data_dir)

    def scan(self):
        """Fails on a hung main thread or a sanitizer report in what vantle printed since the last look."""
        if self.watch.failure:
            raise StepFailed(self.watch.failure)
        with open(self.out_path, errors="replace") as f:
            f.seek(self.read_upto)
            fresh = f.read()
            self.read_upto = f.tell()
        for mark in REPORTS:
            if mark in fresh:
                raise StepFailed(f"a sanitizer report ({mark!r}) after {self.count} actions")

    def check(self):
        """Fails on a sanitizer report, a hung main thread or a vantle that ended other than by its own Quit."""
        self.scan()
        if self.app.poll() is not None:
            # A quit, or a random click that found one (a menu's Quit item): allowed; start again.
            self.ended("by itself")

    def ended(self, how, confirmed=False, again=True):
        """Vantle has ended: it must have ended cleanly (status 0, no sanitizer report up to its last
        line) with every planted save as it was; after a quit answered Quit Session, no game session is
        left open in its library. Then it is started again unless `again` is false."""
        status = self.app.wait()
        self.scan()
        if status != 0:
            raise StepFailed(f"vantle ended with status {status} after {self.count} actions ({how})")
        self.quits += 1
        self.watch.forget()
        self.app.must_run = False
        self.suite.processes.remove(self.app)
        self.check_saves()
        if confirmed:
            open_sessions = self.suite.db_value("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL")
            if open_sessions:
                raise StepFailed(f"Quit Session ended vantle with {open_sessions} game session(s) left open")
            self.tally["(quit session to the end)"] += 1
        self.suite.log(f"   vantle quit {how} after {self.count} actions, cleanly" + ("; starting it again" if again else ""))
        if again:
            self.start()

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
        return bool(self.game_titles(cached=True))

    def game_titles(self, cached=False):
        """The titles of the game windows up (read afresh unless `cached`)."""
        if not cached:
            self.windows_at = 0.0
            self.windows()
        return [title for _, title, _ in self.windows_cache if title.startswith(tuple(DEMO_COVERS))]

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
                    self.play_from_cover()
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

    def play_from_cover(self, patience=None, looking=3.0):
        """All Games, then a double-click on the cover of a game picked among those whose covers are
        on the screen within `looking` seconds (a cover shows once the handheld's artwork has been
        pulled), which plays that game while the handheld is there; or, with none in sight, where the
        first covers lie. Answers whether the clicked game's window came up within the wait."""
        s = self.suite
        # A sheet or the settings window left open would take the clicks: Escape in each closes it,
        # and the main window comes to the front.
        for wid, title, _ in s.windows(r"Vantle$"):
            if wid != self.main_id and not title.startswith(tuple(DEMO_COVERS)):
                s.focus(wid)
                s.key("Escape")
        time.sleep(0.6)
        s.focus(self.main_id)
        self.windows_at = 0.0
        box = self.main_box()
        if not box:
            return False
        x, y, w, h = box
        s.click(x + SIDEBAR_ALL_GAMES[0], y + SIDEBAR_ALL_GAMES[1])
        time.sleep(0.8)
        until = time.monotonic() + looking
        while True:
            picture = s.screenshot()
            covers = {game: cover_box(s, box, game, picture) for game in sorted(DEMO_COVERS)}
            shown = [game for game, cover in covers.items() if cover]
            if shown or time.monotonic() >= until:
                break
            time.sleep(0.5)
        # A game other than the one in its window, when one is (a second Play), and a cover shows.
        others = [game for game in shown if game not in {game_of(title) for title in self.game_titles(cached=True)}]
        game = self.rng.choice(others or shown or sorted(DEMO_COVERS))
        cover = covers[game]
        if cover:
            px, py = cover[0] + cover[2] // 2, cover[1] + cover[3] // 2
            self.record(f"All Games, then double-click the cover of {game} ({px}, {py})", "play")
            return self.play_clicked(game, px, py, patience)
        cx, cy, cw, ch = content_area(box)
        px = cx + self.rng.randrange(20, max(21, min(cw, 520)))
        py = cy + self.rng.randrange(30, max(31, min(ch, 300)))
        self.record(f"All Games, then double-click ({px}, {py})", "play")
        self.suite.log(f"   no cover in sight (no artwork yet?): a double-click at ({px}, {py}), not checked")
        s.double_click(px, py)
        time.sleep(self.rng.uniform(0.5, 4.0))  # the launch goes on while input waits a little
        return False

    def play_clicked(self, game, x, y, patience=None):
        """Double-clicks the game's cover; a game that starts must be that one. With a game already in
        its window, a second Play is handed to the session, which switches to the clicked game on the
        running stream or quits the running one first and then launches the clicked one; or it is
        refused while a launch is under way. Either way the only game windows are the running game's
        and the clicked game's. Answers whether the clicked game's window came up within the wait."""
        s = self.suite
        running = {game_of(title) for title in self.game_titles()}
        checkable = not self.handheld_game and self.plugged and not self.faults
        s.double_click(x, y)
        if not checkable:
            self.unchecked_plays[game] = time.monotonic()
            self.suite.log(f"   {game} double-clicked, not checked: " + ", ".join(
                why for why, holds in (("a game of the monkey's own on the handheld", self.handheld_game),
                                       ("the handheld unplugged", not self.plugged),
                                       ("a fault on", bool(self.faults))) if holds))
            time.sleep(self.rng.uniform(0.5, 4.0))
            return False
        # A launch may be refused (a session already going, the handheld busy); one that goes ahead
        # shows its game window within the wait, a switch after the running game has made way.
        # Other input waits meanwhile.
        if patience is None:
            patience = self.rng.uniform(10.0, 20.0) if running else self.rng.uniform(6.0, 12.0)
        if game in running:
            patience = min(patience, 5.0)  # the game asked for plays already: only a third one would be wrong
        end = time.monotonic() + patience
        pending = {other for other, when in self.unchecked_plays.items()
                   if other != game and time.monotonic() - when < UNCHECKED_PLAY_WAIT}
        while time.monotonic() < end:
            shown = self.game_titles()
            for title in shown:
                if game_of(title) in pending:
                    self.unchecked_plays.pop(game_of(title), None)
                    self.suite.log(f"   {game_of(title)}, double-clicked unchecked before, came up in its window")
                    return False
                if game_of(title) not in running | {game}:
                    raise StepFailed(f"the cover of {game} was double-clicked" +
                                     (f" while {', '.join(sorted(running))} played" if running else "") +
                                     f", and the game window {title!r} opened")
            if game not in running and any(game_of(title) == game for title in shown):
                rom = self.retroarch_rom()
                if rom is not None and rom != DEMO_ROMS[game]:
                    raise StepFailed(f"the cover of {game} was double-clicked, and RetroArch runs {rom} on the handheld")
                self.tally["(clicked game took the running one's place)" if running else "(clicked game started)"] += 1
                self.suite.log(f"   {game} came up in its window" + (f" in place of {', '.join(sorted(running))}" if running else ""))
                return True
            time.sleep(0.3)
        self.suite.log(f"   {game} did not come up within {patience:.0f} s" +
                       (f" ({', '.join(sorted(running))} in its window)" if running else ""))
        return game in running

    def retroarch_rom(self):
        """The ROM RetroArch runs on the handheld, if it runs."""
        for task in self.suite.device_json().get("tasks", []):
            if task.get("package") == RETROARCH.split("/")[0]:
                return (task.get("intent") or {}).get("extras", {}).get("ROM") or task.get("extras", {}).get("ROM")
        return None

    def handheld_state(self):
        return self.suite.device_json().get("state", "device")

    def quit(self, confirm=None, again=True):
        """Ctrl+Q, or the main window closed (WM_DELETE_WINDOW, as a window manager's close button).
        Vantle ends at once when no game session is open; otherwise it asks first, in a window titled
        "Vantle" whose default button is Quit Session. With `confirm` (half the time when not given),
        and while the handheld is plugged in with no fault on, the question is answered Quit Session
        and vantle must end by itself within QUIT_LIMIT; otherwise the next actions answer it at
        random. Once vantle has ended it is checked and, with `again`, started again."""
        s = self.suite
        asked_before = {wid for wid, _, _ in s.windows(QUESTION)}
        s.focus(self.main_id)
        if self.rng.random() < 0.5:
            self.record("Ctrl+Q", "quit")
            s.key("ctrl+q")
        else:
            self.record("the main window closed", "close")
            self.x.ask_to_close(int(self.main_id))
        if confirm is None:
            confirm = self.rng.random() < CONFIRMED_SHARE
        # On a loaded machine the question can take many seconds to show (and a listing of the windows
        # takes a few): the wait ends as soon as either is seen.
        question = None
        until = time.monotonic() + 30.0
        while question is None and time.monotonic() < until:
            if self.app.poll() is not None:
                self.ended("at once", again=again)
                return
            question = next((w for w in s.windows(QUESTION) if w[0] not in asked_before), None)
            time.sleep(0.3)
        if question is None:
            self.suite.log("   no quit question and vantle still runs (a quit already under way?)")
            if not again:
                # The last quit of the run: vantle ends by itself (the quit under way), or the run fails.
                self.wait_for_end("the run's last quit, without a question")
                self.ended("at the run's end", again=False)
            return
        if not confirm or self.faults or self.handheld_state() != "device":
            self.tally["(quit question left to the next actions)"] += 1
            time.sleep(self.rng.uniform(0.5, 2.0))
            return
        self.record("Quit Session (Return on the quit question)", "quit-session")
        # Return answers the question with its default button. On a loaded machine the focus can
        # reach the question after the key: while the question stays up, Return is pressed again
        # (harmless: a question answered is gone).
        for _ in range(4):
            s.focus(question[0])
            s.key("Return")
            until = time.monotonic() + 8.0
            while time.monotonic() < until and self.app.poll() is None and \
                    question[0] in {w[0] for w in s.windows(QUESTION)}:
                time.sleep(0.5)
            if self.app.poll() is not None or question[0] not in {w[0] for w in s.windows(QUESTION)}:
                break
            self.suite.log("   the quit question is still up after Return; pressing it again")
        asked_before.add(question[0])
        self.wait_for_end("Quit Session", asked_before)
        self.ended("through Quit Session", confirmed=True, again=again)

    def wait_for_end(self, what, asked_before=None):
        """Waits for vantle to end after `what`; fails when it reports a failed quit (a new window
        titled "Vantle") or has not ended after QUIT_LIMIT. The main-thread watch and the sanitizer
        scan go on meanwhile."""
        until = time.monotonic() + QUIT_LIMIT
        while self.app.poll() is None:
            self.scan()
            if asked_before is not None:
                alert = next((w for w in self.suite.windows(QUESTION) if w[0] not in asked_before), None)
                if alert and self.app.poll() is None:
                    time.sleep(1.0)  # a window of the question still closing is not an alert
                    if self.app.poll() is None and alert[0] in {w[0] for w in self.suite.windows(QUESTION)}:
                        raise StepFailed(f"after {what}, vantle showed another question or alert instead of ending "
                                         f"(the quit failed?) after {self.count} actions")
            if time.monotonic() > until:
                raise StepFailed(f"vantle still runs {QUIT_LIMIT:.0f} s after {what} ({self.count} actions)")
            time.sleep(0.5)

    def finale(self, end):
        """The run's last steps, the same in every run: the handheld's faults off, the handheld plugged
        in and no game of the monkey's own left on it; a game played from its cover, another than the
        one in its window when one is up (a second Play), and checked as every clicked game is; then
        Vantle quit with the question, if it asks, answered Quit Session. Vantle must end by itself,
        cleanly, with every save as planted."""
        s = self.suite
        self.faults_due(everything=True)
        # A question left open (an earlier quit's, an alert) would hold the quit back: Escape answers
        # each with its Cancel.
        for wid, _, _ in s.windows(QUESTION):
            if wid != self.main_id:
                s.focus(wid)
                s.key("Escape")
        time.sleep(0.6)
        if self.handheld_state() != "device":
            self.record("handheld plugged in", "handheld-plug")
            s.ctl("set", s.device_id, "/state", "device")
        self.plugged = True
        if self.handheld_game:
            self.stop_handheld_game()
            time.sleep(1.0)
        # The wait for the game is what is left of the run's time, at least 20 s.
        self.play_from_cover(patience=max(20.0, end - time.monotonic()), looking=30.0)
        self.quit(confirm=True, again=False)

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
    began = time.monotonic()
    end = began + max(SECONDS - FINALE, SECONDS / 2)
    try:
        while time.monotonic() < end:
            monkey.faults_due()
            monkey.act()
            monkey.check()
            if monkey.count % 25 == 0:
                monkey.check_saves()
        monkey.finale(began + SECONDS)
    except Exception as failure:
        print(f"\nGUI monkey failed: seed {SEED} (rerun: scripts/monkey {max(1, round(SECONDS / 60))} {SEED})\n"
              f"{failure}\nthe last {len(monkey.actions)} actions:\n{monkey.report()}", file=sys.stderr, flush=True)
        raise
    finally:
        monkey.watch.stop()
        monkey.x.close()
    suite.log(f"monkey: seed {SEED}: {monkey.count} actions in {SECONDS:.0f} s, {monkey.quits} quit(s) ended cleanly, no sanitizer "
              f"report; the main thread answered {monkey.watch.answered} questions (the limit passed {monkey.watch.fired} "
              f"time(s), each in its event loop's wait or outside its run); "
              + ", ".join(f"{k} {v}" for k, v in sorted(monkey.tally.items())))


if __name__ == "__main__":
    with Suite(f"monkey-{SEED}") as suite:
        run(suite)
