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
- Tab out of the games table or Settings' tab bar leaves one object of the window focused, the one
  the keyboard moved to (as the focus events tell it and as the objects say when asked);
- the menus: F10 and Alt with a mnemonic open them; Right and Left go from one open menu to the next
  and only the menus are heard meanwhile, until Escape gives the keyboard back to the control it came
  from; the search and sync keys are in one; a context menu opened from the keyboard has its first
  item ready for Return, and so has a menu opened from a button;
- the game's volume is set with the keys alone and each value is heard; a saved state is announced
  once; over the paused game, the quit alert's focused button is the last thing heard and Escape gives
  the keyboard back to the game window; an unplugged handheld plugged in again is said once; a quit
  that finds the handheld silent says what it waits for in both windows, announced once;
- the everyday outcomes are said once each: the list sorted from the toolbar's Sort (opened on the sort
  in force), a key rebound and every key reset, the game's backup as it is quit; the closing picker
  is read with its choice, and a choice made in its list is heard; a step of the volume retells
  nothing of the strip but its level;
- a notice that changes within a moment (a session's steps) is said once by its last words; a switch
  toggled with Space tells its new state; the handheld's page opened from a card lands on its top;
  a Play on PC refused while the handheld's emulator runs keeps the keyboard on Play;
- the other everyday tasks end with their outcome said once: mute and unmute, fast-forward and the
  LCD shader, a sync, an appearance chosen, the handheld forgotten and found again, a handheld on
  Wi-Fi paired by its code (the sheet a dialog of the main window, its steps and the connection).
- Forget Device confirmed while a quit waits for the silent handheld is refused, and the refusal is
  heard; the handheld forgotten while it stays plugged in leaves Home saying so and how it comes back.

Checks that do not stop the road are gathered and reported together at the end."""

import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEMO_COVERS, MAIN_TITLE, StepFailed, Suite, main_window, near  # noqa: E402
from screen_reader import (KEYSYM_ALT_L, SILENT_ROLES, ScreenReader, Stop, dbus_env, extents,  # noqa: E402
                           unheard_stops)

GAME = "Cave Runner"
ACCENT = (10, 110, 230)  # the highlight of the light and the dark palette
DEVICE = "Retroid Pocket 5"


# Faults being mended elsewhere that this road sees as well: a check marked with one of these is
# reported but does not fail the road while the mark is here (remove the mark once it passes; the log
# says when it does).
NOT_YET = {}


class Road:
    def __init__(self, suite):
        self.suite = suite
        self.reader = ScreenReader(suite)
        self.problems = []
        self.cycles = {}

    def check(self, ok, problem, known=None):
        if ok and known in NOT_YET:
            self.suite.log(f"   NOW PASSES (remove its mark, {known!r}): {problem}")
        elif not ok and known in NOT_YET:
            self.suite.log(f"   known, mended elsewhere ({NOT_YET[known]}): {problem}")
        elif not ok:
            self.problems.append(problem)
            self.suite.log(f"   PROBLEM: {problem}")
        return ok

    # --- what every view must give ---------------------------------------------------------------

    def heard_within(self, what, probe, timeout=60):
        """Waits for probe() (on the bus) like reader.wait; a time-out is a problem of the road, which
        goes on."""
        try:
            return self.reader.wait(what, probe, timeout=timeout)
        except StepFailed:
            self.check(False, f"never heard: {what}")
            return None

    def named_stops(self, view, stops):
        for stop in unheard_stops(stops):
            self.check(False, f"{view}: a Tab stop a screen reader cannot tell: {stop.said()}",
                       known="inspector-scroll" if self.in_inspector(stop) else None)

    def in_inspector(self, stop):
        """Whether a stop is the main window's inspector column (right, above the device dock)."""
        found = titled(self.suite, MAIN_TITLE)
        box = extents(stop.accessible)
        if not found or not box:
            return False
        x, y, w, h = found[2]
        return stop.role == "filler" and box[0] >= x + w - 500 and box[1] + box[3] <= y + h - 150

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

    def listening(self, what, probe, timeout=90):
        """Waits for probe() (a look at what was heard, nothing slower) while the reader takes in
        what it is told every tenth of a second, as a screen reader does while the person waits:
        each notification's words are fetched within that moment of its showing."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            self.reader.pump()
            found = probe()
            if found:
                return found
            time.sleep(0.1)
        raise StepFailed(f"gave up waiting for {what} after {timeout:.0f} s")

    def said_once(self, mark, what, matches, timeout=30):
        """Waits until what `matches` (an announcement's words) has been said since `mark`, then
        checks, a moment later, that it was said once."""
        self.heard_within(f"{what} said", lambda: any(matches(a) for a in self.reader.announcements(mark)), timeout=timeout)
        self.reader.sleep(2)  # anything said after it (a look, not a time limit)
        said = [a for a in self.reader.announcements(mark) if matches(a)]
        self.check(len(said) == 1, f"{what} was said {len(said)} times: {self.reader.announcements(mark)}")

    def press(self, *keys, what):
        mark = self.reader.mark()
        self.suite.key(*keys)
        return self.reader.next_focus(mark, what)

    def only_focused(self, what, window, heard):
        """Exactly one object of `window` is focused, the one `heard` last, both as the focus events
        left the states (what a screen reader keeps) and as the objects say when asked now."""
        told = self.reader.told_focused(window)
        now = self.reader.focused_now(window)
        self.suite.log(f"   {what}: focused as told {[s.said() for s in told]}, as read now {[s.said() for s in now]}")
        self.check([s.key for s in told] == [heard.key],
                   f"{what}: the focus events left {[s.said() for s in told]} focused, not {heard.said()} alone")
        self.check([s.key for s in now] == [heard.key],
                   f"{what}: {[s.said() for s in now]} say they are focused, not {heard.said()} alone")

    def main_accessible(self):
        """The main window on the bus (its name is the page's title)."""
        title = titled(self.suite, MAIN_TITLE)[1]
        name = re.sub(r" — Vantle$", "", title)
        return self.reader.window("^" + re.escape(name) + "$", "the main window").accessible

    def on_device_page(self, wid):
        """The main window on the handheld's page, opened from its dock card when it is elsewhere."""
        self.suite.focus(wid)
        if not titled(self.suite, rf"^{re.escape(DEVICE)} — Vantle$"):
            self.tab_to("the handheld's dock card", lambda s: DEVICE in s.name and s.role == "push button")
            self.suite.key("Return")
            self.suite.wait_window(rf"^{re.escape(DEVICE)} — Vantle$", "the main window on the handheld's page")

    def pause_sheet_row(self, paused, title):
        """Walks the paused game's sheet with the arrows from the picture (each row heard as it is
        reached) to the row whose name begins with `title`; the row, or None if the arrows never reach it."""
        self.suite.focus(paused[0])
        self.tab_to("the game picture or the sheet's row", lambda s: s.name == "Game picture" or s.name.startswith("Resume,"))
        for _ in range(8):
            row = self.press("Down", what="the pause sheet's next row")
            if row.name.startswith(title):
                return row
        return None

    def window_role(self, pattern, what):
        window = self.reader.window(pattern, f"{what} on the AT-SPI bus")
        self.check(window.role in ("frame", "dialog", "window"),
                   f"{what} is a {window.role!r} on the bus, not a window (frame)")
        return window


def in_sidebar(stop):
    """Whether the focus is in the sidebar (one of its rows, or the list itself)."""
    return stop.parent_name == "Sidebar" or (stop.name == "Sidebar" and stop.role == "list")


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
        road.window_role(r"^Home$", "the main window")
        suite.plug()
        suite.wait_until("the handheld's games in the library",
                         lambda: suite.db_value("SELECT COUNT(*) FROM games") >= len(DEMO_COVERS))
        return app, wid, box


def home(road, wid):
    suite, reader = road.suite, road.reader
    with suite.step("2. Home: every Tab stop, in order"):
        suite.focus(wid)
        road.cycle("Home")


def sidebar(road, wid):
    """The sidebar: the row heard is the row the keyboard is on; the folds and counts are heard."""
    suite, reader = road.suite, road.reader
    with suite.step("3. The sidebar: arrows, folds and counts as heard"):
        suite.focus(wid)
        home_row = road.tab_to("the sidebar", in_sidebar)
        road.check(home_row.role == "list item" and home_row.name == "Home",
                   f"Tab into the sidebar on Home was heard on {home_row.said()}, not on its Home row")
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
        road.check(list_button is not None, "All Games: the List view's button is no Tab stop", known="list-view")
        if list_button:
            road.tab_to("the List button", lambda s: s.name == "List")
            suite.key("space")
            road.cycle("All Games (list)")
            # The keyboard leaves the table: the cell it was on is no longer focused beside the next stop.
            entered = road.tab_to("the games table", lambda s: s.role == "table" or s.parent_role == "table")
            # What is said last as the keyboard comes in is the game it is on, not the table alone.
            road.check(entered.parent_role == "table" and entered.name.startswith(GAME),
                       f"Tab into the games table is heard as {entered.said()}, not on {GAME}")
            left = road.press("Tab", what="the focus after Tab from the games table")
            road.only_focused("All Games (list), Tab from the games table", road.main_accessible(), left)
            sync_now(road)
            escape_from_toolbar_menus(road)
            sort_the_list(road)
            road.tab_to("the Covers button", lambda s: s.name == "Covers")
            suite.key("space")


def sync_now(road):
    """The library synced by its key (Ctrl+R): how it went is said once, naming the handheld, and
    the keyboard stays where it was."""
    suite, reader = road.suite, road.reader
    before = reader.last_focus()
    mark = reader.mark()
    suite.key("ctrl+r")
    road.said_once(mark, "the sync's outcome", lambda a: a.startswith(f"{DEVICE}: "), timeout=90)
    moved = [s.said() for s in reader.focus_events(mark)]
    road.check(not moved, f"the sync moved the focus from {before.said() if before else 'nothing'}: {moved}")


def escape_from_toolbar_menus(road):
    """Escape from the toolbar's Group, Filter and Sort menus: the keyboard goes back to the menu's
    button, and the screen reader is told so (what it takes as the focus is the button, not the
    closed menu's item)."""
    suite, reader = road.suite, road.reader
    for name in ("Group", "Filter games", "Sort games"):
        road.tab_to(f"the toolbar's {name}", lambda s: s.name == name and s.role == "push button")
        opened = road.press("space", what=f"the {name} menu's item after Space")
        if opened.role not in MENU_ROLES:
            road.check(False, f"Space on {name} was heard on {opened.said()}, not on its menu")
            continue
        mark = reader.mark()
        suite.key("Escape")
        try:
            back = reader.next_focus(mark, f"the focus after Escape from the {name} menu", timeout=30)
        except StepFailed:
            back = None
        road.check(back is not None and back.name == name and back.role == "push button",
                   f"Escape from the {name} menu was heard on {back.said() if back else 'nothing'}, not on its button")


def sort_the_list(road):
    """The list sorted from the toolbar's Sort by keys alone: the menu opens on the sort in force,
    the new sort is confirmed once, and the sort is put back as it was."""
    suite, reader = road.suite, road.reader
    button = road.tab_to("the toolbar's Sort games", lambda s: s.name == "Sort games")
    was = button.description
    opened = road.press("space", what="the Sort menu's item after Space")
    road.check(opened.role in MENU_ROLES and opened.name == was and "checked" in opened.states,
               f"Space on Sort games was heard on {opened.said()}, not on the sort in force ({was})")
    if opened.role not in MENU_ROLES:
        leave_menus(road, "after the Sort menu", open_menu=True)
        return
    mark = reader.mark()
    suite.key("Down", "Return")
    road.said_once(mark, "the new sort", lambda a: a.startswith("Sorted by "))
    # Back to the sort it had.
    road.tab_to("the toolbar's Sort games", lambda s: s.name == "Sort games")
    road.press("space", what="the Sort menu again")
    suite.key("Up", "Return")
    reader.wait("the sort put back", lambda: Stop(button.accessible).description == was, timeout=30)


def device_page(road, wid, box):
    """The handheld's page from its dock card, and each of its sections."""
    suite, reader = road.suite, road.reader
    with suite.step("5. The handheld's page: its sections, their pickers and bindings as heard"):
        suite.focus(wid)
        road.tab_to("the handheld's dock card", lambda s: DEVICE in s.name and s.role == "push button")
        suite.key("Return")
        suite.wait_window(rf"^{DEVICE} — Vantle$", "the main window on the handheld's page")
        sheet = suite.wait_window(rf"^Set up {DEVICE} — Vantle$", "the handheld's set-up sheet")
        suite.focus(sheet[0])
        suite.key("Escape")
        suite.wait_until("the set-up sheet to close", lambda: not suite.windows(rf"^Set up {DEVICE}"))
        suite.focus(wid)
        stops = road.cycle("Handheld page (General)")
        sections = [s for s in stops if s.parent_name == "Device section"]
        road.check(len(sections) >= 1 and all(s.role == "radio button" for s in sections),
                   f"the section picker's segments are not radio buttons in a group named Device section: "
                   f"{[s.said() for s in stops if s.name in ('General', 'Controls', 'Systems', 'Library')]}")
        closing = [s for s in stops if s.role == "combo box"]
        road.check(any(s.called("When closing a game window") for s in closing),
                   f"the page's closing picker is not named by its label: {[s.said() for s in closing]}")
        label = reader.find(reader.app, lambda s: s.role == "label" and s.name == "When closing a game window")
        width = extents(label.accessible)[2] if label else 0
        road.check(width > 0, f"the label \"When closing a game window\" is drawn {width} px wide on the handheld's page")
        # The sections are radio buttons in a group: one Tab stop, the arrows move and choose.
        for section in ("Controls", "Systems", "Library"):
            pick_section(road, section)
            stops = road.cycle(f"Handheld page ({section})", most=120)
            if section == "Controls":
                controls(road, stops)
        pick_section(road, "General")


def pick_section(road, section):
    """Picks a section of the handheld's page with the arrows, as a screen reader user does."""
    suite, reader = road.suite, road.reader
    order = ["General", "Controls", "Systems", "Library"]
    for attempt in range(8):
        stop = road.tab_to("the section picker", lambda s: s.parent_name == "Device section")
        road.check(stop.role == "radio button", f"the section picker's segment {stop.said()} is no radio button")
        if stop.name == section:
            if "checked" not in stop.states:
                suite.key("space")
            break
        key = "Right" if order.index(section) > order.index(stop.name) else "Left"
        was_checked = "checked" in stop.states
        moved = road.press(key, what=f"the section picker after {key}")
        if was_checked:  # an arrow from the checked segment picks the next and keeps the keyboard on it
            road.check(moved.parent_name == "Device section" and "checked" in moved.states,
                       f"{key} in the section picker was heard on {moved.said()}, not on the next section, checked",
                       known="device-section-focus")
        if moved.name == section:
            break
    else:
        raise StepFailed(f"the arrows never picked the {section} section")
    reader.wait(f"the {section} section picked", lambda: reader.find(
        road.main_accessible(), lambda s: s.parent_name == "Device section" and s.name == section and "checked" in s.states))


def controls(road, stops):
    """The controls section: each binding's key, the preview's states, the capture field."""
    suite, reader = road.suite, road.reader
    bindings = [s for s in stops if re.match(r"^Change .+ key binding", s.name)]
    road.check(bool(bindings), "Controls: no key binding button is a Tab stop")
    # The key is spoken with the button's name (a push button has no value text on the bus, and
    # its own text is not there once it is named): "Change A key binding, X".
    for b in bindings:
        road.check(re.match(r"^Change .+ key binding, \S", b.name) is not None,
                   f"Controls: the binding's current key is not in its name: {b.said()}")
    if bindings:
        suite.log(f"   a key binding as heard: {bindings[0].said()} — {bindings[0].description!r}")
    # The preview: a control chosen with Space is heard as selected.
    preview = [s for s in stops if s.parent_name == "Handheld control preview" or s.name in ("A", "B", "X", "Y")]
    road.check(bool(preview), "Controls: the preview's controls are no Tab stops")
    if preview:
        target = preview[0]
        road.tab_to(f"the preview's {target.name}", lambda s: s.key == target.key)
        suite.key("space")
        road.heard_within(f"the preview's {target.name} heard as selected",
                          lambda: "selected" in Stop(target.accessible).states, timeout=30)
    if bindings:
        first = bindings[0]
        road.tab_to(first.name, lambda s: s.name == first.name)
        capture = road.press("space", what="the capture field")
        road.check(capture.name.startswith("Record "), f"Space on a key button was heard on {capture.said()}")
        road.check("Press a key" in capture.name + " " + capture.description,
                   f"the capture field's \"Press a key\" is not heard: {capture.said()}")
        back = road.press("Escape", what="the focus after the capture is cancelled")
        road.check(back.name == first.name, f"after Escape in the capture field the focus is on {back.said()}, "
                                            f"not on {first.name}", known="binding-focus")
        rebind_and_reset(road, first)


def rebind_and_reset(road, first):
    """A key rebound (K, which no control holds) and every key reset: the reset's outcome is said
    once, and the keyboard stays on Reset."""
    suite, reader = road.suite, road.reader
    road.tab_to(first.name, lambda s: s.name == first.name)
    road.press("space", what="the capture field to rebind")
    mark = reader.mark()
    suite.key("k")
    rebound = road.heard_within(f"{first.name.split(',')[0]} heard with its new key K",
                                lambda: (lambda s: s if s and re.match(r"^Change .+ key binding, K$", s.name) else None)(
                                    reader.last_focus()), timeout=30)
    if rebound is None:
        return
    reset = road.tab_to("Reset keys", lambda s: s.name == "Reset keys" and s.role == "push button")
    mark = reader.mark()
    suite.key("space")
    road.said_once(mark, "the reset", lambda a: a == "Every key is back to its default.")
    last = reader.last_focus()
    road.check(last is not None and last.key == reset.key, f"after Reset the keyboard is on {last.said() if last else 'nothing'}")


def settings(road):
    suite, reader = road.suite, road.reader
    with suite.step("6. Settings: General's Tab stops"):
        suite.key("ctrl+comma")
        window = suite.wait_window(r"^Settings — Vantle$", "the Settings window")
        suite.focus(window[0])
        road.window_role(r"Settings$", "the Settings window")
        stops = road.cycle("Settings (General)")
        # One Tab stop for the picker (the checked segment); its segments are read from the tree.
        picker = next((s for s in stops if s.name in ("System", "Light", "Dark")), None)
        road.check(picker is not None, "Settings: the appearance picker is no Tab stop")
        segments = reader.find_all(picker.accessible.get_parent(), lambda s: s.name in ("System", "Light", "Dark")) \
            if picker else []
        for name in ("System", "Light", "Dark"):
            segment = next((s for s in segments if s.name == name), None)
            road.check(segment is not None and segment.role == "radio button" and segment.parent_name == "App appearance",
                       f"Settings: the appearance segment {name} is not a radio button in the App appearance group: "
                       f"{segment.said() if segment else 'no Tab stop'} (in {segment.parent_role if segment else ''} "
                       f"{segment.parent_name if segment else ''})")
        # The chosen segment the keyboard is on shows it: a ring in the accent's text colour (white)
        # inside its edge, down its left side where no title is drawn.
        if picker:
            chosen = road.tab_to("the appearance picker's chosen segment", lambda s: s.key == picker.key)
            x, y, w, h = extents(chosen.accessible) or (0, 0, 0, 0)
            band = suite.grab(x + 2, y + 8, 2, max(h - 16, 1)) if w > 10 and h > 20 else None
            ringed = band.count(lambda c: min(c) >= 200) if band else 0
            road.check(band is not None and ringed * 2 >= band.width * band.height,
                       f"Settings: the focused chosen segment {chosen.said()} shows no ring "
                       f"({ringed} light pixels down its left side, at {(x, y, w, h)})")
        if picker:
            appearance_choice(road, picker)
        road.check(any(s.role == "combo box" and s.called("When closing a game window") for s in stops),
                   "Settings: the closing picker is not named by its label: "
                   f"{[s.said() for s in stops if s.role == 'combo box']}")
        road.check(any(s.role == "check box" and s.name == "Hide RetroArch load logo" for s in stops),
                   f"Settings: no check box named Hide RetroArch load logo: {[s.said() for s in stops if s.role == 'check box']}")
        # F6 goes between the two panes: the tab bar and the page.
        bar = next((i for i, s in enumerate(stops) if s.role == "page tab list"), None)
        road.check(bar is not None and stops[(bar + 1) % len(stops)].name in ("System", "Light", "Dark"),
                   "Settings: Tab does not read the tab bar right before the page's first control: "
                   + " | ".join(s.said() for s in stops))
        landed = [road.press("F6", what="the focus after F6 in Settings") for _ in range(3)]
        road.check([s.role == "page tab list" for s in landed] in ([True, False, True], [False, True, False])
                   and landed[0].key == landed[2].key,
                   f"Settings: F6 does not go between the tab bar and the page: {[s.said() for s in landed]}")
        # The keyboard leaves the tab bar: its page tab is no longer focused beside the page's control.
        road.tab_to("the tab bar", lambda s: s.role in ("page tab list", "page tab"))
        left = road.press("Tab", what="the focus after Tab from the tab bar")
        road.only_focused("Settings, Tab from the tab bar", reader.window(r"Settings$").accessible, left)
        # (Last: the picker's list, once opened, leaves its current row saying it is focused when
        # asked, which the check above would take for a second focus.)
        closing_choice(road, stops)
        suite.key("ctrl+w")
        suite.wait_until("the Settings window to close", lambda: not suite.windows(r"^Settings — Vantle$"))


APPEARANCES = ("System", "Light", "Dark")


def appearance_choice(road, picker):
    """An appearance chosen with the arrows from the one in force, and back: the segment reached is
    heard once, checked, as the whole window takes the new look, and nothing else is heard."""
    suite, reader = road.suite, road.reader
    chosen = road.tab_to("the appearance picker's chosen segment", lambda s: s.key == picker.key)
    start = APPEARANCES.index(chosen.name)
    there = APPEARANCES[start + 1] if start + 1 < len(APPEARANCES) else APPEARANCES[start - 1]
    steps = (("Right", there), ("Left", chosen.name)) if APPEARANCES.index(there) > start else (("Left", there), ("Right", chosen.name))
    for key, name in steps:
        mark = reader.mark()
        suite.key(key)
        heard = reader.next_focus(mark, f"the appearance picker after {key}")
        reader.sleep(1.5)  # the window takes the new look (a look, not a time limit)
        after = reader.focus_events(mark)
        road.check(heard.name == name and "checked" in heard.states and heard.parent_name == "App appearance",
                   f"{key} in the appearance picker was heard as {heard.said()}, not as {name}, checked")
        road.check(len(after) == 1, f"choosing the {name} appearance was heard {len(after)} times: {[s.said() for s in after]}")


CLOSING_CHOICES = ("Return to handheld", "Quit Game")


def closing_choice(road, stops):
    """The closing picker is read with its choice (not by its label alone); a choice made in its
    open list is heard as the keyboard comes back to the picker; the choice is put back."""
    suite, reader = road.suite, road.reader
    picker = next((s for s in stops if s.role == "combo box" and s.called("When closing a game window")), None)
    if picker is None:
        return
    road.check(picker.description in CLOSING_CHOICES,
               f"the closing picker is read without its choice: {picker.said()}")
    was = picker.description
    for choice in (c for c in CLOSING_CHOICES if c != was):
        road.tab_to("the closing picker", lambda s: s.key == picker.key)
        mark = reader.mark()
        suite.key("alt+Down")
        reader.next_focus(mark, "the closing picker's open list", timeout=30)
        suite.key("Down" if CLOSING_CHOICES.index(choice) > CLOSING_CHOICES.index(was) else "Up")
        mark = reader.mark()
        suite.key("Return")
        back = road.heard_within("the closing picker heard again with its new choice",
                                 lambda: (lambda s: s if s and s.key == picker.key else None)(reader.last_focus()), timeout=30)
        reader.sleep(1)  # the picker's words once it has settled (a look, not a time limit)
        now = Stop(picker.accessible)
        road.check(back is not None and choice in (back.description, now.description),
                   f"the choice {choice!r} made in the closing picker's list is not heard: "
                   f"{back.said() if back else 'nothing'} (now {now.said()})")
        # Put back as it was, the same way.
        mark = reader.mark()
        suite.key("alt+Down")
        reader.next_focus(mark, "the closing picker's open list again", timeout=30)
        suite.key("Up" if CLOSING_CHOICES.index(choice) > CLOSING_CHOICES.index(was) else "Down")
        mark = reader.mark()
        suite.key("Return")
        reader.next_focus(mark, "the closing picker after its choice is put back", timeout=30)


MENU_ROLES = ("menu", "menu item", "check menu item", "radio menu item", "menu bar")


def leave_menus(road, what, open_menu=False):
    """Escape until the focus is back in the window (the open menu, then the menu bar), one at a time:
    Qt's bridge delivers its copy of a key to the window the key was pressed in, so a second Escape
    pressed while the menu is still open would go to the menu's window after it has closed. With
    `open_menu`, a menu is known to be open whatever was heard last: Escape is pressed at least once."""
    for press in range(3):
        last = road.reader.last_focus()
        if last and last.role not in MENU_ROLES and not (open_menu and press == 0):
            return
        mark = road.reader.mark()
        road.suite.key("Escape")
        road.reader.next_focus(mark, f"the focus after Escape {what}")
    raise StepFailed(f"three Escapes {what} left the focus on {road.reader.last_focus()}")


def between_menus(road, opened, before):
    """Right and Left from the menu F10 opened go round the menu bar, each menu heard by its first
    item; nothing but the menus is heard while one is open (the window's control is not, though it
    keeps the keyboard); Escape gives the keyboard back to the control, which is heard then."""
    suite, reader = road.suite, road.reader
    bar = reader.find(road.main_accessible(), lambda s: s.role == "menu bar")
    titles = [s.name for s in reader.find_all(bar.accessible, lambda s: s.parent_role == "menu bar")] if bar else []
    suite.log(f"   the menu bar's menus: {titles}")
    at = 0
    for key in ("Right", "Right", "Right", "Right", "Left", "Left"):
        at = (at + (1 if key == "Right" else -1)) % max(len(titles), 1)
        mark = reader.mark()
        suite.key(key)
        try:
            item = reader.next_focus(mark, f"the next menu after {key}", timeout=30)
        except StepFailed:
            road.check(False, f"{key} between the open menus is heard on nothing")
            break
        heard = reader.focus_events(mark)
        # The bar's title of the menu, then the menu's first item.
        road.check(any(s.parent_role == "menu bar" and s.name == titles[at] for s in heard)
                   and item.role in MENU_ROLES and item.parent_role != "menu bar",
                   f"{key} between the open menus was not heard as the {titles[at] if titles else '?'} menu and its "
                   f"first item: heard {[f'{s.said()} (in {s.parent_role})' for s in heard]}")
    reader.sleep(1)  # anything heard late while the menus are open (a look, not a time limit)
    escape = reader.mark()
    others = [s for s in reader.focus_events(opened, escape) if s.role not in MENU_ROLES]
    road.check(not others, "while the menus were open (F10, Right and Left among them) other objects were heard: "
                           f"{[s.said() for s in others]} (all heard: {[s.said() for s in reader.focus_events(opened, escape)]})")
    leave_menus(road, "after moving between the menus", open_menu=True)
    back = reader.focus_events(escape)
    road.check(before is not None and back and (back[-1].key == before.key or back[-1].said() == before.said()),
               f"Escape from the menus gave the keyboard to {back[-1].said() if back else 'nothing heard'}, "
               f"not back to {before.said() if before else 'the control it came from (none heard before F10)'}")


def menus(road, wid):
    """F10 and the mnemonics open the menus; the search and sync keys are in one."""
    suite, reader = road.suite, road.reader
    with suite.step("7. The menus from the keyboard"):
        suite.focus(wid)
        # The control the keyboard is on in the main window (heard as the window comes back from
        # the window of the step before).
        window = Stop(road.main_accessible()).name

        def in_window():
            last = reader.last_focus()
            return last if last and last.window_name() == window else None
        try:
            reader.wait("the focus heard in the main window", in_window, timeout=30)
            reader.sleep(0.5)
        except StepFailed:
            pass
        before = in_window()
        mark = reader.mark()
        suite.key("F10")
        try:
            heard = reader.focus_until(mark, "a menu after F10", lambda s: s.role in MENU_ROLES, timeout=30)
        except StepFailed:
            road.check(False, f"F10 opens no menu: heard {[s.said() for s in reader.focus_events(mark)]}")
            heard = None
        if heard:
            between_menus(road, mark, before)
        # Alt pressed and let go alone puts the keyboard on the menu bar's first menu; Escape gives it back.
        before = reader.last_focus()
        mark = reader.mark()
        suite.key("alt")
        try:
            heard = reader.focus_until(mark, "the menu bar after Alt alone", lambda s: s.role in MENU_ROLES, timeout=30)
            road.check(heard.name == "Vantle", f"Alt alone was heard on {heard.said()}, not on the menu bar's Vantle")
            # What is heard is what is shown: the menu the keyboard is on is drawn highlighted.
            box = extents(heard.accessible)
            lit = suite.grab(*box).count(lambda c: near(c, ACCENT)) if box and box[2] > 0 and box[3] > 0 else 0
            road.check(box is not None and lit * 2 > box[2] * box[3],
                       f"Alt alone was heard on {heard.said()}, but the menu bar draws it unhighlighted "
                       f"({lit} accent pixels in {box})")
        except StepFailed:
            road.check(False, "Alt pressed and let go alone puts the keyboard on no menu: heard "
                              f"{[s.said() for s in reader.focus_events(mark)]}")
            heard = None
        if heard:
            mark = reader.mark()
            suite.key("Escape")
            back = reader.focus_until(mark, "the focus back in the window after Escape from the menu bar",
                                      lambda s: s.role not in MENU_ROLES)
            road.check(before is None or back.key == before.key,
                       f"Escape from the menu bar left the focus on {back.said()}, not on {before.said() if before else ''}")
        for mnemonic, menu in (("alt+v", "Vantle"), ("alt+l", "Library"), ("alt+s", "Session")):
            mark = reader.mark()
            suite.key(mnemonic)
            try:
                reader.focus_until(mark, f"the {menu} menu after {mnemonic}", lambda s: s.role in MENU_ROLES, timeout=20)
            except StepFailed:
                pass
            heard = [s for s in reader.focus_events(mark) if s.role in MENU_ROLES]
            road.check(any(s.name == menu for s in heard), f"{mnemonic} opens no {menu} menu (no mnemonic): heard "
                                                           f"{[s.said() for s in reader.focus_events(mark)]}")
            if heard:
                leave_menus(road, f"after {mnemonic}")
        # The same with a screen reader that listens to the keys and answers for each after Qt's
        # bridge has stopped waiting: every key reaches vantle late, as the bridge's copy, after the
        # keys that followed it have acted (Alt's release, the letter of Alt+V).
        with reader.holding_keys(0.15) as held:
            # Alt alone: the keyboard stays on the menu bar's Vantle; Alt+V: the Vantle menu stays open
            # (the focus on one of its items).
            for keys, what, stays in (("alt", "Alt alone", lambda s: s.name == "Vantle"),
                                      ("alt+v", "Alt+V", lambda s: s.role in ("menu item", "check menu item") and s.name != "Vantle")):
                mark = reader.mark()
                answered = held.mark()
                suite.key(keys)
                try:
                    reader.focus_until(mark, f"a menu after {what}, the keys answered late", lambda s: s.role in MENU_ROLES,
                                       timeout=30)
                except StepFailed:
                    pass
                # The gesture ends with Alt's release: once the listener has answered for it, the
                # bridge has delivered the copies of every key, and what they do is heard.
                held.wait_answered(answered, ("release", KEYSYM_ALT_L), f"every key of {what}")
                try:
                    reader.next_focus(mark, f"the focus after the late copies of {what}")
                except StepFailed:
                    pass  # nothing heard: the check below says so
                heard = reader.focus_events(mark)
                road.check(any(s.name == "Vantle" and s.role in MENU_ROLES for s in heard) and heard[-1].role in MENU_ROLES
                           and stays(heard[-1]),
                           f"{what}, the keys answered late, did not keep the keyboard in the Vantle menu: heard "
                           f"{[s.said() for s in heard]}")
                if heard:
                    leave_menus(road, f"after {what} with the keys answered late")
        bar = reader.find(road.main_accessible(), lambda s: s.role == "menu bar")
        keys = []
        if bar:
            for item in reader.find_all(bar.accessible, lambda s: s.role in ("menu item", "check menu item", "radio menu item")):
                binding = ""
                try:
                    binding = item.accessible.get_action_key_binding(0) or ""
                except Exception:  # noqa: BLE001
                    pass
                keys.append((item.name, binding))
        suite.log(f"   menu items and their keys: {keys}")
        for wanted in ("Ctrl+F", "Ctrl+R"):
            road.check(any(wanted in name + " " + binding for name, binding in keys), f"no menu item tells of {wanted}")
        road.check(any("/" in name or "/" in binding for name, binding in keys), "no menu item tells of the / key")


def play_from_cover(road, wid):
    """A cover's context menu opened with Shift+F10 has its first item ready: Return plays."""
    suite, reader = road.suite, road.reader
    with suite.step(f"8. {GAME} started from its cover's context menu (Shift+F10, Return)"):
        suite.focus(wid)
        if not titled(suite, r"^All Games — Vantle$"):
            road.tab_to("the sidebar", in_sidebar)
            suite.key("Home")
            road.tab_to("the sidebar's All Games row", lambda s: s.parent_name == "Sidebar" and s.name.startswith("All Games"), key="Down")
            suite.wait_window(r"^All Games — Vantle$", "the main window on All Games")
        road.tab_to(f"{GAME}'s cover", lambda s: s.name.startswith(GAME))
        played = reader.mark()
        mark = reader.mark()
        suite.key("shift+F10")
        item = reader.next_focus(mark, "the context menu's first item", timeout=30)
        road.check(item.role in ("menu item",) and item.name.startswith("Play"),
                   f"Shift+F10 on a cover was heard on {item.said()}, not on its first item (Play)")
        suite.key("Return")
        # The session's steps come within a moment of one another; a screen reader fetches the
        # words after the burst, so each step is to be said once, by its own words, and the burst
        # ends on the game docked. The reader listens all along the launch.
        docked = f"Docked — {GAME}"
        try:
            road.listening(f"\"{docked}\" announced", lambda: docked in reader.announcements(played), timeout=60)
        except StepFailed:
            road.check(False, f"never heard: \"{docked}\" announced")
        found = None
        try:
            found = suite.wait_window(rf"^{re.escape(GAME)}( \(.*\))? — Vantle$", "the game window", timeout=30)
        except StepFailed:
            road.check(False, "Return in a cover's context menu opened with Shift+F10 plays nothing")
            suite.key("shift+F10")
            time.sleep(0.5)
            suite.key("Down", "Return")
            found = suite.wait_window(rf"^{re.escape(GAME)}( \(.*\))? — Vantle$", "the game window")
        reader.sleep(2)  # anything said after it (a look, not a time limit)
        steps = [a for a in reader.announcements(played) if a.startswith(("Preparing", "Launching", "Docked"))]
        suite.log(f"   the session's steps heard: {steps}")
        road.check(len(steps) == len(set(steps)) and steps[-1:] == [docked],
                   f"the session's steps were heard as {steps}: each is to be said once, the last \"{docked}\"")
        return found


def game_window(road, window):
    suite, reader = road.suite, road.reader
    with suite.step("9. The game window, its pause sheet and the game popover"):
        suite.focus(window[0])
        road.window_role(rf"^{re.escape(GAME)}", "the game window")
        # While the game plays its keys are the game's (Tab among them): the picture has the keyboard.
        picture = reader.wait("the game picture with the keyboard", lambda: reader.find(
            reader.window(rf"^{re.escape(GAME)}").accessible, lambda s: "focused" in s.states))
        road.check(picture.name != "" and picture.role not in SILENT_ROLES,
                   f"the game picture is heard as {picture.said()}")
        suite.key("Escape")
        paused = suite.wait_window(rf"^{re.escape(GAME)}( \(.*\))? — Paused — Vantle$", "the game window, paused")
        suite.focus(paused[0])
        road.cycle("Game window (paused)")
        road.tab_to("the Game and display button", lambda s: s.name == "Game and display")
        mark = reader.mark()
        suite.key("space")
        first = reader.next_focus(mark, "the focus in the game popover", timeout=30)
        popover = Stop(first.accessible.get_parent())
        road.check(popover.name != "" and popover.role == "dialog",
                   f"the game popover is heard as {popover.said()} (its first stop {first.said()})")
        switches = road.cycle("Game and display popover")
        toggles = [s for s in switches if s.role in ("check box", "toggle button")]
        road.check(len(toggles) == 2, f"the popover's switches are not check boxes: {[s.said() for s in switches]}")
        if toggles:
            target = toggles[0]
            road.tab_to(target.name, lambda s: s.key == target.key)
            was = "checked" in Stop(target.accessible).states
            suite.log(f"   before Space: {Stop(target.accessible).said()} {sorted(Stop(target.accessible).states)}")
            mark = reader.mark()
            suite.key("space")
            road.heard_within(f"{target.name} read {'off' if was else 'on'}",
                              lambda: ("checked" in Stop(target.accessible).states) != was, timeout=30)
            suite.log(f"   after Space: {Stop(target.accessible).said()} {sorted(Stop(target.accessible).states)}")
            # What Orca speaks as a check box changes: its checked state changing on the object
            # that has the keyboard.
            changed = road.heard_within(f"{target.name}'s change told on the bus",
                                        lambda: next(([detail] for kind, detail, source, _ in reader.events[mark:]
                                                      if kind.startswith("object:state-changed:checked")
                                                      and Stop(source).key == target.key), None), timeout=30)
            changed = changed[0] if changed else None
            road.check(changed == (0 if was else 1),
                       f"Space on {target.name} was told on the bus as checked={changed}, not {0 if was else 1}")
            suite.key("space")
        suite.key("Escape")
        return paused


def game_volume(road, paused):
    """The game's volume set with the keys alone: the strip's Volume says the level, Space opens
    the slider with the keyboard on it, named and with its value, and each key's new value is heard."""
    suite, reader = road.suite, road.reader
    with suite.step("9a. The game's volume set from the keyboard, its value heard"):
        suite.focus(paused[0])
        button = road.tab_to("the strip's Volume", lambda s: s.name == "Volume" and s.role == "push button")
        road.check("%" in button.description or "Muted" in button.description,
                   f"the strip's Volume does not say the level: {button.said()}")
        slider = road.press("space", what="the focus after Space on Volume")
        road.check(slider.role == "slider" and slider.name == "Volume" and slider.value is not None,
                   f"Space on the strip's Volume was heard on {slider.said()}, not on a slider named Volume with a value")
        if slider.role != "slider":
            raise StepFailed(f"Space on the strip's Volume gave no slider: {slider.said()}")
        start = slider.value
        # Each key, the value it leads to from the one before (the arrows by 5, the pages by 20).
        expected = start
        # (Home would take it to 0, which mutes: the level is left where the strip can say it.)
        for key, move in (("Right", lambda v: min(100, v + 5)), ("Left", lambda v: max(0, v - 5)),
                          ("Left", lambda v: max(0, v - 5)), ("End", lambda v: 100),
                          ("Page_Down", lambda v: max(0, v - 20)), ("Page_Down", lambda v: max(0, v - 20))):
            expected = move(expected)
            mark = reader.mark()
            suite.key(key)
            # What Orca speaks, not what the bus carries: a value told while Orca takes another
            # object (the game window, activated under the slider) for the focus is not heard.
            heard = road.heard_within(f"the slider's value after {key}, spoken by a reader keeping Orca's focus rule",
                                      lambda: (lambda vals: vals if vals and vals[-1] == expected else None)(
                                          reader.values_spoken(mark)), timeout=30)
            if heard is None:
                suite.log(f"   values on the bus after {key}: {reader.values_heard(mark)}, spoken {reader.values_spoken(mark)}; "
                          f"Orca's focus {reader.orca_locus()}; now {Stop(slider.accessible).said()}")
            reader.sleep(0.5)  # what the strip tells after the step (a look, not a time limit)
            spoken = reader.values_spoken(mark)
            road.check(spoken.count(expected) == 1, f"after {key} the level {expected} was spoken {spoken.count(expected)} "
                                                    f"times: {spoken}")
            retold = reader.retold(mark, lambda s: s.role == "push button" and s.window_name().startswith(GAME))
            road.check(len(retold) <= 1, f"a step of the volume ({key}) retold {len(retold)} names and descriptions of "
                                         f"the strip's buttons: {retold[:8]}")
        mute = road.press("Tab", what="the focus after Tab from the slider")
        road.check(mute.role == "push button" and mute.name == "Mute", f"Tab from the volume slider was heard on {mute.said()}")
        back = road.press("Escape", what="the focus after Escape from the volume")
        road.check(back.name == "Volume" and back.role == "push button",
                   f"Escape from the volume left the focus on {back.said()}, not on the strip's Volume")
        road.check(back.description == f"{expected} %", f"the strip's Volume says {back.description!r} after the "
                                                          f"slider was left at {expected}")
        # Mute from the volume's own Mute, then Unmute: each lands back on the strip's Volume, which
        # is heard once, saying the new level.
        for button, level in (("Mute", "Muted"), ("Unmute", f"{expected} %")):
            again = road.press("space", what="the volume slider again")
            if again.role != "slider":
                raise StepFailed(f"Space on the strip's Volume was heard on {again.said()}, not on its slider")
            pressed = road.press("Tab", what=f"the volume's {button}")
            road.check(pressed.name == button, f"Tab from the volume slider was heard on {pressed.said()}, not on {button}")
            mark = reader.mark()
            suite.key("space")
            landed = road.heard_within(f"the strip's Volume heard as {level}",
                                       lambda: (lambda s: s if s and s.role == "push button" and s.description == level
                                                else None)(reader.last_focus()), timeout=30)
            reader.sleep(1)  # anything heard after it (a look, not a time limit)
            heard = [h for h in reader.focus_events(mark) if h.role == "push button" and h.window_name().startswith(GAME)]
            road.check(landed is not None and len(heard) == 1,
                       f"{button} was heard as {[h.said() + ' — ' + h.description for h in heard]}, not once as the "
                       f"strip's Volume saying {level!r}")
            # Orca says the level of the object it takes for the focus: that is the strip's Volume.
            road.check(landed is not None and reader.orca_locus() == landed.key,
                       f"after {button} Orca takes {reader.orca_locus()} for the focus, not the strip's Volume "
                       f"({landed.key if landed else None}), and does not say {level!r}")


def told_once(road, mark, what, source_key, kinds):
    """The changes of one object (by its key) of the kinds given told since `mark`: a screen reader
    reads each, so the outcome is to be told once."""
    reader = road.reader
    reader.pump()
    told = [(kind, detail) for kind, detail, source, _ in reader.events[mark:]
            if kind.startswith(kinds) and Stop(source).key == source_key]
    road.check(len(told) == 1, f"{what} was told {len(told)} times: {told}")


def fast_forward_and_shader(road, paused):
    """Fast-forward switched on and off from the strip and the LCD shader from the game popover by
    keys alone: each change is told once, on the control the keyboard is on (fast-forward's also
    by its notice, said once)."""
    suite, reader = road.suite, road.reader
    with suite.step("9d. Fast-forward and the LCD shader from the keyboard: each change told once"):
        suite.focus(paused[0])
        button = road.tab_to("the strip's Fast-forward", lambda s: s.name == "Fast-forward" and s.role == "push button")
        road.check(button.description in ("On", "Off"), f"the strip's Fast-forward does not say whether it is on: {button.said()}")
        for want in (("On", "Off") if button.description == "Off" else ("Off", "On")):
            mark = reader.mark()
            suite.key("space")
            road.said_once(mark, f"Fast-forward {want.lower()}", lambda a: a == f"Fast-forward {want.lower()}")
            road.check(Stop(button.accessible).description == want,
                       f"the strip's Fast-forward says {Stop(button.accessible).description!r}, not {want!r}")
            told_once(road, mark, f"Fast-forward's state turned {want}", button.key, ("object:property-change:accessible-description",))
        road.tab_to("the Game and display button", lambda s: s.name == "Game and display")
        mark = reader.mark()
        suite.key("space")
        reader.next_focus(mark, "the focus in the game popover", timeout=30)
        shader = road.tab_to("the popover's LCD shader", lambda s: s.name == "LCD shader")
        was = "checked" in Stop(shader.accessible).states
        for _ in range(2):
            mark = reader.mark()
            suite.key("space")
            road.heard_within(f"the LCD shader read {'off' if was else 'on'}",
                              lambda: ("checked" in Stop(shader.accessible).states) != was, timeout=30)
            reader.sleep(1)  # anything told after it (a look, not a time limit)
            told_once(road, mark, f"the LCD shader turned {'off' if was else 'on'}", shader.key, ("object:state-changed:checked",))
            was = not was
        suite.key("Escape")


def save_toast(road, paused):
    """Save state opened with Space has its first slot current; the saved state is heard once."""
    suite, reader = road.suite, road.reader
    with suite.step("9b. A state saved from the keyboard: the slot menu's first item, the toast heard once"):
        suite.focus(paused[0])
        road.tab_to("the strip's Save state", lambda s: s.name == "Save state" and s.role == "push button")
        item = road.press("space", what="the focus after Space on Save state")
        road.check(item.role == "menu item" and item.name.startswith("Slot 1"),
                   f"Space on Save state was heard on {item.said()}, not on its first slot")
        mark = reader.mark()
        if item.role == "menu item":
            suite.key("Return")
        else:  # the fault above is reported; the road goes on with the arrow
            suite.key("Down", "Return")
        road.said_once(mark, "the saved state", lambda a: a.startswith("Saved to slot 1"), timeout=60)
        # Load state's menu opens the same way (its empty slots are greyed: the first filled one is current).
        road.tab_to("the strip's Load state", lambda s: s.name == "Load state" and s.role == "push button")
        item = road.press("space", what="the focus after Space on Load state")
        road.check(item.role == "menu item" and item.name.startswith("Slot 1"),
                   f"Space on Load state was heard on {item.said()}, not on its first slot")
        suite.key("Escape")
        reader.wait("the Load state menu to close", lambda: reader.find(
            reader.app, lambda s: s.role == "menu item" and s.name.startswith("Slot 1") and "showing" in s.states) is None)


def quit_alert(road, paused):
    """Ctrl+Q over the paused game: the alert's focused button is the last thing heard; Escape gives
    the keyboard back to the game window."""
    suite, reader = road.suite, road.reader
    with suite.step("9c. Ctrl+Q over the paused game: the alert's button heard last; Escape goes back"):
        suite.focus(paused[0])
        game = re.escape(GAME)
        before = reader.find(reader.window(rf"^{game}").accessible, lambda s: "focused" in s.states)
        mark = reader.mark()
        suite.key("ctrl+q")
        button = reader.focus_until(mark, "the quit alert's button", lambda s: s.role == "push button" and s.name == "Quit Session",
                                    timeout=30)
        reader.sleep(1.5)  # anything heard after it (a look, not a time limit)
        last = reader.last_focus()
        road.check(last.key == button.key, f"after the quit alert's \"Quit Session\" the last thing heard was {last.said()} "
                                           f"(all: {[s.said() for s in reader.focus_events(mark)]})")
        mark = reader.mark()
        suite.key("Escape")
        reader.focus_until(mark, "the focus back after Escape from the quit alert", lambda s: s.name != "Quit Session", timeout=30)
        reader.sleep(1)  # anything heard after it (a look, not a time limit)
        back = reader.last_focus()
        road.check(re.match(rf"^{game}", back.window_name()) is not None,
                   f"Escape from the quit alert put the focus in {back.window_name()!r} ({back.said()}), not in the game window")
        road.check(before is None or back.key == before.key,
                   f"Escape from the quit alert put the focus on {back.said()}, not back on {before.said() if before else ''}")
        road.check(bool(suite.windows(rf"^{game}( \(.*\))? — Paused — Vantle$")), "the game window is gone after the quit alert")


def quit_game(road, paused):
    suite, reader = road.suite, road.reader
    with suite.step("10. The game quit from the pause sheet; the sidebar stays quiet"):
        quit_row = road.pause_sheet_row(paused, "Quit Game")
        road.check(quit_row is not None, "the pause sheet's Quit Game is never heard from the keyboard")
        if not quit_row:
            raise StepFailed("the arrows never reached the pause sheet's Quit Game")
        mark = reader.mark()
        suite.key("Return")
        # The reader listens all along the quit, as a screen reader does: each step's words are
        # fetched as it is shown.
        road.listening("the game window to close", lambda: not suite.windows(rf"^{re.escape(GAME)}( \(.*\))? — "), timeout=120)
        try:
            road.listening("the save backup said", lambda: any(a.startswith("Save backup created") for a in reader.announcements(mark)),
                           timeout=60)
        except StepFailed:
            pass  # the check below says so
        for _ in range(30):  # anything said after it (a look, not a time limit)
            reader.pump()
            time.sleep(0.1)
        said = reader.announcements(mark)
        suite.log(f"   said along the quit: {said}")
        backups = [a for a in said if a.startswith("Save backup created")]
        road.check(len(backups) == 1, f"the save backup was said {len(backups)} times: {said}")
        final = reader.last_focus()
        heard = [s for s in reader.focus_events(mark) if s.parent_name == "Sidebar"]
        if final and final.parent_name != "Sidebar":
            road.check(not heard, f"after the quit the sidebar was heard though it has no keyboard: {[s.said() for s in heard]}")


def silent_quit(road, wid):
    """Quit Game on a handheld that does not answer: the game window's sheet and the library window
    say what the quit waits for, on the bus, and it is announced once; nothing there says the stream
    dropped. Once the handheld answers the quit goes on and the game window closes."""
    suite, reader = road.suite, road.reader
    window = play_from_cover(road, wid)
    waiting = f"Couldn't reach {DEVICE} \u2014 its game may still be running; Vantle backs up its saves when it answers."
    with suite.step("10a. Quit Game with the handheld silent: both windows say what the quit waits for, said once"):
        suite.focus(window[0])
        suite.key("Escape")
        paused = suite.wait_window(rf"^{re.escape(GAME)}( \(.*\))? — Paused — Vantle$", "the game window, paused")
        if not road.pause_sheet_row(paused, "Quit Game"):
            raise StepFailed("the arrows never reached the pause sheet's Quit Game")
        suite.ctl("set", suite.device_id, "/faults/lateGetState", '{"delayMs": 6500}')
        mark = reader.mark()
        suite.key("Return")
        try:
            road.listening("the waiting quit's words announced", lambda: waiting in reader.announcements(mark), timeout=120)
        except StepFailed:
            road.check(False, f"never heard: {waiting!r} (heard {reader.announcements(mark)})")
        game = reader.find(reader.window(rf"^{re.escape(GAME)}").accessible, lambda s: s.name == waiting)
        road.check(game is not None, "the game window does not say what the quit waits for on the bus")
        main = road.main_accessible()
        library = reader.find(main, lambda s: waiting in s.name)
        road.check(library is not None, "the library window does not say what the quit waits for on the bus")
        for root, where in ((main, "the library window"), (reader.window(rf"^{re.escape(GAME)}").accessible, "the game window")):
            dropped = reader.find_all(root, lambda s: "dropped" in s.name or s.name.startswith("Session failed"))
            road.check(not dropped, f"{where} says {[s.said() for s in dropped]} though nothing dropped")
        # Forget Device, confirmed, while the quit waits: refused, and the refusal heard.
        refusal = (f"{DEVICE} can't be forgotten while a session of its game is open. Quit the game, or Force Stop it, "
                   "first.")
        mark_forget = reader.mark()
        if forget_from_its_page(road, wid):
            road.heard_within("the forget's refusal announced",
                              lambda: any(refusal in a for a in reader.announcements(mark_forget)), timeout=60)
            # Said by the library window's notice (the window is too large to walk whole on its
            # handheld's page: the notice is known by the object that showed it).
            shown = [stop for kind, _, _, stop in reader.events[mark_forget:]
                     if kind.startswith("object:state-changed:showing") and stop is not None and refusal in stop.name]
            road.check(any(stop.window_name() and not stop.window_name().startswith(GAME) for stop in shown),
                       f"the library window does not say why the handheld was not forgotten: shown in "
                       f"{[stop.window_name() for stop in shown]}")
        road.check(bool(suite.windows(rf"^{re.escape(GAME)}( \(.*\))? — ")),
                   "the game window went when the handheld was to be forgotten during the quit's wait")
        # Back to All Games, where the road goes on.
        open_from_sidebar(road, wid, r"^All Games — Vantle$", "All Games")
        suite.ctl("set", suite.device_id, "/faults", "{}")
        suite.wait_until("the game window to close once the handheld answers",
                         lambda: not suite.windows(rf"^{re.escape(GAME)}( \(.*\))? — "), timeout=120)
        reader.sleep(2)  # anything said after it (a look, not a time limit)
        said = [a for a in reader.announcements(mark) if a == waiting]
        road.check(len(said) == 1, f"the waiting quit's words were announced {len(said)} times: {reader.announcements(mark)}")


def open_from_sidebar(road, wid, title, row):
    """Opens the page of the sidebar's `row` (Home, or a row below it) with the arrows. From the
    handheld's page, which no row shows as chosen, the sidebar's current row is Home: the keyboard
    moves off it and back for Home to be chosen anew."""
    suite = road.suite
    suite.focus(wid)
    road.tab_to("the sidebar", in_sidebar)
    if row == "Home":
        road.press("Down", what="the sidebar's row below Home")
        road.tab_to("the sidebar's Home row", lambda s: s.parent_name == "Sidebar" and s.name == "Home", key="Up")
    else:
        road.tab_to(f"the sidebar's {row} row", lambda s: s.parent_name == "Sidebar" and s.name.startswith(row), key="Down")
    suite.wait_window(title, f"the main window at {title}")


def forget_from_its_page(road, wid):
    """Forget Device… from the handheld's page (its dock card, Device actions, the menu's last item),
    confirmed in its alert, by keys alone. Returns whether the alert was confirmed."""
    suite, reader = road.suite, road.reader
    suite.focus(wid)
    if not titled(suite, rf"^{re.escape(DEVICE)} — Vantle$"):
        road.tab_to("the handheld's dock card", lambda s: DEVICE in s.name and s.role == "push button")
        suite.key("Return")
        suite.wait_window(rf"^{re.escape(DEVICE)} — Vantle$", "the main window on the handheld's page")
        # The set-up sheet comes with the page while the handheld's set-up is not done: it is closed.
        reader.sleep(1)  # whether the sheet came with the page (a look, not a time limit)
        sheet = titled(suite, rf"^Set up {re.escape(DEVICE)} — Vantle$")
        if sheet:
            suite.focus(sheet[0])
            suite.key("Escape")
            suite.wait_until("the set-up sheet to close", lambda: not suite.windows(rf"^Set up {re.escape(DEVICE)}"))
            suite.focus(wid)
    road.tab_to("the page's Device actions", lambda s: s.name == "Device actions")
    first = road.press("space", what="the Device actions menu's first item")
    road.check(first.role in MENU_ROLES, f"Space on Device actions was heard on {first.said()}, not in its menu")
    item = road.press("Up", what="the Device actions menu's last item")
    if not item.name.startswith("Forget Device"):
        road.check(False, f"Up from the Device actions menu's first item was heard on {item.said()}, not on Forget Device…")
        leave_menus(road, "after the Device actions menu", open_menu=True)
        return False
    alert = road.press("Return", what="the forget's alert")
    suite.log(f"   the forget's alert opened on {alert.said()}")
    road.tab_to("the alert's Forget Device", lambda s: s.name == "Forget Device" and s.role == "push button")
    suite.key("space")
    return True


def forgotten_page(road, wid):
    """The handheld forgotten while it stays plugged in: Home says so and how to add it again, on
    the bus, and its Add Again is a Tab stop."""
    suite, reader = road.suite, road.reader
    with suite.step("17. The handheld forgotten while plugged in: Home says so, heard"):
        if not forget_from_its_page(road, wid):
            return
        suite.wait_until("the handheld forgotten", lambda: suite.db_value("SELECT COUNT(*) FROM devices") == 0)
        if not titled(suite, r"^Home — Vantle$"):
            open_from_sidebar(road, wid, r"^Home — Vantle$", "Home")
        title = road.heard_within("Home's \"Your handheld was forgotten\" on the bus", lambda: reader.find(
            road.main_accessible(), lambda s: s.name == "Your handheld was forgotten"))
        told = reader.find(road.main_accessible(), lambda s: "is still connected over USB" in s.name
                           and "Add Again" in s.name)
        road.check(told is not None, "Home does not say on the bus how the forgotten handheld comes back")
        reading = reader.find(road.main_accessible(), lambda s: s.name.startswith("Getting to know your handheld"))
        road.check(reading is None, f"beside the forgotten page the window says it reads the handheld: {reading.said() if reading else ''}")
        if title:
            suite.focus(wid)
            road.tab_to("Home's Add Again", lambda s: s.name == "Add Again" and s.role == "push button")


def home_after_play(road, wid):
    suite = road.suite
    with suite.step("11. Home after a game: the hero and the shelf"):
        suite.focus(wid)
        road.tab_to("the sidebar", in_sidebar)
        suite.key("Home")
        suite.wait_window(r"^Home — Vantle$", "the main window on Home")
        stops = road.cycle("Home (after a game)")
        road.check(any(s.parent_role == "list" and any(s.name.startswith(g) for g in DEMO_COVERS) for s in stops),
                   "Home: no shelf's cover is a Tab stop")
        road.check(any(s.name == f"Show details for {GAME}" for s in stops), f"Home: the hero's cover of {GAME} is no Tab stop")
        road.check(any(s.name.startswith("Play") for s in stops), "Home: the hero's Play is no Tab stop")


def offline(road, wid):
    """Covers of an unplugged handheld's games say so: on Home's shelf and in All Games."""
    suite, reader = road.suite, road.reader
    with suite.step("12. The handheld unplugged: its covers are heard offline"):
        suite.ctl("set", suite.device_id, "/state", "absent")
        suite.focus(wid)

        def offline_cover(container, game=None):
            return reader.find(container, lambda s: any(s.name.startswith(g) for g in ([game] if game else DEMO_COVERS))
                               and s.parent_role == "list" and "Handheld offline" in s.name + " " + s.description)

        shelf = road.heard_within("a cover on Home's shelf heard offline",
                                  lambda: offline_cover(road.main_accessible()))
        if shelf:
            suite.log(f"   heard: {shelf.said()}")
        road.tab_to("the sidebar", in_sidebar)
        suite.key("Home", "Down", "Down")
        suite.wait_window(r"^All Games — Vantle$", "the main window on All Games")
        wall = road.heard_within(f"{GAME}'s cover in All Games heard offline",
                                 lambda: offline_cover(road.main_accessible(), GAME))
        if wall:
            suite.log(f"   heard: {wall.said()}")


def search_open_sidebar(road, wid):
    """With the search open, the sidebar's arrows change the page and the keyboard stays on the row
    that names it; the search field is heard only when the search is opened."""
    suite, reader = road.suite, road.reader
    with suite.step("3b. The sidebar with the search open: the row is heard, not the search field"):
        suite.focus(wid)
        mark = reader.mark()
        suite.key("ctrl+f")
        field = reader.focus_until(mark, "the search field after Ctrl+F", lambda s: s.role in ("text", "entry"))
        road.check(field.name == "Search games", f"Ctrl+F was heard on {field.said()}, not on the search field")
        road.tab_to("the sidebar", in_sidebar)
        suite.key("Home")
        reader.wait("the Home row heard", lambda: (lambda s: s if s and s.name == "Home" else None)(reader.last_focus()))
        moves = (("Down", "Library", None), ("Down", "All Games", r"^All Games — Vantle$"),
                 ("Up", "Library", None), ("Up", "Home", r"^Home — Vantle$"))
        sidebar_moves(road, moves)
        # Return on Home keeps the keyboard on the row too.
        mark = reader.mark()
        suite.key("Return")
        reader.sleep(1)
        after = reader.focus_events(mark)
        road.check(all(s.parent_name == "Sidebar" for s in after),
                   f"Return on Home with the search open was heard as {[s.said() for s in after]}")
        # Back on All Games, where the road goes on.
        sidebar_moves(road, moves[:2])
        # The search closed again from its field: Ctrl+F gives it the keyboard, Escape closes it.
        mark = reader.mark()
        suite.key("ctrl+f")
        field = reader.focus_until(mark, "the search field after Ctrl+F with the search open", lambda s: s.role in ("text", "entry"))
        road.check(field.name == "Search games", f"Ctrl+F with the search open was heard on {field.said()}")
        mark = reader.mark()
        suite.key("Escape")
        reader.next_focus(mark, "the focus after the search closes")


def sidebar_moves(road, moves):
    """Each arrow in the sidebar is heard on the row it reaches, which names the page, and on
    nothing else (the search field above all) while the page changes."""
    suite, reader = road.suite, road.reader
    for key, page, title in moves:
        mark = reader.mark()
        suite.key(key)
        heard = reader.next_focus(mark, f"the focus after {key} in the sidebar with the search open")
        if title:
            suite.wait_window(title, f"the main window on {page}")
            reader.sleep(1)  # what follows the page's change (a look, not a time limit)
        after = reader.focus_events(mark)
        road.check(heard.parent_name == "Sidebar" and heard.name.startswith(page)
                   and all(s.parent_name == "Sidebar" for s in after),
                   f"{key} to {page} with the search open was heard as {[s.said() for s in after]}, "
                   f"not on the sidebar's {page} row")


def devices_page(road, wid):
    """The Devices page opened from the dock's "View all devices": every Tab stop is named, the
    search field "Find a device" among them."""
    suite, reader = road.suite, road.reader
    with suite.step("5b. The Devices page: every Tab stop named, no bare pane"):
        suite.focus(wid)
        road.tab_to("the dock's View all devices", lambda s: s.name == "View all devices")
        suite.key("space")
        suite.wait_window(r"^Devices — Vantle$", "the main window on the Devices page")
        stops = road.cycle("Devices page")
        road.check(not [s for s in stops if s.role in SILENT_ROLES or not s.name],
                   f"Devices page: a Tab stop a screen reader cannot name: {[s.said() for s in unheard_stops(stops)]}")
        find = next((s for s in stops if s.name == "Find a device"), None)
        road.check(find is not None and find.role in ("text", "entry"),
                   f"Devices page: the search field is not heard as \"Find a device\": {[s.said() for s in stops]}")
        road.check(any(s.name == "Add Device" and s.role == "push button" for s in stops),
                   "Devices page: Add Device is no Tab stop")
        road.check(any(DEVICE in s.name and s.role == "push button" for s in stops),
                   f"Devices page: {DEVICE}'s card is no Tab stop")
    with suite.step("5b'. The handheld's page opened from its card on the Devices page: the focus lands on its top"):
        card = road.tab_to(f"{DEVICE}'s card on the Devices page",
                           lambda s: DEVICE in s.name and s.role == "push button" and s.description == "Opens device settings")
        mark = reader.mark()
        suite.key("Return")
        suite.wait_window(rf"^{re.escape(DEVICE)} — Vantle$", "the main window on the handheld's page")
        reader.sleep(2)  # what the page's coming is heard as (a look, not a time limit)
        heard = reader.focus_events(mark)
        suite.log(f"   from {card.said()}: heard {[s.said() + (' (defunct)' if 'defunct' in s.states else '') for s in heard]}")
        road.check(not [s for s in heard if "defunct" in s.states or s.role in ("?", "invalid")],
                   f"opening the handheld's page from its card was heard on a dead object: {[s.said() for s in heard]}")
        road.check(bool(heard) and (heard[-1].parent_name == "Device section" or heard[-1].name == "Devices"),
                   f"opening the handheld's page from its card left the focus on "
                   f"{heard[-1].said() if heard else 'nothing'}, not on the page's top (the way back or the section picker)")


def section_by_arrow(road, wid):
    """On the handheld's page an arrow picks the next section, and the screen reader hears the new
    section, checked, from the segment on screen."""
    suite, reader = road.suite, road.reader
    with suite.step("5c. The handheld's page: a section picked with an arrow is heard"):
        road.on_device_page(wid)
        start = road.tab_to("the section picker", lambda s: s.parent_name == "Device section")
        if start.name != "General":
            for _ in range(4):
                start = road.press("Left", what="the section picker after Left")
                if start.name == "General":
                    break
        road.check(start.name == "General" and "checked" in start.states,
                   f"the section picker's General was heard as {start.said()}")
        for key, section in (("Right", "Controls"), ("Left", "General")):
            mark = reader.mark()
            suite.key(key)
            heard = reader.next_focus(mark, f"the section picker after {key}")
            reader.sleep(1)  # the page shows the section (a look, not a time limit)
            after = reader.focus_events(mark)
            road.check(heard.name == section and heard.role == "radio button" and "checked" in heard.states
                       and heard.parent_name == "Device section",
                       f"{key} in the section picker was heard as {heard.said()} (in {heard.parent_name!r}), "
                       f"not as {section}, a checked radio button of Device section")
            road.check(all(s.name == section for s in after),
                       f"{key} in the section picker was heard on more than the new section: {[s.said() for s in after]}")
            live = Stop(heard.accessible)
            road.check(live.name == section and "focused" in live.states,
                       f"the {section} segment heard after {key} is no longer the one on screen (read now as "
                       f"{live.said()!r}, states {sorted(live.states)})")
def handheld_back(road, wid):
    """The unplugged handheld plugged in again: its coming back is said once, as a notification,
    without moving the keyboard."""
    suite, reader = road.suite, road.reader
    with suite.step("13. The handheld plugged in again: heard once"):
        suite.focus(wid)
        mark = reader.mark()
        before = reader.last_focus()
        suite.plug()
        road.heard_within("the handheld's coming back announced",
                          lambda: any(a == f"{DEVICE} connected" for a in reader.announcements(mark)), timeout=60)
        reader.sleep(2)  # anything said after it (a look, not a time limit)
        said = [a for a in reader.announcements(mark) if DEVICE in a]
        road.check(len(said) == 1, f"the handheld's coming back was said {len(said)} times: {reader.announcements(mark)}")
        moved = [s.said() for s in reader.focus_events(mark)]
        road.check(not moved, f"the handheld's coming back moved the focus from {before.said() if before else ''}: {moved}")


REFUSED_PLAY = "A game is already running on the handheld."


def refused_play(road, wid):
    """A Play on PC refused because the handheld's emulator already runs: the refusal is said and
    the keyboard stays on Play, where it was pressed."""
    suite, reader = road.suite, road.reader
    with suite.step("14. Play on PC refused while RetroArch runs on the handheld: the keyboard stays on Play"):
        retroarch = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture"
        subprocess.run([suite.sim_adb, "-s", suite.serial, "shell", f"am start -n {retroarch}"], env=suite.sim_env(),
                       check=True, capture_output=True, timeout=60)
        suite.focus(wid)
        play = road.tab_to("the inspector's Play on PC", lambda s: s.name == "Play on PC" and s.role == "push button")
        for attempt in range(2):
            mark = reader.mark()
            suite.key("space")
            # This press's own refusal: what the first press's failure leads to (a look at what the
            # handheld runs, said a moment later) can come after the second press.
            try:
                reader.wait("the refusal announced", lambda: any(REFUSED_PLAY in a for a in reader.announcements(mark)),
                            timeout=60)
            except StepFailed:
                road.check(False, f"never heard: the refusal of Play #{attempt + 1}")
            # Refused, whatever was said: no game window came.
            road.check(not suite.windows(rf"^{re.escape(GAME)}"), f"Play #{attempt + 1} over a running RetroArch opened a game window")
            reader.sleep(2)  # where the keyboard goes after it (a look, not a time limit)
            heard = reader.focus_events(mark)
            suite.log(f"   Play on PC refused ({attempt + 1}): heard {[s.said() for s in heard]}, "
                      f"said {reader.announcements(mark)}")
            last = reader.last_focus()
            road.check(all(s.name == "Play on PC" for s in heard) and last is not None and last.key == play.key,
                       f"a refused Play on PC sent the focus to {[s.said() for s in heard]}, not kept it on Play on PC")
            if last is None or last.key != play.key:
                play = road.tab_to("the inspector's Play on PC", lambda s: s.name == "Play on PC" and s.role == "push button")
        subprocess.run([suite.sim_adb, "-s", suite.serial, "shell", "am force-stop com.retroarch.aarch64"],
                       env=suite.sim_env(), check=False, capture_output=True, timeout=60)


def forget_and_reconnect(road, wid):
    """The handheld forgotten from its page's Device actions by keys alone: its going is said once;
    unplugged and plugged in again, it comes back as a new handheld, and that is said once too."""
    suite, reader = road.suite, road.reader
    with suite.step("15. The handheld forgotten from its page, then back: each said once"):
        road.on_device_page(wid)
        road.tab_to("Device actions", lambda s: s.name == "Device actions")
        item = road.press("space", what="the Device actions menu")
        road.check(item.role == "menu item", f"Space on Device actions was heard on {item.said()}")
        for _ in range(8):
            if item.name.startswith("Forget Device"):
                break
            item = road.press("Down", what="the next item of Device actions")
        if not item.name.startswith("Forget Device"):
            raise StepFailed("the arrows never reached Forget Device…")
        mark = reader.mark()
        suite.key("Return")
        reader.focus_until(mark, "the forget confirmation's button", lambda s: s.role == "push button", timeout=30)
        road.tab_to("the confirmation's Forget Device", lambda s: s.name == "Forget Device" and s.role == "push button")
        mark = reader.mark()
        suite.key("space")
        road.said_once(mark, "the handheld forgotten", lambda a: a == f"{DEVICE} forgotten", timeout=60)
        # Plugged in again, it is found anew.
        # Unplugged until Vantle has asked adb for its handhelds twice without it (it is adopted
        # again only once it has been seen gone), then plugged in again.
        suite.ctl("set", suite.device_id, "/state", "absent")
        suite.ctl("argv", "--clear")
        asked = []
        suite.wait_until("Vantle to ask adb for its handhelds twice", lambda: asked.extend(
            line for line in suite.ctl("argv", "--take").splitlines() if '"devices"' in line) or len(asked) >= 2, timeout=90)
        mark = reader.mark()
        suite.plug()
        road.said_once(mark, "the handheld back", lambda a: a == f"{DEVICE} connected", timeout=90)


# The second handheld's address on the network: the demo handheld's own Wi-Fi address is
# 192.168.1.42, and one address is one handheld.
WIFI_HOST = "192.168.1.57"


def pair_by_code(road, wid):
    """A handheld on Wi-Fi paired by the code of its pairing dialog, by keys alone, from the dock's
    Add Device: the sheet is a dialog of the main window; each step is said once and the last,
    the handheld connected, once the sheet has closed."""
    suite, reader = road.suite, road.reader
    with suite.step("16. A handheld on Wi-Fi paired by its code: each step said once, the connection last"):
        suite.ctl("add-device", "--id", "rp5w", "--serial", f"{WIFI_HOST}:5555", "--transport", "tcp",
                  "--model", "Retroid Pocket 5", "--json", '{"hardwareSerial": "RP5WIFI01"}')
        suite.ctl("mdns", "add", "adb-RP5WIFI01-Ab12cd", "_adb-tls-connect._tcp", f"{WIFI_HOST}:5555")
        # adb names the paired handheld as its connect service is advertised: "adb-<serial>-<random>".
        suite.ctl("pairing", f"{WIFI_HOST}:37123", "482913", "--guid", "adb-RP5WIFI01-Ab12cd")
        suite.focus(wid)
        road.tab_to("the dock's Add Device", lambda s: s.name == "Add Device" and s.role == "push button")
        mark = reader.mark()
        suite.key("space")
        sheet = suite.wait_window(r"^Connect a Handheld — Vantle$", "the connect sheet")
        reader.next_focus(mark, "the focus in the connect sheet", timeout=30)
        # What the window manager is told: a dialog of the main window.
        told = subprocess.run(["xprop", "-id", str(sheet[0]), "_NET_WM_WINDOW_TYPE", "WM_TRANSIENT_FOR"],
                              env=suite.base_env(), capture_output=True, text=True, timeout=30).stdout
        suite.log(f"   the sheet's window: {told.strip()}")
        road.check("= _NET_WM_WINDOW_TYPE_DIALOG" in told and f"# {hex(int(wid))}" in told,
                   f"the connect sheet is not a dialog of the main window: {told.strip()}")
        suite.focus(sheet[0])
        road.tab_to("the code field", lambda s: s.name == "Six-digit pairing code")
        suite.type_text("482913")
        # (Without network discovery, as here, the sheet opens with the address fields shown.)
        disclosure = road.tab_to("the address's disclosure", lambda s: s.name.startswith("Can't find it?"))
        if "expanded" not in disclosure.states:
            suite.key("space")
        road.tab_to("the IP address field", lambda s: s.name == "IP address")
        suite.type_text(WIFI_HOST)
        road.tab_to("the pairing port field", lambda s: s.name == "Pairing port")
        suite.type_text("37123")
        road.tab_to("Pair", lambda s: s.name == "Pair" and s.role == "push button")
        mark = reader.mark()
        suite.key("space")
        road.listening("the sheet to close", lambda: not suite.windows(r"^Connect a Handheld — Vantle$"), timeout=90)
        try:
            road.listening("the handheld connected said", lambda: any(a.endswith(" connected") for a in reader.announcements(mark)),
                           timeout=30)
        except StepFailed:
            pass  # the check below says so
        reader.sleep(2)  # anything said after it (a look, not a time limit)
        said = reader.announcements(mark)
        suite.log(f"   said along the pairing: {said}")
        connected = [a for a in said if a.endswith(" connected")]
        road.check(len(connected) == 1, f"the handheld paired by its code was said connected {len(connected)} times: {said}")
        # Steps that follow one another within a moment are said by the last of them; none twice.
        road.check(len(said) == len(set(said)) and said[-1:] == connected[-1:],
                   f"the pairing's steps were said as {said}: each once, the connection last")
        road.check(all(a.strip() for a in said), f"a step of the pairing was said without words: {said}")
        # A screen reader reads a showing's words when it gets round to it: read once the sheet has
        # closed, every step still has words.
        late = reader.announcements_read_late(mark)
        road.check(all(late), f"a step of the pairing read after the sheet closed has no words: {late} (said as {said})")


def main():
    # VANTLE_E2E_SKIP names steps to leave out while working on a later one (for example
    # "home,sidebar,all_games,device_page").
    skip = set(filter(None, os.environ.get("VANTLE_E2E_SKIP", "").split(",")))
    with Suite("screen-reader-road") as suite:
        suite.handheld(plugged=False)
        road = Road(suite)
        app, wid, box = start(road)
        for name, step in (("home", lambda: home(road, wid)), ("sidebar", lambda: sidebar(road, wid)),
                           ("search_open_sidebar", lambda: search_open_sidebar(road, wid)),
                           ("all_games", lambda: all_games(road, wid, box)),
                           ("device_page", lambda: device_page(road, wid, box)),
                           ("devices_page", lambda: devices_page(road, wid)),
                           ("section_by_arrow", lambda: section_by_arrow(road, wid)), ("settings", lambda: settings(road)),
                           ("menus", lambda: menus(road, wid))):
            if name not in skip:
                step()
        window = play_from_cover(road, wid)
        paused = game_window(road, window)
        for name, step in (("game_volume", lambda: game_volume(road, paused)), ("save_toast", lambda: save_toast(road, paused)),
                           ("fast_forward_and_shader", lambda: fast_forward_and_shader(road, paused)),
                           ("quit_alert", lambda: quit_alert(road, paused))):
            if name not in skip:
                step()
        quit_game(road, paused)
        if "silent_quit" not in skip:
            silent_quit(road, wid)
        home_after_play(road, wid)
        offline(road, wid)
        if "handheld_back" not in skip:
            handheld_back(road, wid)
        if "refused_play" not in skip:
            refused_play(road, wid)
        if "forget_and_reconnect" not in skip:
            forget_and_reconnect(road, wid)
        if "forgotten_page" not in skip:
            forgotten_page(road, wid)
        # Last: from here on the library holds a second handheld.
        if "pair_by_code" not in skip:
            pair_by_code(road, wid)
        suite.log("Tab stops as the screen reader reads them:")
        for view, stops in road.cycles.items():
            # From the window's first pane: the toolbar's first button, Settings' tab bar, the strip.
            heads = (("push button", "Sidebar"), ("push button", "Resume"))
            first = next((i for i, s in enumerate(stops) if (s.role, s.name) in heads or s.role == "page tab list"), 0)
            stops = stops[first:] + stops[:first]
            suite.log(f"  {view}:")
            for i, stop in enumerate(stops, 1):
                states = sorted(stop.states & {"checked", "selected", "expanded", "expandable", "pressed", "focused", "focusable",
                                               "enabled", "sensitive"})
                suite.log(f"    {i:2}. {stop.role}: {stop.name}" + (f" ({', '.join(stop.labels)})" if stop.labels else "")
                          + (f" — {stop.description}" if stop.description else "")
                          + (f" = {stop.value:g}" if stop.value is not None else "") + f" [{', '.join(states)}]")
        suite.kill(app)
        if skip:
            suite.log(f"steps left out: {sorted(skip)}")
        if road.problems:
            raise StepFailed(f"{len(road.problems)} things a screen reader does not hear right:\n  " + "\n  ".join(road.problems))


if __name__ == "__main__":
    main()
