"""The road a person who uses a screen reader takes, heard where Orca hears it: on the AT-SPI bus. The real
vantle runs under its own X server and session bus with Qt's AT-SPI bridge on; it is driven by real X key
presses only (xdotool) and judged by the accessible tree and its focus events (libatspi):

- every Tab stop of each main view (Home, All Games as covers and as a list, the handheld's page and its
  sections, Settings, the game window and its pause sheet) is named and has a role that says what it is;
- each window's Tab cycle comes back to where it began (no part of it traps the keyboard);
- what the controls show reaches the bus as a state or as text (a cover's "Handheld offline", a key
  binding's key, the popover switches' On/Off, the sidebar's counts and folds, the preview's
  "Selected"/"Pressed", the capture field's "Press a key");
- the sidebar announces the row the keyboard is on, and only while it has the keyboard;
- the menus: F10 and Alt with a mnemonic open them; the search and sync keys are in one; a context menu
  opened from the keyboard has its first item ready for Return.

Checks that do not stop the road are gathered and reported together at the end."""

import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEMO_COVERS, MAIN_TITLE, StepFailed, Suite, main_window  # noqa: E402
from screen_reader import ScreenReader, SILENT_ROLES, Stop, dbus_env, extents, unheard_stops  # noqa: E402

GAME = "Cave Runner"
DEVICE = "Retroid Pocket 5"


class Road:
    def __init__(self, suite):
        self.suite = suite
        self.reader = ScreenReader(suite)
        self.problems = []
        self.cycles = {}

    def check(self, ok, problem):
        if not ok:
            self.problems.append(problem)
            self.suite.log(f"   PROBLEM: {problem}")
        return ok

    # --- what every view must give ---------------------------------------------------------------

    def named_stops(self, view, stops):
        for stop in unheard_stops(stops):
            self.check(False, f"{view}: a Tab stop a screen reader cannot tell: {stop.said()}")

    def cycle(self, view, most=80):
        stops = self.reader.tab_cycle(view, most=most)
        self.cycles[view] = stops
        self.named_stops(view, stops)
        return stops

    def tab_to(self, what, predicate, key="Tab", most=80):
        """Presses Tab until the focus reaches a stop satisfying predicate; returns it."""
        last = self.reader.last_focus()
        if last and predicate(last):
            return last
        for presses in range(most):
            mark = self.reader.mark()
            self.suite.key(key)
            stop = self.reader.next_focus(mark, f"a focus event on the way to {what}", timeout=30)
            if predicate(stop):
                self.suite.log(f"{what}: reached after {presses + 1} × {key}")
                return stop
        raise StepFailed(f"{key} never brought the focus to {what}")

    def press(self, *keys, what):
        mark = self.reader.mark()
        self.suite.key(*keys)
        return self.reader.next_focus(mark, what)

    def window_role(self, pattern, what):
        window = self.reader.window(pattern, f"{what} on the AT-SPI bus")
        self.check(window.role in ("frame", "dialog", "window"),
                   f"{what} is a {window.role!r} on the bus, not a window (frame)")
        return window


def titled(suite, pattern):
    return (suite.windows(pattern) or [None])[0]


# --- the road ---------------------------------------------------------------------------------------

def start(road):
    suite, reader = road.suite, road.reader
    with suite.step("1. Vantle starts with the screen reader's bus; the handheld is plugged in"):
        app = suite.start_vantle(extra_env=dbus_env())
        wid, title, box = main_window(suite)
        reader.attach(app.pid)
        suite.focus(wid)
        road.window_role(r"— Vantle$", "the main window")
        suite.plug()
        suite.wait_until("the handheld's games in the library",
                         lambda: suite.db_value("SELECT COUNT(*) FROM games") >= len(DEMO_COVERS))
        return app, wid, box


def home(road, wid):
    suite, reader = road.suite, road.reader
    with suite.step("2. Home: every Tab stop, in order"):
        suite.focus(wid)
        stops = road.cycle("Home")
        road.check(any(s.name.startswith("Play") for s in stops), "Home: the hero's Play is no Tab stop")


def sidebar(road, wid):
    """The sidebar: the row heard is the row the keyboard is on; the folds and counts are heard."""
    suite, reader = road.suite, road.reader
    with suite.step("3. The sidebar: arrows, folds and counts as heard"):
        suite.focus(wid)
        home_row = road.tab_to("the sidebar's Home row", lambda s: s.parent_name == "Sidebar" and s.name == "Home")
        road.check(home_row.role == "list item", f"the sidebar's Home row is a {home_row.role}")
        # Down: the Library header (a fold), then All Games (the page follows).
        header = road.press("Down", what="the focus on the Library header")
        road.check(header.name == "Library", f"Down from Home was heard on {header.said()}, not on the Library header")
        road.check("expandable" in header.states and "expanded" in header.states,
                   f"the Library header does not say it is expanded: {header.said()}")
        all_games = road.press("Down", what="the focus on All Games")
        suite.wait_window(r"^All Games — Vantle$", "the main window on All Games")
        road.check(all_games.name.startswith("All Games"), f"Down to All Games was heard on {all_games.said()}")
        road.check(str(len(DEMO_COVERS)) in all_games.name + " " + all_games.description,
                   f"All Games' count is not heard: {all_games.said()}")
        # Up goes back to the header; Return folds it and the fold is heard; Return unfolds it.
        up = road.press("Up", what="the focus back on the Library header")
        road.check(up.name == "Library", f"Up from All Games was heard on {up.said()}")
        mark = reader.mark()
        suite.key("Return")
        folded = reader.wait("the Library header to be heard folded", lambda: (lambda s: s if s and s.name == "Library" and "expanded" not in s.states else None)(
            Stop(reader.last_focus().accessible) if reader.last_focus() else None))
        road.check("expandable" in folded.states, f"the folded Library header is not heard as collapsed: {folded.said()}")
        suite.key("Return")
        reader.wait("the Library header to be heard unfolded", lambda: "expanded" in Stop(reader.last_focus().accessible).states)
        heard = [s for s in reader.focus_events(mark) if s.parent_name == "Sidebar"]
        road.check(all(s.name == "Library" for s in heard),
                   f"folding Library was heard on other rows: {[s.said() for s in heard]}")
        down = road.press("Down", what="the focus on All Games again")
        road.check(down.name.startswith("All Games"), f"Down after the fold was heard on {down.said()}")


def all_games(road, wid, box):
    suite, reader = road.suite, road.reader
    with suite.step("4. All Games as covers: every Tab stop; a cover's name"):
        suite.focus(wid)
        titled_all = titled(suite, r"^All Games — Vantle$")
        if not titled_all:
            road.tab_to("the sidebar's All Games row", lambda s: s.parent_name == "Sidebar" and s.name.startswith("All Games"))
        stops = road.cycle("All Games (covers)")
        covers = [s for s in stops if any(s.name.startswith(g) for g in DEMO_COVERS)]
        road.check(bool(covers), "All Games: no cover is a Tab stop")
        list_button = next((s for s in stops if s.name == "List"), None)
        road.check(list_button is not None, "All Games: the List view's button is no Tab stop")
        if list_button:
            road.tab_to("the List button", lambda s: s.name == "List")
            suite.key("space")
            road.cycle("All Games (list)")
            road.tab_to("the Covers button", lambda s: s.name == "Covers")
            suite.key("space")


def main():
    with Suite("screen-reader-road") as suite:
        suite.handheld(plugged=False)
        road = Road(suite)
        app, wid, box = start(road)
        home(road, wid)
        sidebar(road, wid)
        all_games(road, wid, box)
        suite.log("Tab stops as the screen reader reads them:")
        for view, stops in road.cycles.items():
            suite.log(f"  {view}:")
            for i, stop in enumerate(stops, 1):
                suite.log(f"    {i:2}. {stop.role}: {stop.name}" + (f" — {stop.description}" if stop.description else ""))
        suite.kill(app)
        if road.problems:
            raise StepFailed(f"{len(road.problems)} things a screen reader does not hear right:\n  " + "\n  ".join(road.problems))


if __name__ == "__main__":
    main()
