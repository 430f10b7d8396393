#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "../support/ShownNotifications.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QToolTip>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <stdlib.h>
#include <unistd.h>

#include "../VantleNativeStream/ManualMainThreadScheduler.hpp"
#include "../VantleNativeStream/DecodedTestFrames.hpp"
#include "../VantleNativeStream/StreamSimSupport.hpp"
#include "GameInfoPopover.hpp"
#include "PlaybackStripWidget.hpp"
#include "PlayerOverlayWidget.hpp"
#include "VolumePopover.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantlePlayer/QtMainThreadScheduler.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleNativeStream/LinuxKeyCodes.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"

using namespace vantle;
using Phase = PlayerSessionModel::Phase;

namespace {

// Waits for a state the event loop brings about; the time-out only fails a hung test.
bool waitFor(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 30000) return false;
        qttest::awaitEvents();
    }
    return true;
}

struct Window {
    InMemoryPreferences defaults;
    std::shared_ptr<vantle::testing::ManualMainThreadScheduler> main = std::make_shared<vantle::testing::ManualMainThreadScheduler>();
    NativePlayerWindow window{"Sky Race", {960, 540}, defaults, main};
    std::vector<std::pair<std::uint16_t, bool>> keys;
    Window() {
        window.onKey = [this](std::uint16_t code, bool down) { keys.emplace_back(code, down); };
    }
    QAbstractButton* button(const QString& name) {
        for (auto* b : window.widget()->findChildren<QAbstractButton*>()) {
            if (b->accessibleName() == name) return b;
        }
        return nullptr;
    }
};

void press(QWidget* target, int key, bool repeat = false, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QKeyEvent down(QEvent::KeyPress, key, modifiers, QString(), repeat);
    QApplication::sendEvent(target, &down);
}
void release(QWidget* target, int key) {
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier);
    QApplication::sendEvent(target, &up);
}

}  // namespace

TEST(NativePlayerWindow, KeysReachTheCallerAsMacKeyCodes) {
    Window w;
    w.window.show();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    QWidget* picture = QApplication::focusWidget();
    ASSERT_NE(picture, nullptr);
    press(picture, Qt::Key_Left);
    press(picture, Qt::Key_Left, true);  // auto-repeat: swallowed
    release(picture, Qt::Key_Left);
    press(picture, Qt::Key_Shift);  // a modifier alone: not reported
    release(picture, Qt::Key_Shift);
    press(picture, Qt::Key_Escape);
    press(picture, Qt::Key_Tab);  // while playing, Tab is a game key
    EXPECT_EQ(w.keys, (std::vector<std::pair<std::uint16_t, bool>>{{123, true}, {123, false}, {53, true}, {48, true}}));
    EXPECT_EQ(QApplication::focusWidget(), picture);
}

TEST(NativePlayerWindow, CloseAsksTheCallerUntilTheSessionEnded) {
    Window w;
    int closes = 0;
    w.window.onClose = [&] { ++closes; };
    w.window.show();
    ASSERT_TRUE(waitFor([&] { return w.window.widget()->isVisible(); }));
    w.window.widget()->close();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(w.window.widget()->isVisible());
    w.window.presentEndState(PlayerEndState::ended("over"));
    EXPECT_FALSE(w.window.onClose);
    w.window.widget()->close();
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(w.window.widget()->isVisible());
}

TEST(NativePlayerWindow, TitlesFollowThePhaseAndALatePauseChangesNothing) {
    Window w;
    w.window.model().setDeviceName("Handheld 2");
    w.window.setPaused(true);
    EXPECT_EQ(w.window.widget()->windowTitle(), "Sky Race — Paused");
    w.window.beginTeardown();
    EXPECT_EQ(w.window.widget()->windowTitle(), "Sky Race");
    w.window.presentEndState(PlayerEndState::handed("ignored"));
    EXPECT_EQ(w.window.widget()->windowTitle(), "Sky Race — On Handheld 2");
    w.window.setPaused(true);  // a pause that lands late
    EXPECT_EQ(w.window.model().phase(), Phase::handed);
    EXPECT_EQ(w.window.widget()->windowTitle(), "Sky Race — On Handheld 2");
    w.window.presentEndState(PlayerEndState::ended("over"));
    EXPECT_EQ(w.window.widget()->windowTitle(), "Sky Race — Ended");
}

TEST(NativePlayerWindow, KeyboardAloneOpensEveryStripMenuAndThePopover) {
    Window w;
    w.window.model().onQuerySlots = [](PlayerSessionModel::SlotReply reply) { reply({true, false, false}); };
    w.window.show();
    w.window.setPaused(true);
    w.main->drain();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    // From the picture, Tab walks into the strip while paused.
    QWidget* picture = QApplication::focusWidget();
    ASSERT_NE(picture, nullptr);
    QTest::keyClick(picture, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.button("Resume"));

    struct Step {
        const char* button;
        QStringList items;  // the menu's texts; empty for a popover
        QString current;    // the menu's item current as it opens: its first enabled one
    };
    const Step steps[] = {
        {"Save state", {"Slot 1 — overwrite", "Slot 2", "Slot 3"}, "Slot 1 — overwrite"},
        {"Load state", {"Slot 1", "Slot 2 — empty", "Slot 3 — empty"}, "Slot 1"},
        {"Volume", {}, {}},
        {"Game and display", {}, {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        QAbstractButton* target = w.button(step.button);
        ASSERT_NE(target, nullptr);
        while (QApplication::focusWidget() != target) {
            QWidget* before = QApplication::focusWidget();
            QTest::keyClick(before, Qt::Key_Tab);
            ASSERT_NE(QApplication::focusWidget(), before);
        }
        QTest::keyClick(target, step.items.isEmpty() ? Qt::Key_Return : Qt::Key_Space);
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
        QWidget* popup = QApplication::activePopupWidget();
        if (auto* menu = qobject_cast<QMenu*>(popup)) {
            QStringList texts;
            for (QAction* a : menu->actions()) texts << a->text();
            EXPECT_EQ(texts, step.items);
            EXPECT_EQ(menu->activeAction() ? menu->activeAction()->text() : QString(), step.current)
                << "a menu opened from the keyboard opens with its first item current";
        } else {
            EXPECT_TRUE(step.items.isEmpty());
        }
        popup->close();
        ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
        target->setFocus(Qt::TabFocusReason);
    }
}

// While the game plays the strip hides a while after the last activity, but not while the pointer
// rests on it or the keyboard is in it: a click after a pause of any length still lands on it.
TEST(NativePlayerWindow, TheStripStaysUpUnderThePointerAndWhileItHoldsTheFocus) {
    Window w;
    w.window.show();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    QWidget* picture = QApplication::focusWidget();
    auto* strip = w.window.widget()->findChild<PlaybackStripWidget*>();
    ASSERT_NE(strip, nullptr);
    PlayerSessionModel& model = w.window.model();
    ASSERT_EQ(model.phase(), Phase::playing);
    QWidget* overlay = strip->parentWidget();
    QTest::mouseMove(overlay, QPoint(8, 8));  // the pointer moves over the picture
    ASSERT_TRUE(waitFor([&] { return strip->isVisible(); }));

    // The pointer comes to rest on the fast-forward button.
    QWidget* fastForward = strip->fastForwardButton();
    QTest::mouseMove(fastForward, fastForward->rect().center());
    ASSERT_TRUE(waitFor([&] { return strip->underMouse(); }));
    w.main->advance(std::chrono::seconds(3));
    EXPECT_TRUE(model.controlsVisible()) << "the strip hid under the pointer";
    qttest::awaitEvents();
    EXPECT_TRUE(strip->isVisible());
    w.main->advance(std::chrono::seconds(30));
    EXPECT_TRUE(model.controlsVisible()) << "the strip hid under the pointer";

    // The pointer leaves for the picture: the strip goes once the wait has passed from then.
    QTest::mouseMove(overlay, QPoint(8, 8));
    ASSERT_TRUE(waitFor([&] { return !strip->underMouse(); }));
    w.main->advance(PlayerSessionModel::controlsHideDelay);
    qttest::awaitEvents();
    EXPECT_FALSE(model.controlsVisible());
    ASSERT_TRUE(waitFor([&] { return !strip->isVisible(); }));

    // The keyboard walks into the strip: it comes up and stays while it holds the focus.
    model.noteActivity();
    ASSERT_TRUE(waitFor([&] { return strip->isVisible(); }));
    strip->pauseButton()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), strip->pauseButton());
    w.main->advance(std::chrono::seconds(30));
    EXPECT_TRUE(model.controlsVisible()) << "the strip hid while holding the focus";
    qttest::awaitEvents();
    EXPECT_TRUE(strip->isVisible());
    picture->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), picture);
    w.main->advance(PlayerSessionModel::controlsHideDelay);
    qttest::awaitEvents();
    EXPECT_FALSE(model.controlsVisible());
}

// A window shown with words already up (what it waits for while the stream starts) shows them
// alone: the strip comes up only with activity, not with the window.
TEST(NativePlayerWindow, AWindowShownWithALineUpShowsItWithoutTheStrip) {
    Window w;
    PlayerSessionModel& model = w.window.model();
    model.showLastingToast(PlayerSessionModel::startingLine);
    w.window.show();
    auto* strip = w.window.widget()->findChild<PlaybackStripWidget*>();
    ASSERT_NE(strip, nullptr);
    ASSERT_TRUE(waitFor([&] { return strip->parentWidget()->isVisible(); }));
    qttest::awaitEvents();
    ASSERT_FALSE(model.controlsVisible());
    EXPECT_FALSE(strip->isVisible()) << "the strip came up with the window";
    model.noteActivity();
    EXPECT_TRUE(waitFor([&] { return strip->isVisible(); }));
}

TEST(NativePlayerWindow, PaintsDecodedFramesAndIgnoresThemWhileFrozen) {
    Window w;
    const auto frames = vantle::testing::decodedTestFrames(640, 360, 6);
    ASSERT_EQ(frames.size(), 6u);
    w.window.show();
    w.window.noteStreamSize({640, 360});
    ASSERT_TRUE(waitFor([&] { return w.window.widget()->isVisible(); }));
    w.window.presenter()->enqueue(frames[0]);
    ASSERT_TRUE(waitFor([&] { return w.window.picturesPainted() >= 1; }));
    EXPECT_EQ(w.window.presenter()->framesAccepted(), 1);

    w.window.freezeFrame(frames[0].toImage());
    w.window.presenter()->enqueue(frames[1]);
    EXPECT_EQ(w.window.presenter()->framesAccepted(), 1);
    w.window.unfreeze();
    w.window.presenter()->enqueue(frames[2]);
    ASSERT_TRUE(waitFor([&] { return w.window.picturesPainted() >= 2; }));
    EXPECT_EQ(w.window.presenter()->framesAccepted(), 2);
    // The readout follows the window's content size (the offscreen screen may be smaller than asked).
    const QSize content = w.window.widget()->size();
    EXPECT_EQ(w.window.model().pictureScaleText(),
              PlayerChromeLayout::pictureReadout({640, 360}, {double(content.width()), double(content.height())}, false));
    EXPECT_NE(w.window.model().pictureScaleText(), "—");
}

namespace {
// Paints the overlay now and clicks the middle of a painted part.
void clickAt(PlayerOverlayWidget* overlay, const std::function<QRectF()>& where) {
    overlay->repaint();
    const QRectF r = where();
    ASSERT_FALSE(r.isEmpty());
    QTest::mouseClick(overlay, Qt::LeftButton, Qt::NoModifier, r.center().toPoint());
}
}  // namespace

TEST(NativePlayerWindow, ClicksOnTheCardsActThroughTheModel) {
    using Row = PlayerSessionModel::SheetAction;
    Window w;
    std::vector<PauseMenuAction> actions;
    w.window.model().onPauseAction = [&](PauseMenuAction a) { actions.push_back(a); };
    w.window.show();
    w.window.setPaused(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
    ASSERT_TRUE(waitFor([&] { return w.window.overlay()->isVisible(); }));
    PlayerOverlayWidget* overlay = w.window.overlay();

    // Reset game… opens the confirmation; Reset resets, shows the toast and keeps the phase.
    clickAt(overlay, [&] { return overlay->rowRect(Row::reset); });
    EXPECT_TRUE(w.window.model().resetAsk());
    EXPECT_FALSE(w.window.model().resetConfirmArmed());
    clickAt(overlay, [&] { return overlay->confirmResetRect(); });
    EXPECT_EQ(actions, std::vector<PauseMenuAction>{PauseMenuAction::of(PauseMenuAction::Kind::reset)});
    EXPECT_EQ(w.window.model().toast(), std::optional<std::string>("Resetting game…"));
    EXPECT_EQ(w.window.model().phase(), Phase::paused);

    // Quit Game wraps up and sends quit once.
    clickAt(overlay, [&] { return overlay->rowRect(Row::saveAndQuit); });
    EXPECT_EQ(w.window.model().phase(), Phase::ending);
    EXPECT_EQ(actions.back(), PauseMenuAction::of(PauseMenuAction::Kind::quit));
    overlay->repaint();
    EXPECT_TRUE(overlay->rowRect(Row::saveAndQuit).isEmpty());  // the rows gave way to "Wrapping up…"

    // Handed over: Resume here.
    w.window.presentEndState(PlayerEndState::handed("Handheld 2"));
    clickAt(overlay, [&] { return overlay->resumeHereRect(); });
    EXPECT_EQ(actions.back(), PauseMenuAction::of(PauseMenuAction::Kind::resumeHere));
    w.window.presentEndState(PlayerEndState::ended("over"));
    overlay->repaint();
    EXPECT_TRUE(overlay->resumeHereRect().isEmpty());
}

TEST(NativePlayerWindow, PassiveMirrorRowsCannotBeClicked) {
    using Row = PlayerSessionModel::SheetAction;
    Window w;
    int sent = 0;
    w.window.model().onPauseAction = [&](PauseMenuAction) { ++sent; };
    w.window.model().setSessionActionsAvailable(false);
    w.window.show();
    w.window.setPaused(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
    ASSERT_TRUE(waitFor([&] { return w.window.overlay()->isVisible(); }));
    PlayerOverlayWidget* overlay = w.window.overlay();
    for (Row row : {Row::leaveOnHandheld, Row::saveAndQuit}) clickAt(overlay, [&] { return overlay->rowRect(row); });
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(w.window.model().phase(), Phase::paused);
}

// The pause key is the window's wherever the focus is; the arrows on the strip walk the strip (the
// sheet is not where the keyboard is), so no menu move reaches the caller from there.
TEST(NativePlayerWindow, ThePauseKeyReachesTheCallerFromTheStripAndTheArrowsStayOnIt) {
    Window w;
    w.window.show();
    w.window.setPaused(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
    QAbstractButton* save = w.button("Save state");
    ASSERT_NE(save, nullptr);
    save->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == save; }));
    press(save, Qt::Key_Down);
    press(save, Qt::Key_Escape);
    EXPECT_EQ(w.keys, (std::vector<std::pair<std::uint16_t, bool>>{{53, true}}));
    EXPECT_EQ(QApplication::focusWidget(), save);
}

TEST(NativePlayerWindow, TheWindowGoesCleanlyWithEachMenuAndThePopoverOpen) {
    // A stream stop, a drop or an unplug hides the game window, then destroys it, whatever the user
    // has open on its strip: nothing of it may stay on screen or call into the parts already gone.
    for (const bool destroyOnly : {true, false}) {
        for (const char* name : {"Save state", "Load state", "Volume", "Game and display"}) {
            SCOPED_TRACE(std::string(name) + (destroyOnly ? " (destroyed)" : " (hidden)"));
            auto w = std::make_unique<Window>();
            w->window.model().onQuerySlots = [](PlayerSessionModel::SlotReply reply) { reply({true, false, false}); };
            w->window.show();
            w->window.setPaused(true);
            w->main->drain();
            QAbstractButton* target = w->button(name);
            ASSERT_NE(target, nullptr);
            ASSERT_TRUE(waitFor([&] { return target->isVisible(); }));
            QTest::mouseClick(target, Qt::LeftButton);
            ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
            QPointer<QWidget> popup = QApplication::activePopupWidget();
            if (!destroyOnly) {
                w->window.widget()->hide();
                ASSERT_TRUE(waitFor([&] { return !popup || !popup->isVisible(); })) << "the popup stays over nothing";
            }
            w.reset();
            ASSERT_TRUE(waitFor([&] { return !popup; }));
            EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
        }
    }
}

namespace {

// The names assistive technology reads of the painted children of `widget` (its first `count`).
std::vector<std::string> spokenNames(QWidget* widget, int count) {
    std::vector<std::string> out;
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(widget);
    for (int i = 0; view && i < count; ++i) out.push_back(view->child(i)->text(QAccessible::Name).toStdString());
    return out;
}

QAccessibleInterface* spokenChild(QWidget* widget, int index) {
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(widget);
    return view ? view->child(index) : nullptr;
}

}  // namespace

TEST(NativePlayerWindow, ScreenReadersReadThePauseSheetsRowsTheResetPageAndTheEndPanel) {
    Window w;
    auto& model = w.window.model();
    model.setDeviceName("Retroid Pocket 5");
    model.setGameTitle("Sky Race");
    std::vector<PauseMenuAction> actions;
    model.onPauseAction = [&](PauseMenuAction a) { actions.push_back(a); };
    w.window.show();
    w.window.setPaused(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
    ASSERT_TRUE(waitFor([&] { return w.window.overlay()->isVisible(); }));
    PlayerOverlayWidget* overlay = w.window.overlay();
    overlay->repaint();

    // A window with hint lines drawn: each row reads its title and hint as drawn.
    ASSERT_GE(overlay->metrics().hintLines, 1);
    EXPECT_EQ(spokenNames(overlay, overlay->paintedCount()),
              (std::vector<std::string>{"Sky Race", "Resume, Back to the game", "Leave on Handheld, Continue the game on Retroid Pocket 5",
                           "Quit Game, Close normally and back up available save files",
                           "Reset game…, Restart from the beginning — progress isn't saved"}));
    EXPECT_EQ(spokenChild(overlay, 0)->role(), QAccessible::Heading);
    EXPECT_EQ(spokenChild(overlay, 1)->role(), QAccessible::Button);
    EXPECT_TRUE(spokenChild(overlay, 1)->state().selected);
    // The strip's buttons follow the painted parts.
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(overlay);
    EXPECT_GT(view->childCount(), overlay->paintedCount());

    // A menu move (a key or the controller) moves the selection; the element follows.
    model.move(MenuEdge::down);
    EXPECT_FALSE(spokenChild(overlay, 1)->state().selected);
    EXPECT_TRUE(spokenChild(overlay, 2)->state().selected);
    // A passive mirror's session rows are dimmed and do nothing when pressed.
    model.setSessionActionsAvailable(false);
    EXPECT_TRUE(spokenChild(overlay, 2)->state().disabled);
    EXPECT_TRUE(spokenChild(overlay, 3)->state().disabled);
    spokenChild(overlay, 3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(model.phase(), Phase::paused);
    model.setSessionActionsAvailable(true);

    // The compact tier draws no hints: the label is the title and the hint is read as the hint.
    w.window.widget()->resize(380, 300);
    ASSERT_TRUE(waitFor([&] { return overlay->metrics().hintLines == 0; }));
    overlay->repaint();
    EXPECT_EQ(spokenChild(overlay, 1)->text(QAccessible::Name), "Resume");
    EXPECT_EQ(spokenChild(overlay, 1)->text(QAccessible::Description), "Back to the game");
    EXPECT_EQ(spokenChild(overlay, 3)->text(QAccessible::Name), "Quit Game");

    // The reset page: its texts and two buttons, Cancel armed first; the rows are hidden.
    model.setSupportsLiveCommands(true);
    spokenChild(overlay, 4)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(model.resetAsk());
    overlay->repaint();
    EXPECT_EQ(spokenNames(overlay, overlay->paintedCount()),
              (std::vector<std::string>{"Sky Race", "Reset game?", "Unsaved progress will be lost.", "Cancel", "Reset"}));
    EXPECT_TRUE(spokenChild(overlay, 3)->state().selected);
    EXPECT_FALSE(spokenChild(overlay, 4)->state().selected);
    spokenChild(overlay, 3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_FALSE(model.resetAsk());

    // Handed over: the end panel's title, body and "Resume here", which acts.
    w.window.presentEndState(PlayerEndState::handed("Retroid Pocket 5"));
    overlay->repaint();
    EXPECT_EQ(spokenNames(overlay, overlay->paintedCount()),
              (std::vector<std::string>{"Playing on Retroid Pocket 5", "Continue Sky Race on your handheld.", "Resume here"}));
    spokenChild(overlay, 2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions.back(), PauseMenuAction::of(PauseMenuAction::Kind::resumeHere));
}

// A long ending line (what a quit waits for) in a roomy and in a compact window: it is painted whole
// inside the card, where a screen reader is told it is; in the compact card, which keeps the pause
// sheet's height, it stands in the middle of what the header leaves, not over an empty band.
TEST(NativePlayerWindow, ALongEndingLineIsPaintedWholeInTheMiddleOfItsCard) {
    const std::string line =
        "Couldn't reach Retroid Pocket 5 of the living room \u2014 its game may still be running; Vantle backs up its "
        "saves when it answers.";
    struct Case {
        QSize size;
        bool compact;
    };
    for (const Case& shape : {Case{{960, 540}, false}, Case{{480, 270}, true}, Case{{400, 300}, true}}) {
        SCOPED_TRACE(std::to_string(shape.size.width()) + "x" + std::to_string(shape.size.height()));
        Window w;
        auto& model = w.window.model();
        model.setGameTitle("Sky Race");
        w.window.show();
        w.window.widget()->resize(shape.size);
        w.window.setPaused(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
        ASSERT_TRUE(waitFor([&] { return w.window.overlay()->isVisible(); }));
        PlayerOverlayWidget* overlay = w.window.overlay();
        ASSERT_TRUE(waitFor([&] { return overlay->metrics().tiny == shape.compact; }));
        model.setEndingLine(line);
        w.window.beginTeardown();
        ASSERT_EQ(model.phase(), Phase::ending);
        overlay->repaint();

        const QRectF card = overlay->cardRect();
        const QRectF painted = overlay->endingLineRect();
        ASSERT_FALSE(painted.isEmpty());
        // Whole: wrapped to the card's width, taller than one line, and nothing of it cut.
        EXPECT_GT(painted.height(), QFontMetricsF(overlay->font()).lineSpacing() * 1.5);
        EXPECT_LE(overlay->cardScroll(), 0);
        const double above = painted.top() - card.top();
        const double below = card.bottom() - painted.bottom();
        EXPECT_GE(below, 0) << "the line runs past the card's foot";
        EXPECT_GE(painted.left(), card.left());
        EXPECT_LE(painted.right(), card.right());
        // Below the header: the band under the line is no taller than the one over it.
        EXPECT_LE(below, above) << "the line sits at the top of the card over an empty band: " << above << " over, "
                                << below << " under";
        // Read where it is painted, in full.
        EXPECT_EQ(spokenNames(overlay, overlay->paintedCount()), (std::vector<std::string>{"Sky Race", line}));
        const QRect spoken = spokenChild(overlay, 1)->rect();
        EXPECT_EQ(spoken, QRect(overlay->mapToGlobal(painted.toAlignedRect().topLeft()), painted.toAlignedRect().size()));
    }
}

TEST(NativePlayerWindow, ThePopoversInformationRowsAndSwitchesReadTheirLabelsAndValues) {
    Window w;
    auto& model = w.window.model();
    model.setSystemName("Game Boy Advance");
    model.setEngineName("");
    model.setCoreName("mGBA");
    model.setDeviceName("Retroid Pocket 5");
    w.window.show();
    w.window.setPaused(true);
    w.main->drain();
    ASSERT_TRUE(waitFor([&] { return w.button("Game and display") != nullptr && w.button("Game and display")->isVisible(); }));
    QAbstractButton* info = w.button("Game and display");
    info->setFocus(Qt::TabFocusReason);
    QTest::keyClick(info, Qt::Key_Return);
    ASSERT_TRUE(waitFor([] { return qobject_cast<GameInfoPopover*>(QApplication::activePopupWidget()) != nullptr; }));
    auto* popover = qobject_cast<GameInfoPopover*>(QApplication::activePopupWidget());

    const auto names = spokenNames(popover, 5);
    ASSERT_EQ(names.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
              (std::vector<std::string>{"System: Game Boy Advance", "Engine: ", "Core: mGBA", "Handheld: Retroid Pocket 5"}));
    EXPECT_EQ(names[4], "Picture: " + model.pictureScaleText());
    QAccessibleInterface* view = QAccessible::queryAccessibleInterface(popover);
    ASSERT_EQ(view->childCount(), 7);
    QAccessibleInterface* integer = view->child(5);
    QAccessibleInterface* lcd = view->child(6);
    EXPECT_EQ(integer->text(QAccessible::Name), "Integer scaling");
    EXPECT_EQ(lcd->text(QAccessible::Name), "LCD shader");
    EXPECT_EQ(integer->text(QAccessible::Value), model.integerScale() ? "On" : "Off");
    const bool before = model.integerScale();
    // Space on the focused switch flips it; the value follows at once and the popover stays.
    ASSERT_TRUE(waitFor([&] { return popover->integerRow()->hasFocus(); }));
    QTest::keyClick(popover->integerRow(), Qt::Key_Space);
    EXPECT_EQ(model.integerScale(), !before);
    EXPECT_EQ(integer->text(QAccessible::Value), !before ? "On" : "Off");
    EXPECT_EQ(QApplication::activePopupWidget(), popover);
    popover->close();
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
}

namespace {
void wheel(QWidget* target, QPointF at, int angle) {
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, angle), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}
}  // namespace

TEST(NativePlayerWindow, TallCardsKeepTheirWheelScrollRowsLightUnderThePointerAndTheEndPanelScrolls) {
    using Row = PlayerSessionModel::SheetAction;
    Window w;
    auto& model = w.window.model();
    w.window.show();
    w.window.widget()->resize(480, 200);  // as low as the window goes
    w.window.setPaused(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
    ASSERT_TRUE(waitFor([&] { return w.window.overlay()->isVisible(); }));
    PlayerOverlayWidget* overlay = w.window.overlay();
    overlay->repaint();
    const double roomy = overlay->metrics().maxHeight;
    EXPECT_EQ(overlay->cardScroll(), 0);
    // The engine reports a save while the sheet is shown: the stage kept a toast's room all along,
    // so the toast takes nothing from it, and the sheet (too tall for this window) stays as it was.
    model.noteSaveResult(0, true);  // the first slot
    ASSERT_EQ(model.toast(), std::optional<std::string>("Saved to slot 1"));
    overlay->repaint();
    ASSERT_EQ(overlay->metrics().maxHeight, roomy);
    ASSERT_LE(overlay->cardRect().height(), overlay->metrics().maxHeight + 0.5);
    EXPECT_EQ(overlay->cardScroll(), 0);  // "Resume", the selected row, is in view at the top

    // Up from the first row takes the selection round to the last: the sheet scrolls to show it whole.
    model.move(MenuEdge::up);
    const Row last = model.selection();
    ASSERT_EQ(last, Row::reset);
    overlay->repaint();
    const double bottom = overlay->cardScroll();
    ASSERT_GT(bottom, 0);
    const double lastHeight = overlay->rowRect(last).height();
    ASSERT_GT(lastHeight, 0);

    // The wheel scrolls the sheet back up, past the selected row, and it stays there through the
    // next paints.
    wheel(overlay, overlay->cardRect().center(), 240);
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), 0);
    EXPECT_LT(overlay->rowRect(last).height(), lastHeight) << "the selected row is no longer whole in view";
    overlay->repaint();
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), 0) << "the wheel's scroll was undone by a paint";
    // Moving the selection brings its row into view again.
    model.move(MenuEdge::down);
    model.move(MenuEdge::up);
    ASSERT_EQ(model.selection(), last);
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), bottom);
    EXPECT_DOUBLE_EQ(overlay->rowRect(last).height(), lastHeight);
    wheel(overlay, overlay->cardRect().center(), 240);
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), 0);
    // The toast goes: nothing moves (the stage keeps the toast's room), and the wheel still scrolls
    // the sheet.
    w.main->advance(PlayerSessionModel::toastDuration);
    ASSERT_EQ(model.toast(), std::nullopt);
    overlay->repaint();
    EXPECT_EQ(overlay->metrics().maxHeight, roomy);
    EXPECT_EQ(overlay->cardScroll(), 0);
    wheel(overlay, overlay->cardRect().center(), -240);
    overlay->repaint();
    EXPECT_GT(overlay->cardScroll(), 0);

    // The pointer over a row that is not selected lights it; leaving the card puts it out.
    w.window.widget()->resize(960, 540);
    overlay->repaint();
    const QRect quit = overlay->rowRect(Row::saveAndQuit).toAlignedRect();
    ASSERT_FALSE(quit.isEmpty());
    const QImage unlit = overlay->grab(quit).toImage();
    QTest::mouseMove(overlay, quit.center());
    ASSERT_TRUE(waitFor([&] { return overlay->hoveredRow() == Row::saveAndQuit; }));
    overlay->repaint();
    EXPECT_NE(overlay->grab(quit).toImage(), unlit) << "the row under the pointer is drawn as before";
    // The selected row keeps its own colour; the pointer over it lights nothing else.
    QTest::mouseMove(overlay, overlay->rowRect(Row::resume).center().toPoint());
    ASSERT_TRUE(waitFor([&] { return overlay->hoveredRow() == Row::resume; }));
    overlay->repaint();
    EXPECT_EQ(overlay->grab(quit).toImage(), unlit);
    QTest::mouseMove(overlay, quit.center());
    ASSERT_TRUE(waitFor([&] { return overlay->hoveredRow() == Row::saveAndQuit; }));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(overlay, &leave);
    EXPECT_FALSE(overlay->hoveredRow());
    overlay->repaint();
    EXPECT_EQ(overlay->grab(quit).toImage(), unlit);

    // The end panel with more text than the card holds scrolls under the wheel, and stays scrolled.
    w.window.widget()->resize(480, 200);
    std::string copy = "The session ended.";
    for (int i = 0; i < 30; ++i) copy += " The handheld kept the game and its saves where they were.";
    w.window.presentEndState(PlayerEndState::ended(copy));
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), 0) << "the end panel starts at its top";
    const QImage top = overlay->grab(overlay->cardRect().toAlignedRect()).toImage();
    wheel(overlay, overlay->cardRect().center(), -240);
    overlay->repaint();
    const double down = overlay->cardScroll();
    EXPECT_GT(down, 0);
    EXPECT_NE(overlay->grab(overlay->cardRect().toAlignedRect()).toImage(), top) << "the text did not move";
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), down);
    // Far past its end, it stops at the last line.
    for (int i = 0; i < 40; ++i) wheel(overlay, overlay->cardRect().center(), -240);
    overlay->repaint();
    const double end = overlay->cardScroll();
    wheel(overlay, overlay->cardRect().center(), -240);
    overlay->repaint();
    EXPECT_EQ(overlay->cardScroll(), end);
    wheel(overlay, overlay->cardRect().center(), 240);
    overlay->repaint();
    EXPECT_LT(overlay->cardScroll(), end);
}

TEST(NativePlayerWindow, ThePopoversCutShortValuesShowWholeInTheirTooltip) {
    Window w;
    auto& model = w.window.model();
    const std::string longName = "Retroid Pocket 5 of the living room, the one with the cracked shoulder button";
    model.setDeviceName(longName);
    model.setSystemName("NES");
    w.window.show();
    w.window.setPaused(true);
    w.main->drain();
    ASSERT_TRUE(waitFor([&] { return w.button("Game and display") != nullptr && w.button("Game and display")->isVisible(); }));
    w.button("Game and display")->click();
    ASSERT_TRUE(waitFor([] { return qobject_cast<GameInfoPopover*>(QApplication::activePopupWidget()) != nullptr; }));
    auto* popover = qobject_cast<GameInfoPopover*>(QApplication::activePopupWidget());
    // The help event Qt sends when the pointer rests over a row.
    const auto restOn = [&](int index) {
        const QPoint at = popover->paintedElement(index).rect.center();
        QHelpEvent help(QEvent::ToolTip, at, popover->mapToGlobal(at));
        QApplication::sendEvent(popover, &help);
    };
    restOn(3);  // "Handheld", cut short
    ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); })) << "no tooltip over the cut value";
    EXPECT_EQ(QToolTip::text().toStdString(), longName);
    restOn(0);  // "System: NES" fits: no tooltip
    EXPECT_TRUE(waitFor([] { return !QToolTip::isVisible(); }));
    // The handheld's name changes while the popover is open: the tooltip tells the new one.
    const std::string otherName = "Retroid Pocket 5 of the study upstairs, the one with the new grip and the case";
    model.setDeviceName(otherName);
    restOn(3);
    ASSERT_TRUE(waitFor([] { return QToolTip::isVisible(); }));
    EXPECT_EQ(QToolTip::text().toStdString(), otherName);
    model.setDeviceName("Pocket");
    restOn(3);
    EXPECT_TRUE(waitFor([] { return !QToolTip::isVisible(); })) << "a name that fits gets no tooltip";
    popover->close();
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));

}

// Sound that this PC cannot play: the volume button says so (its name, the struck-out speaker) and
// its menu starts with the reason; the toast says it once, however often sound goes again.
TEST(NativePlayerWindow, TheVolumeControlShowsThatThisPCPlaysNoSound) {
    Window w;
    w.window.show();
    w.main->drain();
    ASSERT_NE(w.button("Volume"), nullptr);
    w.window.model().setSoundAvailable(false);
    QAbstractButton* volume = w.button("Volume — no sound on this PC");
    ASSERT_NE(volume, nullptr) << "the volume button does not say there is no sound";
    EXPECT_EQ(volume->toolTip(), QString::fromUtf8("Volume — no sound on this PC"));
    EXPECT_TRUE(volume->isEnabled());
    EXPECT_EQ(w.window.model().toast(), std::optional<std::string>(PlayerSessionModel::noSoundToast));
    volume->click();
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    auto* popover = qobject_cast<VolumePopover*>(QApplication::activePopupWidget());
    ASSERT_NE(popover, nullptr);
    QStringList notes;
    for (auto* label : popover->findChildren<QLabel*>()) notes << label->text();
    EXPECT_EQ(notes, QStringList{QString::fromUtf8(PlayerSessionModel::noSoundToast)});
    popover->close();
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));

    // Sound comes back: the button is the volume again; a later loss shows no second toast.
    w.window.model().setSoundAvailable(true);
    EXPECT_NE(w.button("Volume"), nullptr);
    w.main->advance(PlayerSessionModel::toastDuration);
    EXPECT_EQ(w.window.model().toast(), std::nullopt);
    w.window.model().setSoundAvailable(false);
    EXPECT_EQ(w.window.model().toast(), std::nullopt);
    EXPECT_NE(w.button("Volume — no sound on this PC"), nullptr);
}

namespace {

// The window's own widget under a point of the window, as a real click finds it.
QWidget* widgetAt(NativePlayerWindow& window, QPoint at) {
    QWidget* under = window.widget()->childAt(at);
    return under ? under : window.widget();
}

void doubleClickAt(NativePlayerWindow& window, QPoint at) {
    QWidget* target = widgetAt(window, at);
    QTest::mouseDClick(target, Qt::LeftButton, Qt::NoModifier, target->mapFrom(window.widget(), at));
}

QMenu* openMenuAt(NativePlayerWindow& window, QPoint at) {
    QWidget* target = widgetAt(window, at);
    const QPoint local = target->mapFrom(window.widget(), at);
    QContextMenuEvent event(QContextMenuEvent::Mouse, local, target->mapToGlobal(local));
    QApplication::sendEvent(target, &event);
    return window.widget()->findChild<QMenu*>("windowMenu");
}

}  // namespace

TEST(NativePlayerWindow, F11TheWindowMenuAndADoubleClickOnThePictureSwitchFullScreenWhileEscapeStillPauses) {
    Window w;
    w.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.window.widget(), 30000));
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == w.window.widget() && QApplication::focusWidget(); }));
    QWidget* picture = QApplication::focusWidget();
    EXPECT_FALSE(w.window.isFullScreen());

    // F11 goes to the window, not to the game; Escape in full screen is still the game's pause key.
    QTest::keyClick(picture, Qt::Key_F11);
    EXPECT_TRUE(w.window.isFullScreen());
    EXPECT_TRUE(w.window.widget()->windowState() & Qt::WindowFullScreen);
    EXPECT_TRUE(w.keys.empty());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_EQ(w.keys, (std::vector<std::pair<std::uint16_t, bool>>{{53, true}, {53, false}}));
    EXPECT_TRUE(w.window.isFullScreen());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
    EXPECT_FALSE(w.window.isFullScreen());

    // A double-click on the picture switches; the window's menu names the way and the key.
    const QPoint middle = w.window.widget()->rect().center();
    doubleClickAt(w.window, middle);
    EXPECT_TRUE(w.window.isFullScreen());
    QMenu* menu = openMenuAt(w.window, middle);
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions()[0]->text(), "Exit Full Screen\tF11");
    menu->actions()[0]->trigger();
    menu->close();
    EXPECT_FALSE(w.window.isFullScreen());
    ASSERT_TRUE(waitFor([&] { return w.window.widget()->findChild<QMenu*>("windowMenu") == nullptr; }));
    menu = openMenuAt(w.window, middle);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions()[0]->text(), "Enter Full Screen\tF11");
    menu->close();

    // Paused: the dimmed picture around the card switches, the card and the strip's buttons do not.
    w.window.setPaused(true);
    PlayerOverlayWidget* overlay = w.window.overlay();
    ASSERT_TRUE(waitFor([&] { return overlay->isVisible(); }));
    overlay->repaint();
    const QRectF card = overlay->cardRect();
    ASSERT_FALSE(card.isEmpty());
    QWidget* strip = overlay->strip();
    ASSERT_TRUE(strip->isVisible());
    const QPoint onStrip = strip->mapTo(w.window.widget(), QPoint(3, strip->height() / 2));
    ASSERT_EQ(widgetAt(w.window, onStrip), strip);
    struct Case {
        const char* where;
        QPoint at;
        bool switches;
    };
    const Case cases[] = {
        {"the card", QPoint(int(card.center().x()), int(card.top()) + 6), false},
        {"the playback strip", onStrip, false},
        {"the dimmed picture", QPoint(4, 4), true},
    };
    for (const Case& c : cases) {
        const bool before = w.window.isFullScreen();
        doubleClickAt(w.window, c.at);
        EXPECT_EQ(w.window.isFullScreen(), c.switches ? !before : before) << c.where;
    }
    EXPECT_EQ(w.window.model().phase(), Phase::paused);
}

TEST(NativePlayerWindow, TheNextGameWindowOpensWhereTheLastOneWasAtItsWidthInItsOwnShape) {
    InMemoryPreferences defaults;
    auto main = std::make_shared<vantle::testing::ManualMainThreadScheduler>();
    QPoint place;
    {
        NativePlayerWindow first("Sky Race", {640, 360}, defaults, main);
        first.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first.widget(), 30000));
        first.widget()->resize(560, 315);
        first.widget()->move(first.widget()->pos() + QPoint(-37, 23));
        ASSERT_TRUE(waitFor([&] { return first.widget()->width() == 560; }));
        place = first.widget()->pos();
        first.close();
    }
    ASSERT_TRUE(defaults.data(NativePlayerWindow::geometryKey).has_value());

    // Another game, of another shape: the same place and width, its own height.
    {
        NativePlayerWindow second("Pixel Quest", {640, 480}, defaults, main);
        second.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(second.widget(), 30000));
        EXPECT_EQ(second.widget()->pos(), place);
        EXPECT_EQ(second.widget()->size(), QSize(560, 420));
        // Left in full screen, the window remembers where it stood before.
        second.setFullScreen(true);
        ASSERT_TRUE(second.isFullScreen());
        second.close();
    }
    {
        NativePlayerWindow third("Pixel Quest", {640, 480}, defaults, main);
        third.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(third.widget(), 30000));
        EXPECT_FALSE(third.isFullScreen());
        EXPECT_EQ(third.widget()->pos(), place);
        EXPECT_EQ(third.widget()->size(), QSize(560, 420));
        third.close();
    }

    // A stored value that is no window geometry: the window opens centred at its own size.
    defaults.setData(NativePlayerWindow::geometryKey, {1, 2, 3});
    NativePlayerWindow fresh("Pixel Quest", {480, 360}, defaults, main);
    fresh.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.widget(), 30000));
    EXPECT_EQ(fresh.widget()->size(), QSize(480, 360));
    const QRect available = fresh.widget()->screen()->availableGeometry();
    EXPECT_LE((fresh.widget()->geometry().center() - available.center()).manhattanLength(), 2) << "centred";
    fresh.close();
}

// The game windows' factory as the application's end meets it, each case in a child process of its
// own. A case that starts a stream makes a simulated handheld there, in the child, and removes it
// before the child ends: the handheld's processes end with its folder.
class NativePlayerWindowFactoryDeathTest : public vantle::testing::StreamSimTest {
protected:
    void SetUp() override {}
    // The simulated handheld (see StreamSimTest); false when it could not be made.
    bool makeHandheld() {
        StreamSimTest::SetUp();
        return !HasFailure() && !IsSkipped();
    }
};

// The application object ends while a stream still holds its game window; the stream lets the
// window go after the event loop's last turn, handing its close to the main thread, which never
// runs it. The program still ends (the window is never deleted inside Qt's clean-up, where its
// widgets would wait for ever on the lock Qt holds there).
TEST_F(NativePlayerWindowFactoryDeathTest, AWindowLetGoAfterTheLastTurnOfTheLoopDoesNotKeepTheProgramFromEnding) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(30);  // a program that hangs ends here, by SIGALRM
            InMemoryPreferences defaults;
            NativePlayerWindowFactory factory;
            std::shared_ptr<PlayerSurface> open = factory.create("Cave Runner", {960, 640}, defaults);
            open->show();
            factory.closeAll();
            std::thread([main = factory.mainThread(), open = std::move(open)]() mutable {
                main->post([open] { open->close(); });
            }).join();
            qApp->~QApplication();  // what main's end does once the tests are done
            std::fprintf(stderr, "ended\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "ended");
}

// One place has the keyboard: while a strip button has it, the pause sheet shows no selected row
// (to the eye and to assistive technology), the arrows walk the strip and leave the sheet's
// selection alone; back on the picture, the sheet's selected row returns.
// The volume is a slider the keyboard reaches from the strip and moves: Space on Volume opens it
// with the keyboard on it, named "Volume" with the level as its value; each key sets the model's
// volume and tells its new value; Mute is a Tab away; the strip's Volume says the level.
TEST(NativePlayerWindow, TheVolumeIsANamedSliderTheKeysMoveFromTheStrip) {
    Window w;
    w.window.show();
    w.window.setPaused(true);
    w.main->drain();
    PlayerSessionModel& model = w.window.model();
    ASSERT_EQ(model.volume(), 80);
    QAbstractButton* volume = w.button("Volume");
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->accessibleDescription(), "80 %");
    volume->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == volume; }));
    QTest::keyClick(volume, Qt::Key_Space);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() != nullptr; }));
    QWidget* popup = QApplication::activePopupWidget();
    QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(popup);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->role(), QAccessible::Dialog);
    EXPECT_EQ(dialog->text(QAccessible::Name), "Volume");
    ASSERT_TRUE(waitFor([] { return qobject_cast<QSlider*>(QApplication::focusWidget()) != nullptr; }))
        << "Space on Volume left the keyboard off the slider";
    QWidget* slider = QApplication::focusWidget();
    QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(slider);
    ASSERT_NE(heard, nullptr);
    EXPECT_EQ(heard->role(), QAccessible::Slider);
    EXPECT_EQ(heard->text(QAccessible::Name), "Volume");
    ASSERT_NE(heard->valueInterface(), nullptr);
    EXPECT_EQ(heard->valueInterface()->currentValue().toInt(), 80);

    const struct {
        Qt::Key key;
        double volume;
    } keys[] = {{Qt::Key_Right, 85}, {Qt::Key_Left, 80}, {Qt::Key_Left, 75}, {Qt::Key_PageUp, 95}, {Qt::Key_PageUp, 100},
                {Qt::Key_PageDown, 80}, {Qt::Key_Home, 0}, {Qt::Key_End, 100}, {Qt::Key_Down, 95}, {Qt::Key_Up, 100}};
    for (const auto& step : keys) {
        SCOPED_TRACE(QTest::toString(QKeySequence(step.key)));
        QTest::keyClick(slider, step.key);
        EXPECT_EQ(model.volume(), step.volume);
        EXPECT_EQ(heard->valueInterface()->currentValue().toInt(), int(step.volume));
    }
    EXPECT_TRUE(model.muted()) << "the slider at 0 mutes, as the model has it";
    // Tab reaches Unmute (the slider went to 0); Space on it unmutes and closes the popover.
    QTest::keyClick(slider, Qt::Key_Tab);
    auto* mute = qobject_cast<QPushButton*>(QApplication::focusWidget());
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(mute->text(), "Unmute");
    QTest::keyClick(mute, Qt::Key_Space);
    EXPECT_FALSE(model.muted());
    EXPECT_EQ(model.volume(), 100);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == volume; })) << "the keyboard did not come back to Volume";
    EXPECT_EQ(volume->accessibleDescription(), "100 %");
    // Escape closes it as well, leaving the level as the keys left it.
    QTest::keyClick(volume, Qt::Key_Return);
    ASSERT_TRUE(waitFor([] { return qobject_cast<QSlider*>(QApplication::focusWidget()) != nullptr; }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(waitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    EXPECT_EQ(model.volume(), 80);
    EXPECT_EQ(volume->accessibleDescription(), "80 %");
}

// A toast is said once as it comes, as a notification, wherever the keyboard is; the same words
// coming again (a second save to one slot) are said again; toasts that replace one another within
// a moment are said once, with the last words; nothing is said as a toast goes.
TEST(NativePlayerWindow, EachToastIsAnnouncedOnceAsItComes) {
    Window w;
    w.window.show();
    w.window.setPaused(true);
    w.main->drain();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    QWidget* focused = QApplication::focusWidget();
    ShownNotifications shown;
    PlayerSessionModel& model = w.window.model();
    model.noteSaveResult(0, true);
    qttest::awaitEvents();
    EXPECT_EQ(shown.names, QStringList{"Saved to slot 1"});
    shown.settle();  // a moment later
    model.noteSaveResult(0, true);
    qttest::awaitEvents();
    EXPECT_EQ(shown.names, (QStringList{"Saved to slot 1", "Saved to slot 1"}));
    shown.settle();
    model.noteSaveResult(2, true);
    model.noteLoadResult(1, false);
    qttest::awaitEvents();
    EXPECT_EQ(shown.names, (QStringList{"Saved to slot 1", "Saved to slot 1", "Couldn't load slot 2"}));
    w.main->advance(PlayerSessionModel::toastDuration);
    qttest::awaitEvents();
    EXPECT_EQ(model.toast(), std::nullopt);
    EXPECT_EQ(shown.names.size(), 3);
    EXPECT_EQ(QApplication::focusWidget(), focused) << "an announcement moved the focus";
}

// How input reaches a handheld that refused the gamepad is said once, as a notification, in its
// whole words: noted again (a restarted stream of the same window) it is not said again, and the
// focus stays where it was.
TEST(NativePlayerWindow, TheRefusedGamepadsNoticeIsAnnouncedOnce) {
    for (const std::string& notice : {std::string(PlayerSessionModel::gamepadRefusedNotice),
                                      PlayerSessionModel::gameKeysNotice("RetroArch"),
                                      PlayerSessionModel::unreadKeysNotice("DraStic")}) {
        SCOPED_TRACE(notice);
        Window w;
        w.window.show();
        w.main->drain();
        ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
        QWidget* focused = QApplication::focusWidget();
        ShownNotifications shown;
        PlayerSessionModel& model = w.window.model();
        model.noteInputWithoutGamepad(notice);
        qttest::awaitEvents();
        shown.settle();
        model.noteInputWithoutGamepad(notice);
        model.noteGamepadRefused();
        qttest::awaitEvents();
        shown.settle();
        EXPECT_EQ(shown.names, QStringList{QString::fromStdString(notice)});
        EXPECT_EQ(QApplication::focusWidget(), focused) << "an announcement moved the focus";
    }
}

TEST(NativePlayerWindow, WhileTheStripHasTheKeyboardTheSheetShowsNoSelectedRow) {
    Window w;
    w.window.show();
    w.window.setPaused(true);
    w.main->drain();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    QWidget* picture = QApplication::focusWidget();
    auto* overlay = w.window.widget()->findChild<PlayerOverlayWidget*>();
    ASSERT_NE(overlay, nullptr);
    const auto selectedRows = [&] {
        QStringList out;
        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(overlay);
        for (int i = 0; view && i < view->childCount(); ++i) {
            if (view->child(i)->state().selected) out << view->child(i)->text(QAccessible::Name);
        }
        return out;
    };
    ASSERT_EQ(selectedRows().size(), 1) << "the sheet shows its selected row";
    const auto selection = w.window.model().selection();

    QTest::keyClick(picture, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.button("Resume"));
    EXPECT_TRUE(selectedRows().isEmpty()) << selectedRows().join(", ").toStdString();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    EXPECT_NE(QApplication::focusWidget(), w.button("Resume"));
    EXPECT_TRUE(overlay->isAncestorOf(QApplication::focusWidget())) << "the keyboard left the strip";
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget(), w.button("Resume"));
    EXPECT_EQ(w.window.model().selection(), selection) << "the arrows moved the sheet's row";
    EXPECT_TRUE(selectedRows().isEmpty());

    picture->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(waitFor([&] { return selectedRows().size() == 1; }));
    EXPECT_EQ(w.window.model().selection(), selection);
}

// Outside play the window has two panes, the strip and the picture (where the sheet listens): F6
// and Shift+F6 go between them, back onto the strip's button the keyboard was last on, and never
// reach the game. In play F6 is one of the game's keys.
TEST(NativePlayerWindow, OutsidePlayF6GoesBetweenTheStripAndTheSheetAndInPlayItIsTheGames) {
    Window w;
    w.window.show();
    ASSERT_TRUE(waitFor([] { return QApplication::focusWidget() != nullptr; }));
    QWidget* picture = QApplication::focusWidget();
    const auto f6 = LinuxKeyCodes::macKeyCode(0, Qt::Key_F6);
    ASSERT_TRUE(f6.has_value());

    QTest::keyClick(picture, Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), picture);
    EXPECT_EQ(w.keys, (std::vector<std::pair<std::uint16_t, bool>>{{*f6, true}, {*f6, false}})) << "F6 in play is the game's";

    w.window.setPaused(true);
    w.main->drain();
    w.keys.clear();
    QTest::keyClick(picture, Qt::Key_F6);
    ASSERT_EQ(QApplication::focusWidget(), w.button("Resume"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QWidget* chosen = QApplication::focusWidget();
    ASSERT_NE(chosen, w.button("Resume"));
    QTest::keyClick(chosen, Qt::Key_F6);
    EXPECT_EQ(QApplication::focusWidget(), picture);
    QTest::keyClick(picture, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), chosen) << "back onto the strip's button last used";
    QTest::keyClick(chosen, Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), picture);
    const bool f6Reported = std::any_of(w.keys.begin(), w.keys.end(), [&](const auto& key) { return key.first == *f6; });
    EXPECT_FALSE(f6Reported) << "F6 reached the game while the sheet was up";
}

namespace {

// The application's main thread as the stream manager reaches it, counting what is handed to it.
class CountedMainThread final : public MainThreadScheduler {
public:
    explicit CountedMainThread(std::shared_ptr<MainThreadScheduler> inner) : inner_(std::move(inner)) {}
    std::shared_ptr<Pending> after(Duration delay, std::function<void()> task) override {
        return inner_->after(delay, std::move(task));
    }
    void post(std::function<void()> task) override {
        ++posted;
        inner_->post(std::move(task));
    }
    void postReportingDrop(std::function<void()> task, std::function<void()> dropped) override {
        ++posted;
        inner_->postReportingDrop(std::move(task), std::move(dropped));
    }
    std::atomic<int> posted{0};

private:
    std::shared_ptr<MainThreadScheduler> inner_;
};

class CountedWindows final : public PlayerSurfaceFactory {
public:
    std::unique_ptr<PlayerSurface> create(const std::string& title, PlayerChromeLayout::Size size,
                                          Preferences& defaults) override {
        return factory.create(title, size, defaults);
    }
    std::shared_ptr<MainThreadScheduler> mainThread() override { return main; }
    NativePlayerWindowFactory factory;
    std::shared_ptr<CountedMainThread> main = std::make_shared<CountedMainThread>(factory.mainThread());
};

}  // namespace

// A stream start waits for the main thread to make its game window; the application ends before
// its event loop turns again, dropping that work unrun. The start, which went on meanwhile on the
// handheld and launched the server there, learns before it connects that the main thread is gone
// and fails for want of its window, instead of waiting for ever.
TEST_F(NativePlayerWindowFactoryDeathTest, AStartWaitingForItsWindowIsReleasedWhenTheApplicationEnds) {
    const std::string server = vantle::testing::environmentValue("VANTLE_SIM_SCRCPY_SERVER");
    if (!std::filesystem::exists(vantle::testing::environmentValue("VANTLE_SIM_ADB")) || !std::filesystem::exists(server))
        GTEST_SKIP() << "the simulated handheld is not built";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child's handheld lives in a folder made here, which goes however the child ends. The child
    // runs this test again from its start, and finds the folder named in its environment.
    constexpr const char* named = "VANTLE_RELEASED_TEST_FOLDER";
    std::string parent = vantle::testing::environmentValue(named);
    if (parent.empty()) {
        parent = (std::filesystem::temp_directory_path() / "vantle-released-XXXXXX").string();
        ASSERT_NE(::mkdtemp(parent.data()), nullptr);
        ::setenv(named, parent.c_str(), 1);
    }
    within_ = parent;
    struct Removed {
        std::filesystem::path folder;
        ~Removed() {
            ::unsetenv("VANTLE_RELEASED_TEST_FOLDER");
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removed{parent};
    EXPECT_EXIT(
        {
            if (!makeHandheld()) {
                std::fprintf(stderr, "released: no simulated handheld\n");
                _exit(2);
            }
            // A start that waits for ever is ended here; the handheld goes with it.
            std::thread([root = root_] {
                std::this_thread::sleep_for(std::chrono::seconds(120));
                std::error_code ignored;
                std::filesystem::remove_all(root, ignored);
                std::fprintf(stderr, "released: never, the start still waits\n");
                _exit(3);
            }).detach();
            InMemoryPreferences defaults;
            auto windows = std::make_shared<CountedWindows>();
            NativeStreamManager::Options options;
            options.serverPath = server;
            auto manager = NativeStreamManager::create(std::make_shared<ADB>(std::optional<std::string>(simADB_), runner_),
                                                       defaults, windows, options);
            std::string outcome = "still waiting";
            std::atomic<bool> over{false};
            std::thread starter([&] {
                try {
                    manager->start(serial, StreamProfile::p720, InputMode::handheldControls, "Cave Runner", std::nullopt,
                                   std::nullopt, std::nullopt, false, {});
                    outcome = "started";
                } catch (const std::exception& error) {
                    outcome = error.what();
                }
                over = true;
            });
            // The window's making waits for the main thread, and the start has gone on to launch the
            // server on the handheld: what is left before it connects is the wait for its window.
            const auto launched = [&] {
                for (const auto& call : argvLog()) {
                    if (call.size() >= 4 && call[2] == "shell" && call[3].find("app_process") != std::string::npos) return true;
                }
                return false;
            };
            while (!over && (windows->main->posted.load() == 0 || !launched()))
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            qApp->~QApplication();  // what main's end does once the tests are done
            starter.join();
            std::fprintf(stderr, "released: %s\n", outcome.c_str());
            std::error_code ignored;
            std::filesystem::remove_all(root_, ignored);
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "released: The stream server didn't start on the handheld \\(no game window\\)");
}

// Work still waiting for the main thread when the application closes its game windows is dropped
// then, on the main thread: it never runs, and the window it holds goes there and then.
TEST(NativePlayerWindowFactory, ClosingAllDropsTheWindowsWaitingForTheMainThread) {
    InMemoryPreferences defaults;
    NativePlayerWindowFactory factory;
    struct Marker {
        explicit Marker(std::atomic<bool>* flag) : gone(flag) {}
        Marker(const Marker&) = delete;
        ~Marker() { *gone = true; }
        std::atomic<bool>* gone;
    };
    std::atomic<bool> gone{false}, ran{false}, told{false};
    std::shared_ptr<PlayerSurface> window = factory.create("Cave Runner", {960, 640}, defaults);
    window->show();
    std::thread([&, main = factory.mainThread(), held = std::move(window)]() mutable {
        auto marker = std::make_shared<Marker>(&gone);
        main->postReportingDrop([held, marker, &ran] { ran = true; }, [&told] { told = true; });
    }).join();
    EXPECT_FALSE(gone);
    factory.closeAll();
    EXPECT_TRUE(gone) << "the waiting work still holds its window";
    EXPECT_TRUE(told) << "whoever waits for the work was not told";
    QApplication::processEvents();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(QApplication::topLevelWidgets().empty() ||
                std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                             [](QWidget* w) { return w->isVisible() && w->windowTitle().contains("Cave Runner"); }));
}
