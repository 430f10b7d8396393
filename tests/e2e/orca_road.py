"""What Orca itself speaks of vantle: Debian's Orca runs beside the real vantle on the road's own X server,
session bus and AT-SPI bus, with a settings folder of its own, speaking to no synthesizer: its speech
server (orca_silent_speech.py) writes down each utterance Orca hands it.
Driven by real X key presses only, the road checks that Orca speaks:

- the toolbar's Group, Filter and Sort buttons as the keyboard comes back to each on Escape from its menu;
- each step of the game's volume, set from its pop-up over the paused game, by its level, once, and the
  level again after Unmute;
- Leave on Handheld as leaving the game running there, not as quitting it;
- the handheld's set-up sheet, opened from its dock card on the first visit: each step's title as the
  keyboard lands on the step's first control (Continue by Space and by Return, Back by Return), once,
  and Return on "Done for now" closes the sheet;
- F9 as the sidebar hidden and shown, and the handheld's page opened from its dock card by its name;
- a handheld on Wi-Fi paired by its code: "Paired — connecting…" by its words, and no notification
  without words.

Where Orca cannot be started (it is not installed), the road says so and fails.

VANTLE_E2E_SKIP leaves parts out while working on another ("toolbar,game,setup,pairing");
VANTLE_E2E_ORCA_LAG_MS=2500 makes Orca fall that far behind on its events, as on a machine loaded many
times over, to try that the road waits for Orca's words of what each key reached before the next key."""

import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import StepFailed, Suite  # noqa: E402
from screen_reader_road import DEVICE, GAME, MENU_ROLES, Road, in_sidebar, pair_by_code, play_from_cover, start, titled  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class Orca:
    """Orca, started on the road's display and buses; `spoken()` is what it spoke, in order."""

    def __init__(self, suite):
        self.suite = suite
        self.binary = shutil.which("orca")
        if not self.binary:
            raise StepFailed("Orca is not installed (Debian's package orca): the road hears what Orca speaks")
        self.prefs = os.path.join(suite.dir, "orca-settings")
        os.makedirs(self.prefs, exist_ok=True)
        self.spoken_path = os.path.join(suite.dir, "orca-spoken.txt")
        profile = ["Default", "default"]
        # Without key echo: what Orca says of the keys pressed ("escape", "page down") is not what
        # vantle tells it.
        speech = {"speechServerFactory": "orca_silent_speech", "speechServerInfo": None, "enableSpeech": True,
                  "enableBraille": False, "enableTutorialMessages": False, "enableKeyEcho": False}
        with open(os.path.join(self.prefs, "user-settings.conf"), "w") as out:
            json.dump({"general": {**speech, "startingProfile": profile, "activeProfile": profile},
                       "profiles": {"default": {**speech, "profile": profile, "pronunciations": {}, "keybindings": {}}},
                       "pronunciations": {}, "keybindings": {}}, out, indent=4)
        self.process = None
        self.read = 0          # how far the file of what Orca spoke has been read
        self.said = []         # the utterances read from it so far
        self.tail = b""        # a line not yet ended

    def start(self):
        """Starts Orca and waits until it listens. Orca gives up its own start when reading its settings
        takes over 10 s (its watchdog: "TIMEOUT: something has hung"), as on a machine loaded many
        times over: it is then started again, at most twice."""
        for attempt in range(1, 4):
            self._launch()
            try:
                # Orca says so as it begins to listen to the bus.
                self.suite.wait_until("Orca to say it is on", lambda: "Screen reader on." in self.spoken())
                return
            except StepFailed:
                if attempt == 3 or self.process.poll() is None or not self._hung_at_start():
                    raise
            self.suite.processes.remove(self.process)
            self.suite.log("   Orca ended its own start, which took it over 10 s; starting it again")

    def _hung_at_start(self):
        """Whether the Orca started last said its watchdog ended its start."""
        with open(os.path.join(self.suite.dir, "orca.out"), "rb") as out:
            out.seek(self.out_from)
            return b"TIMEOUT: something has hung" in out.read()

    def _launch(self):
        env = self.suite.base_env()
        # The road's own session bus, where its AT-SPI bus is found; Orca's speech server factory and
        # where it writes what Orca speaks.
        env["DBUS_SESSION_BUS_ADDRESS"] = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
        env["PYTHONPATH"] = HERE + os.pathsep + env.get("PYTHONPATH", "")
        env["VANTLE_ORCA_SPOKEN"] = self.spoken_path
        # Orca made to fall behind on purpose (see orca_silent_speech.py), to try the road's waits.
        env["VANTLE_ORCA_LAG_MS"] = os.environ.get("VANTLE_E2E_ORCA_LAG_MS", "")
        # Orca's debug log, when asked for (VANTLE_E2E_ORCA_DEBUG=1): it slows Orca down many times.
        debug = ["--debug-file", os.path.join(self.suite.dir, "orca-debug.log")] if os.environ.get("VANTLE_E2E_ORCA_DEBUG") else []
        # Orca ends every other process named orca of the same user as it starts (--replace), and
        # refuses to start beside one without it: in a process namespace of its own (bubblewrap, with
        # its own /proc) it sees no other, so neither the person's own screen reader nor another
        # road's Orca is touched.
        sandbox = [shutil.which("bwrap") or "/usr/bin/bwrap", "--dev-bind", "/", "/", "--proc", "/proc", "--unshare-pid",
                   "--die-with-parent", "--"]
        out = open(os.path.join(self.suite.dir, "orca.out"), "ab")
        self.out_from = out.tell()
        self.process = subprocess.Popen(
            [*sandbox, self.binary, "--replace", "--user-prefs", self.prefs, "--disable", "braille", *debug],
            env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.suite.guard_tell("group", self.process.pid)
        self.process.label = "orca"
        self.process.must_run = True
        self.suite.processes.append(self.process)
        self.suite.log(f"started Orca (pid {self.process.pid}); what it speaks: {self.spoken_path}")

    def _take(self):
        """Reads what Orca has spoken since it was last read."""
        try:
            with open(self.spoken_path, "rb") as f:
                f.seek(self.read)
                chunk = f.read()
        except FileNotFoundError:
            return
        self.read += len(chunk)
        lines = (self.tail + chunk).split(b"\n")
        self.tail = lines.pop()
        self.said.extend(line.decode(errors="replace") for line in lines)

    def size(self):
        self._take()
        return self.read

    def mark(self):
        self._take()
        return len(self.said)

    def spoken(self, since=0):
        """Every utterance Orca spoke, in order (since mark `since`)."""
        self._take()
        return self.said[since:]

    def wait_spoken(self, what, matches, since, timeout=30):
        """The utterances since `since` once one satisfies `matches`; None (logged) if none came."""
        try:
            return self.suite.wait_until(f"Orca to speak {what}",
                                         lambda: (lambda said: said if any(matches(s) for s in said) else None)(
                                             self.spoken(since)), timeout=timeout)
        except StepFailed:
            self.suite.log(f"   Orca spoke instead: {self.spoken(since)}")
            return None

    def settle(self, road):
        """Lets what follows a key reach Orca (a look, not a time limit): the bus is pumped while Orca
        speaks, until it has said nothing for a moment."""
        size = -1
        while size != self.size():
            size = self.size()
            road.reader.sleep(1)


def words(level):
    """How Orca says a level of the volume slider: its value as a number."""
    return re.compile(rf"(^|\D){level}(\D|$)")


def toolbar_menus(road, orca, wid):
    """Escape from the toolbar's Group, Filter and Sort menus: Orca speaks the button."""
    suite = road.suite
    with suite.step("2. Escape from the toolbar's Group, Filter and Sort menus: Orca speaks the button"):
        suite.focus(wid)
        road.tab_to("the sidebar", in_sidebar)
        suite.key("Home")
        road.tab_to("the sidebar's All Games row", lambda s: s.parent_name == "Sidebar" and s.name.startswith("All Games"),
                    key="Down")
        suite.wait_window(r"^All Games — Vantle$", "the main window on All Games")
        for name in ("Group", "Filter games", "Sort games"):
            button = f"{name} push button"
            reaching = orca.mark()
            road.tab_to(f"the toolbar's {name}", lambda s: s.name == name and s.role == "push button")
            # Orca says the button (and its value, the menu's checked item) before the menu opens: a
            # busy Orca that is still behind would have its words taken for the menu's, and would
            # hear the menu's focus only once it is back on the button, which it then does not say.
            orca.wait_spoken(f"the {name} button", lambda s: s.startswith(button), reaching, timeout=60)
            orca.settle(road)
            opening = orca.mark()
            opened = road.press("space", what=f"the {name} menu's item after Space")
            if opened.role not in MENU_ROLES:
                road.check(False, f"Space on {name} was heard on {opened.said()}, not on its menu")
                continue
            orca.wait_spoken(f"the {name} menu's item", lambda s: opened.name in s, opening, timeout=30)
            orca.settle(road)
            mark = orca.mark()
            suite.key("Escape")
            orca.wait_spoken(f"{name} after Escape", lambda s: s.startswith(button), mark)
            orca.settle(road)
            said = orca.spoken(mark)
            suite.log(f"   Orca after Escape from {name}: {said}")
            road.check(sum(1 for s in said if s.startswith(button)) == 1,
                       f"after Escape from the {name} menu Orca spoke {said}, not the {name} button once")


def volume(road, orca, paused):
    """The game's volume from its pop-up: Orca speaks each step's level once, and the level after Unmute."""
    suite = road.suite
    with suite.step("3. The game's volume from the keyboard: each level spoken by Orca once"):
        suite.focus(paused[0])
        road.tab_to("the strip's Volume", lambda s: s.name == "Volume" and s.role == "push button")
        orca.settle(road)
        opening = orca.mark()
        slider = road.press("space", what="the focus after Space on Volume")
        if slider.role != "slider":
            raise StepFailed(f"Space on the strip's Volume gave no slider: {slider.said()}")
        level = int(slider.value)
        # Orca reads the slider's value as it gets round to telling the focus: a busy Orca, still
        # behind when the first key comes, says the slider with the level that key made, and then
        # that level again as its value changes ("Volume dialog", "Volume slider 85.", "85"). Its
        # words of the opening are waited for before any key.
        said_once(road, orca, opening, "Space on Volume", f"Volume slider {level}")
        for number, (key, move) in enumerate((("Right", lambda v: min(100, v + 5)), ("Left", lambda v: max(0, v - 5)),
                                              ("Left", lambda v: max(0, v - 5)), ("End", lambda v: 100),
                                              ("Page_Down", lambda v: max(0, v - 20)),
                                              ("Page_Down", lambda v: max(0, v - 20)))):
            level = move(level)
            mark = orca.mark()
            suite.key(key)
            orca.wait_spoken(f"the level {level} after {key}", words(level).search, mark)
            orca.settle(road)
            said = orca.spoken(mark)
            suite.log(f"   Orca after {key}: {said}")
            road.check(sum(1 for s in said if words(level).search(s)) == 1,
                       f"after {key} Orca spoke {said}, not the level {level} once")
            if number == 3:
                suite.gallery(suite.screenshot().crop(*paused[2]), "172-e2e-volume-step.png")
        road.press("Escape", what="the focus after Escape from the volume")
        orca.settle(road)
        for button, heard in (("Mute", "Muted"), ("Unmute", words(level))):
            opening = orca.mark()
            again = road.press("space", what="the volume slider again")
            if again.role != "slider":
                raise StepFailed(f"Space on the strip's Volume was heard on {again.said()}, not on its slider")
            orca.wait_spoken("the volume slider again", lambda s: s.startswith("Volume slider"), opening)
            orca.settle(road)
            reaching = orca.mark()
            road.press("Tab", what=f"the volume's {button}")
            orca.wait_spoken(f"the volume's {button}", lambda s, b=button: s.startswith(f"{b} push button"), reaching)
            orca.settle(road)
            mark = orca.mark()
            suite.key("space")
            matches = (lambda s: heard in s) if isinstance(heard, str) else heard.search
            orca.wait_spoken(f"the volume after {button}", matches, mark)
            orca.settle(road)
            said = orca.spoken(mark)
            suite.log(f"   Orca after {button}: {said}")
            road.check(sum(1 for s in said if matches(s)) == 1,
                       f"after {button} Orca spoke {said}, not the volume {heard if isinstance(heard, str) else level} once")


def leave_on_handheld(road, orca, paused):
    """Leave on Handheld from the pause sheet: Orca speaks the game left running on the handheld."""
    suite = road.suite
    with suite.step("4. Leave on Handheld from the pause sheet: Orca speaks leaving, not quitting"):
        if not road.pause_sheet_row(paused, "Leave on Handheld"):
            raise StepFailed("the arrows never reached the pause sheet's Leave on Handheld")
        orca.settle(road)
        mark = orca.mark()
        suite.key("Return")
        leaving = f"Leaving {GAME} running on the handheld…"
        shot = [None]

        def toast():
            heard = any(leaving in s for s in orca.spoken(mark))
            if heard and shot[0] is None:
                shot[0] = suite.screenshot().crop(*paused[2])
            return heard

        road.listening(f"Orca to speak {leaving!r}", toast, timeout=90)
        road.listening("the game window to close", lambda: not suite.windows(rf"^{re.escape(GAME)}( \(.*\))? — "), timeout=120)
        if shot[0] is not None:
            suite.gallery(shot[0], "173-e2e-leave-toast.png")
        orca.settle(road)
        said = orca.spoken(mark)
        suite.log(f"   Orca along the leave: {said}")
        # Orca says a notification by its role and its words: "notification Leaving …".
        times = sum(1 for s in said if leaving in s)
        road.check(times == 1, f"Orca spoke {leaving!r} {times} times: {said}")
        road.check(not any(s.startswith("Quitting") for s in said), f"the leave was spoken as quitting: {said}")


SETUP_STEPS = ("Connect your handheld", "Discover your library", "Protect your progress", "Make it yours")


def step_words(number):
    """What the set-up sheet's step `number` (from 0) is called: the group the keyboard lands in."""
    return f"Step {number + 1} of 4: {SETUP_STEPS[number]}"


def said_once(road, orca, mark, what, words, timeout=60):
    """Waits until Orca has spoken `words` since `mark`, then checks, once it is quiet, that it spoke
    them once; answers what it spoke."""
    orca.wait_spoken(what, lambda s: words in s, mark, timeout=timeout)
    orca.settle(road)
    said = orca.spoken(mark)
    road.suite.log(f"   Orca after {what}: {said}")
    times = sum(1 for s in said if words in s)
    road.check(times == 1, f"Orca spoke {words!r} {times} times after {what}: {said}")
    return said


def setup_sheet(road, orca, wid):
    """The handheld's set-up sheet, opened by its first visit, by keys alone: the keyboard lands on each
    step's first control and Orca speaks the step; Return presses the focused button."""
    suite, reader = road.suite, road.reader
    with suite.step("5. The handheld's set-up sheet: each step spoken as the keyboard lands on its first control"):
        suite.focus(wid)
        reader.pump()
        road.tab_to("the handheld's dock card", lambda s: s.name.startswith(f"{DEVICE},") and s.role == "push button")
        orca.settle(road)
        mark = orca.mark()
        suite.key("Return")
        sheet = suite.wait_window(rf"^Set up {re.escape(DEVICE)} — Vantle$", "the handheld's set-up sheet")
        said_once(road, orca, mark, "the sheet's opening", step_words(0))
        suite.focus(sheet[0])
        # Continue by Space and by Return, then Back by Return: the sheet's default button is
        # Continue, and Return on Back goes back.
        for number, button, key in ((1, "Continue", "space"), (2, "Continue", "Return"), (3, "Continue", "space"),
                                    (2, "Back", "Return")):
            road.tab_to(button, lambda s, b=button: s.name == b and s.role == "push button")
            orca.settle(road)
            mark, focus_mark = orca.mark(), reader.mark()
            suite.key(key)
            try:
                landed = reader.next_focus(focus_mark, f"the focus after {key} on {button}", timeout=30)
            except StepFailed:
                landed = None
            road.check(landed is not None and landed.name not in ("Continue", "Back", "Done for now", "Finish")
                       and landed.window_name() == f"Set up {DEVICE}",
                       f"after {key} on {button} the keyboard is on {landed.said() if landed else 'nothing'}, "
                       f"not on the first control of {step_words(number)!r}")
            said_once(road, orca, mark, f"{key} on {button}", step_words(number))
        # Return on the focused "Done for now" closes the sheet where it is.
        road.tab_to("Done for now", lambda s: s.name == "Done for now" and s.role == "push button")
        orca.settle(road)
        suite.key("Return")
        try:
            suite.wait_until("the set-up sheet to close", lambda: not suite.windows(rf"^Set up {re.escape(DEVICE)}"), timeout=30)
        except StepFailed:
            road.check(False, "Return on the focused \"Done for now\" left the set-up sheet open")
            suite.focus(sheet[0])
            suite.key("Escape")
            suite.wait_until("the set-up sheet to close", lambda: not suite.windows(rf"^Set up {re.escape(DEVICE)}"))


def sidebar_and_dock(road, orca, wid):
    """F9 speaks the sidebar hidden and shown; the handheld's page opened from its dock card speaks its name."""
    suite, reader = road.suite, road.reader
    with suite.step("6. F9 and the dock card: Orca speaks what they did where the keyboard stays"):
        # The main window has the keyboard again (the road's X server has no window manager to give
        # it back as the sheet closes), on the dock's card: Orca's words of it come before the key.
        back = orca.mark()
        suite.focus(wid)
        orca.wait_spoken("the dock card again", lambda s: s.startswith(f"{DEVICE},"), back)
        orca.settle(road)
        for state in ("hidden", "shown"):
            orca.settle(road)
            mark = orca.mark()
            suite.key("F9")
            said_once(road, orca, mark, "F9", f"Sidebar {state}")
        road.tab_to("the sidebar", in_sidebar)
        # The keyboard may come into the sidebar on its Home row already: Return chooses it.
        suite.key("Home", "Return")
        suite.wait_window(r"^Home — Vantle$", "the main window on Home")
        reader.pump()
        road.tab_to("the handheld's dock card", lambda s: s.name.startswith(f"{DEVICE},") and s.role == "push button")
        orca.settle(road)
        mark = orca.mark()
        suite.key("Return")
        suite.wait_window(rf"^{re.escape(DEVICE)} — Vantle$", "the main window on the handheld's page")
        said_once(road, orca, mark, "Return on the dock card", f"Opened {DEVICE}")
        road.check(not titled(suite, rf"^Set up {re.escape(DEVICE)}"), "the set-up sheet opened again on the second visit")


def pairing(road, orca, wid):
    """The pairing's steps as Orca speaks them: "Paired — connecting…" by its words."""
    suite = road.suite
    mark = orca.mark()
    pair_by_code(road, wid)
    # A busy Orca speaks the sheet's fields well after they were left, and may pause between them
    # for longer than settle's moment: what is looked for is waited for first.
    orca.wait_spoken('"Paired — connecting…"', lambda s: "Paired — connecting…" in s, mark, timeout=90)
    orca.settle(road)
    said = orca.spoken(mark)
    suite.log(f"   Orca along the pairing: {said}")
    road.check(any("Paired — connecting…" in s for s in said), f"Orca never spoke \"Paired — connecting…\": {said}")
    bare = [s for s in said if s.strip().lower() in ("notification", "alert", "")]
    road.check(not bare, f"Orca spoke a notification without its words: {said}")


def main():
    # VANTLE_E2E_SKIP names parts to leave out while working on a later one ("toolbar,game,setup,pairing").
    skip = set(filter(None, os.environ.get("VANTLE_E2E_SKIP", "").split(",")))
    with Suite("orca-road") as suite:
        suite.handheld(plugged=False)
        road = Road(suite)
        orca = Orca(suite)
        orca.start()
        app, wid, box = start(road)
        if "toolbar" not in skip:
            toolbar_menus(road, orca, wid)
        if "game" not in skip:
            window = play_from_cover(road, wid)
            suite.focus(window[0])
            suite.key("Escape")
            paused = suite.wait_window(rf"^{re.escape(GAME)}( \(.*\))? — Paused — Vantle$", "the game window, paused")
            volume(road, orca, paused)
            leave_on_handheld(road, orca, paused)
        if "setup" not in skip:
            setup_sheet(road, orca, wid)
            sidebar_and_dock(road, orca, wid)
        if "pairing" not in skip:
            pairing(road, orca, wid)
        suite.kill(app)
        if road.problems:
            raise StepFailed(f"{len(road.problems)} things Orca does not speak right:\n  " + "\n  ".join(road.problems))


if __name__ == "__main__":
    main()
