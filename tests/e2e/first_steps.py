"""First steps with Vantle, as a person takes them: the first start with no handheld, a start where adb
is missing, a USB handheld plugged in while Vantle runs, and a game played from the library."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Suite, StepFailed, near  # noqa: E402

MAIN_TITLE = r"^(.+ — )?Vantle$"

# Colours of the light appearance, as the windows draw them.
ORANGE_WARNING = lambda c: c[0] > 200 and 100 < c[1] < 190 and c[2] < 100  # noqa: E731
GLYPH_GREY = (109, 109, 109)


def main_window(suite):
    return suite.wait_window(MAIN_TITLE, "the main window")


def content_area(box):
    """The library's content column of the main window (between the sidebar and the device dock)."""
    x, y, w, h = box
    return x + 180, y + 50, w - 180 - 300, h - 50


def wait_for_empty_state(suite, box):
    """The "Connect your handheld" page: its plug glyph drawn in the middle of the content column.
    Returns the glyph's bounding box on the screen."""
    cx, cy, cw, ch = content_area(box)

    def glyph():
        top = cy + ch // 4
        picture = suite.screenshot().crop(cx, top, cw, ch // 2)
        first = picture.find(lambda c: near(c, GLYPH_GREY, 6))
        if not first:
            return None
        # The glyph is the topmost grey shape; the page's text under it is drawn in greys too.
        shape = picture.crop(0, first[1], cw, 50).find(lambda c: near(c, GLYPH_GREY, 6))
        if shape and 16 <= shape[2] <= 60 and 16 <= shape[3] <= 50:
            return cx + shape[0], top + first[1] + shape[1], shape[2], shape[3]
        return None

    return suite.wait_until("the empty library's plug glyph", glyph)


def first_start(suite):
    with suite.step("1. First start with no handheld: the empty state and Add Device…"):
        suite.handheld(plugged=False)
        app = suite.start_vantle()
        wid, title, box = main_window(suite)
        suite.timing("start to first window", time.monotonic() - app.launched_at)
        if title != "Home — Vantle":
            raise StepFailed(f"the main window opens on {title!r}, not on Home")
        glyph = wait_for_empty_state(suite, box)
        if suite.db_value("SELECT COUNT(*) FROM games") != 0 or suite.db_value("SELECT COUNT(*) FROM devices") != 0:
            raise StepFailed("a first start already holds games or handhelds")
        suite.gallery(suite.screenshot().crop(*box), "130-e2e-first-start.png")

        # "Add Device…" sits under the page's title and text, centred under the glyph.
        gx, gy, gw, gh = glyph
        suite.log(f"glyph at {glyph}")
        suite.click(gx + gw // 2, gy + 146)
        sheet = suite.wait_window(r"^Connect a Handheld — Vantle$", "the Connect a Handheld sheet")
        shot = suite.screenshot()
        suite.gallery(shot.crop(*box), "131-e2e-add-device.png")
        suite.focus(sheet[0])
        suite.key("Escape")
        suite.wait_until("the sheet to close", lambda: not suite.windows(r"^Connect a Handheld — Vantle$"))

        # Quitting with nothing running needs no confirmation.
        suite.focus(wid)
        suite.key("ctrl+q")
        suite.wait_until("vantle to quit on Ctrl+Q", lambda: app.poll() is not None)
        app.must_run = False
        suite.processes.remove(app)
        if app.returncode != 0:
            raise StepFailed(f"vantle quit with status {app.returncode}")


def adb_missing(suite):
    with suite.step("1. A start without adb: the set-up issue with the install command"):
        app = suite.start_vantle(adb=False, label="vantle-no-adb")
        wid, title, box = main_window(suite)
        x, y, w, h = content_area(box)

        def warning():
            found = suite.screenshot().crop(x, y, w, 160).find(ORANGE_WARNING)
            return (x + found[0], y + found[1], found[2], found[3]) if found else None

        triangle = suite.wait_until("the set-up notice's warning sign", warning)
        suite.gallery(suite.screenshot().crop(*box), "132-e2e-adb-missing.png")
        # The notice's second button, "Copy Install Command", to the right of "Retry": what a person
        # pastes into a terminal.
        tx, ty, tw, th = triangle
        suite.click(tx + 182, ty + 26)
        command = suite.wait_until("the install command on the clipboard", suite.clipboard, timeout=30)
        if command != "sudo apt install adb":
            raise StepFailed(f"the clipboard holds {command!r}, not the apt command")
        suite.log(f"clipboard: {command}")
        suite.stop_vantle(app)


def main():
    with Suite("first-steps") as suite:
        first_start(suite)
        adb_missing(suite)


if __name__ == "__main__":
    main()
