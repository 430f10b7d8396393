"""What a screen reader hears of vantle: the AT-SPI tree and its events, read through libatspi (Debian's
gir1.2-atspi-2.0, which python3-pyatspi brings) as Orca reads them.

The test runs inside `dbus-run-session` (tests/e2e/CMakeLists.txt), so the session bus, the AT-SPI bus
it starts (at a socket of its own: `own_accessibility_bus`) and the registry are the test's own;
vantle is started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 and that session bus's address.

    reader = ScreenReader(suite)
    reader.attach(app.pid)                       # waits for vantle on the AT-SPI bus
    mark = reader.mark()
    suite.key("Tab")
    stop = reader.next_focus(mark, "the first Tab stop")   # a Stop: role, name, description, states
"""

import atexit
import contextlib
import os
import re
import shutil
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

from harness import STEP_TIMEOUT, StepFailed  # noqa: E402

# Roles that say nothing to a listener about what the focused thing is or does: a focus event on one
# of them leaves a screen reader silent or reading a window's name. `frame` is a window's role (Orca
# takes a focus inside a nested frame for another window's and drops it).
SILENT_ROLES = {"filler", "panel", "frame", "unknown", "invalid", "redundant object", "window", "canvas", "label",
                "section", "scroll pane", "viewport", "layered pane", "glass pane", "root pane"}


class Stop:
    """One focused accessible object as the screen reader saw it when the focus came."""

    def __init__(self, accessible):
        self.accessible = accessible
        self.role = safe(accessible.get_role_name, "?")
        self.name = (safe(accessible.get_name, "") or "").strip()
        self.description = (safe(accessible.get_description, "") or "").strip()
        self.path = safe(lambda: accessible.path, None)
        self.states = states_of(accessible)
        self.labels = labels_of(accessible)
        self.value = value_of(accessible)
        parent = safe(accessible.get_parent, None)
        self.parent_role = safe(parent.get_role_name, "") if parent else ""
        self.parent_name = (safe(parent.get_name, "") or "").strip() if parent else ""

    def called(self, text):
        """Whether a screen reader names it `text`: its name, or the label it is labelled by (Qt
        names a combo box by its current choice and relates it to its label)."""
        return self.name == text or text in self.labels

    @property
    def key(self):
        return self.path or (self.role, self.name)

    def said(self):
        """What the reader says of it: name, role, states that matter, description."""
        words = [self.name or "(no name)", self.role]
        if self.labels and self.name not in self.labels:
            words.insert(0, f"({' / '.join(self.labels)})")
        words += [s for s in ("checked", "expanded", "pressed", "selected") if s in self.states]
        if "expandable" in self.states and "expanded" not in self.states:
            words.append("collapsed")
        if self.value is not None:
            words.append(f"{self.value:g}")
        if self.description:
            words.append(f"[{self.description}]")
        return " ".join(words)

    def window_name(self):
        """The name of the top-level window it is in (the child of the application)."""
        node = self.accessible
        for _ in range(60):
            parent = safe(node.get_parent, None)
            if parent is None or safe(parent.get_role_name, "") == "application":
                return (safe(node.get_name, "") or "").strip()
            node = parent
        return ""

    def __repr__(self):
        return f"<{self.said()}>"


def safe(call, fallback):
    try:
        return call()
    except Exception:  # noqa: BLE001  (an object gone from the bus reads as nothing)
        return fallback


def labels_of(accessible):
    names = []
    for relation in safe(accessible.get_relation_set, []) or []:
        if safe(relation.get_relation_type, None) != Atspi.RelationType.LABELLED_BY:
            continue
        for i in range(safe(relation.get_n_targets, 0)):
            target = safe(lambda: relation.get_target(i), None)
            if target is not None:
                names.append((safe(target.get_name, "") or "").strip())
    return names


def value_of(accessible):
    """The current value of an object with a value (a slider), as AT-SPI's Value interface gives it;
    None for an object without one."""
    iface = safe(accessible.get_value_iface, None)
    if iface is None:
        return None
    return safe(iface.get_current_value, None)


def states_of(accessible):
    found = set()
    state_set = safe(accessible.get_state_set, None)
    if not state_set:
        return found
    for state in safe(state_set.get_states, []) or []:
        found.add(state.value_nick.replace("-", " "))
    return found


def extents(accessible):
    box = safe(lambda: accessible.get_extents(Atspi.CoordType.SCREEN), None)
    return (box.x, box.y, box.width, box.height) if box else None


def children(accessible):
    for i in range(safe(accessible.get_child_count, 0)):
        child = safe(lambda: accessible.get_child_at_index(i), None)
        if child is not None:
            yield child


def walk(accessible, depth=0, most=4000):
    """Every object below `accessible` (depth first), with its depth."""
    seen = 0
    todo = [(accessible, depth)]
    while todo and seen < most:
        node, d = todo.pop()
        seen += 1
        yield node, d
        kids = list(children(node))
        todo.extend((kid, d + 1) for kid in reversed(kids))


def dump(accessible):
    lines = []
    for node, depth in walk(accessible):
        stop = Stop(node)
        lines.append("  " * depth + f"{stop.role}: {stop.name!r} [{stop.description}] {sorted(stop.states)}")
    return "\n".join(lines)


def own_accessibility_bus():
    """Gives the AT-SPI bus that this session starts a socket of its own. The bus launcher puts the
    bus at $XDG_RUNTIME_DIR/at-spi/bus, and with no XDG_RUNTIME_DIR (as here) at ~/.cache/at-spi/bus:
    one path for every road of the user at once (another worktree's, a CI run's). The last launcher
    to start takes the path over, and the others' registry, listener and vantle then connect to a
    stranger's bus: vantle is never seen on this road's bus, a registry cannot register, key events
    wait on a registry that is not theirs. The launcher is started by this session's bus, with its
    activation environment: a private runtime folder goes there before anything asks for AT-SPI."""
    folder = tempfile.mkdtemp(prefix="vantle-atspi-")
    atexit.register(shutil.rmtree, folder, True)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "UpdateActivationEnvironment",
                  GLib.Variant("(a{ss})", ({"XDG_RUNTIME_DIR": folder},)), None, Gio.DBusCallFlags.NONE, -1, None)
    return folder


class ScreenReader:
    def __init__(self, suite):
        self.suite = suite
        self.runtime = own_accessibility_bus()
        Atspi.init()
        # Each question to the application waits up to 800 ms by default, and one left unanswered
        # reads as nothing (a name heard as empty): a loaded machine answers later than that. The
        # limits below only bound a hang.
        Atspi.set_timeout(15000, 60000)
        self.events = []  # (kind, detail1, accessible, Stop or None)
        self.pid = None
        self.app = None
        self._listener = Atspi.EventListener.new(self._heard)
        # Orca speaks a notification as it is shown (its name and labels) and the value of the
        # focused object as it changes; both are heard here as it hears them.
        for kind in ("object:state-changed:focused", "object:state-changed:checked",
                     "object:state-changed:expanded", "object:state-changed:selected",
                     "object:state-changed:pressed", "window:activate", "object:state-changed:showing",
                     "object:property-change:accessible-value", "object:property-change:accessible-name",
                     "object:property-change:accessible-description"):
            self._listener.register(kind)
        self._context = GLib.MainContext.default()

    def _heard(self, event):
        source = event.source
        pid = safe(source.get_process_id, None)
        if self.pid is not None and pid != self.pid:
            return
        stop = None
        if event.type.startswith(("object:state-changed:focused", "window:", "object:property-change:accessible-value")):
            stop = Stop(source)
        elif event.type.startswith("object:state-changed:showing"):
            if event.detail1 != 1 or safe(source.get_role_name, "") != "notification":
                return
            stop = Stop(source)
        self.events.append((event.type, event.detail1, source, stop))
        if event.type == "object:state-changed:focused" and event.detail1 == 1:
            self.suite.log(f"   heard focus: {stop.said()}")
        elif event.type.startswith("object:state-changed:showing"):
            self.suite.log(f"   heard notification: {stop.name!r} ({stop.path}, in {stop.window_name()!r})")
        elif event.type.startswith("object:property-change:accessible-value") and "focused" in stop.states:
            self.suite.log(f"   heard value: {stop.said()}")

    def pump(self):
        while self._context.iteration(False):
            pass

    def sleep(self, seconds):
        """Lets the events come for `seconds` (to look, never to assert on)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self.pump()
            time.sleep(0.02)

    def attach(self, pid, timeout=STEP_TIMEOUT):
        self.pid = pid

        def found():
            self.pump()
            desktop = Atspi.get_desktop(0)
            for app in children(desktop):
                if safe(app.get_process_id, None) == pid:
                    return app
            return None

        try:
            self.app = self.suite.wait_until("vantle on the AT-SPI bus", found, timeout=timeout)
        except StepFailed as failure:
            desktop = Atspi.get_desktop(0)
            apps = [(safe(app.get_name, "?"), safe(app.get_process_id, None)) for app in children(desktop)]
            raise StepFailed(f"{failure}; the applications on the bus (name, pid): {apps}") from None
        return self.app

    def mark(self):
        self.pump()
        return len(self.events)

    def wait(self, what, probe, timeout=STEP_TIMEOUT):
        def pumped():
            self.pump()
            return probe()
        return self.suite.wait_until(what, pumped, timeout=timeout)

    def focus_events(self, since=0, until=None):
        """The objects that got the focus from mark `since` up to mark `until` (to the last)."""
        return [stop for kind, detail, _, stop in self.events[since:until]
                if kind == "object:state-changed:focused" and detail == 1]

    def next_focus(self, mark, what, timeout=STEP_TIMEOUT):
        """The last object that got the focus after `mark`, once one has (and no other focus event
        followed it for a moment: Qt can pass the focus on within one key press)."""
        def settled():
            heard = self.focus_events(mark)
            if not heard:
                return None
            count = len(self.events)
            self.sleep(0.25)
            return heard[-1] if len(self.events) == count else None
        try:
            return self.wait(what, settled, timeout=timeout)
        except StepFailed as failure:
            raise StepFailed(f"{failure}; {self.heard_since(mark)}") from None

    def heard_since(self, mark):
        """What the bus carried since `mark`, in short: a wait that gave up says whether nothing came
        or something never stopped coming."""
        self.pump()
        since = self.events[mark:]
        kinds = {}
        for kind, _, _, _ in since:
            kinds[kind] = kinds.get(kind, 0) + 1
        focus = [stop.said() for stop in self.focus_events(mark)]
        before = self.focus_events(0, mark)
        return (f"since the key: {len(since)} events {kinds or ''}, focus heard {focus}; "
                f"the focus before it: {before[-1].said() if before else 'none'}")

    def focus_until(self, mark, what, predicate, timeout=STEP_TIMEOUT):
        """The object that has the focus once, since `mark`, the last one heard satisfies `predicate`
        (and no other focus event followed it for a moment). A key that acts through a shortcut (F6,
        F10, Alt, a mnemonic) acts as soon as it is pressed, while Qt's bridge holds plain keys (Tab,
        Escape, the arrows) until the AT-SPI registry has answered for each, up to 100 ms a key: the
        road waits for the state the plain keys lead to before it presses a shortcut after them."""
        def reached():
            heard = self.focus_events(mark)
            if not heard or not predicate(heard[-1]):
                return None
            count = len(self.events)
            self.sleep(0.25)
            return heard[-1] if len(self.events) == count else None
        return self.wait(what, reached, timeout=timeout)

    def announcements(self, since=0):
        """The notifications shown since `since`, by the name each had as it was shown: what a
        screen reader says as a polite announcement."""
        return [stop.name for kind, _, _, stop in self.events[since:] if kind.startswith("object:state-changed:showing")]

    def announcements_read_late(self, since=0):
        """The notifications shown since `since`, by the name each has when asked now: what a screen
        reader that gets round to a showing late (after the window it was in has closed) reads."""
        self.pump()
        found = []
        for kind, _, source, _ in self.events[since:]:
            if kind.startswith("object:state-changed:showing"):
                safe(source.clear_cache, None)
                found.append((safe(source.get_name, "") or "").strip())
        return found

    def values_heard(self, since=0):
        """The values the focused object was heard to take since `since` (what Orca says as a
        slider moves)."""
        return [stop.value for kind, _, _, stop in self.events[since:]
                if kind.startswith("object:property-change:accessible-value") and stop is not None
                and "focused" in stop.states and stop.value is not None]

    def _orca_walk(self):
        """Orca's locus of focus along the events heard, with the values it speaks: (index, locus
        key, value spoken or None) for each event. Orca takes for the focus the object of the last
        focus event or the window of the last window activation (window:activate), whatever the
        objects say of themselves; it speaks a value change only from that object ("Source !=
        locusOfFocus" otherwise), and not when it repeats the value it spoke last of it."""
        self.pump()
        locus, last = None, None
        for index, (kind, detail, _, stop) in enumerate(self.events):
            spoken = None
            if (kind == "object:state-changed:focused" and detail == 1) or kind.startswith("window:activate"):
                key = stop.key if stop else None
                if key != locus:
                    locus, last = key, None
            elif kind.startswith("object:property-change:accessible-value") and stop is not None:
                if stop.key == locus and stop.value is not None and stop.value != last:
                    spoken = last = stop.value
            yield index, locus, spoken

    def values_spoken(self, since=0):
        """The values a screen reader keeping Orca's focus rule speaks since mark `since` (what Orca
        says as a slider moves)."""
        return [spoken for index, _, spoken in self._orca_walk() if index >= since and spoken is not None]

    def orca_locus(self):
        """The key of the object Orca takes for the focus after every event heard so far."""
        locus = None
        for _, locus, _ in self._orca_walk():
            pass
        return locus

    def retold(self, since, predicate):
        """The names and descriptions told anew since `since` of the objects satisfying `predicate`
        (a Stop of the object as it is now), as (kind, what the object says): each is a change a
        screen reader may read out."""
        self.pump()
        found = []
        for kind, _, source, _ in self.events[since:]:
            if not kind.startswith(("object:property-change:accessible-name", "object:property-change:accessible-description")):
                continue
            stop = Stop(source)
            if predicate(stop):
                found.append((kind.rsplit("-", 1)[-1], stop.said()))
        return found

    def told_focused(self, window):
        """The objects of `window` (a top-level accessible) that the focus events heard so far left
        focused: for each object, its last `focused` change was to 1. A screen reader keeps the
        states the events tell it, so these are the objects it takes as focused."""
        self.pump()
        last = {}
        for kind, detail, source, _ in self.events:
            if kind == "object:state-changed:focused":
                last[safe(lambda: source.path, None) or id(source)] = (detail, source)
        name = (safe(window.get_name, "") or "").strip()
        told = [Stop(source) for detail, source in last.values() if detail == 1]
        return [stop for stop in told if stop.window_name() == name]

    def focused_now(self, window):
        """The objects of `window` that say they are focused when asked now (each state read afresh
        from the application, not from what the events told)."""
        self.pump()
        found = []
        for node, _ in walk(window):
            safe(node.clear_cache, None)
            if "focused" in states_of(node):
                found.append(Stop(node))
        return found

    def last_focus(self):
        heard = self.focus_events()
        return heard[-1] if heard else None

    def windows(self):
        self.pump()
        return [Stop(w) for w in children(self.app)] if self.app else []

    def window(self, pattern_name, what=None, timeout=STEP_TIMEOUT):
        """The top-level accessible whose name matches (a regular expression)."""
        try:
            return self.wait(what or f"the window /{pattern_name}/ on the AT-SPI bus",
                             lambda: next((w for w in self.windows() if re.search(pattern_name, w.name)), None),
                             timeout=timeout)
        except StepFailed as failure:
            raise StepFailed(f"{failure}; the application's windows: {self.windows()}") from None

    @contextlib.contextmanager
    def holding_keys(self, seconds):
        """Listens to the keys as a screen reader that reads them does (Orca): synchronously, so that
        the registry answers Qt's bridge for each key only once this listener has, `seconds` after
        hearing it. Past the bridge's 100 ms the bridge stops waiting and delivers its copy of the
        key late, after the keys that followed it have already acted. Every key the bridge asks
        about is heard, with any modifiers held: the registry hands a key only to the listeners
        registered for exactly its modifier mask, so the listener is registered for each of the 256
        masks of the eight modifiers the registry compares. (A press that makes a shortcut, the V of
        Alt+V, never reaches the bridge, so no listener hears it.) Yields the `HeldKeys` answered;
        the keys heard are logged."""
        held = HeldKeys(self)

        def on_key(event, *_):
            key = ("press" if event.type == Atspi.EventType.KEY_PRESSED_EVENT else "release", event.id)
            held.heard.append(f"{key[0]} {event.event_string or event.id}")
            time.sleep(seconds)
            held.answered.append(key)
            return False

        listener = Atspi.DeviceListener.new(on_key)
        kinds = (1 << Atspi.EventType.KEY_PRESSED_EVENT) | (1 << Atspi.EventType.KEY_RELEASED_EVENT)
        masks = range(256)
        for mask in masks:
            Atspi.register_keystroke_listener(listener, None, mask, kinds, Atspi.KeyListenerSyncType.SYNCHRONOUS)
        try:
            yield held
        finally:
            self.pump()
            for mask in masks:
                Atspi.deregister_keystroke_listener(listener, None, mask, kinds)
            self.suite.log(f"   keys heard by the listener: {held.heard}")

    def find(self, root, predicate):
        for node, _ in walk(root):
            stop = Stop(node)
            if predicate(stop):
                return stop
        return None

    def find_all(self, root, predicate):
        return [s for s in (Stop(n) for n, _ in walk(root)) if predicate(s)]

    def tab_cycle(self, what, key="Tab", most=80):
        """Presses `key` until the focus comes back to where the first press put it; returns the stops
        in order. Fails on a Tab that no focus event follows and on a cycle that does not close (a
        trap: a part of the window Tab cannot leave)."""
        stops = []
        for presses in range(most + 1):
            mark = self.mark()
            self.suite.key(key)
            try:
                stop = self.next_focus(mark, f"a focus event after {key} #{presses + 1} in {what}", timeout=30)
            except StepFailed:
                raise StepFailed(f"{what}: {key} #{presses + 1} moved the focus where the screen reader hears "
                                 f"nothing (after {stops[-1].said() if stops else 'the start'})") from None
            if stops and stop.key == stops[0].key:
                self.suite.log(f"{what}: {len(stops)} Tab stops: " + " | ".join(s.said() for s in stops))
                return stops
            repeated = [s for s in stops[1:] if s.key == stop.key]
            if repeated:
                loop = stops[stops.index(repeated[0]):]
                raise StepFailed(f"{what}: Tab is trapped in {' → '.join(s.said() for s in loop)} "
                                 f"(entered after {len(stops) - len(loop)} stops)")
            stops.append(stop)
        raise StepFailed(f"{what}: {most} presses of {key} never came back to the first stop: "
                         + " | ".join(s.said() for s in stops[-12:]))


# X key symbols, as the registry reports a key without text.
KEYSYM_ALT_L = 0xFFE9


class HeldKeys:
    """The keys a listener of `ScreenReader.holding_keys` has heard and answered, in order."""

    def __init__(self, reader):
        self.reader = reader
        self.heard = []     # as logged: "press v", "release 65513"
        self.answered = []  # ("press" or "release", key symbol)

    def mark(self):
        self.reader.pump()
        return len(self.answered)

    def wait_answered(self, mark, key, what, timeout=10):
        """Waits until the listener has answered, since `mark`, for `key` (("release", KEYSYM_ALT_L)).
        The registry hands the keys over one at a time, in order, so every key before it has been
        answered too, and the bridge, which waits 100 ms at most for an answer, has delivered its
        copy of each. The time-out only ends a hang."""
        return self.reader.wait(f"the listener's answer for {what}", lambda: key in self.answered[mark:], timeout=timeout)


def unheard_stops(stops):
    """The Tab stops a screen reader cannot tell apart or name: a silent role or no name."""
    return [s for s in stops if s.role in SILENT_ROLES or not s.name]


def dbus_env():
    """The variables vantle needs to reach the test's own session bus and AT-SPI."""
    env = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
    for name in ("DBUS_SESSION_BUS_ADDRESS",):
        if os.environ.get(name):
            env[name] = os.environ[name]
    return env
