"""The road's Wayland desktop: Weston 10 with its x11 back end, nested on the road's own Xvfb as one
window covering the X screen. Vantle runs on it as a native Wayland client, as it does on a Wayland
desktop with Qt's Wayland platform (qt6-wayland); the road drives it as on X:
- input: xdotool's XTest input goes to Weston's X window (the X server gives the keyboard to the
  window under the pointer), and Weston hands it to the Wayland window under the pointer or holding
  its keyboard focus, as a seat's real input;
- pictures: the Xvfb root holds Weston's output, pixel for pixel;
- windows: a Wayland client's windows are no X windows. Weston started with --debug lists the
  windows it shows, with their titles and places, in its scene graph (weston-debug scene-graph);
  `windows()` reads them from there.
"""

import contextlib
import os
import re
import signal
import subprocess
import time

from harness import SCREEN_H, SCREEN_W, StepFailed, Suite, XDisplay, read_text

# One top-level window of Weston's scene graph: the view's label, then its place on the output, then
# the part of it the client said is opaque (its content, without Qt's decoration) when it said so.
_VIEW = re.compile(
    r"View \d+ \(role xdg_toplevel, PID (?P<pid>\d+), surface ID (?P<surface>\d+), "
    r"top-level window '(?P<title>.*)' of (?P<app>.*?), 0x[0-9a-f]+\):\n"
    r"\t\tposition: \((?P<x1>-?\d+), (?P<y1>-?\d+)\) -> \((?P<x2>-?\d+), (?P<y2>-?\d+)\)\n"
    r"(?:\t\t\[opaque: \((?P<ox1>-?\d+), (?P<oy1>-?\d+)\) -> \((?P<ox2>-?\d+), (?P<oy2>-?\d+)\)\]\n)?")
# Qt 6.4's own window decoration (its "bradient" plugin), drawn by the client around its content:
# left, top (the title bar), right and bottom. A full-screen window has none.
DECORATION = (3, 30, 3, 3)


class WestonSuite(Suite):
    """A road whose Vantle runs natively on Weston. `start_vantle` starts it on Wayland unless told
    otherwise; the X server is still there, under Weston, for pictures and input.

    With xwayland=True Weston runs XWayland too, and Vantle runs on it as an X11 program
    (QT_QPA_PLATFORM=xcb, as a person chooses it on a Wayland desktop): its windows are then X windows
    of XWayland's X server, framed by Weston's window manager, read from that server."""

    def __init__(self, name, xwayland=False):
        super().__init__(name)
        self.weston = None
        self.wayland_display = None
        self.westons = 0
        self.xwayland = xwayland
        self.xwayland_display = None

    def __enter__(self):
        super().__enter__()
        self.start_weston()
        return self

    def __exit__(self, kind, value, tb):
        try:
            return super().__exit__(kind, value, tb)
        finally:
            self.stop_weston()

    # the compositor
    def start_weston(self):
        self.westons += 1
        name = f"wayland-road-{self.westons}"
        config = os.path.join(self.dir, "weston.ini")
        with open(config, "w") as f:
            # No screen lock and no idle fade (a step that waits must not find the screen gone), and no
            # key repeat (a key xdotool holds a moment on a loaded machine is still one press).
            f.write("[core]\nidle-time=0\n\n[shell]\nlocking=false\nanimation=none\nclose-animation=none\n"
                    "startup-animation=none\n\n[keyboard]\nrepeat-rate=0\n")
        env = self.base_env()
        log = os.path.join(self.dir, f"weston-{self.westons}.log")
        self.weston = subprocess.Popen(
            ["weston", "--backend=x11-backend.so", f"--width={SCREEN_W}", f"--height={SCREEN_H}", f"--socket={name}",
             "--idle-time=0", "--debug", f"--config={config}", f"--log={log}", *(["--xwayland"] if self.xwayland else [])],
            env=env, stdout=subprocess.DEVNULL, stderr=open(os.path.join(self.dir, f"weston-{self.westons}.out"), "w"),
            start_new_session=True)
        self.guard_tell("group", self.weston.pid)
        self.wayland_display = name
        socket = os.path.join(self.home, "runtime", name)
        self.wait_until("Weston's socket and its output", lambda: os.path.exists(socket) and
                        "Output 0" in self.scene_graph(), timeout=60)
        # Its desktop shell has drawn the panel and the background over the X window.
        self.wait_until("Weston's desktop drawn", lambda: "background for output" in self.scene_graph())
        if self.xwayland:
            # Weston starts XWayland on the first X client; it says at once where it listens.
            said = self.wait_until("XWayland's display in Weston's log", lambda: re.search(
                r"xserver listening on display (:\d+)", read_text(log)))
            self.xwayland_display = said[1]
        self.log(f"Weston {name} on X server {self.display} (pid {self.weston.pid})"
                 + (f", XWayland on {self.xwayland_display}" if self.xwayland else ""))

    def stop_weston(self):
        if not self.weston:
            return
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.weston.pid, signal.SIGTERM)
        try:
            self.weston.wait(timeout=20)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(self.weston.pid, signal.SIGKILL)
            self.weston.wait()
        self.guard_tell("forget", self.weston.pid)
        self.weston = None

    def kill_weston(self):
        """The compositor dies at once (SIGKILL), its desktop shell with it."""
        os.killpg(self.weston.pid, signal.SIGKILL)
        self.weston.wait()
        self.guard_tell("forget", self.weston.pid)
        self.weston = None

    def wayland_env(self):
        env = self.base_env()
        env.update(WAYLAND_DISPLAY=self.wayland_display or "", XDG_SESSION_TYPE="wayland")
        return env

    def scene_graph(self):
        """Weston's scene graph as weston-debug prints it ("" while Weston does not answer)."""
        if not self.wayland_display:
            return ""
        try:
            result = subprocess.run(["weston-debug", "scene-graph"], env=self.wayland_env(), capture_output=True,
                                    text=True, timeout=20)
        except subprocess.TimeoutExpired:
            return ""
        return result.stdout if result.returncode == 0 else ""

    # vantle, natively on Weston
    def start_vantle(self, adb=True, label="vantle", extra_env=None, wrapper=()):
        env = {"QT_QPA_PLATFORM": "", "WAYLAND_DISPLAY": self.wayland_display or "", "XDG_SESSION_TYPE": "wayland"}
        if self.xwayland:
            env.update(QT_QPA_PLATFORM="xcb", DISPLAY=self.xwayland_display)
        env.update(extra_env or {})
        return super().start_vantle(adb=adb, label=label, extra_env=env, wrapper=wrapper)

    # windows, from Weston's scene graph: the same (id, title, content box) as on X
    def windows(self, title_pattern):
        if self.xwayland:
            return self.xwayland_windows(title_pattern)
        found = []
        for view in _VIEW.finditer(self.scene_graph()):
            x1, y1, x2, y2 = (int(view[k]) for k in ("x1", "y1", "x2", "y2"))
            if view["ox1"] is not None:
                x1, y1, x2, y2 = (int(view[k]) for k in ("ox1", "oy1", "ox2", "oy2"))
            elif (x1, y1, x2, y2) != (0, 0, SCREEN_W, SCREEN_H):
                left, top, right, bottom = DECORATION
                x1, y1, x2, y2 = x1 + left, y1 + top, x2 - right, y2 - bottom
            box = (x1, y1, x2 - x1, y2 - y1)
            if box[2] > 1 and box[3] > 1 and re.search(title_pattern, view["title"]):
                found.append((view["surface"], view["title"], box))
        return found

    def xwayland_windows(self, title_pattern):
        """XWayland's shown X windows whose title matches; XWayland's root is Weston's output. Read on
        a connection of its own each time: XWayland ends with Weston, and Xlib ends the process that
        still holds a connection to a server that went."""
        if not self.xwayland_display or not self.weston:
            return []
        try:
            x = XDisplay(self.xwayland_display)
        except RuntimeError:
            return []  # XWayland not started yet
        try:
            return [(wid, title, box) for wid, title, box in x.named_windows()
                    if box[2] > 1 and box[3] > 1 and re.search(title_pattern, title)]
        finally:
            x.close()

    def focus(self, wid):
        """Gives the window the keyboard as a person does on Weston: a click on its title bar (a window
        without one, full screen, already has it)."""
        for surface, _, (x, y, w, h) in self.windows("."):
            if surface == wid and y >= 30:
                self.click(x + min(60, w // 4), y - 15)
                time.sleep(0.3)  # a second click on the bar soon after would be a double click
                return
        if not any(surface == wid for surface, _, _ in self.windows(".")):
            raise StepFailed(f"no window {wid} to give the keyboard to")
