"""A game session from start to end, as a person plays it: pausing from the game window (the pause
sheet, the handheld's pause cover, a save state, resume), quitting the game (its saves backed up to the
PC), a game started on the handheld picked up, left there, dropped by a USB unplug and picked up again
once it is plugged back in, and quitting Vantle while a game is streamed."""

import hashlib
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import SIDEBAR_ALL_GAMES, SIDEBAR_HOME, Suite, StepFailed, main_window, near, open_sidebar  # noqa: E402
RETROARCH = "com.retroarch.aarch64"
RETROARCH_ACTIVITY = "com.retroarch.browser.retroactivity.RetroActivityFuture"
COMPANION = "app.vantle.companion"
SAVES = "storage/emulated/0/RetroArch/saves"

# Colours the windows draw.
BUTTON_BLUE = (10, 110, 230)    # a prominent push button ("Play on PC")
SHEET_BLUE = (10, 104, 222)
NOTICE_GREY = (243, 243, 243)  # a notice pill over the library     # the pause sheet's selected row ("Resume" when it opens)
STRIP_ICON = lambda c: c[0] > 235 and c[1] > 235 and c[2] > 235  # noqa: E731
LABEL_WHITE = lambda c: c[0] > 225 and c[1] > 225 and c[2] > 225  # noqa: E731

# The pause sheet's rows below "Resume", as offsets of their centres from Resume's centre.
LEAVE_ROW = 54
QUIT_ROW = 101
# What the game window says, once, on a handheld that refuses virtual gamepads (its log line).
GAMEPAD_REFUSED = "the game window says: This handheld refuses virtual gamepads"
# How long such a notice stays (PlayerSessionModel::noticeDuration), in seconds.
NOTICE_SECONDS = 7


# --- finding things on the screen ----------------------------------------------------------------

def player_window(suite, game, paused=False):
    if not paused:
        return harness.player_window(suite, game)
    return suite.wait_window(rf"^{game}( \(.*\))? — Paused — Vantle$", f"the player window of {game}, paused")


def crop(suite, box, picture=None):
    return picture.crop(*box) if picture else suite.grab(*box)


def find_colour(suite, area, colour, tolerance=10, picture=None):
    """The screen box (x, y, w, h) of the pixels of `area` near `colour`, or None."""
    found = crop(suite, area, picture).find(lambda c: near(c, colour, tolerance), step=2)
    if not found:
        return None
    return area[0] + found[0], area[1] + found[1], found[2], found[3]


def find_filled(suite, area, colour, tolerance=12, picture=None):
    """The screen box of the filled shape of `colour` in `area` (a button, not a thin outline in the
    same colour): pixels whose neighbours 6 px right and down have the colour too."""
    part = crop(suite, area, picture)
    hit = lambda x, y: x < part.width and y < part.height and near(part.pixel(x, y), colour, tolerance)  # noqa: E731
    xs, ys = [], []
    for y in range(0, part.height - 6, 2):
        for x in range(0, part.width - 6, 2):
            if hit(x, y) and hit(x + 6, y) and hit(x, y + 6) and hit(x + 6, y + 6):
                xs.append(x)
                ys.append(y)
    if not xs:
        return None
    return area[0] + min(xs), area[1] + min(ys), max(xs) - min(xs) + 6, max(ys) - min(ys) + 6


def steady(suite, box, what):
    """The picture of `box` once two looks in a row agree (the window has finished drawing)."""
    last = [None]

    def same():
        now = suite.screenshot().crop(*box)
        agreed = last[0] is not None and now.rgb == last[0].rgb
        last[0] = now
        return now if agreed else None

    return suite.wait_until(what, same)


def centre(box):
    return box[0] + box[2] // 2, box[1] + box[3] // 2


def inspector(box):
    x, y, w, h = box
    return x + w - 300, y + 56, 300, h - 56 - 200


def content_top(box):
    """The top band of the library's content column, where notices show."""
    x, y, w, h = box
    return x + 190, y + 56, w - 190 - 310, 80


def game_picture(suite, window):
    """Waits until the game window shows the simulator's picture: its label in white capitals on the
    handheld's dark grey."""
    _, _, (x, y, w, h) = window

    def label():
        middle = suite.screenshot().crop(x + w // 8, y + h // 3, w * 3 // 4, h // 3)
        return middle.count(LABEL_WHITE, step=2) > 150 and near(middle.pixel(2, 2), (37, 37, 37), 12)

    suite.wait_until("the handheld's picture in the game window", label)


def resume_row(suite, window):
    """The pause sheet's blue "Resume" row in the game window, once the sheet is up."""
    _, _, box = window
    return suite.wait_until("the pause sheet's Resume row", lambda: find_colour(suite, box, SHEET_BLUE))


def strip_buttons(suite, window):
    """The centres of the playback strip's buttons (pause, save state, load state, …), left to right."""
    _, _, (x, y, w, h) = window
    row = y + h - 40
    band = suite.screenshot().crop(x, row - 8, w, 16)
    columns = [cx for cx in range(band.width) if any(STRIP_ICON(band.pixel(cx, cy)) for cy in range(band.height))]
    groups = []
    for cx in columns:
        if groups and cx - groups[-1][-1] <= 6:
            groups[-1].append(cx)
        else:
            groups.append([cx])
    return [(x + (g[0] + g[-1]) // 2, row) for g in groups]


def toast_band(window):
    """Where the game window shows its toasts: a band centred above the playback strip."""
    _, _, (x, y, w, h) = window
    row = y + h - 40
    return x + w // 2 - 220, row - 100, 440, 76


def toast_box(suite, band, quiet, window, now=None):
    """The box of a toast in `band` (what differs from `quiet`, the band without one), when it is a
    pill centred on the window, or None. `now` is the band as it is, when already taken."""
    box = differing_box(now or crop(suite, band), quiet, least=(60, 14))
    if not box:
        return None
    _, _, (x, _, w, _) = window
    centre = band[0] + box[0] + box[2] / 2
    return box if abs(centre - (x + w / 2)) <= 6 else None


class ToastWatch:
    """Looks for a toast in `band` from its start until it has seen one or is stopped, on an X
    connection of its own and taking only the band: a toast shows for a moment, and the checks that
    run beside it (the handheld's state, the command logs, other parts of the screen) can together
    take longer than that moment on a loaded machine. `box` is the toast's box once seen, `picture`
    the window as it was then and `at` the monotonic time it was seen."""

    def __init__(self, suite, band, quiet, window):
        self.box = None
        self.at = None
        self.picture = None
        self._stop = threading.Event()
        self._display = harness.XDisplay(suite.display)
        self._thread = threading.Thread(target=self._run, args=(suite, band, quiet, window), daemon=True)
        self._thread.start()

    def _run(self, suite, band, quiet, window):
        try:
            while not self._stop.is_set():
                box = toast_box(suite, band, quiet, window, now=self._display.screenshot(*band))
                if box:
                    self.at = time.monotonic()
                    self.picture = self._display.screenshot(*window[2])
                    self.box = box
                    return
                self._stop.wait(0.02)
        finally:
            self._display.close()

    def stop(self):
        self._stop.set()
        self._thread.join()


def lit(suite, button):
    """Whether a strip button is drawn lit: its well filled with the accent colour."""
    area = crop(suite, (button[0] - 12, button[1] - 12, 24, 24))
    return area.count(lambda c: near(c, SHEET_BLUE, 30), step=1) > 60


def vantle_log(suite):
    try:
        with open(os.path.join(suite.dir, "vantle.out"), errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


def changed_box(suite, area, before, least=(40, 50)):
    """The box, within `area`, of what differs from `before` when it is at least `least` in size."""
    return differing_box(crop(suite, area), before, least)


def differing_box(now, before, least):
    """The box of the pixels of picture `now` that differ from `before` (same size), when it is at
    least `least` in size, or None."""
    xs, ys = [], []
    for cy in range(0, now.height, 2):
        for cx in range(0, now.width, 2):
            if now.pixel(cx, cy) != before.pixel(cx, cy):
                xs.append(cx)
                ys.append(cy)
    if not xs:
        return None
    box = (min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
    return box if box[2] >= least[0] and box[3] >= least[1] else None


def notice_width(suite, area):
    """The width of the notice pill in the content column's top band (its light grey over the page's
    white and the covers), or 0."""
    band = suite.screenshot().crop(*area)
    widest = 0
    for y in range(0, band.height, 3):
        run = 0
        for x in range(band.width):
            if near(band.pixel(x, y), NOTICE_GREY, 1):
                run += 1
                widest = max(widest, run)
            else:
                run = 0
    return widest if widest > 120 else 0


# --- the handheld -------------------------------------------------------------------------------------

def tasks(suite):
    return suite.device_json().get("tasks", [])


def top_task(suite, display=0):
    on = [t for t in tasks(suite) if t.get("display", 0) == display]
    return on[-1] if on else None


def retroarch_task(suite):
    found = [t for t in tasks(suite) if t.get("package") == RETROARCH]
    return found[0] if found else None


def process_started(suite, pid):
    found = [p for p in suite.device_json().get("processes", []) if p.get("pid") == pid]
    return found[0].get("startedAt") if found else None


def network_commands(suite):
    try:
        with open(suite.device_file("network-commands.log")) as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def own_quits(suite):
    """How often RetroArch has quit its own way so far: on the Escape key it quits on (the handheld
    logs its process dying) or on the network command "QUIT"."""
    try:
        with open(suite.device_file("logcat.txt"), errors="replace") as f:
            escapes = f.read().count(f"Process {RETROARCH} (pid")
    except FileNotFoundError:
        escapes = 0
    return escapes + network_commands(suite).count("QUIT")


def closed_its_own_way(suite, quits_before):
    """RetroArch is gone from the handheld, and it quit its own way since `own_quits` answered
    `quits_before`, not by a force-stop alone."""
    return not retroarch_task(suite) and own_quits(suite) > quits_before


def handheld_shell(suite, command):
    result = subprocess.run([suite.sim_adb, "-s", suite.serial, "shell", command], env=suite.sim_env(),
                            capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        raise StepFailed(f"adb shell {command!r}: {result.stderr.strip()}")
    return result.stdout


def handheld_processes(suite):
    """The handheld's processes other than init and the listing itself."""
    lines = handheld_shell(suite, "ps -A -o ARGS").splitlines()[1:]
    return [line.strip() for line in lines if line.strip() not in ("init", "ps -A -o ARGS")]


# --- the library database -------------------------------------------------------------------------------

def wait_seen(suite, what, probes):
    """Waits until each of the named probes has been true once, and returns what each answered. All
    are looked at in one loop from the moment of the call, so a sign shown for a moment only (a toast)
    is not missed while the wait is on another (on a loaded machine a wait for each in turn could let
    it come and go unseen). A probe seen true is not asked again."""
    seen = {}

    def every_one():
        for name, probe in probes.items():
            if name not in seen:
                value = probe()
                if value:
                    seen[name] = value
        return len(seen) == len(probes)

    try:
        suite.wait_until(what, every_one)
    except StepFailed as failure:
        raise StepFailed(f"{failure} (seen: {', '.join(sorted(seen)) or 'nothing'})") from None
    return seen


def seldom(probe, every=1.0):
    """A probe of the database that reads it at most once a second: vantle writes the same file, and
    each read holds the file's shared lock for its moment."""
    last = [0.0]

    def gated():
        if time.monotonic() - last[0] < every:
            return None
        last[0] = time.monotonic()
        return probe()

    return gated


def ended_session(suite, game):
    """A probe: the game's latest session once it has ended."""
    return seldom(lambda: (lambda s: s if s and s[1] is not None else None)(last_session(suite, game)))


def game_id(suite, name):
    return suite.db_value("SELECT id FROM games WHERE display_name = ?", (name,))


def last_session(suite, game):
    rows = suite.db_rows("SELECT id, ended_at, exit_kind FROM sessions WHERE game_id = ? ORDER BY id DESC LIMIT 1",
                         (game,))
    return rows[0] if rows else None


def events(suite, session):
    return [row[0] for row in suite.db_rows("SELECT kind FROM play_events WHERE session_id = ? ORDER BY id",
                                            (session,))]


# --- steps ---------------------------------------------------------------------------------------------

def prepare(suite):
    suite.handheld(plugged=True)
    # This handheld is a slow one whose ROM keeps /dev/uhid from the shell: its stream server takes
    # a real slow server's time to listen, and dies as the virtual gamepad is created.
    suite.ctl("set", suite.device_id, "/streamServerStartMs", "1500")
    suite.ctl("set", suite.device_id, "/uhid", "false")
    # The companion app puts its pause cover over the game on the handheld while the game is paused here.
    suite.ctl("install", suite.device_id, COMPANION, "--version", "1", "--activity", ".PauseActivity")
    # The handheld's battery-backed save of Cave Runner, which a quit backs up to the PC.
    srm = bytes((i * 7 + 13) % 256 for i in range(8192))
    path = os.path.join(suite.fs_root(), SAVES, "Cave Runner (World) (Homebrew).srm")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(srm)
    return path


def play_from_library(suite, box, game):
    """Opens All Games once every cover is drawn and plays the game from the inspector. A click that
    starts nothing (the page was still being laid out under it) is given once more, as a person would."""
    open_sidebar(suite, box, SIDEBAR_ALL_GAMES, "All Games")
    picture = lambda: suite.screenshot()  # noqa: E731
    suite.wait_until("every game's cover in All Games",
                     lambda: (lambda p: all(harness.cover_box(suite, box, g, p) for g in harness.DEMO_COVERS))(picture()))
    clicked = harness.play_from_library(suite, box, game)
    try:
        player_window_quick = suite.wait_window(rf"^{game}( \(.*\))? — Vantle$", timeout=30)
        del player_window_quick
    except StepFailed:
        if suite.windows(rf"^{game}"):
            raise
        suite.log("Play on PC started nothing; pressed again")
        clicked = harness.play_from_library(suite, box, game)
    return clicked


def play_without_gamepad(suite, window):
    """The handheld refused the gamepad: the stream was made again without one and plays on, the
    window has said why, and a game key reaches the game as RetroArch reads it: "X" is the A button,
    sent as the key RetroArch's player 1 binds to A, which the handheld's RetroArch takes as player 1's A."""
    suite.wait_until("the window's word that controllers can't be passed to this handheld",
                     lambda: GAMEPAD_REFUSED in vantle_log(suite))
    told_at = time.monotonic()
    if any(h.get("kind") == "gamepad" for h in suite.device_json().get("hidDevices", [])):
        raise StepFailed("a virtual gamepad is on a handheld that refuses them")
    def player1():
        return suite.device_json().get("retroarch", {}).get("player1", {})
    before = player1().get("presses", {}).get("a", 0)
    suite.focus(window[0])
    suite.key_down("x")
    suite.wait_until("player 1's A held in RetroArch on the handheld",
                     lambda: "a" in player1().get("held", []) and player1().get("presses", {}).get("a", 0) == before + 1)
    suite.key_up("x")
    suite.wait_until("player 1's A let go in RetroArch on the handheld", lambda: "a" not in player1().get("held", []))
    if "stream ended unexpectedly" in vantle_log(suite):
        raise StepFailed("the stream's first server's end was reported as the stream's")
    return told_at


def settled_band(suite, band, after):
    """The toast band once the notice shown at the start has gone (`after` is when it may go) and
    nothing changes in it: the picture is frozen while paused, so two equal looks a second apart
    show the band with no toast."""
    def settled():
        if time.monotonic() < after:
            return None
        first = crop(suite, band)
        time.sleep(1)
        second = crop(suite, band)
        return second if first.rgb == second.rgb else None
    return suite.wait_until("the toast band without the notice", settled)


def pause(suite, game):
    window = player_window(suite, game)
    suite.focus(window[0])
    suite.click(*centre(window[2]))  # the pointer over the game, as a person's hand on the mouse
    suite.key("Escape")
    window = player_window(suite, game, paused=True)
    return window, resume_row(suite, window)


def step_pause(suite, box):
    with suite.step("4. Pause from the game window: the pause sheet, the pause cover, a save state, resume"):
        begun = play_from_library(suite, box, "Cave Runner")
        window = player_window(suite, "Cave Runner")
        game_picture(suite, window)
        suite.timing("Play on PC to first frame (a 1.5 s server start, the gamepad refused)", time.monotonic() - begun)
        told_at = play_without_gamepad(suite, window)

        begun = time.monotonic()
        window, resume = pause(suite, "Cave Runner")
        suite.timing("Escape to pause sheet", time.monotonic() - begun)

        def covered():
            top = top_task(suite)
            game = retroarch_task(suite)
            return (top and top.get("package") == COMPANION and top.get("state") == "RESUMED" and game
                    and game.get("state") == "PAUSED")

        suite.wait_until("the companion's pause cover over the game on the handheld", covered)
        suite.gallery(crop(suite, window[2]), "145-e2e-pause-sheet.png")

        # Save state → Slot 1 in the strip: RetroArch is told the slot, then to save.
        buttons = strip_buttons(suite, window)
        if len(buttons) < 6:
            raise StepFailed(f"the playback strip shows {len(buttons)} buttons, not its seven")
        sent = len(network_commands(suite))
        save = buttons[1]
        above = (save[0] - 80, save[1] - 150, 160, 125)
        band = toast_band(window)
        quiet = settled_band(suite, band, told_at + NOTICE_SECONDS)  # where toasts show, with none shown
        before = crop(suite, above)
        suite.click(*save)
        menu = suite.wait_until("the save-state slot menu", lambda: changed_box(suite, above, before))
        slot_one = (above[0] + menu[0] + menu[2] // 2, above[1] + menu[1] + 17)
        suite.gallery(crop(suite, window[2]), "146-e2e-save-state-slots.png")
        toast = ToastWatch(suite, band, quiet, window)
        begun = time.monotonic()
        suite.click(*slot_one)
        def saved():
            told = [line for line in network_commands(suite)[sent:] if line != "GET_STATUS"]
            return told[-2:] == ["SET_STATE_SLOT 0", "SAVE_STATE"]

        # RetroArch is told the slot, then to save; the engine confirms the save with RetroArch (its
        # status answers after the command) and reports it to the window, which shows the toast
        # "Saved to slot 1" over the picture. The toast shows for a moment only: it is watched for
        # from before the click on, beside the rest.
        def toast_shown():
            if toast.box:
                suite.timing("Slot 1 to its toast", toast.at - begun)
                suite.gallery(toast.picture, "153-e2e-saved-toast.png")
            return toast.box

        def told():
            if saved():
                suite.timing("Slot 1 to RetroArch's save command", time.monotonic() - begun)
                return True
            return False

        try:
            seen = wait_seen(suite, "RetroArch told to save in slot 1, the save confirmed through its status, "
                                    "the engine's report and the toast \"Saved to slot 1\"", {
                                        "toast": toast_shown,
                                        "told": told,
                                        "confirmed": lambda: "GET_STATUS" in network_commands(suite)[sent:],
                                        "reported": lambda: "[session] save state in slot 1: done" in vantle_log(suite),
                                    })
        finally:
            toast.stop()
        suite.log(f"toast at {seen['toast']}")
        suite.wait_until("the toast to go after its moment", lambda: crop(suite, band).rgb == quiet.rgb)

        # Fast-forward from the strip: RetroArch is told, the simulated RetroArch runs fast, and the
        # strip's button is lit once the engine has reported it; a second press turns it off again.
        fast = buttons[3]
        if lit(suite, fast):
            raise StepFailed("the fast-forward button is lit before fast-forward was asked for")
        sent = len(network_commands(suite))
        # The toast shows for a moment only: it is watched for from before the click on, beside the
        # rest (on a loaded machine a wait for the button first could let it come and go unseen).
        toast = ToastWatch(suite, band, quiet, window)
        suite.click(*fast)

        def fast_toast_shown():
            if toast.box:
                suite.gallery(toast.picture, "154-e2e-fast-forward-on.png")
            return toast.box

        try:
            wait_seen(suite, "RetroArch told to fast-forward, running fast, the button lit and the toast "
                             "\"Fast-forward on\"", {
                                 "toast": fast_toast_shown,
                                 "told": lambda: "FAST_FORWARD" in network_commands(suite)[sent:],
                                 "running": lambda: suite.device_json().get("retroarch", {}).get("fastForward") is True,
                                 "lit": lambda: lit(suite, fast),
                             })
        finally:
            toast.stop()
        suite.click(*fast)
        suite.wait_until("the simulated RetroArch at its own pace again",
                         lambda: suite.device_json().get("retroarch", {}).get("fastForward") is False)
        suite.wait_until("the fast-forward button no longer lit", lambda: not lit(suite, fast))

        begun = time.monotonic()
        suite.click(*centre(resume))
        player_window(suite, "Cave Runner")
        suite.wait_until("the pause sheet to go", lambda: not find_colour(suite, window[2], SHEET_BLUE))

        def uncovered():
            top = top_task(suite)
            return top and top.get("package") == RETROARCH and top.get("state") == "RESUMED"

        suite.wait_until("the game in front on the handheld again", uncovered)
        suite.timing("Resume to the game in front", time.monotonic() - begun)

        # Pause and resume once more: every pause freezes the window on a capture of the last frame,
        # which is where a converted picture written past its buffer used to corrupt the heap.
        window, resume = pause(suite, "Cave Runner")
        suite.wait_until("the companion's pause cover over the game on the handheld", covered)
        suite.click(*centre(resume))
        player_window(suite, "Cave Runner")
        suite.wait_until("the pause sheet to go", lambda: not find_colour(suite, window[2], SHEET_BLUE))
        suite.wait_until("the game in front on the handheld again", uncovered)


def step_quit_game(suite, box, srm_path):
    with suite.step("5. Quit the game: graceful exit, the closing notices, the saves backed up byte for byte"):
        game = game_id(suite, "Cave Runner")
        session = last_session(suite, game)
        window, resume = pause(suite, "Cave Runner")
        rx, ry = centre(resume)
        quits = own_quits(suite)
        begun = time.monotonic()
        suite.click(rx, ry + QUIT_ROW)  # "Quit Game"
        suite.wait_until("the game window to close", lambda: not suite.windows(r"^Cave Runner( \(.*\))? — "))
        suite.timing("Quit to window closed", time.monotonic() - begun)

        # The notices: "Cave Runner closed", then the wider "Save backup created for Cave Runner on this PC".
        area = content_top(box)
        widths = []

        def backup_notice():
            width = notice_width(suite, area)
            if width and (not widths or widths[-1] != width):
                widths.append(width)
            return width > 380

        suite.wait_until("the save backup notice", backup_notice)
        suite.timing("Quit to backup done", time.monotonic() - begun)
        suite.log(f"notice widths seen: {widths}")
        suite.gallery(steady(suite, box, "the main window with the notice drawn"), "147-e2e-backup-notice.png")

        ended = suite.wait_until("the session to be recorded as ended",
                                 ended_session(suite, game))
        if ended[0] != session[0] or ended[2] != "graceful":
            raise StepFailed(f"the session ended as {ended}, not as a graceful exit of session {session[0]}")
        kinds = suite.wait_until("the backup's play event",
                                 seldom(lambda: (lambda k: k if "backed_up" in k else None)(events(suite, session[0]))))
        if kinds[:2] != ["launched", "exited"]:
            raise StepFailed(f"the session's play events are {kinds}")
        if not closed_its_own_way(suite, quits):
            raise StepFailed("RetroArch was not asked to quit, or still runs on the handheld")

        rows = suite.db_rows("SELECT remote_path, local_path, size_bytes FROM save_backups WHERE session_id = ?",
                             (session[0],))
        with open(srm_path, "rb") as f:
            original = f.read()
        copies = [row for row in rows if row[0].endswith(".srm")]
        if not copies:
            raise StepFailed(f"no backup of the .srm was recorded: {rows}")
        for remote, local, size in copies:
            if not local.startswith(suite.data_dir):
                raise StepFailed(f"the backup {local} lies outside Vantle's data folder")
            with open(local, "rb") as f:
                copied = f.read()
            if copied != original or size != len(original):
                raise StepFailed(f"the backup {local} differs from the handheld's {remote}")
        suite.log(f"backup of {len(original)} bytes, sha256 {hashlib.sha256(original).hexdigest()[:16]}…: "
                  f"{copies[0][1]}")


def start_on_handheld(suite, rom):
    """What a person does on the handheld: RetroArch started with a game."""
    handheld_shell(suite, f"am start -n {RETROARCH}/{RETROARCH_ACTIVITY} -e ROM '{rom}' "
                          "-e LIBRETRO /data/data/com.retroarch.aarch64/cores/fceumm_libretro_android.so "
                          "-e CONFIGFILE /storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg")


def hero_play_button(suite, box, game="Star Hopper"):
    """Play on PC on the home page's hero card once the hero is the game running on the handheld (its
    cover beside the button; before the handheld's game is seen the hero offers the last game played)."""
    x, y, w, _ = box
    hero = (x + 190, y + 56, w - 190 - 310, 330)
    colour = harness.DEMO_COVERS[game]

    # The pick-up's form of the card: its hint line ("Move this running game to the PC…") under the
    # buttons. Until the handheld's running game is seen (right after a replug, say) the card offers
    # the same game's plain Play on PC, with its facts row above the button, so the button moves once
    # the pick-up form comes; it is clicked where it stays.
    seen = []

    def hint_under(picture, button):
        bx, by, _, bh = button
        strip = picture.crop(bx, by + bh + 6, 280, 20)
        dark = 0
        for y in range(0, strip.height, 2):
            for x in range(0, strip.width, 2):
                r, g, b = strip.pixel(x, y)[:3]
                if r + g + b < 3 * 140:
                    dark += 1
        return dark >= 12

    def offered():
        picture = suite.screenshot()
        cover = picture.crop(*hero).blob(lambda c: near(c, colour, 22))
        button = None
        if cover and cover[2] >= 60 and cover[3] >= 60:
            button = find_filled(suite, hero, BUTTON_BLUE, picture=picture)
            if button and not hint_under(picture, button):
                button = None
        stable = button if button and seen and seen[-1] == button else None
        seen.append(button)
        return stable

    return suite.wait_until(f"Play on PC for {game} on the home page's hero card", offered, timeout=120)


def pick_up(suite, box, game):
    button = hero_play_button(suite, box)
    before = retroarch_task(suite)
    begun = time.monotonic()
    suite.click(*centre(button))
    window = player_window(suite, game)
    game_picture(suite, window)
    seconds = time.monotonic() - begun
    after = retroarch_task(suite)
    if not after or (after["taskId"], after["pid"], process_started(suite, after["pid"])) != (
            before["taskId"], before["pid"], process_started(suite, before["pid"])):
        raise StepFailed(f"the game was started again on the handheld: {before} became {after}")
    return window, seconds


def step_handheld_game(suite, box):
    with suite.step("6. A game started on the handheld: picked up, left there, dropped and picked up again"):
        start_on_handheld(suite, "/storage/emulated/0/roms/nes/Star Hopper (World) (Homebrew).nes")
        started = retroarch_task(suite)
        open_sidebar(suite, box, SIDEBAR_HOME, "Home")
        hero_play_button(suite, box)
        suite.gallery(steady(suite, box, "the home page drawn"), "148-e2e-playing-on-handheld.png")

        window, seconds = pick_up(suite, box, "Star Hopper")
        suite.timing("Play on PC to the picked-up game's first frame", seconds)
        suite.gallery(crop(suite, window[2]), "149-e2e-picked-up.png")
        game = game_id(suite, "Star Hopper")
        session = last_session(suite, game)
        if not session or session[1] is not None:
            raise StepFailed(f"no open session was recorded for the picked-up game: {session}")

        # Leave on Handheld: the window closes, the game goes on in front on the handheld.
        window, resume = pause(suite, "Star Hopper")
        rx, ry = centre(resume)
        begun = time.monotonic()
        suite.click(rx, ry + LEAVE_ROW)
        suite.wait_until("the game window to close", lambda: not suite.windows(r"^Star Hopper( \(.*\))? — "))
        left = suite.wait_until("the session to be recorded as left on the handheld",
                                ended_session(suite, game))
        if left[0] != session[0] or left[2] != "left_on_device":
            raise StepFailed(f"the session ended as {left}, not as left on the handheld")

        def in_front_alone():
            top = top_task(suite)
            game_task = retroarch_task(suite)
            return (top and top.get("package") == RETROARCH and top.get("state") == "RESUMED"
                    and game_task["pid"] == started["pid"]
                    and not any(t.get("package") == COMPANION for t in tasks(suite)))

        suite.wait_until("the game alone in front on the handheld", in_front_alone)
        suite.timing("Leave to the game in front on the handheld", time.monotonic() - begun)
        # Nothing of the stream is left on the handheld: no server, no pause-button reader.
        leftovers = suite.wait_until(
            "the stream's processes on the handheld to end",
            lambda: not [p for p in handheld_processes(suite) if "app_process" in p or "logcat" in p] or None,
            timeout=60)
        del leftovers

        # Picked up again, then the USB cable is pulled.
        window, _ = pick_up(suite, box, "Star Hopper")
        session = last_session(suite, game)
        begun = time.monotonic()
        suite.ctl("set", suite.device_id, "/state", "absent")
        suite.wait_until("the game window to close after the unplug", lambda: not suite.windows(r"^Star Hopper( \(.*\))? — "))
        dropped = suite.wait_until("the session to be recorded as dropped",
                                   ended_session(suite, game))
        if dropped[0] != session[0] or dropped[2] != "wifi_dropped" or "dropped" not in events(suite, session[0]):
            raise StepFailed(f"the unplugged session ended as {dropped} with events {events(suite, session[0])}")
        suite.timing("Unplug to session recorded as dropped", time.monotonic() - begun)
        suite.gallery(steady(suite, box, "the main window drawn after the unplug"), "150-e2e-unplugged.png")
        if retroarch_task(suite)["pid"] != started["pid"]:
            raise StepFailed("the game did not keep running on the unplugged handheld")

        # Plugged back in: the running game is offered again and picked up where it is.
        begun = time.monotonic()
        suite.ctl("set", suite.device_id, "/state", "device")
        window, _ = pick_up(suite, box, "Star Hopper")
        suite.timing("Replug to the game reattached", time.monotonic() - begun)
        suite.gallery(crop(suite, window[2]), "151-e2e-reattached.png")
        return window


def step_quit_app(suite, app, window):
    with suite.step("7. Quit Vantle with a game streamed: the confirmation, then a clean stop"):
        game = game_id(suite, "Star Hopper")
        session = last_session(suite, game)
        suite.focus(window[0])
        quits = own_quits(suite)
        suite.key("ctrl+q")
        dialog = suite.wait_settled_window(r"^Vantle$", "the quit confirmation")
        dx, dy, dw, dh = dialog[2]
        suite.log(f"the quit confirmation at {dialog[2]}")
        suite.gallery(suite.screenshot().crop(dx - 40, dy - 40, dw + 80, dh + 80), "152-e2e-quit-confirmation.png")
        begun = time.monotonic()
        # Vantle is to end from here on: its exit is checked below, not taken for a failure meanwhile.
        app.must_run = False
        suite.click(dx + 60, dy + dh - 24)  # "Quit Session", the first of its buttons
        # The click is taken once the confirmation goes: a hang after it is the quit's own. Any window
        # titled so after that is a new one.
        suite.wait_until("the quit confirmation to close after the click on Quit Session",
                         lambda: app.poll() is not None
                         or all(wid != dialog[0] for wid, _, _ in suite.windows(r"^Vantle$")), timeout=60)

        def ended():
            if app.poll() is not None:
                return True
            # The only window Vantle titles so after the confirmation is the alert of a quit that did
            # not go through ("The session didn't quit"): that is the answer, not a wait.
            if suite.windows(r"^Vantle$") and app.poll() is None:
                raise StepFailed("Vantle put up an alert instead of quitting: the quit did not go through; "
                                 f"RetroArch's last network commands {network_commands(suite)[-3:]}, "
                                 f"its task {retroarch_task(suite)}, the top task {top_task(suite)}")
            return app.poll() is not None  # it may have ended while the windows were listed

        suite.wait_until("vantle to quit", ended, timeout=180)
        suite.processes.remove(app)
        suite.timing("Quit Session to vantle ended", time.monotonic() - begun)
        if app.returncode != 0:
            raise StepFailed(f"vantle ended with status {app.returncode}")

        # The handheld: the game closed its own way, nothing of Vantle's left running there.
        if not closed_its_own_way(suite, quits):
            raise StepFailed(f"RetroArch was not quit gracefully: {network_commands(suite)[-3:]}, {tasks(suite)}")
        left = handheld_processes(suite)
        if left:
            raise StepFailed(f"processes left on the handheld: {left}")
        with open(os.path.join(suite.sim_home, "host.json")) as f:
            import json
            forwards = json.load(f).get("forwards", [])
        if forwards:
            raise StepFailed(f"adb forwards left: {forwards}")

        # The database: whole, and every session ended.
        if suite.db_value("PRAGMA integrity_check") != "ok":
            raise StepFailed("the library database is damaged")
        open_sessions = suite.db_value("SELECT COUNT(*) FROM sessions WHERE ended_at IS NULL")
        if open_sessions:
            raise StepFailed(f"{open_sessions} session(s) left open")
        ended = last_session(suite, game)
        if ended[0] != session[0] or ended[2] != "graceful":
            raise StepFailed(f"the streamed session ended as {ended}")
        kinds = [row[0] for row in suite.db_rows("SELECT exit_kind FROM sessions ORDER BY id")]
        suite.log(f"sessions: {kinds}")


def main():
    with Suite("sessions") as suite:
        srm = prepare(suite)
        app = suite.start_vantle()
        _, _, box = main_window(suite)
        suite.timing("start to first window", time.monotonic() - app.launched_at)
        suite.wait_until("the handheld's games in the library",
                         seldom(lambda: suite.db_value("SELECT COUNT(*) FROM games") == 7), timeout=180)
        step_pause(suite, box)
        step_quit_game(suite, box, srm)
        window = step_handheld_game(suite, box)
        step_quit_app(suite, app, window)


if __name__ == "__main__":
    main()
