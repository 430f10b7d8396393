"""The whole road with the keyboard alone, as a person who uses no pointer takes it: the first start, the
USB handheld plugged in, its page opened from the device dock, a game started from the library, paused
in its window, a state saved from the playback strip and the game quit from the pause sheet; then the
game played again from the list, where the keyboard comes back as its window closes. Nothing is
clicked: every step is a real X key press (xdotool), checked against what the windows show (their titles,
the focus ring's pixels), the handheld and the library database."""

import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import DEMO_COVERS, StepFailed, Suite, cover_box, main_window, player_window  # noqa: E402
from sessions import (RETROARCH, closed_its_own_way, game_id, network_commands, own_quits,  # noqa: E402
                      retroarch_task, seldom, top_task)

GAME = "Cave Runner"  # the first game of All Games in title order
DEVICE = "Retroid Pocket 5"
FOCUS_BLUE = lambda c: c[2] > 180 and c[0] < 90 and 100 < c[1] < 170  # noqa: E731  (the accent colour)


def titled(suite, pattern):
    return (suite.windows(pattern) or [None])[0]


def within(probe, seconds):
    """probe()'s first true answer within `seconds`, or None (for a look that may rightly fail)."""
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(0.1)


def ring_in(suite, area, least_w, least_h):
    """The box of the focus ring drawn in `area` (screen coordinates), when it is at least that big."""
    found = suite.screenshot().crop(*area).find(FOCUS_BLUE)
    if found and found[2] >= least_w and found[3] >= least_h:
        return area[0] + found[0], area[1] + found[1], found[2], found[3]
    return None


def blue_mask(picture):
    return [[FOCUS_BLUE(picture.pixel(x, y)) for x in range(picture.width)] for y in range(picture.height)]


def outlines(mask):
    """The boxes of the closed outlines in `mask`: connected pieces whose four sides are drawn along most of
    their length (a ring), unlike a word, a bar or a ring's neighbour, however their bounding boxes fall."""
    h, w = len(mask), len(mask[0]) if mask else 0
    seen = [[False] * w for _ in range(h)]
    boxes = []
    for sy in range(h):
        for sx in range(w):
            if not mask[sy][sx] or seen[sy][sx]:
                continue
            piece, todo = [], [(sx, sy)]
            seen[sy][sx] = True
            while todo:
                x, y = todo.pop()
                piece.append((x, y))
                for nx in (x - 1, x, x + 1):
                    for ny in (y - 1, y, y + 1):
                        if 0 <= nx < w and 0 <= ny < h and mask[ny][nx] and not seen[ny][nx]:
                            seen[ny][nx] = True
                            todo.append((nx, ny))
            x0, y0 = min(p[0] for p in piece), min(p[1] for p in piece)
            x1, y1 = max(p[0] for p in piece), max(p[1] for p in piece)
            if x1 - x0 < 8 or y1 - y0 < 8:
                continue
            band = 3  # the line's width and its anti-aliasing
            cols = {x for x, y in piece if y <= y0 + band}, {x for x, y in piece if y >= y1 - band}
            rows = {y for x, y in piece if x <= x0 + band}, {y for x, y in piece if x >= x1 - band}
            # The rounded corners aside, every side is drawn nearly all along.
            span_x = range(x0 + (x1 - x0) // 5, x1 - (x1 - x0) // 5)
            span_y = range(y0 + (y1 - y0) // 5, y1 - (y1 - y0) // 5)
            sides = all(sum(1 for x in span_x if x in c) >= 0.9 * len(span_x) for c in cols) and \
                all(sum(1 for y in span_y if y in r) >= 0.9 * len(span_y) for r in rows)
            if sides:
                boxes.append((x0, y0, x1 - x0 + 1, y1 - y0 + 1))
    return boxes


def outline_in(suite, area, least_w, least_h, before):
    """The box of a focus ring around something at least that big in `area` (screen coordinates): a closed
    accent outline that `before` (the area's blue before the keyboard came) did not have, so a card's own
    accent border, a blue word or bar, or a small button's ring nearby is not taken for it."""
    picture = suite.screenshot().crop(*area)
    mask = blue_mask(picture)
    if before is not None:
        mask = [[now and not was for now, was in zip(row, old)] for row, old in zip(mask, before)]
    for x, y, w, h in outlines(mask):
        if w >= least_w and h >= least_h:
            return area[0] + x, area[1] + y, w, h
    return None


def tab_to_outline(suite, what, area, least_w, least_h, key="Tab", most=60):
    """Presses Tab (or `key`) until a focus ring at least that big shows in `area`, as a person Tabs on until
    the ring is around what they look for; returns its box."""
    before = blue_mask(suite.screenshot().crop(*area))
    for presses in range(1, most + 1):
        suite.key(key)
        found = within(lambda: outline_in(suite, area, least_w, least_h, before), 0.6)
        if found:
            suite.log(f"{what}: the focus ring at {found} after {presses} × {key}")
            return found
    raise StepFailed(f"{key} never brought the keyboard to {what}")


def tab_to(suite, what, area, least_w, least_h, key="Tab", most=60):
    """Presses Tab (or `key`) until the focus ring shows in `area`; returns its box."""
    for presses in range(1, most + 1):
        suite.key(key)
        found = within(lambda: ring_in(suite, area, least_w, least_h), 0.6)
        if found:
            suite.log(f"{what}: the focus ring at {found} after {presses} × {key}")
            return found
    raise StepFailed(f"{key} never brought the keyboard to {what}")


def dock(box):
    x, y, w, h = box
    return x + w - 300, y + h - 220, 300, 220


def sidebar(box):
    x, y, w, h = box
    return x, y + 36, 180, 240


def first_start_and_plug(suite):
    with suite.step("1. First start, then the USB handheld plugged in: the library fills"):
        app = suite.start_vantle()
        wid, title, box = main_window(suite)
        if title != "Home — Vantle":
            raise StepFailed(f"the main window opens on {title!r}, not on Home")
        suite.focus(wid)
        suite.plug()
        suite.wait_until("the handheld's games in the library",
                         lambda: suite.db_value("SELECT COUNT(*) FROM games") >= len(DEMO_COVERS))
        return app, wid, box


def open_device_page(suite, wid, box):
    with suite.step("2. The handheld's page from the device dock, with Tab and Return"):
        suite.focus(wid)
        # The dock is the last column: Tab walks the sidebar, the content, the width strip and the
        # inspector before it reaches the dock's "+" and then its card of the handheld (a ring as wide as
        # the card; the "+" has a small one, and the card's texts and bars are partly blue too).
        tab_to_outline(suite, "the handheld's card in the dock", dock(box), 200, 36)
        suite.gallery(suite.screenshot().crop(*box), "160-e2e-keyboard-dock-card.png")
        suite.key("Return")
        suite.wait_window(rf"^{DEVICE} — Vantle$", "the main window on the handheld's page")
        sheet = suite.wait_window(rf"^Set up {DEVICE} — Vantle$", "the handheld's set-up sheet")
        suite.focus(sheet[0])
        suite.key("Escape")
        suite.wait_until("the set-up sheet to close", lambda: not suite.windows(rf"^Set up {DEVICE}"))
        suite.gallery(suite.screenshot().crop(*box), "161-e2e-keyboard-device-page.png")


def start_game(suite, wid, box):
    with suite.step(f"3. {GAME} started from All Games: sidebar arrows, Tab to the wall, the menu key, Play on PC"):
        suite.focus(wid)
        # Back to the sidebar (no row of it is chosen on the handheld's page: the keyboard's row
        # shows the ring), then down to All Games, which the page follows.
        tab_to(suite, "the sidebar", sidebar(box), 120, 16, key="shift+Tab")
        suite.key("Home", "Down", "Down")
        suite.wait_window(r"^All Games — Vantle$", "the main window on All Games")
        suite.wait_until("every game's cover in All Games",
                         lambda: (lambda p: all(cover_box(suite, box, g, p) for g in DEMO_COVERS))(suite.screenshot()))
        suite.key("Tab", "Home")
        cover = cover_box(suite, box, GAME)

        def ring():
            x, y, w, h = cover
            left = suite.screenshot().crop(x - 6, y + h // 4, 4, h // 2)
            return left.count(FOCUS_BLUE) > h // 4

        suite.wait_until(f"the focus ring around {GAME}'s cover", ring)
        suite.gallery(suite.screenshot().crop(*box), "162-e2e-keyboard-cover-ring.png")
        # The sessions recorded before this Play: the play's own is any later one.
        last_before_play = suite.db_value("SELECT COALESCE(MAX(id), 0) FROM sessions")
        begun = time.monotonic()
        suite.key("Menu")
        time.sleep(0.5)
        suite.key("Down", "Return")
        window = player_window(suite, GAME)
        suite.timing("menu key to the game window", time.monotonic() - begun)
        suite.wait_until("RetroArch running the game on the handheld",
                         lambda: (lambda t: t and t.get("state") == "RESUMED")(retroarch_task(suite)))
        return window, last_before_play


def pause_save_quit(suite, window, last_before_play):
    with suite.step("4. Pause with Escape, save a state from the strip, quit from the pause sheet"):
        suite.focus(window[0])
        suite.key("Escape")
        paused = suite.wait_window(rf"^{GAME}( \(.*\))? — Paused — Vantle$", "the game window, paused")
        suite.focus(paused[0])

        # The strip: Tab from the picture to "Resume", then to "Save state"; Space opens its slots.
        sent = len(network_commands(suite))
        suite.key("Tab", "Tab")
        time.sleep(0.5)
        before = suite.screenshot().crop(*paused[2]).rgb
        suite.key("space")
        # The slots are read from the keyboard once they are drawn (a loaded machine can take seconds).
        suite.wait_until("the save slots to open", lambda: suite.screenshot().crop(*paused[2]).rgb != before)
        time.sleep(0.5)
        suite.gallery(suite.screenshot().crop(*paused[2]), "163-e2e-keyboard-save-slots.png")
        # The menu opens on its first slot, as a menu opened by key does.
        suite.key("Return")

        def saved():
            told = [line for line in network_commands(suite)[sent:] if line != "GET_STATUS"]
            return told[-2:] == ["SET_STATE_SLOT 0", "SAVE_STATE"]

        suite.wait_until("RetroArch to be told to save in slot 1", saved)

        # Back to the picture; the arrows move the pause sheet's selection to "Quit Game". A person quits
        # whenever the game shows, however far its session's record has come: the play's session is
        # looked for once the quit is over.
        game = game_id(suite, GAME)
        quits = own_quits(suite)
        suite.key("shift+Tab", "shift+Tab", "Down", "Down", "Return")
        suite.wait_until("the game window to close", lambda: not suite.windows(rf"^{GAME}( \(.*\))? — "))

        def played():
            """The sessions of the game begun since the road's Play, once each has ended and its saves
            are backed up."""
            rows = suite.db_rows("SELECT id, ended_at, exit_kind, save_backup_id FROM sessions "
                                 "WHERE game_id = ? AND id > ? ORDER BY id", (game, last_before_play))
            return rows if rows and all(row[1] is not None and row[3] is not None for row in rows) else None

        sessions = suite.wait_until("the play's session to be recorded as ended, its saves backed up",
                                    seldom(played))
        if len(sessions) != 1 or sessions[0][2] != "graceful":
            raise StepFailed(f"the play ended as {sessions}, not as one graceful exit")
        if not closed_its_own_way(suite, quits):
            raise StepFailed("RetroArch was not asked to quit, or still runs on the handheld")
        top = top_task(suite)
        suite.log(f"the handheld's top task after the quit: {top and top.get('package')}")
        if top and top.get("package") == RETROARCH:
            raise StepFailed("the game is still in front on the handheld")


WHITE = lambda c: min(c) > 215  # noqa: E731  (the selected text's colour: the ring on a selected row)


def selected_rows(picture, least_w):
    """The rows of the list drawn selected in `picture`: (top, bottom, left, right) of each band of lines
    that the accent fills for at least `least_w` pixels."""
    bands, top = [], None
    for y in range(picture.height):
        xs = [x for x in range(0, picture.width, 2) if FOCUS_BLUE(picture.pixel(x, y))]
        wide = len(xs) * 2 >= least_w
        if wide and top is None:
            top, left, right = y, xs[0], xs[-1]
        elif wide:
            left, right = min(left, xs[0]), max(right, xs[-1])
        if not wide and top is not None:
            bands.append((top, y - 1, left, right))
            top = None
    if top is not None:
        bands.append((top, picture.height - 1, left, right))
    return [band for band in bands if band[1] - band[0] >= 12]


def ringed(picture, band):
    """Whether the focus ring is drawn around the selected row `band`: lines in the selected text's
    colour just inside the row's top and bottom edges, along nearly all of its width (a title in that
    colour is far shorter). The ring's lines part the row's accent, so the band found may begin or end
    below or above them."""
    top, bottom, left, right = band
    width = right - left + 1

    def line(ys):
        return any(sum(1 for x in range(left, right + 1) if WHITE(picture.pixel(x, y))) >= 0.8 * width
                   for y in ys if 0 <= y < picture.height)

    return line(range(top - 6, top + 6)) and line(range(bottom - 5, bottom + 7))


def tinted(c):
    """A colour of a game's small cover: neither the accent, the selected text's colour nor a grey."""
    return not FOCUS_BLUE(c) and not WHITE(c) and max(c) - min(c) > 40


def cover_colour(picture, x, ys):
    """The colour most of a game's small cover shows along column `x` over the lines `ys` (each channel
    in steps of 64), or None: the list's rows begin with the game's cover, whose colours tell the games
    apart wherever the list has scrolled or been pushed down to."""
    counts = {}
    for y in ys:
        if 0 <= y < picture.height:
            c = picture.pixel(x, y)
            if tinted(c):
                key = tuple(v // 64 for v in c)
                counts[key] = counts.get(key, 0) + 1
    return max(counts, key=counts.get) if counts else None


def list_row(suite, box):
    """The list's selected row as (the colour of its game's cover, whether its focus ring is drawn, the
    colour of the next row's game's cover); None while the list shows no one selected row."""
    picture = suite.screenshot().crop(*box)
    bands = selected_rows(picture, box[2] // 2)
    if len(bands) != 1:
        return None
    top, bottom, left, right = bands[0]
    x = left + 18  # through the middle of the row's small cover
    here = cover_colour(picture, x, range(top, bottom + 1))
    # The next row's cover: the first tinted run of the column below the selected row.
    below = next((y for y in range(bottom + 1, min(picture.height, bottom + 80)) if tinted(picture.pixel(x, y))), None)
    following = cover_colour(picture, x, range(below, below + 20)) if below is not None else None
    return here, ringed(picture, bands[0]), following


def right_of_sidebar(suite, box):
    """The part of the main window right of the sidebar's selected row (whose accent, beside a selected
    row of the list, would read as one row with it)."""
    x, y, w, h = sidebar(box)
    found = suite.screenshot().crop(x, y, w, h).find(FOCUS_BLUE)
    if not found:
        raise StepFailed("the sidebar shows no selected row")
    edge = x + found[0] + found[2] + 2
    return edge, box[1], box[0] + box[2] - edge, box[3]


def list_after_play(suite, wid, box):
    with suite.step(f"5. {GAME} played from the list; as its window closes the ring is back on its row, and Down moves on"):
        suite.focus(wid)
        suite.key("ctrl+2")
        area = right_of_sidebar(suite, box)
        # The list shows the game last played selected, once its rows' small covers are drawn (a
        # cover not yet read shows its system's name on grey, the same for every game of a system);
        # Tab brings the keyboard, and the ring, to it.
        seen = [None]

        def covers_drawn():
            r = list_row(suite, area)
            drawn = r is not None and r[0] is not None and r[2] is not None and r[0] != r[2]
            same = drawn and seen[0] is not None and (r[0], r[2]) == (seen[0][0], seen[0][2])
            seen[0] = r if drawn else None
            return r if same else None

        row = suite.wait_until("the list's selected row and the next one with their games' covers", covers_drawn)
        for presses in range(60):
            if row[1]:
                break
            suite.key("Tab")
            row = within(lambda: (lambda r: r if r and r[1] else None)(list_row(suite, area)), 0.6) or list_row(suite, area)
        if not row or not row[1] or row[0] is None:
            raise StepFailed(f"Tab never brought the focus ring to the list's selected row ({row})")
        played = row[0]
        suite.log(f"the list's selected row has the ring; its game's cover shows {played}, the next row's {row[2]}")
        before = suite.screenshot().crop(*area).rgb
        suite.key("Menu")
        suite.wait_until("the row's menu to open", lambda: suite.screenshot().crop(*area).rgb != before)
        suite.key("Return")
        window = player_window(suite, GAME)
        suite.wait_until("RetroArch running the game on the handheld",
                         lambda: (lambda t: t and t.get("state") == "RESUMED")(retroarch_task(suite)))
        suite.focus(window[0])
        suite.key("Escape")
        paused = suite.wait_window(rf"^{GAME}( \(.*\))? — Paused — Vantle$", "the game window, paused")
        suite.focus(paused[0])
        # The pause sheet's rows from the picture: Quit Game is the third.
        suite.key("Down", "Down", "Return")
        suite.wait_until("the game window to close", lambda: not suite.windows(rf"^{GAME}( \(.*\))? — "))
        # The road's X server has no window manager: where the game window was, nothing has the
        # keyboard, and the window that comes back to the front is given it, as a window manager gives
        # it when the window on top closes. No key is pressed before the ring is looked for.
        focused = suite.xdotool("getwindowfocus", check=False).strip()
        suite.log(f"the X input focus after the game window closed: {focused} (the main window is {wid})")
        if focused != str(wid):
            suite.focus(wid)
        back = suite.wait_until("the ring around the played game's row in the list",
                                lambda: (lambda r: r if r and r[1] and r[0] == played else None)(list_row(suite, area)))
        suite.gallery(suite.screenshot().crop(*box), "166-e2e-keyboard-list-ring-after-play.png")
        following = back[2]
        suite.log(f"the ring is on the played game's row again; the next row's cover shows {following}")
        if following is None or following == played:
            raise StepFailed(f"the row after the played game's cannot be told from it ({following})")
        suite.key("Down")
        suite.wait_until("the selection and the ring on the next row after the first Down",
                         lambda: (lambda r: r if r and r[1] and r[0] == following else None)(list_row(suite, area)))


def main():
    with Suite("keyboard-road") as suite:
        suite.handheld(plugged=False)
        app, wid, box = first_start_and_plug(suite)
        open_device_page(suite, wid, box)
        window, last_before_play = start_game(suite, wid, box)
        pause_save_quit(suite, window, last_before_play)
        list_after_play(suite, wid, box)
        suite.kill(app)


if __name__ == "__main__":
    main()
