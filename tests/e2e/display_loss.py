"""The display gone while a game streams: the X server Vantle shows its windows on is killed. Vantle
stops the stream's threads and then the session engine's workers, ends by itself without a
sanitizer's report and says what it stopped and its exit status in its log; the session stays
open in the library. The next start, on a new X server, says that Vantle quit during a session, the
game still running on the handheld is picked up, and its quit backs the save up byte for byte."""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sessions  # noqa: E402
from harness import Suite, StepFailed, main_window  # noqa: E402

GAME = "Star Hopper"
# What the sanitizers print when they find a fault.
SANITIZER_WORDS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "SUMMARY: UndefinedBehavior",
                   "WARNING: ThreadSanitizer")


def log_of(suite, label):
    with open(os.path.join(suite.dir, f"{label}.out"), errors="replace") as f:
        return f.read()


def ended_for_lost_display(suite, app, label):
    """Waits for vantle to end by itself once its display is gone, and checks how: no sanitizer's
    report, the log's account of the exit status, status 1 (every thread stopped), and the stream's
    threads, then the session engine's workers, stopped before the exit, in that order. Returns the
    log's last line on it."""
    suite.wait_until("vantle to end", lambda: app.poll() is not None, timeout=120)
    status = app.returncode
    suite.processes.remove(app)
    suite.guard_tell("forget", app.pid)
    out = log_of(suite, label)
    reports = [word for word in SANITIZER_WORDS if word in out]
    if reports:
        raise StepFailed(f"the sanitizers reported {reports} (see {label}.out)")
    lines = out.splitlines()
    said = [line for line in lines if "the display went away" in line]
    if not said or f"exit status {status}" not in said[-1]:
        raise StepFailed(f"the log does not say the exit status {status}: {said}")
    if status != 1:
        raise StepFailed(f"vantle ended with status {status}, not 1 (every thread stopped): {said[-1]}")
    suite.log(f"vantle ended with status {status}: {said[-1]}")
    # The stream's threads, then the session engine's workers, stopped before the exit.
    last = lines.index(said[-1])
    expected = ("[stream] stopped for the process's end", "[app] stopped before leaving: the stream's threads",
                "[session] stopped for the process's end",
                "[app] stopped before leaving: the session engine's workers")
    found = []
    for part in expected:
        at = next((i for i, line in enumerate(lines[:last]) if part in line), None)
        if at is None:
            raise StepFailed(f"the log does not say before the exit: {part!r}")
        found.append(at)
    if found != sorted(found):
        raise StepFailed(f"the parts were not stopped in their order: {list(zip(expected, found))}")
    for at in found:
        suite.log(lines[at])
    return said[-1]


def main():
    with Suite("display-loss") as suite:
        suite.handheld(plugged=True)
        srm = bytes((i * 11 + 5) % 256 for i in range(8192))
        srm_path = os.path.join(suite.fs_root(), sessions.SAVES, f"{GAME} (World) (Homebrew).srm")
        os.makedirs(os.path.dirname(srm_path), exist_ok=True)
        with open(srm_path, "wb") as f:
            f.write(srm)

        with suite.step("1. A game streams in its window"):
            app = suite.start_vantle(label="first")
            _, _, box = main_window(suite)
            suite.wait_until("the handheld's games in the library",
                             sessions.seldom(lambda: suite.db_value("SELECT COUNT(*) FROM games") == 7), timeout=180)
            sessions.play_from_library(suite, box, GAME)
            window = sessions.player_window(suite, GAME)
            sessions.game_picture(suite, window)
            game = sessions.game_id(suite, GAME)
            session = suite.wait_until("the session recorded", lambda: sessions.last_session(suite, game))

        with suite.step("2. The X server killed: Vantle ends by itself, saying how, without a sanitizer's report"):
            app.must_run = False
            suite.x = None  # the connection goes with the server
            os.killpg(suite.xvfb.pid, signal.SIGKILL)
            suite.xvfb.wait()
            ended_for_lost_display(suite, app, "first")
            still = sessions.last_session(suite, game)
            if still[0] != session[0] or still[1] is not None:
                raise StepFailed(f"the session was not left open: {still}")
            if not sessions.retroarch_task(suite):
                raise StepFailed("the game no longer runs on the handheld")

        with suite.step("3. The next start offers the session's recovery; the quit backs the save up byte for byte"):
            suite.start_x()
            app = suite.start_vantle(label="second")
            _, _, box = main_window(suite)
            suite.wait_until("the open session closed as interrupted",
                             sessions.seldom(lambda: (lambda s: s if s and s[0] == session[0] and s[2] == "failed"
                                                      else None)(sessions.last_session(suite, game))))
            window, _ = sessions.pick_up(suite, box, GAME)
            picked = suite.wait_until("the picked-up session",
                                      lambda: (lambda s: s if s and s[0] != session[0] and s[1] is None else None)(
                                          sessions.last_session(suite, game)))
            window, resume = sessions.pause(suite, GAME)
            rx, ry = sessions.centre(resume)
            suite.click(rx, ry + sessions.QUIT_ROW)  # "Quit Game"
            suite.wait_until("the game window to close", lambda: not suite.windows(rf"^{GAME}( \(.*\))? — "))
            ended = suite.wait_until("the picked-up session ended", sessions.ended_session(suite, game))
            if ended[0] != picked[0] or ended[2] != "graceful":
                raise StepFailed(f"the picked-up session ended as {ended}")
            rows = suite.wait_until(
                "the save's backup recorded",
                sessions.seldom(lambda: [row for row in suite.db_rows(
                    "SELECT remote_path, local_path, size_bytes FROM save_backups WHERE session_id = ?",
                    (picked[0],)) if row[0].endswith(".srm")] or None))
            for remote, local, size in rows:
                with open(local, "rb") as f:
                    copied = f.read()
                if copied != srm or size != len(srm):
                    raise StepFailed(f"the backup {local} differs from the handheld's {remote}")
            suite.log(f"the save backed up byte for byte: {rows[0][1]}")
            out = log_of(suite, "second")
            reports = [word for word in SANITIZER_WORDS if word in out]
            if reports:
                raise StepFailed(f"the sanitizers reported {reports} in the second run (see second.out)")
            suite.stop_vantle(app)


if __name__ == "__main__":
    main()
