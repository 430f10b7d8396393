"""What a screen reader hears, on the AT-SPI bus, of a Play the handheld or this PC refuses: the real vantle
under its own X server and session bus, against the simulated handheld, its endings set with the
simulator's switches, and every Play pressed with real X input. Each text is heard once, in its whole
words, with the way out, and never with the handheld's serial or adb's "unreachable":

- a stream server file of another version on this PC (vantle started with it);
- a stream server that never answers on the handheld (its launch command held);
- the handheld unplugged as its stream starts (found with its screen off, cut a second after the launch);
- a handheld that refuses virtual gamepads, in the game window: RetroArch's player 1 keys take the
  buttons' place;
- the same handheld with RetroArch's binds set to keys it does not read: the game won't take the buttons.

Checks that do not stop the road are gathered and reported together at the end."""

import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (DEMO_COVERS, SIDEBAR_ALL_GAMES, StepFailed, Suite, main_window, open_sidebar,  # noqa: E402
                     play_from_library)
from screen_reader import dbus_env  # noqa: E402
from screen_reader_road import DEVICE, GAME, Road  # noqa: E402

RETROARCH_CONFIG = "storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg"
# RetroArch's player 1 binds, every one of them.
BINDS = ("b", "y", "select", "start", "up", "down", "left", "right", "a", "x", "l", "r", "l2", "r2", "l3", "r3")

OTHER_VERSION = ("The stream server file {path} is from scrcpy 4.0, but Vantle needs the one from scrcpy 4.1. "
                 "Download scrcpy-server-v4.1 from github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 "
                 "against the one published there, and save it as /usr/local/share/scrcpy/scrcpy-server (or name it "
                 "in VANTLE_SCRCPY_SERVER); then press Play again.")
SILENT_SERVER = ("the handheld's stream server did not answer within 10 s. Vantle left the handheld and the game as they "
                 "are. Wake and unlock the handheld, then try again; if it keeps failing, restart the handheld.")
UNPLUGGED = f"{DEVICE} can't be reached. Plug it in again or check its Wi-Fi connection, then try again."
RETROARCH_KEYS = ("This handheld refuses virtual gamepads, so your keys and controller reach RetroArch as its player 1 "
                  "keyboard keys.")
UNREAD_KEYS = ("This handheld refuses virtual gamepads, and RetroArch doesn't read the keys sent in their place, so "
               "this game won't take your buttons. Play it with the handheld's own controls.")


def game_window_title(suffix=""):
    return rf"^{re.escape(GAME)}( \(.*\))?{suffix} — Vantle$"


def heard_once(road, mark, what, words):
    """`words` is said once since `mark`, whole, in one announcement that names no serial and says
    nothing in adb's words."""
    road.said_once(mark, what, lambda said: words in said, timeout=180)
    for said in road.reader.announcements(mark):
        if words in said:
            road.suite.log(f"   {what}: heard {said!r}")
            road.check(road.suite.serial not in said, f"{what} names the handheld by its serial: {said!r}")
            road.check("unreachable" not in said, f"{what} is said in adb's words: {said!r}")


def start(road, extra_env=None):
    suite = road.suite
    app = suite.start_vantle(extra_env={**dbus_env(), **(extra_env or {})})
    wid, _, box = main_window(suite)
    road.reader.attach(app.pid)
    suite.focus(wid)
    suite.plug()
    suite.wait_until("the handheld's games in the library",
                     lambda: suite.db_value("SELECT COUNT(*) FROM games") >= len(DEMO_COVERS))
    open_sidebar(suite, box, SIDEBAR_ALL_GAMES, "All Games")
    return app, wid, box


def failed_play(road, wid, box, what, words):
    """A Play that fails: its words heard once, and no game window comes."""
    suite = road.suite
    suite.focus(wid)
    mark = road.reader.mark()
    play_from_library(suite, box, GAME)
    heard_once(road, mark, what, words)
    road.check(not suite.windows(game_window_title()), f"{what}: a game window came")


def played_with_notice(road, wid, box, what, words):
    """A Play that streams: the game window's notice heard once; the game is then quit from the
    pause sheet, with the keyboard."""
    suite, reader = road.suite, road.reader
    suite.focus(wid)
    mark = reader.mark()
    play_from_library(suite, box, GAME)
    window = suite.wait_window(game_window_title(), "the game window", timeout=120)
    heard_once(road, mark, what, words)
    suite.focus(window[0])
    suite.key("Escape")
    paused = suite.wait_window(game_window_title(" — Paused"), "the game window, paused")
    suite.focus(paused[0])
    road.tab_to("the game picture or the sheet's row", lambda s: s.name == "Game picture" or s.name.startswith("Resume,"))
    for _ in range(8):
        if road.press("Down", what="the pause sheet's next row").name.startswith("Quit Game"):
            break
    else:
        raise StepFailed("the arrows never reached the pause sheet's Quit Game")
    suite.key("Return")
    road.listening("the game window to close", lambda: not suite.windows(game_window_title(" — ")), timeout=120)


def main():
    with Suite("refusals-heard") as suite:
        suite.handheld(plugged=False)
        road = Road(suite)

        with suite.step("1. A stream server file of another version on this PC"):
            other = os.path.join(suite.dir, "scrcpy-server-4.0")
            with open(suite.sim_server, "rb") as official:
                content = official.read()
            with open(other, "wb") as f:
                f.write(b"SIMSCRCPY-SERVER version=4.0" + content[content.index(b"\n"):])
            app, wid, box = start(road, {"VANTLE_SCRCPY_SERVER": other})
            failed_play(road, wid, box, "a server file of another version", OTHER_VERSION.format(path=other))
            suite.stop_vantle(app)

        app, wid, box = start(road)
        with suite.step("2. A stream server that never answers"):
            suite.ctl("set", suite.device_id, "/faults/holdCommand", '{"match": "app_process"}')
            try:
                failed_play(road, wid, box, "a server that never answers", SILENT_SERVER)
            finally:
                suite.ctl("unset", suite.device_id, "/faults/holdCommand")

        with suite.step("3. The handheld unplugged as its stream starts"):
            # Found off, the screen keeps the server's controller half a second longer before it reads.
            suite.ctl("set", suite.device_id, "/screenOn", "false")
            suite.ctl("set", suite.device_id, "/faults/vanish", '{"afterMs": 1000, "match": "app_process"}')
            failed_play(road, wid, box, "the handheld unplugged as its stream starts", UNPLUGGED)
            suite.ctl("set", suite.device_id, "/faults", "{}")
            back = road.reader.mark()
            suite.plug()
            road.listening("the handheld said connected again",
                           lambda: any(a.startswith(f"{DEVICE} connected") for a in road.reader.announcements(back)))

        with suite.step("4. A handheld that refuses virtual gamepads: RetroArch's keys, said in the game window"):
            suite.ctl("set", suite.device_id, "/uhid", "false")
            played_with_notice(road, wid, box, "the RetroArch keys notice", RETROARCH_KEYS)

        with suite.step("5. The same handheld with RetroArch's binds on keys it doesn't read"):
            with open(os.path.join(suite.fs_root(), RETROARCH_CONFIG), "a") as config:
                config.writelines(f'input_player1_{bind} = "nul"\n' for bind in BINDS)
            played_with_notice(road, wid, box, "the notice for an emulator that reads no keys", UNREAD_KEYS)

        suite.kill(app)
        if road.problems:
            raise StepFailed(f"{len(road.problems)} things a screen reader does not hear right:\n  " + "\n  ".join(road.problems))


if __name__ == "__main__":
    main()
