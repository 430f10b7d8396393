// Renders each state of the game window with real decoded frames and saves PNGs, for a person to
// look at. Run under Xvfb: `xvfb-run -s "-screen 0 1280x800x24" player_screenshots OUTPUT_DIR`.

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <QWidget>
#include <cstdio>

#include "../VantleNativeStream/DecodedTestFrames.hpp"
#include "GameInfoPopover.hpp"
#include "PlayerOverlayWidget.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void settle() {
    // Let queued calls, layouts and paints run.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

Image artwork() {
    Image art = Image::filled(128, 128, {40, 40, 40, 255});
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            std::uint8_t* px = art.mutableRow(y) + x * 4;
            px[0] = static_cast<std::uint8_t>(60 + x);
            px[1] = static_cast<std::uint8_t>(30 + y);
            px[2] = static_cast<std::uint8_t>(180 - x / 2);
            const int dx = x - 64, dy = y - 64;
            if (dx * dx + dy * dy < 900) px[0] = px[1] = px[2] = 240;
        }
    }
    return art;
}

QString outDir;

void wheel(QWidget* target, QPointF at, int angle) {
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void save(QWidget* window, const char* name, QRect extra = {}) {
    settle();
    // The screen, cut to the window and its open menus or popover.
    QScreen* screen = QGuiApplication::primaryScreen();
    QRect area = window->frameGeometry();
    if (!extra.isNull()) area = area.united(extra);
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    const QString path = outDir + "/" + name;
    std::printf("%s %s\n", shot.save(path) ? "saved" : "FAILED", qPrintable(path));
}

// Paints frames [from, to) in `window`, each waited for.
template <typename Frames>
void paintFrames(NativePlayerWindow& window, const Frames& frames, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to && i < frames.size(); ++i) {
        const auto before = window.picturesPainted();
        window.presenter()->enqueue(frames[i]);
        waitFor([&] { return window.picturesPainted() > before; }, 2000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    outDir = argc > 1 ? argv[1] : "docs/screenshots";
    InMemoryPreferences defaults;
    auto frames = testing::decodedTestFrames(1280, 720, 40, true);

    NativePlayerWindow window("Sky Race", {960, 540}, defaults, std::make_shared<QtMainThreadScheduler>());
    PlayerSessionInfo info{"Sky Race", "Game Boy Advance", "mGBA", "RetroArch", "Retroid Pocket 5", artwork().encodedPNG(), true};
    window.model().setSessionInfo(info);
    window.syncTitle();
    window.model().onQuerySlots = [](PlayerSessionModel::SlotReply reply) { reply({true, false, true}); };
    window.show();
    window.noteStreamSize({1280, 720});
    QWidget* w = window.widget();
    waitFor([&] { return w->isVisible(); });

    // Playing, with the strip shown after pointer activity and a toast.
    paintFrames(window, frames, 0, 20);
    window.model().noteActivity();
    save(w, "01-playing.png");
    window.model().noteSaveResult(0, true);
    save(w, "02-playing-toast.png");
    // The window's menu (a right-click on the picture): full screen and its key.
    {
        QMenu* menu = window.openWindowMenu(w->mapToGlobal(w->rect().center()));
        waitFor([&] { return menu->isVisible(); });
        save(w, "02-window-menu.png", menu->frameGeometry());
        menu->close();
        settle();
    }

    // Paused: the last picture frozen as a still, the pause sheet over it.
    const auto still = window.presenter()->lastFrame()->toImage();
    window.freezeFrame(still);
    window.setPaused(true);
    waitFor([] { return false; }, 1700);  // the toast's time runs out
    save(w, "03-pause-sheet.png");
    window.model().handleControllerEdge(MenuEdge::down);
    save(w, "04-pause-sheet-leave-selected.png");
    // The pointer over a row that is not selected lights it.
    {
        PlayerOverlayWidget* overlay = window.overlay();
        const QPoint quit = overlay->rowRect(PlayerSessionModel::SheetAction::saveAndQuit).center().toPoint();
        QTest::mouseMove(overlay, quit);
        QMouseEvent move(QEvent::MouseMove, QPointF(quit), overlay->mapToGlobal(QPointF(quit)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(overlay, &move);
        save(w, "15-pause-sheet-row-under-pointer.png");
        QTest::mouseMove(w, QPoint(4, 4));
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(overlay, &leave);
    }

    // The reset confirmation, Reset armed.
    window.model().handleControllerEdge(MenuEdge::down);
    window.model().handleControllerEdge(MenuEdge::down);
    window.model().handleControllerEdge(MenuEdge::confirm);
    window.model().handleControllerEdge(MenuEdge::right);
    save(w, "05-reset-page.png");
    window.model().handleControllerEdge(MenuEdge::cancel);

    // Each strip menu, opened from the keyboard: Tab walks into the strip, Space opens.
    auto openFromKeyboard = [&](int tabs, const char* name) {
        window.widget()->activateWindow();
        w->setFocus();
        QWidget* first = nullptr;
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (child->accessibleName() == "Resume") first = child;
        }
        if (first) first->setFocus(Qt::TabFocusReason);
        for (int i = 0; i < tabs; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settle();
        QRect extra;
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != w && top->isVisible()) extra = extra.united(top->frameGeometry());
        }
        save(w, name, extra);
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top != w && top->isVisible()) top->close();
        }
        settle();
    };
    openFromKeyboard(1, "06-save-menu.png");
    openFromKeyboard(2, "07-load-menu.png");
    openFromKeyboard(4, "08-volume-menu.png");
    window.model().setIntegerScale(true);
    openFromKeyboard(6, "09-info-popover.png");
    window.model().setIntegerScale(false);
    // A handheld's name too long for the popover: resting on it shows it whole.
    {
        window.model().setDeviceName("Retroid Pocket 5 of the living room, the one with the cracked shoulder button");
        window.widget()->activateWindow();
        QWidget* info = nullptr;
        for (QWidget* child : w->findChildren<QWidget*>()) {
            if (child->accessibleName() == "Game and display") info = child;
        }
        if (info) QTest::mouseClick(info, Qt::LeftButton);
        waitFor([] { return qobject_cast<GameInfoPopover*>(QApplication::activePopupWidget()) != nullptr; });
        if (auto* popover = qobject_cast<GameInfoPopover*>(QApplication::activePopupWidget())) {
            settle();
            const QPoint at = popover->paintedElement(3).rect.center();
            QHelpEvent help(QEvent::ToolTip, at, popover->mapToGlobal(at));
            QApplication::sendEvent(popover, &help);
            waitFor([] { return QToolTip::isVisible(); });
            QRect extra;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top != w && top->isVisible()) extra = extra.united(top->frameGeometry());
            }
            save(w, "16-info-popover-name-tooltip.png", extra);
            QToolTip::hideText();
            popover->close();
            settle();
        }
        window.model().setDeviceName("Retroid Pocket 5");
    }

    // Quitting: the sheet wraps up.
    window.model().clickRow(PlayerSessionModel::SheetAction::saveAndQuit);
    save(w, "10-wrapping-up.png");
    // A close taken while the game is still being launched: the sheet says what is under way.
    window.model().setEndingLine("Leaving the game on Retroid Pocket 5\u2026");
    settle();
    save(w, "19-leaving-during-launch.png");
    // A quit that finds the handheld silent: the sheet says, in full, what the quit waits for.
    const std::string unanswered =
        "Couldn't reach Retroid Pocket 5 \u2014 its game may still be running; Vantle backs up its saves when it answers.";
    window.model().setEndingLine(unanswered);
    settle();
    save(w, "22-quit-waits-for-a-silent-handheld.png");

    // Handed to the handheld, then a session that ended.
    window.presentEndState(PlayerEndState::handed("Retroid Pocket 5"));
    save(w, "11-handed.png");
    window.presentEndState(PlayerEndState::ended("Sky Race was saved and backed up. Your progress is safe on the handheld and on this PC."));
    save(w, "12-ended.png");

    // A small window: the compact sheet and strip.
    NativePlayerWindow small("Sky Race", {400, 300}, defaults, std::make_shared<QtMainThreadScheduler>());
    small.model().setSessionInfo(info);
    small.syncTitle();
    small.show();
    small.noteStreamSize({1280, 720});
    waitFor([&] { return small.widget()->isVisible(); });
    paintFrames(small, frames, 20, 24);
    small.freezeFrame(small.presenter()->lastFrame()->toImage());
    small.setPaused(true);
    save(small.widget(), "13-compact-pause-sheet.png");
    // The lowest window with a toast: the sheet scrolls, and the wheel has taken it to its end.
    {
        small.widget()->resize(480, 200);
        settle();
        small.model().noteSaveResult(0, true);
        PlayerOverlayWidget* overlay = small.overlay();
        settle();
        wheel(overlay, overlay->cardRect().center(), -240);
        save(small.widget(), "17-low-pause-sheet-scrolled-toast.png");
        // The end panel with more text than it has room for, scrolled part way.
        waitFor([] { return false; }, 1700);  // the toast's time runs out
        std::string copy = "Sky Race was saved and backed up.";
        for (int i = 0; i < 16; ++i) copy += " The handheld kept the game and its saves where they were.";
        small.presentEndState(PlayerEndState::ended(copy));
        settle();
        wheel(overlay, overlay->cardRect().center(), -120);
        save(small.widget(), "18-low-ended-scrolled.png");
    }

    // A 4:3 game inside the 16:9 stream, integer scaling and the LCD lines.
    window.close();
    small.close();
    NativePlayerWindow cropped("Pocket Quest", {800, 600}, defaults, std::make_shared<QtMainThreadScheduler>());
    cropped.setGameAspectRatio(4.0 / 3);
    cropped.model().setLCDShader(true);
    cropped.show();
    cropped.noteStreamSize({1280, 720});
    waitFor([&] { return cropped.widget()->isVisible(); });
    paintFrames(cropped, frames, 24, 28);
    save(cropped.widget(), "14-game-crop-lcd.png");
    cropped.close();

    // While the stream starts on the handheld (no picture yet), and what a handheld withholds,
    // said over the game at the smallest window size the notices must fit in.
    NativePlayerWindow waiting("Sky Race", {640, 360}, defaults, std::make_shared<QtMainThreadScheduler>());
    waiting.model().setSessionInfo(info);
    waiting.model().showLastingToast(PlayerSessionModel::startingLine);
    waiting.show();
    waitFor([&] { return waiting.widget()->isVisible(); });
    waitFor([] { return false; }, 600);  // the strip's fade, when the pointer brought it up
    save(waiting.widget(), "19-starting-the-stream.png");
    waiting.noteStreamSize({1280, 720});
    paintFrames(waiting, frames, 0, 4);
    waiting.model().withdrawToast(PlayerSessionModel::startingLine);
    waiting.model().noteGamepadRefused();
    settle();
    save(waiting.widget(), "20-gamepad-refused.png");
    waiting.model().noteHandheldSilent();
    settle();
    save(waiting.widget(), "21-handheld-silent.png");
    // The same wait in the smallest window and in the compact sheet, with the handheld's name long.
    waiting.model().setDeviceName("Retroid Pocket 5 of the living room");
    waiting.model().setEndingLine("Couldn't reach Retroid Pocket 5 of the living room \u2014 its game may still be running; "
                                  "Vantle backs up its saves when it answers.");
    waiting.beginTeardown();
    settle();
    save(waiting.widget(), "23-quit-waits-for-a-silent-handheld-640.png");
    NativePlayerWindow compact("Sky Race", {400, 300}, defaults, std::make_shared<QtMainThreadScheduler>());
    compact.model().setSessionInfo(info);
    compact.show();
    compact.noteStreamSize({1280, 720});
    waitFor([&] { return compact.widget()->isVisible(); });
    paintFrames(compact, frames, 4, 8);
    compact.model().setEndingLine(unanswered);
    compact.beginTeardown();
    settle();
    save(compact.widget(), "24-quit-waits-for-a-silent-handheld-compact.png");
    return 0;
}
