"""The end-to-end suite's harness: the build tree's real `vantle`, under an X server of its own, against
the simulated handheld of scripts/demo, driven and read as a person would.

How a test uses it (one script per test; ctest runs it with the variables of tests/e2e/CMakeLists.txt):

    from harness import Suite, main_window, open_sidebar, play_from_library, player_window, SIDEBAR_ALL_GAMES

    with Suite("my-test") as suite:                  # own Xvfb, HOME, data and state folders, log
        suite.handheld(plugged=False)                # scripts/demo-handheld into the state folder
        app = suite.start_vantle()                   # the real binary, pointed at the simulator
        wid, title, box = main_window(suite)         # an X window found by its title, once drawn
        open_sidebar(suite, box, SIDEBAR_ALL_GAMES, "All Games")
        suite.plug()                                 # the USB handheld appears
        suite.wait_until("games in the library", lambda: suite.db_value("SELECT COUNT(*) FROM games") > 0)
        play_from_library(suite, box, "Cave Runner") # its cover, then the inspector's Play button
        pid, ptitle, pbox = player_window(suite, "Cave Runner")
        shot = suite.screenshot()                    # the whole screen: shot.pixel(x, y) -> (r, g, b)
        suite.click(x, y); suite.key("ctrl+q")       # real X input (XTest through xdotool)
        suite.gallery(shot, "145-e2e-something.png") # kept only when VANTLE_E2E_GALLERY names a folder
        suite.timing("Quit to backup done", seconds) # one line of the suite's log and closing note

Every wait polls what a person (or the handheld, or the database) would show, with a generous time-out
that only fails a hung step; nothing is asserted on speed. A failing step leaves a screenshot and
vantle's output in the test's folder, whose path the failure names.
"""

import contextlib
import ctypes
import ctypes.util
import json
import os
import re
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from watch import all_stacks, stack_digest

# Time-outs: they only end a hung step, so they are long (the suite runs under the sanitizers on a
# loaded machine beside the rest of the tests).
STEP_TIMEOUT = float(os.environ.get("VANTLE_E2E_TIMEOUT", "90"))
POLL = 0.1
# How long the stacks of a vantle still running at a failure may take in all (gdb under the sanitizers
# on a loaded machine takes tens of seconds a process); what is left after that is only listed.
STACKS_BUDGET = 180.0

SCREEN_W, SCREEN_H = 1440, 900


def env_path(name):
    value = os.environ.get(name)
    if not value:
        raise SystemExit(f"{name} is not set: run the suite through ctest (ctest -L e2e)")
    return value


class StepFailed(AssertionError):
    pass


# --- pictures -----------------------------------------------------------------------------------

class Picture:
    """An RGB picture: `pixel(x, y)`, `crop(x, y, w, h)`, counting colours, saving as PNG."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, x, y, w, h):
        x, y = max(0, x), max(0, y)
        w, h = min(w, self.width - x), min(h, self.height - y)
        rows = [self.rgb[((y + r) * self.width + x) * 3:((y + r) * self.width + x + w) * 3] for r in range(h)]
        return Picture(w, h, b"".join(rows))

    def count(self, predicate, step=1):
        """How many pixels (every `step`-th in both directions) satisfy predicate((r, g, b))."""
        n = 0
        for y in range(0, self.height, step):
            row = y * self.width * 3
            for x in range(0, self.width, step):
                i = row + x * 3
                if predicate((self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])):
                    n += 1
        return n

    def find(self, predicate, step=1):
        """The bounding box (x, y, w, h) of the pixels satisfying predicate, or None."""
        xs, ys = [], []
        for y in range(0, self.height, step):
            row = y * self.width * 3
            for x in range(0, self.width, step):
                i = row + x * 3
                if predicate((self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])):
                    xs.append(x)
                    ys.append(y)
        if not xs:
            return None
        return min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1

    def blob(self, predicate, step=2, min_run=12):
        """The bounding box (x, y, w, h) of the biggest solid patch of pixels satisfying predicate (its
        columns and rows each hold at least min_run such pixels, counted every `step`), or None. Stray
        pixels elsewhere (edges blended with another colour) do not widen it."""
        hits = [[False] * ((self.width + step - 1) // step) for _ in range((self.height + step - 1) // step)]
        for y in range(0, self.height, step):
            row = y * self.width * 3
            for x in range(0, self.width, step):
                i = row + x * 3
                if predicate((self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])):
                    hits[y // step][x // step] = True

        def longest(flags):
            best, start = None, None
            for i, flag in enumerate(list(flags) + [False]):
                if flag and start is None:
                    start = i
                elif not flag and start is not None:
                    if best is None or i - start > best[1] - best[0]:
                        best = (start, i)
                    start = None
            return best

        columns = longest(sum(hits[r][c] for r in range(len(hits))) >= min_run for c in range(len(hits[0])))
        if not columns:
            return None
        rows = longest(sum(hits[r][c] for c in range(*columns)) >= min_run for r in range(len(hits)))
        if not rows:
            return None
        return (columns[0] * step, rows[0] * step, (columns[1] - columns[0]) * step, (rows[1] - rows[0]) * step)

    def png(self):
        raw = b"".join(b"\0" + self.rgb[y * self.width * 3:(y + 1) * self.width * 3] for y in range(self.height))

        def chunk(kind, data):
            return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.png())


def process_tree(root):
    """`root` and every process descended from it, parents before their children."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue  # gone meanwhile
        # The name in parentheses may hold spaces or parentheses itself: the fields follow its last ')'.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, queue = [], [root]
    while queue:
        pid = queue.pop(0)
        found.append(pid)
        queue.extend(sorted(children.get(pid, [])))
    return found


def read_text(path):
    """A file's text, or "" where it cannot be read (a process gone meanwhile)."""
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


def describe_process(pid):
    """A process's command line and each thread's name, state and kernel wait channel (from /proc):
    readable even where gdb cannot attach."""
    read = read_text
    lines = [f"=== pid {pid}: {read(f'/proc/{pid}/cmdline').replace(chr(0), ' ').strip() or '(gone)'}"]
    with contextlib.suppress(OSError):
        for tid in sorted(os.listdir(f"/proc/{pid}/task"), key=int):
            stat = read(f"/proc/{pid}/task/{tid}/stat")
            state = stat[stat.rindex(")") + 2:].split()[0] if ")" in stat else "?"
            comm = read(f"/proc/{pid}/task/{tid}/comm").strip()
            wchan = read(f"/proc/{pid}/task/{tid}/wchan").strip() or "-"
            lines.append(f"  thread {tid} {comm!r}: state {state}, waiting in {wchan}")
    return "\n".join(lines) + "\n"


def near(colour, target, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


# --- the X server, read through Xlib -------------------------------------------------------------

class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


class _XSelectionEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class _XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xselection", _XSelectionEvent), ("pad", ctypes.c_long * 24)]


class _XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


_XErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that goes while it is read (closed between the listing and a look at it) is no fault of the
# suite's: the call fails and the window is passed over (libX11's own handler would end the process).
_ignore_x_errors = _XErrorHandler(lambda display, error: 0)


class XDisplay:
    """The few Xlib calls the suite needs: the screen's pixels, the clipboard's text and the windows."""

    def __init__(self, name):
        self.x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        x = self.x
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(_XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XFree.argtypes = [ctypes.c_void_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XConvertSelection.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong,
                                        ctypes.c_ulong, ctypes.c_ulong]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.c_void_p)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                 ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                 ctypes.POINTER(ctypes.c_uint)]
        x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_XWindowAttributes)]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_ulong)]
        x.XSetErrorHandler.argtypes = [_XErrorHandler]
        x.XSetErrorHandler(_ignore_x_errors)
        self.dpy = x.XOpenDisplay(name.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open X display {name}")
        self.root = x.XDefaultRootWindow(self.dpy)
        self._window = 0

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def screenshot(self, x=0, y=0, w=SCREEN_W, h=SCREEN_H):
        image = self.x.XGetImage(self.dpy, self.root, x, y, w, h, ctypes.c_ulong(-1).value, 2)  # ZPixmap
        if not image:
            raise RuntimeError("XGetImage failed")
        im = image.contents
        try:
            if im.bits_per_pixel != 32:
                raise RuntimeError(f"unexpected X image format: {im.bits_per_pixel} bits a pixel")
            data = ctypes.string_at(im.data, im.bytes_per_line * im.height)
            rgb = bytearray(im.width * im.height * 3)
            for row in range(im.height):
                line = data[row * im.bytes_per_line:row * im.bytes_per_line + im.width * 4]
                # BGRX in memory (little-endian 0x00RRGGBB) -> RGB
                out = row * im.width * 3
                rgb[out:out + im.width * 3:3] = line[2::4]
                rgb[out + 1:out + im.width * 3:3] = line[1::4]
                rgb[out + 2:out + im.width * 3:3] = line[0::4]
            return Picture(im.width, im.height, bytes(rgb))
        finally:
            self.x.XFree(im.data)
            self.x.XFree(image)

    def _property(self, window, atom):
        """A window's property as bytes (b"" when it has none or the window is gone)."""
        x = self.x
        kind, fmt = ctypes.c_ulong(), ctypes.c_int()
        count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        status = x.XGetWindowProperty(self.dpy, window, atom, 0, 1 << 16, 0, 0, ctypes.byref(kind), ctypes.byref(fmt),
                                      ctypes.byref(count), ctypes.byref(after), ctypes.byref(data))
        if status != 0 or not data:
            return b""
        try:
            return ctypes.string_at(data, count.value * max(1, fmt.value // 8))
        finally:
            x.XFree(data)

    def _children(self, window):
        """(parent, [children bottom to top]) of a window; (0, []) when it is gone."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.dpy, window, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                                 ctypes.byref(count)):
            return 0, []
        found = [children[i] for i in range(count.value)]
        if children:
            self.x.XFree(children)
        return parent.value, found

    def named_windows(self):
        """Every shown window with a name, in the order of `xdotool search --name .` (each level of
        the tree before the one below it), each with its title and its box on the screen as `xdotool
        getwindowname` and `getwindowgeometry` tell them: [(id as text, title, (x, y, w, h))]. A
        window not shown (made but not yet mapped at its place and size, or hidden) and one that goes
        while it is read are left out. Read in this process: a listing through xdotool starts three
        programs a window, many times a second while a step waits."""
        x = self.x
        wm_name = x.XInternAtom(self.dpy, b"WM_NAME", 0)
        net_wm_name = x.XInternAtom(self.dpy, b"_NET_WM_NAME", 0)
        named = []

        def descend(window):
            _, children = self._children(window)
            for child in children:
                if self._property(child, wm_name).strip(b"\0"):
                    named.append(child)
            for child in children:
                descend(child)

        descend(self.root)
        found = []
        for window in named:
            title = self._property(window, net_wm_name) or self._property(window, wm_name)
            attributes = _XWindowAttributes()
            if not x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)) or attributes.map_state != 2:
                continue  # gone, or not shown (IsViewable is 2)
            parent, _ = self._children(window)
            left, top = attributes.x, attributes.y
            if parent != attributes.root:
                tx, ty, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
                x.XTranslateCoordinates(self.dpy, window, attributes.root, 0, 0, ctypes.byref(tx), ctypes.byref(ty),
                                        ctypes.byref(child))
                left, top = tx.value, ty.value
            found.append((str(window), title.split(b"\0")[0].decode("utf-8", "replace").strip(),
                          (left, top, attributes.width, attributes.height)))
        return found

    def clipboard(self, timeout=10.0):
        """The clipboard's text as a paste would get it, or None when nobody owns it."""
        x = self.x
        if not self._window:
            self._window = x.XCreateSimpleWindow(self.dpy, self.root, 0, 0, 1, 1, 0, 0, 0)
        clipboard = x.XInternAtom(self.dpy, b"CLIPBOARD", 0)
        utf8 = x.XInternAtom(self.dpy, b"UTF8_STRING", 0)
        prop = x.XInternAtom(self.dpy, b"VANTLE_E2E_PASTE", 0)
        x.XConvertSelection(self.dpy, clipboard, utf8, prop, self._window, 0)
        x.XFlush(self.dpy)
        deadline = time.monotonic() + timeout
        event = _XEvent()
        while time.monotonic() < deadline:
            while x.XPending(self.dpy):
                x.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type == 31:  # SelectionNotify
                    if event.xselection.property == 0:
                        return None
                    kind, fmt = ctypes.c_ulong(), ctypes.c_int()
                    count, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
                    x.XGetWindowProperty(self.dpy, self._window, prop, 0, 1 << 20, 1, 0, ctypes.byref(kind),
                                         ctypes.byref(fmt), ctypes.byref(count), ctypes.byref(after),
                                         ctypes.byref(data))
                    text = ctypes.string_at(data, count.value).decode("utf-8", "replace") if data else ""
                    if data:
                        x.XFree(data)
                    return text
            time.sleep(0.05)
        return None


def short_failure(name, facts, failure, width=700):
    """A failed road in a few lines, each cut to `width` characters, the failure itself last: a CI run
    keeps only the end of its log, so the test script repeats these after the tests' summary."""
    cut = lambda text: text if len(text) <= width else text[:width - 1] + "…"  # noqa: E731
    return [cut(f"{name}: {' '.join(text.split())}") for text in [*facts, failure]]


# --- the suite ------------------------------------------------------------------------------------

class Suite:
    def __init__(self, name):
        self.name = name
        self.build = env_path("VANTLE_E2E_BUILD_DIR")
        self.source = env_path("VANTLE_E2E_SOURCE_DIR")
        self.vantle_bin = env_path("VANTLE_E2E_VANTLE")
        self.sim_adb = env_path("VANTLE_SIM_ADB")
        self.sim_ctl = env_path("VANTLE_SIM_CTL")
        self.sim_server = env_path("VANTLE_SIM_SCRCPY_SERVER")
        gallery = os.environ.get("VANTLE_E2E_GALLERY", "")
        # A relative gallery folder is taken from the source tree's top (docs/screenshots).
        self.gallery_dir = os.path.join(self.source, gallery) if gallery else None
        base = os.path.join(self.build, "tests", "e2e", "runs")
        os.makedirs(base, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=base)
        self.home = os.path.join(self.dir, "home")
        self.data_dir = os.path.join(self.dir, "data")
        self.sim_home = os.path.join(self.dir, "handheld")
        self.audio_file = os.path.join(self.dir, "audio.raw")
        for folder in (self.home, self.data_dir, os.path.join(self.home, "runtime")):
            os.makedirs(folder, exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        self.timings = []
        self.processes = []
        self.current_step = None
        # What the failure's short summary holds besides the failure itself (see short_failure).
        self.failure_facts = []
        self.xvfb = None
        self.display = None
        self.x = None
        self.log_file = open(os.path.join(self.dir, "suite.log"), "w")
        self.started = time.monotonic()
        # What the road starts is ended after it by its guard, even when the road itself is killed.
        self.guard = subprocess.Popen(
            [sys.executable, "-B", os.path.join(os.path.dirname(os.path.abspath(__file__)), "road_guard.py")],
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "guard.out"), "w"),
            text=True, start_new_session=True)
        self.guard_tell("folder", self.sim_home)

    # context management
    def __enter__(self):
        self.start_x()
        return self

    def __exit__(self, kind, value, tb):
        failed = kind is not None
        if failed:
            self.log(f"FAILED: {value}")
            with contextlib.suppress(Exception):
                self.screenshot().save(os.path.join(self.dir, "failure.png"))
                self.log(f"the screen at the failure: {os.path.join(self.dir, 'failure.png')}")
            with contextlib.suppress(Exception):
                windows = "; ".join(f"{title!r} at {box}" for _, title, box in self.windows("."))
                self.log("windows at the failure: " + windows)
                self.failure_facts.append("windows: " + (windows or "none"))
            self._stacks_of_running()
        for process in reversed(self.processes):
            self._stop(process)
        if self.x:
            self.x.close()
        if self.xvfb:
            self._stop(self.xvfb)
        self.log("timings: " + "; ".join(f"{what} {seconds:.2f} s" for what, seconds in self.timings))
        self.log_file.close()
        if failed:
            for name in sorted(os.listdir(self.dir)):
                if name.endswith(".out"):
                    path = os.path.join(self.dir, name)
                    with open(path, errors="replace") as f:
                        tail = f.read()[-6000:]
                    print(f"--- {path} (end) ---\n{tail}", file=sys.stderr)
                    if not name.startswith("xvfb"):
                        last = [line for line in tail.splitlines() if line.strip()][-3:]
                        self.failure_facts.insert(0, f"{name} ends: " + " | ".join(last))
            # The failure's first line (a hang's failure carries every stack after it), with its kind
            # when it is not a step's own.
            said = next((line for line in str(value).splitlines() if line.strip()), "")
            if not isinstance(value, StepFailed):
                said = f"{type(value).__name__}: {said}" if said else type(value).__name__
            failure = f"FAILED in {self.current_step}: {said}" if self.current_step else f"FAILED: {said}"
            with contextlib.suppress(OSError):
                folder = os.path.join(os.path.dirname(self.dir), "failures")
                os.makedirs(folder, exist_ok=True)
                with open(os.path.join(folder, f"{self.name}.txt"), "w") as f:
                    f.write("\n".join(short_failure(self.name, self.failure_facts, failure)) + "\n")
            # The handheld's logs stay for the diagnosis.
            device = os.path.join(self.sim_home, "devices")
            for name in ("argv.log",):
                with contextlib.suppress(OSError):
                    shutil.copy(os.path.join(self.sim_home, name), self.dir)
            with contextlib.suppress(OSError):
                for handheld in os.listdir(device):
                    for name in ("device.json", "logcat.txt", "control.log", "network-commands.log"):
                        with contextlib.suppress(OSError):
                            shutil.copy(os.path.join(device, handheld, name), os.path.join(self.dir, f"{handheld}-{name}"))
        # Deleting the state folder ends the handheld's own processes (its init, stream servers and
        # forwarders).
        shutil.rmtree(self.sim_home, ignore_errors=True)
        self.end_guard()
        return False

    def guard_tell(self, word, value):
        """Tells the road's guard what to end after the road (see road_guard.py)."""
        with contextlib.suppress(OSError, ValueError):
            self.guard.stdin.write(f"{word} {value}\n")
            self.guard.stdin.flush()

    def own(self, process):
        """A process of the road's own group (not a session of its own) that the guard ends after the
        road, should the road be killed before it ends the process itself."""
        self.guard_tell("process", process.pid)

    def end_guard(self):
        with contextlib.suppress(OSError, ValueError):
            self.guard.stdin.close()
        with contextlib.suppress(subprocess.TimeoutExpired):
            self.guard.wait(timeout=60)

    def _stacks_of_running(self):
        """Every thread's stack of each vantle still running at a failure, and of its children, into
        <label>-stacks.txt, named in the log: where a hung start or step stands. Never raises: the
        failure itself is what the test reports."""
        deadline = time.monotonic() + STACKS_BUDGET
        for process in self.processes:
            label = getattr(process, "label", None)
            if label is None or process.poll() is not None:
                continue
            path = os.path.join(self.dir, f"{label}-stacks.txt")
            try:
                pids = process_tree(process.pid)
                digest = []
                with open(path, "w") as out:
                    for pid in pids:
                        described = describe_process(pid)
                        out.write(described)
                        left = deadline - time.monotonic()
                        if left < 5:
                            out.write("(no stacks: the time for stacks is used up)\n\n")
                            continue
                        stacks = all_stacks(pid, timeout=left)
                        out.write(stacks + "\n\n")
                        out.flush()
                        # In the log too, short: where each thread of ours stands, and what each
                        # child runs (a CI run keeps only the log).
                        digest.append(described.splitlines()[0])
                        digest.extend("    " + line for line in stack_digest(stacks, pid))
                self.log(f"stacks of {label}, still running at the failure (pids {', '.join(map(str, pids))}): {path}")
                for line in digest:
                    self.log("  " + line)
                self.failure_facts.append(f"{label}'s threads: " + "; ".join(line.strip() for line in digest))
            except Exception as error:  # noqa: BLE001 - the failure is reported whatever happens here
                self.log(f"no stacks of {label}: {error!r}")

    def log(self, text):
        line = f"[{time.monotonic() - self.started:7.2f}] {text}"
        print(line, flush=True)
        self.log_file.write(line + "\n")
        self.log_file.flush()

    def timing(self, what, seconds):
        self.timings.append((what, seconds))
        self.log(f"TIMING {what}: {seconds:.2f} s")

    @contextlib.contextmanager
    def step(self, title):
        self.log(f"== {title}")
        self.current_step = title
        begun = time.monotonic()
        yield
        self.current_step = None
        self.log(f"   done in {time.monotonic() - begun:.2f} s")

    # the X server
    def start_x(self):
        read, write = os.pipe()
        # Without the keyboard's auto-repeat (-r): a key xdotool presses is a tap however late its
        # release comes on a loaded machine (held half a second, a key repeats, and the repeats reach
        # whatever the first press opened or moved the keyboard to).
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{SCREEN_W}x{SCREEN_H}x24", "-nolisten", "tcp",
             "-noreset", "-r"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, "xvfb.out"), "w"),
            start_new_session=True)
        self.guard_tell("group", self.xvfb.pid)
        os.close(write)
        number = b""
        with os.fdopen(read, "rb") as f:
            while not number.endswith(b"\n"):
                byte = f.read(1)
                if not byte:
                    raise RuntimeError("Xvfb did not start (see xvfb.out)")
                number += byte
        self.display = ":" + number.decode().strip()
        self.x = XDisplay(self.display)
        self.log(f"X server {self.display} ({SCREEN_W}x{SCREEN_H}, 24-bit), folder {self.dir}")

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.base_env(), capture_output=True, text=True)
        if check and result.returncode != 0:
            raise StepFailed(f"xdotool {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def screenshot(self):
        return self.x.screenshot()

    def grab(self, x, y, w, h):
        """The part of the screen in the box, clipped to the screen: the pixels of
        screenshot().crop(x, y, w, h), read alone, which takes a fraction of a whole screen's time
        (on a busy machine a look at a small part can then come often enough to catch what shows for
        a moment only)."""
        x, y = max(0, x), max(0, y)
        return self.x.screenshot(x, y, max(1, min(w, SCREEN_W - x)), max(1, min(h, SCREEN_H - y)))

    def clipboard(self):
        return self.x.clipboard()

    def gallery(self, picture, filename):
        """Keeps a picture for the README's gallery when VANTLE_E2E_GALLERY names a folder; always
        keeps it in the test's folder."""
        picture.save(os.path.join(self.dir, filename))
        if self.gallery_dir:
            os.makedirs(self.gallery_dir, exist_ok=True)
            picture.save(os.path.join(self.gallery_dir, filename))
            self.log(f"gallery: {filename}")

    # input, as a person gives it
    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)

    def click_until(self, x, y, what, probe, again_after=15.0, timeout=STEP_TIMEOUT):
        """Clicks and waits for probe() to come true; clicks once more each `again_after` seconds
        without an answer, as a person does when a click seemed lost (a busy machine; a widget
        rebuilt between press and release). For clicks whose repetition does no harm."""
        deadline = time.monotonic() + timeout
        while True:
            self.click(x, y)
            try:
                return self.wait_until(what, probe, timeout=min(again_after, max(1.0, deadline - time.monotonic())))
            except StepFailed:
                ended = any(p.poll() is not None and getattr(p, "must_run", False) for p in self.processes)
                if ended or time.monotonic() >= deadline:
                    raise
                self.log(f"   no answer to the click at ({x}, {y}) yet; clicking again for {what}")

    def double_click(self, x, y):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", "--repeat", 2, "--delay", 80, 1)

    def key(self, *keys):
        self.xdotool("key", "--delay", 60, *keys)

    def key_down(self, key):
        self.xdotool("keydown", key)

    def key_up(self, key):
        self.xdotool("keyup", key)

    def type_text(self, text):
        self.xdotool("type", "--delay", 40, text)

    # windows
    def windows(self, title_pattern):
        """Visible top-level windows whose title matches: [(id, title, (x, y, w, h))]."""
        # Every named window; the title is matched here (as xdotool's own match would miss titles that
        # are not Latin-1, such as "Home — Vantle").
        found = [(wid, title, box) for wid, title, box in self.x.named_windows()
                 if box[2] > 1 and box[3] > 1 and re.search(title_pattern, title)]
        return found

    def wait_window(self, title_pattern, what=None, timeout=STEP_TIMEOUT):
        return self.wait_until(what or f"a window titled /{title_pattern}/",
                               lambda: (self.windows(title_pattern) or [None])[0], timeout=timeout)

    def wait_settled_window(self, title_pattern, what=None, timeout=STEP_TIMEOUT):
        """The first window titled so, once its place and size read the same twice in a row (a window
        placed or sized again just after it is mapped is clicked where it ends up)."""
        seen = [None]

        def settled():
            window = (self.windows(title_pattern) or [None])[0]
            same = window is not None and window == seen[0]
            seen[0] = window
            if not same:
                time.sleep(0.3)
            return window if same else None

        return self.wait_until(what or f"a window titled /{title_pattern}/ in its place", settled, timeout=timeout)

    def focus(self, wid):
        self.xdotool("windowraise", wid, check=False)
        self.xdotool("windowfocus", "--sync", wid, check=False)

    # waiting
    def wait_until(self, what, probe, timeout=STEP_TIMEOUT):
        """Polls probe() until it returns something true and returns that; fails after the time-out."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                value = probe()
                if value:
                    return value
            except (sqlite3.Error, OSError, ValueError, KeyError, json.JSONDecodeError) as error:
                last_error = error
            for process in self.processes:
                if process.poll() is not None and getattr(process, "must_run", False):
                    raise StepFailed(f"waiting for {what}: {process.label} ended with status {process.returncode}")
            if time.monotonic() > deadline:
                detail = f" (last error: {last_error})" if last_error else ""
                raise StepFailed(f"gave up waiting for {what} after {timeout:.0f} s{detail}")
            time.sleep(POLL)

    # the simulated handheld
    def handheld(self, plugged=True):
        """Sets up the demo handheld (scripts/demo-handheld) in this test's state folder."""
        args = [os.path.join(self.source, "scripts", "demo-handheld"), self.sim_ctl]
        if not plugged:
            args.append("--absent")
        subprocess.run(args, env=self.sim_env(), check=True, stdout=subprocess.DEVNULL)
        self.device_id = "rp5"
        self.serial = "RP5SIM0001"
        # A real stream server is a Java program that takes about a second to listen on a handheld.
        self.ctl("set", self.device_id, "/streamServerStartMs", "1000")

    def ctl(self, *args):
        result = subprocess.run([self.sim_ctl, *map(str, args)], env=self.sim_env(), capture_output=True, text=True)
        if result.returncode != 0:
            raise StepFailed(f"handheld-sim-ctl {' '.join(map(str, args))}: {result.stderr.strip()}")
        return result.stdout

    def plug(self):
        self.ctl("set", self.device_id, "/state", "device")

    def device_json(self):
        with open(os.path.join(self.sim_home, "devices", self.device_id, "device.json")) as f:
            return json.load(f)

    def device_file(self, name):
        return os.path.join(self.sim_home, "devices", self.device_id, name)

    def fs_root(self):
        return os.path.join(self.sim_home, "devices", self.device_id, "fs")

    # the library database, read-only
    def database_path(self):
        for name in ("Vantle.sqlite", "vantle.sqlite", "library.sqlite", "Vantle.db", "vantle.db"):
            path = os.path.join(self.data_dir, name)
            if os.path.exists(path):
                return path
        for name in sorted(os.listdir(self.data_dir)):
            if name.endswith((".sqlite", ".db", ".sqlite3")):
                return os.path.join(self.data_dir, name)
        return None

    def db_rows(self, query, params=()):
        path = self.database_path()
        if not path:
            raise FileNotFoundError("no library database yet")
        connection = sqlite3.connect(f"file:{path}?mode=ro", uri=True, timeout=10)
        try:
            return connection.execute(query, params).fetchall()
        finally:
            connection.close()

    def db_value(self, query, params=()):
        rows = self.db_rows(query, params)
        return rows[0][0] if rows else None

    # environments
    def base_env(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("VANTLE_", "SDL_", "QT_", "XDG_", "DBUS_"))}
        env.update(DISPLAY=self.display or "", HOME=self.home, XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"),
                   XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                   XDG_CACHE_HOME=os.path.join(self.home, ".cache"))
        return env

    def sim_env(self):
        env = self.base_env()
        env["VANTLE_SIM_HOME"] = self.sim_home
        return env

    def vantle_env(self, adb=True):
        env = self.sim_env()
        env.update(
            VANTLE_DATA_DIR=self.data_dir,
            VANTLE_SCRCPY_SERVER=self.sim_server,
            # The loopback artwork server cannot be reached by the product (it fetches art over HTTPS
            # only); the covers come from the handheld's own media.
            VANTLE_ARTWORK_NETWORK="0",
            QT_QPA_PLATFORM="xcb",
            SDL_AUDIODRIVER="disk",
            SDL_DISKAUDIOFILE=self.audio_file,
            LSAN_OPTIONS=f"suppressions={self.source}/tests/lsan.supp:print_suppressions=0",
            UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1",
        )
        if adb:
            env["VANTLE_ADB_PATH"] = self.sim_adb
        if os.environ.get("VANTLE_E2E_MALLOC_CHECK") == "1":
            # glibc's checking allocator (the release build's run): a heap block written past its end
            # or freed twice aborts vantle at the next allocation call instead of passing unnoticed.
            env.update(LD_PRELOAD="libc_malloc_debug.so.0", MALLOC_CHECK_="3", MALLOC_PERTURB_="165")
        return env

    # vantle
    def start_vantle(self, adb=True, label="vantle", extra_env=None, wrapper=()):
        """Starts the real vantle. With adb=False no adb exists for it: VANTLE_ADB_PATH is unset, PATH
        holds no adb and the usual install places are hidden (a sandbox whose adb paths are empty).
        `extra_env` adds variables (the screen-reader test's bus and accessibility switch); `wrapper`
        is a command vantle runs under (a sandbox that hides a file)."""
        env = self.vantle_env(adb)
        env.update(extra_env or {})
        command = [*wrapper, self.vantle_bin]
        if not adb:
            # Every adb on PATH and at the usual install places reads as missing inside a sandbox
            # that binds an empty device node over it.
            places = {os.path.join(p, "adb") for p in env.get("PATH", "").split(os.pathsep) if p}
            places |= {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb"}
            hide = []
            for place in sorted(places):
                if os.path.lexists(place):
                    hide += ["--ro-bind", "/dev/null", os.path.realpath(place) if os.path.islink(place) else place]
            command = [shutil.which("bwrap") or "/usr/bin/bwrap", "--dev-bind", "/", "/", *hide, "--",
                       self.vantle_bin]
        out = open(os.path.join(self.dir, f"{label}.out"), "w")
        process = subprocess.Popen(command, env=env, stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        self.guard_tell("group", process.pid)
        process.label = label
        process.must_run = True
        process.launched_at = time.monotonic()
        self.processes.append(process)
        self.log(f"started {label} (pid {process.pid})")
        return process

    def stop_vantle(self, process):
        process.must_run = False
        self._stop(process)
        self.processes.remove(process)

    def kill(self, process):
        """Ends vantle at once (SIGKILL), for a test that is done with it and leaves the handheld as it
        is."""
        process.must_run = False
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        self.guard_tell("forget", process.pid)
        self.processes.remove(process)

    def _stop(self, process, grace=20):
        if process.poll() is None:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=grace)
            except subprocess.TimeoutExpired:
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.guard_tell("forget", process.pid)


# --- the road a person takes through the main window (shared by the tests) --------------------------

MAIN_TITLE = r"^(.+ — )?Vantle$"
# Sidebar rows of the main window, from its top-left corner (the sidebar's layout is fixed).
SIDEBAR_HOME = (40, 68)
SIDEBAR_ALL_GAMES = (60, 120)

# The covers scripts/demo-handheld draws: each game's colour (a band of light squares across it).
DEMO_COVERS = {
    "Star Hopper": (160, 60, 50), "Cave Runner": (50, 130, 80), "Tiny Tank": (150, 110, 30),
    "Neon Drift": (100, 60, 140), "Pixel Quest Advance": (30, 120, 130), "Lighthouse Keeper": (170, 80, 120),
    "Moon Garden": (40, 90, 160),
}
DEMO_ROMS = {
    "Star Hopper": "/storage/emulated/0/roms/nes/Star Hopper (World) (Homebrew).nes",
    "Cave Runner": "/storage/emulated/0/roms/nes/Cave Runner (World) (Homebrew).nes",
    "Tiny Tank": "/storage/emulated/0/roms/nes/Tiny Tank (World) (Homebrew).nes",
    "Neon Drift": "/storage/emulated/0/roms/gba/Neon Drift (World) (Homebrew).gba",
    "Pixel Quest Advance": "/storage/emulated/0/roms/gba/Pixel Quest Advance (World) (Homebrew).gba",
    "Lighthouse Keeper": "/storage/emulated/0/roms/gb/Lighthouse Keeper (World) (Homebrew).gb",
    "Moon Garden": "/storage/1A2B-3C4D/roms/snes/Moon Garden (World) (Homebrew).sfc",
}
SELECTED_BLUE = lambda c: c[2] > 180 and c[0] < 90 and 100 < c[1] < 170  # noqa: E731
PLAY_BLUE = lambda c: c[2] > 180 and c[0] < 80 and 100 < c[1] < 160  # noqa: E731


def main_window(suite):
    """(id, title, box) of the main window, once it is drawn (its sidebar's selected row is blue)."""
    suite.wait_window(MAIN_TITLE, "the main window")

    # The window taken is the one whose sidebar's blue row is drawn from its box's own left edge, read
    # again until there is one: another window of that title (one the last start left, one not shown)
    # can be listed first at (0, 0), where a click misses the sidebar, and a row half seen from a box
    # too far left passed for drawn.
    def drawn():
        shot = suite.screenshot()
        for found in suite.windows(MAIN_TITLE):
            x, y, w, h = found[2]
            if shot.crop(x, y + 50, 40, 200).count(SELECTED_BLUE, step=2) > 40 and \
                    shot.crop(x, y + 50, 180, 200).count(SELECTED_BLUE, step=2) > 100:
                return found
        return None

    return suite.wait_until("the main window's sidebar drawn", drawn)


def content_area(box):
    """The library's content column of the main window (between the sidebar and the device dock)."""
    x, y, w, h = box
    return x + 180, y + 50, w - 180 - 300, h - 50


def open_sidebar(suite, box, row, title):
    """Clicks a sidebar row and waits for the window to be titled after it."""
    pattern = rf"^{title} — Vantle$"
    return suite.click_until(box[0] + row[0], box[1] + row[1], f"the main window on {title}",
                             lambda: (suite.windows(pattern) or [None])[0])


def cover_box(suite, box, game, picture=None):
    """Where the game's cover is drawn in the content column, or None."""
    cx, cy, cw, ch = content_area(box)
    picture = (picture or suite.screenshot()).crop(cx, cy, cw, ch)
    colour = DEMO_COVERS[game]
    found = picture.blob(lambda c: near(c, colour, 22))
    if found and found[2] >= 30 and found[3] >= 30:
        return cx + found[0], cy + found[1], found[2], found[3]
    return None


def play_from_library(suite, box, game):
    """Selects the game's cover in the open library page and presses the inspector's Play button.
    Returns the moment of the click."""
    cover = suite.wait_until(f"the cover of {game}", lambda: cover_box(suite, box, game))
    x, y, w, h = box
    inspector = (x + w - 300, y + 50, 300, h - 250)
    # The inspector shows the chosen game (its cover) before its Play button is the one to press.
    colour = DEMO_COVERS[game]
    suite.click_until(cover[0] + cover[2] // 2, cover[1] + cover[3] // 2, f"the inspector showing {game}",
                      lambda: suite.screenshot().crop(*inspector).blob(lambda c: near(c, colour, 22)))

    def play_button():
        found = suite.screenshot().crop(*inspector).find(PLAY_BLUE)
        if found and found[2] >= 40 and found[3] >= 16:
            return inspector[0] + found[0] + found[2] // 2, inspector[1] + found[1] + found[3] // 2
        return None

    button = suite.wait_until("the inspector's Play button", play_button)
    clicked = time.monotonic()
    suite.click(*button)
    return clicked


def player_window(suite, game):
    """(id, title, box) of the game's player window."""
    return suite.wait_window(rf"^{re.escape(game)}( \(.*\))? — Vantle$", f"the player window of {game}")
