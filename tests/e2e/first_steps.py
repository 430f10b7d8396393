"""First steps with Vantle, as a person takes them: the first start with no handheld, a start where adb
is missing, a USB handheld plugged in while Vantle runs, and a game played from the library."""

import json
import os
import shutil
import sqlite3
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (DEMO_COVERS, DEMO_ROMS, PLAY_BLUE, SELECTED_BLUE, SIDEBAR_ALL_GAMES, SIDEBAR_HOME,  # noqa: E402
                     StepFailed, Suite,
                     content_area, cover_box, main_window, near, open_sidebar, play_from_library,
                     player_window)

# Colours of the light appearance, as the windows draw them.
ORANGE_WARNING = lambda c: c[0] > 200 and 100 < c[1] < 190 and c[2] < 100  # noqa: E731
# The empty page's glyph: a secondary grey, as dark as its text must be to read on the window, never black.
GLYPH_GREY = lambda c: max(c) - min(c) <= 6 and 40 <= c[0] <= 140  # noqa: E731
USB_GREEN = lambda c: c[1] > 150 and c[0] < 120 and c[2] < 140 and c[1] - c[0] > 60  # noqa: E731


def wait_for_empty_state(suite, box):
    """The "Connect your handheld" page: its plug glyph drawn in the middle of the content column.
    Returns the glyph's bounding box on the screen."""
    cx, cy, cw, ch = content_area(box)

    def glyph():
        top = cy + ch // 4
        picture = suite.screenshot().crop(cx, top, cw, ch // 2)
        first = picture.find(GLYPH_GREY)
        if not first:
            return None
        # The glyph is the topmost grey shape; the page's text under it is drawn in greys too.
        shape = picture.crop(0, first[1], cw, 50).find(GLYPH_GREY)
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
        sheet = suite.click_until(gx + gw // 2, gy + 146, "the Connect a Handheld sheet",
                                  lambda: (suite.windows(r"^Connect a Handheld — Vantle$") or [None])[0])
        suite.gallery(suite.screenshot().crop(*sheet[2]), "131-e2e-add-device.png")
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
        # The notice's text says where adb was looked for and may take two or three lines: the
        # buttons sit lower the longer it is, under the warning sign's centre.
        tx, ty, tw, th = triangle
        command = None
        for dy in (26, 34, 42, 50, 58):
            suite.click(tx + 182, ty + dy)
            try:
                command = suite.wait_until("the install command on the clipboard", suite.clipboard, timeout=3.0)
                break
            except StepFailed:
                continue
        if command is None:
            command = suite.click_until(tx + 182, ty + 26, "the install command on the clipboard", suite.clipboard)
        if command != "sudo apt install adb":
            raise StepFailed(f"the clipboard holds {command!r}, not the apt command")
        suite.log(f"clipboard: {command}")
        suite.stop_vantle(app)


def plug_in(suite):
    with suite.step("2. A USB handheld appears: the dock, the library from its folders and playlists, covers"):
        app = suite.start_vantle()
        wid, title, box = main_window(suite)
        open_sidebar(suite, box, SIDEBAR_ALL_GAMES, "All Games")
        plugged = time.monotonic()
        suite.plug()

        def all_covers():
            picture = suite.screenshot()
            return all(cover_box(suite, box, game, picture) for game in DEMO_COVERS)

        suite.wait_until("every game's cover in All Games", all_covers)
        suite.timing("handheld plugged to library shown", time.monotonic() - plugged)
        x, y, w, h = box
        dock = (x + w - 300, y + h - 220, 300, 220)
        suite.wait_until("the handheld's card with its USB mark in the device dock",
                         lambda: suite.screenshot().crop(*dock).count(USB_GREEN) >= 12)
        suite.gallery(suite.screenshot().crop(*box), "133-e2e-library.png")

        devices = suite.db_rows("SELECT serial, model, hardware_serial FROM devices")
        if devices != [("RP5SIM0001", "Retroid Pocket 5", "RP5A1B2C3D4")]:
            raise StepFailed(f"the database's handhelds: {devices}")
        games = suite.db_rows(
            "SELECT g.display_name, g.rom_path_or_uri, g.artwork_path, g.artwork_source, r.core_file_name, r.notes "
            "FROM games g LEFT JOIN launch_recipes r ON r.id = g.launch_recipe_id")
        found = {row[0]: row[1] for row in games}
        if found != DEMO_ROMS:
            raise StepFailed(f"the library's games and ROM paths: {found}")
        cores = {"nes": "fceumm", "gba": "mgba", "gb": "gambatte", "snes": "snes9x"}
        for name, rom, artwork, source, core, notes in games:
            system = rom.split("/roms/")[1].split("/")[0]
            # The launch recipe is the one the handheld's playlist names for that system.
            if core != f"{cores[system]}_libretro_android.so" or not (notes or "").startswith("playlist:"):
                raise StepFailed(f"{name}: launch recipe {core!r} ({notes!r}) is not its playlist's core")
            if source != "ES-DE" or not artwork or not os.path.isfile(artwork):
                raise StepFailed(f"{name}: cover {artwork!r} from {source!r}, not the handheld's media")
        return app, wid, box


def label_words(columns):
    """The letters of each word of a line of text, from which columns hold ink: [4, 6, 7, 10] for
    "CAVE RUNNER (WORLD) (HOMEBREW)". Word gaps are told from letter gaps by their width."""
    runs, start = [], None
    for i, ink in enumerate(list(columns) + [False]):
        if ink and start is None:
            start = i
        elif not ink and start is not None:
            runs.append((start, i))
            start = None
    if len(runs) < 2:
        return [len(runs)]
    gaps = [runs[i + 1][0] - runs[i][1] for i in range(len(runs) - 1)]
    letter_gap = sorted(gaps)[len(gaps) // 2]
    words = [1]
    for gap in gaps:
        if gap > (letter_gap + max(gaps)) / 2:
            words.append(1)
        else:
            words[-1] += 1
    return words


def expected_label(suite, rom):
    """The letters of each word the simulated stream server writes for a game, from the exact frame
    the simulator draws (handheld-sim-ctl stream-frame)."""
    width, height = 1080, 1920
    label = os.path.splitext(os.path.basename(rom))[0]
    out = os.path.join(suite.dir, "expected-frame.yuv")
    suite.ctl("stream-frame", "--size", f"{width}x{height}", "--label", label, "--frame", 1, "--out", out)
    with open(out, "rb") as f:
        luma = f.read(width * height)
    columns = [False] * width
    for row in range(height // 8, height * 7 // 8):
        line = luma[row * width:(row + 1) * width]
        for x in range(width):
            if line[x] > 180:
                columns[x] = True
    return label_words(columns)


def shown_label(picture):
    """The label's words as the player window shows them: light letters on the dark grey frame."""
    columns = [False] * picture.width
    for y in range(picture.height // 8, picture.height * 7 // 8):
        row = y * picture.width * 3
        for x in range(picture.width):
            if picture.rgb[row + x * 3] > 90:
                columns[x] = True
    return label_words(columns)


FRAME_GREY = (37, 37, 37)  # the simulator's background (luma 48) as the player window shows it


def play(suite, app, main_wid, box):
    game = "Pixel Quest Advance"
    rom = DEMO_ROMS[game]
    with suite.step(f"3. Play {game} from the library: picture, sound, gamepad"):
        words = expected_label(suite, rom)
        others = {expected_label_words for expected_label_words in
                  (tuple(expected_label(suite, other)) for name, other in DEMO_ROMS.items() if name != game)}
        if tuple(words) in others:
            raise StepFailed(f"the label's shape {words} does not tell {game} from the other games")
        clicked = play_from_library(suite, box, game)
        wid, title, player = player_window(suite, game)

        def game_picture():
            picture = suite.screenshot().crop(*player)
            grey = picture.count(lambda c: near(c, FRAME_GREY, 6), step=4)
            if grey < (player[2] // 4) * (player[3] // 4) // 2:
                return None
            return picture if shown_label(picture) == words else None

        picture = suite.wait_until(f"the simulator's picture of {game} in the player window", game_picture)
        suite.timing("Play to first frame", time.monotonic() - clicked)
        suite.log(f"player window {title!r} at {player}, label words {words}")
        suite.gallery(picture, "136-e2e-player-window.png")

        # The handheld runs the game in RetroArch.
        tasks = suite.device_json().get("tasks", [])
        if not tasks or tasks[-1].get("extras", {}).get("ROM") != rom or "retroarch" not in tasks[-1].get("package", ""):
            raise StepFailed(f"the handheld's top task is not {game} in RetroArch: {tasks[-1:] }")

        # Sound: SDL's disk audio driver writes what the player plays.
        def sound():
            if not os.path.exists(suite.audio_file) or os.path.getsize(suite.audio_file) < 192000:
                return False
            with open(suite.audio_file, "rb") as f:
                f.seek(-96000, os.SEEK_END)
                chunk = f.read()
            samples = [int.from_bytes(chunk[i:i + 2], "little", signed=True) for i in range(0, len(chunk), 2)]
            return sum(1 for v in samples if v) > len(samples) // 4 and max(abs(v) for v in samples) > 1000

        suite.wait_until("sound in SDL's disk audio file", sound)
        suite.log(f"audio file: {os.path.getsize(suite.audio_file)} bytes")

        # A key on the player window reaches the handheld as a gamepad report ("X" is the A button).
        suite.wait_until("the player's virtual gamepad on the handheld",
                         lambda: any(h.get("kind") == "gamepad" for h in suite.device_json().get("hidDevices", [])))
        control_log = suite.device_file("control.log")

        def reports():
            with open(control_log) as f:
                return [line.split()[1] for line in f if line.startswith("uhidInput ")]

        before = len(reports())
        suite.focus(wid)
        suite.key_down("x")
        pressed = suite.wait_until("a gamepad report for the pressed key",
                                   lambda: reports()[before:] or None)[-1]
        suite.key_up("x")
        count = before + 1
        released = suite.wait_until("a gamepad report for the released key",
                                    lambda: [r for r in reports()[count:] if r != pressed] or None)[-1]
        suite.log(f"gamepad reports: pressed {pressed}, released {released}")
        return wid


def home_while_playing(suite, main_wid, box, player_wid, game="Pixel Quest Advance"):
    with suite.step("2. The home page: the game being played as its hero, the handheld's other games on shelves"):
        # The home page: the game being played as its hero, the handheld's other games on its shelves.
        suite.xdotool("windowraise", main_wid)
        open_sidebar(suite, box, SIDEBAR_HOME, "Home")

        def home():
            picture = suite.screenshot()
            shown = [name for name in DEMO_COVERS if cover_box(suite, box, name, picture)]
            # The hero's copy holds its primary action, a filled blue button.
            button = picture.crop(*content_area(box)).blob(PLAY_BLUE, step=1, min_run=10)
            return picture if game in shown and len(shown) >= 4 and button else None

        picture = suite.wait_until("the home page's hero and shelves", home)
        suite.gallery(picture.crop(*box), "135-e2e-home.png")
        suite.xdotool("windowraise", player_wid)


def device_page(suite, main_wid, box, player_wid):
    with suite.step("2. The handheld's page from the device dock: its set-up, its page, its controls"):
        suite.xdotool("windowraise", main_wid)
        x, y, w, h = box
        dock = (x + w - 300, y + h - 220, 300, 220)
        mark = suite.wait_until("the handheld's USB mark in the dock",
                                lambda: suite.screenshot().crop(*dock).blob(USB_GREEN, step=1, min_run=2))
        # The card's name sits above its USB mark.
        suite.click_until(dock[0] + mark[0] + 60, dock[1] + mark[1] - 40, "the main window on the handheld's page",
                          lambda: (suite.windows(r"^Retroid Pocket 5 — Vantle$") or [None])[0])
        # A handheld's first visit offers its set-up.
        sheet = suite.wait_window(r"^Set up Retroid Pocket 5 — Vantle$", "the handheld's set-up sheet")
        suite.gallery(suite.screenshot().crop(*sheet[2]), "137-e2e-device-setup.png")
        suite.focus(sheet[0])
        suite.key("Escape")
        suite.wait_until("the set-up sheet to close", lambda: not suite.windows(r"^Set up Retroid Pocket 5"))
        cx, cy, cw, ch = content_area(box)
        tabs = (cx, cy + 150, cw, 250)

        def selected_tab():
            found = suite.screenshot().crop(*tabs).blob(SELECTED_BLUE, step=1, min_run=8)
            return (tabs[0] + found[0], tabs[1] + found[1], found[2], found[3]) if found and found[2] > 60 else None

        # The sheet's window can be gone before the page under it is painted again, and a tab seen
        # in what is left of the sheet's pixels is not where the page puts it: the General tab counts
        # once two screenshots in a row show it in one place, and is looked for again before each
        # further click on the segment to its right (Controls).
        def settled_general():
            seen = []

            def probe():
                seen.append(selected_tab())
                return seen[-1] if len(seen) > 1 and seen[-1] and seen[-1] == seen[-2] else None
            return suite.wait_until("the page's General tab, selected", probe)

        general = settled_general()
        suite.gallery(suite.screenshot().crop(*box), "138-e2e-device-page.png")
        deadline = time.monotonic() + 120
        while True:
            suite.click(general[0] + general[2] + general[2] // 2, general[1] + general[3] // 2)
            try:
                controls = suite.wait_until(
                    "the Controls tab, selected",
                    lambda: (lambda t: t if t and t[0] > general[0] + general[2] // 2 else None)(selected_tab()),
                    timeout=15)
                break
            except StepFailed:
                if time.monotonic() >= deadline:
                    raise
                suite.log("   no answer to the click on Controls yet; looking for the General tab again")
                general = settled_general()
        suite.log(f"tabs: General at {general}, Controls at {controls}")
        suite.gallery(suite.screenshot().crop(*box), "139-e2e-controls.png")
        suite.xdotool("windowraise", player_wid)


LINK_BLUE = lambda c: c[2] > 150 and c[0] < 110 and c[2] - c[0] > 80  # noqa: E731


def both_transports(suite):
    with suite.step("5. A first start with the handheld on USB and on Wi-Fi at once: one handheld"):
        # An empty data folder, and the handheld listed by adb under its USB serial and its Wi-Fi
        # address from the first moment.
        shutil.rmtree(suite.data_dir, ignore_errors=True)
        os.makedirs(suite.data_dir, exist_ok=True)
        suite.handheld()
        hardware = suite.device_json().get("hardwareSerial", "RP5A1B2C3D4")
        suite.ctl("add-device", "--id", "wifi", "--serial", "192.168.1.42:5555", "--transport", "tcp",
                  "--json", json.dumps({"connected": True, "hardwareSerial": hardware,
                                        "model": "Retroid Pocket 5"}))
        app = suite.start_vantle(label="vantle-two-transports")
        wid, title, box = main_window(suite)
        x, y, w, h = box
        dock = (x + w - 300, y + h - 220, 300, 220)
        suite.wait_until("the handheld's card with its USB mark in the device dock",
                         lambda: suite.screenshot().crop(*dock).count(USB_GREEN) >= 12)

        # Whichever transport answers first may be recorded first; once both are known to be one
        # handheld, the USB connection holds the record, with the Wi-Fi address beside it.
        expected = [("RP5SIM0001", hardware, "192.168.1.42")]
        seen = [None]

        def recorded():
            try:
                seen[0] = suite.db_rows("SELECT serial, hardware_serial, last_host FROM devices")
            except (FileNotFoundError, sqlite3.Error):
                return None
            return seen[0] == expected

        try:
            suite.wait_until("the handheld recorded once, under its USB serial, with its Wi-Fi address", recorded)
        except StepFailed as failure:
            raise StepFailed(f"{failure}; the database's handhelds: {seen[0]}") from None
        suite.gallery(suite.screenshot().crop(*box), "164-e2e-usb-and-wifi-dock.png")

        # "View all devices", the dock's last line: the Devices page lists one handheld.
        link_area = (x + w - 300, y + h - 60, 300, 60)
        found = suite.screenshot().crop(*link_area).find(LINK_BLUE)
        if not found:
            raise StepFailed("no \"View all devices\" link under the dock")
        lx, ly = link_area[0] + found[0] + found[2] // 2, link_area[1] + found[1] + found[3] // 2
        suite.click_until(lx, ly, "the main window on Devices", lambda: (suite.windows(r"^Devices — Vantle$") or [None])[0])
        time.sleep(1.0)  # the page's first paint
        suite.gallery(suite.screenshot().crop(*box), "165-e2e-usb-and-wifi-devices-page.png")
        if suite.db_value("SELECT COUNT(*) FROM devices") != 1:
            raise StepFailed("a second record for the handheld")
        suite.stop_vantle(app)


def main():
    with Suite("first-steps") as suite:
        first_start(suite)
        adb_missing(suite)
        app, main_wid, box = plug_in(suite)
        player_wid = play(suite, app, main_wid, box)
        home_while_playing(suite, main_wid, box, player_wid)
        device_page(suite, main_wid, box, player_wid)
        suite.kill(app)
        both_transports(suite)


if __name__ == "__main__":
    main()
