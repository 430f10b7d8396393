"""Vantle on a Wayland desktop, as Qt's Wayland platform (qt6-wayland) runs it: natively on Weston 10,
nested on the road's own X server (see wayland.py). The everyday tasks: the start, which says in the
log that Qt chose Wayland; the handheld found and a game played, its picture and a key reaching the
handheld; the pause sheet with both pop-overs opened at their buttons; full screen and back to the
size the window had; Quit Game; a second start handing its activation token over; and the compositor
killed while a game streams, which Vantle meets as a lost X display: the same ordered stop, the same
lines in its log, no sanitizer's report, and a next start that finds the session the loss left open.
Last, a start where Qt's Wayland plugin is missing says in the log why Qt fell back to X11.

VANTLE_E2E_WAYLAND=xwayland takes the same road with Vantle as an X11 program on Weston's XWayland
(QT_QPA_PLATFORM=xcb, as a person chooses it), framed by Weston's X window manager; there a second
start hands no token over (X11 has no such thing), the compositor's end is the X server's, and the
start without Qt's Wayland plugin is left out."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sessions  # noqa: E402
from display_loss import SANITIZER_WORDS, ended_for_lost_display, log_of  # noqa: E402
from harness import SCREEN_H, SCREEN_W, StepFailed, main_window  # noqa: E402
from wayland import WestonSuite  # noqa: E402

GAME = "Star Hopper"
# The playback strip's buttons, left to right: pause, save state, load state, fast-forward, volume,
# screenshot, game information.
VOLUME, INFO = 4, 6
# How far a pop-over stands off its button: the volume's 6 px, the information's 4 px, and the
# button's own well around its symbol's middle (the strip's buttons are about 28 px high). Under
# Weston's X window manager an X11 pop-over shows up to 26 px further off than it asked for (seen with
# the information pop-over over XWayland; X11's own roads hold it at its 4 px).
NEAR = {"weston": 30, "xwayland": 45}


def game_window(suite):
    """The game window once it stays in one place: a window manager may move a window it has just
    mapped (Weston's places an X window after it shows at the place it asked for)."""
    return suite.wait_settled_window(rf"^{GAME}( \(.*\))? — Vantle$", f"the game window of {GAME} in its place")


def platform_line(suite, label):
    lines = [line for line in log_of(suite, label).splitlines() if line.startswith("[app] Qt's platform: ")]
    if len(lines) != 1:
        raise StepFailed(f"{label}'s log says its platform {len(lines)} times: {lines}")
    return lines[0]


def no_sanitizer_report(suite, label):
    reports = [word for word in SANITIZER_WORDS if word in log_of(suite, label)]
    if reports:
        raise StepFailed(f"the sanitizers reported {reports} (see {label}.out)")


def popover_at(suite, window, button, what, sides, near):
    """Opens a pop-over from a strip button and finds it on the screen: what differs from before the
    click, on one side of the button (`sides`: "above" and/or "below"), away from the button's own
    row (which the click lights). Checks that it stands at its button: across, over the button; up
    and down, its edge next to the button. Returns (side, box, picture of the game window)."""
    _, _, (wx, wy, ww, wh) = window
    bx, by = button
    suite.xdotool("mousemove", "--sync", bx, by)
    areas = {"above": (wx, wy, ww, max(1, by - 14 - wy)), "below": (wx, by + 14, ww, max(1, wy + wh - by - 14))}
    befores = {side: sessions.steady(suite, areas[side], f"the game window {side} the button, still") for side in sides}
    suite.click(bx, by)

    def opened():
        for side in sides:
            box = sessions.changed_box(suite, areas[side], befores[side], least=(150, 60))
            if box:
                return side, (areas[side][0] + box[0], areas[side][1] + box[1], box[2], box[3])
        return None

    side, box = suite.wait_until(f"the {what} pop-over", opened)
    # Drawn whole: the same picture twice in a row.
    sessions.steady(suite, box, f"the {what} pop-over drawn")
    side, box = opened()
    x, y, w, h = box
    if not x <= bx <= x + w:
        raise StepFailed(f"the {what} pop-over at {box} does not stand over its button at x {bx}")
    gap = (by - 14) - (y + h) if side == "above" else y - (by + 14)
    if not -2 <= gap <= near:
        raise StepFailed(f"the {what} pop-over at {box} is {gap} px off its button at {button}, {side} it")
    suite.log(f"the {what} pop-over {side} its button at {button}: {box}, {gap} px off it")
    return side, box, suite.screenshot().crop(wx, wy - 30, ww, wh + 30)


def main():
    xwayland = os.environ.get("VANTLE_E2E_WAYLAND", "weston") == "xwayland"
    with WestonSuite("xwayland" if xwayland else "wayland", xwayland=xwayland) as suite:
        suite.handheld(plugged=False)
        shot = "xwayland" if xwayland else "weston"

        with suite.step("1. The start, on Wayland: the log says Qt chose it"):
            app = suite.start_vantle()
            _, _, box = main_window(suite)
            line = platform_line(suite, "vantle")
            expected = f"[app] Qt's platform: wayland (native Wayland, WAYLAND_DISPLAY={suite.wayland_display})."
            if xwayland:
                expected = (f"[app] Qt's platform: xcb (X11 through XWayland, DISPLAY={suite.xwayland_display}), as "
                            f"QT_QPA_PLATFORM=xcb asks; the Wayland compositor (WAYLAND_DISPLAY={suite.wayland_display}) "
                            f"is not used natively.")
            if line != expected:
                raise StepFailed(f"the log says {line!r}, not {expected!r}")
            suite.log(line)
            suite.gallery(suite.screenshot(), f"190-e2e-{shot}-start.png")
            # Settings opens where the compositor puts a window of the main window's, whole on the screen.
            main = main_window(suite)
            suite.focus(main[0])
            suite.key("ctrl+comma")
            _, _, (x, y, w, h) = suite.wait_settled_window(r"^Settings — Vantle$", "the Settings window")
            if x < 0 or y < 0 or x + w > SCREEN_W or y + h > SCREEN_H:
                raise StepFailed(f"the Settings window at {(x, y, w, h)} is not whole on the screen")
            suite.log(f"Settings at {(x, y, w, h)}, the main window at {main[2]}")
            suite.gallery(suite.screenshot(), f"196-e2e-{shot}-settings.png")
            suite.key("ctrl+w")
            suite.wait_until("the Settings window closed", lambda: not suite.windows(r"^Settings — Vantle$"))

        with suite.step("2. The handheld found, a game played: its picture, a key reaching the handheld"):
            suite.plug()
            suite.wait_until("the handheld's games in the library",
                             sessions.seldom(lambda: suite.db_value("SELECT COUNT(*) FROM games") == 7), timeout=180)
            sessions.play_from_library(suite, box, GAME)
            window = game_window(suite)
            sessions.game_picture(suite, window)
            suite.gallery(suite.screenshot(), f"191-e2e-{shot}-game.png")
            suite.wait_until("the player's virtual gamepad on the handheld",
                             lambda: any(h.get("kind") == "gamepad" for h in suite.device_json().get("hidDevices", [])))
            control_log = suite.device_file("control.log")

            def reports():
                with open(control_log) as f:
                    return [entry.split()[1] for entry in f if entry.startswith("uhidInput ")]

            before = len(reports())
            suite.focus(window[0])
            suite.key_down("x")
            pressed = suite.wait_until("a gamepad report for the pressed key", lambda: reports()[before:] or None)[-1]
            suite.key_up("x")
            suite.wait_until("a gamepad report for the released key",
                             lambda: [r for r in reports()[before + 1:] if r != pressed] or None)

        with suite.step("3. The pause sheet, and both pop-overs at their buttons"):
            window, resume = sessions.pause(suite, GAME)
            suite.gallery(suite.screenshot().crop(*window[2]), f"192-e2e-{shot}-pause-sheet.png")
            buttons = sessions.strip_buttons(suite, window)
            if len(buttons) != 7:
                raise StepFailed(f"the playback strip shows {len(buttons)} buttons, not its seven")
            _, _, picture = popover_at(suite, window, buttons[VOLUME], "volume", ["above"], NEAR[shot])
            suite.gallery(picture, f"193-e2e-{shot}-volume-popover.png")
            suite.key("Escape")
            suite.wait_until("the volume pop-over closed", lambda: sessions.strip_buttons(suite, window) == buttons)
            _, _, picture = popover_at(suite, window, buttons[INFO], "game information", ["below", "above"],
                                     NEAR[shot])
            suite.gallery(picture, f"194-e2e-{shot}-info-popover.png")
            suite.key("Escape")
            suite.wait_until("the information pop-over closed", lambda: sessions.strip_buttons(suite, window) == buttons)
            rx, ry = sessions.centre(resume)
            suite.click(rx, ry)  # "Resume"
            window = game_window(suite)

        with suite.step("4. Full screen, and back to the window's own size"):
            windowed = window[2]
            suite.focus(window[0])
            suite.key("F11")
            whole = suite.wait_until("the game window over the whole screen", lambda: (lambda w: w if w and w[2] == (
                0, 0, SCREEN_W, SCREEN_H) else None)((suite.windows(rf"^{GAME}( \(.*\))? — Vantle$") or [None])[0]))
            sessions.game_picture(suite, whole)
            suite.gallery(suite.screenshot(), f"195-e2e-{shot}-full-screen.png")
            suite.key("F11")
            back = suite.wait_until("the game window windowed again", lambda: (lambda w: w if w and w[2][2:] == windowed[
                2:] else None)((suite.windows(rf"^{GAME}( \(.*\))? — Vantle$") or [None])[0]))
            suite.log(f"windowed at {windowed}, full screen, windowed again at {back[2]}")

        with suite.step("5. Quit Game from the pause sheet"):
            game = sessions.game_id(suite, GAME)
            window, resume = sessions.pause(suite, GAME)
            rx, ry = sessions.centre(resume)
            suite.click(rx, ry + sessions.QUIT_ROW)  # "Quit Game"
            suite.wait_until("the game window to close", lambda: not suite.windows(rf"^{GAME}( \(.*\))? — "))
            ended = suite.wait_until("the session ended", sessions.ended_session(suite, game))
            if ended[2] != "graceful":
                raise StepFailed(f"the session ended as {ended}")

        with suite.step("6. A second start hands its activation token to the running Vantle and ends"):
            second = suite.start_vantle(label="second", extra_env={"XDG_ACTIVATION_TOKEN": "launcher-token-1"})
            second.must_run = False
            suite.wait_until("the second start to end", lambda: second.poll() is not None, timeout=120)
            suite.processes.remove(second)
            suite.guard_tell("forget", second.pid)
            if second.returncode != 0:
                raise StepFailed(f"the second start ended with status {second.returncode}")
            no_sanitizer_report(suite, "second")
            if not xwayland:
                # Weston 10 has no xdg-activation: the running Vantle says the compositor decides.
                said = ("[app] a later start asked for the window with an activation token, but the compositor "
                        "offers no activation (xdg-activation): it decides whether the window comes forward.")
                suite.wait_until("the running Vantle's word on the later start", lambda: said in log_of(suite, "vantle"))
            main_window(suite)

        with suite.step("7. The compositor killed while a game streams: the same stop as a lost X display"):
            _, _, box = main_window(suite)
            sessions.play_from_library(suite, box, GAME)
            window = game_window(suite)
            sessions.game_picture(suite, window)
            # A start while the game plays brings the library no keyboard behind the game's back: the
            # game window keeps it, untouched by the pointer since it opened. Escape pauses the game,
            # and Escape again resumes it (none of it reaches the main window).
            third = suite.start_vantle(label="third")
            third.must_run = False
            suite.wait_until("the start during the game to end", lambda: third.poll() is not None, timeout=120)
            suite.processes.remove(third)
            suite.guard_tell("forget", third.pid)
            if third.returncode != 0:
                raise StepFailed(f"the start during the game ended with status {third.returncode}")
            if xwayland:
                said = ("[app] a later start asked for the window; it is shown but not given the keyboard: this X "
                        "window manager (Weston's) would give it the keyboard without bringing it forward.")
                suite.wait_until("the running Vantle's word on the start", lambda: said in log_of(suite, "vantle"))
            suite.key("Escape")
            sessions.player_window(suite, GAME, paused=True)
            suite.key("Escape")
            window = suite.wait_until("the game resumed from the pause sheet's keys", lambda: (
                suite.windows(rf"^{GAME}( \(.*\))? — Vantle$") or [None])[0])
            session = suite.wait_until("the session recorded",
                                       lambda: (lambda s: s if s and s[1] is None else None)(
                                           sessions.last_session(suite, game)))
            app.must_run = False
            suite.kill_weston()
            said = ended_for_lost_display(suite, app, "vantle")
            word = ("[app] the display went away (The X11 connection broke" if xwayland else
                    "[app] the display went away (The Wayland connection broke. Did the Wayland compositor die?)")
            if word not in log_of(suite, "vantle"):
                raise StepFailed(f"the log does not give Qt's word that its connection broke: {word!r}")
            still = sessions.last_session(suite, game)
            if still[0] != session[0] or still[1] is not None:
                raise StepFailed(f"the session was not left open: {still}")
            if not sessions.retroarch_task(suite):
                raise StepFailed("the game no longer runs on the handheld")
            suite.log(said)

        with suite.step("8. The next start, on a new compositor, closes the session the loss left open"):
            suite.start_weston()
            after = suite.start_vantle(label="after")
            main_window(suite)
            suite.wait_until("the open session closed as interrupted",
                             sessions.seldom(lambda: (lambda s: s if s and s[0] == session[0] and s[2] == "failed"
                                                      else None)(sessions.last_session(suite, game))))
            suite.stop_vantle(after)
            no_sanitizer_report(suite, "after")

        if xwayland:
            return
        with suite.step("9. Without Qt's Wayland plugin: X11, and the log says why"):
            # Qt's platform plugins as a desktop without qt6-wayland has them: its own folder of them,
            # seen by vantle in a sandbox, holds the X11 one alone.
            qt_platforms = os.path.join(subprocess.run(["qtpaths6", "--query", "QT_INSTALL_PLUGINS"], capture_output=True,
                                                       text=True, check=True).stdout.strip(), "platforms")
            plugins = tempfile.mkdtemp(prefix="platforms-", dir=suite.dir)
            shutil.copy(os.path.join(qt_platforms, "libqxcb.so"), plugins)
            fallback = suite.start_vantle(label="no-plugin",
                                          wrapper=["bwrap", "--dev-bind", "/", "/", "--bind", plugins, qt_platforms, "--"])
            suite.wait_until("the platform's line in the log",
                             lambda: "[app] Qt's platform: " in log_of(suite, "no-plugin"))
            line = platform_line(suite, "no-plugin")
            expected = (f"[app] Qt's platform: xcb (X11 through XWayland, DISPLAY={suite.display}): Qt's Wayland platform "
                        f"plugin is not installed (Debian's package qt6-wayland), so Vantle does not run natively on the "
                        f"Wayland compositor (WAYLAND_DISPLAY={suite.wayland_display}). Qt said: Could not find the Qt "
                        f"platform plugin \"wayland\" in \"\"")
            if line != expected:
                raise StepFailed(f"the log says {line!r}, not {expected!r}")
            suite.log(line)
            suite.stop_vantle(fallback)
            no_sanitizer_report(suite, "no-plugin")


if __name__ == "__main__":
    main()
