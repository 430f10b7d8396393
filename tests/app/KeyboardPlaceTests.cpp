// The keyboard keeps its place on the device views while what they show is made anew: a section
// picked with the arrows or Space, a system's "Include" switch, a battery level arriving while the
// dock's card has the focus. Keys only, on the real page and dock in an active window (offscreen),
// over a real coordinator and library file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include <functional>

#include "Devices/DeviceCard.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using apptest::settle;
using apptest::waitFor;

class KeyboardPlace : public apptest::PluggedHandheldFixture {
protected:
    void SetUp() override {
        PluggedHandheldFixture::SetUp();
        if (HasFatalFailure()) return;
        auto store = coordinator_->ensureStore();
        const Device handheld = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Pocket"});
        std::vector<Game> games;
        for (int i = 0; i < 3; ++i) {
            games.push_back(Game{.deviceID = *handheld.id, .displayName = "Game " + std::to_string(i),
                                 .system = i == 0 ? GameSystem::nes : GameSystem::gba,
                                 .romPathOrURI = "/sdcard/ROMs/" + std::to_string(i) + ".rom"});
        }
        store->upsertGames(games);
        coordinator_->refresh();
        ASSERT_TRUE(waitFor([&] {
            return coordinator_->catalogLoadState() == SessionCoordinator::CatalogLoadState::ready &&
                   coordinator_->devices().size() == 1;
        }));
        plugIn(handheld);
    }

    DevicePage::Services services() {
        auto s = PluggedHandheldFixture::services();
        s.controlsPane = [](const Device&, double) { return new QWidget; };
        return s;
    }

    // Shows `view` as an active window, as the person's window is.
    static void showActive(QWidget& view, QSize size) {
        view.resize(size);
        view.show();
        view.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&view, 60000));
        settle();
    }

    // A key where the keyboard focus is, then what it set off.
    static void press(Qt::Key key) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "no widget has the keyboard focus";
        QTest::keyClick(target, key);
        settle();
    }

    static QString focused() {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QStringLiteral("(none)");
    }
};

}  // namespace

// Each step makes the row under the keyboard anew; the focus goes to the new row's control that
// stands where the old one stood, and the next key acts there.
TEST_F(KeyboardPlace, TheFocusStaysOnTheDevicePageControlWhoseRowWasMadeAnew) {
    DevicePage page(services(), handheld_);
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(820, 900)));
    auto* general = page.findChild<QPushButton*>(QStringLiteral("tab-General"));
    ASSERT_TRUE(general);
    general->setFocus(Qt::TabFocusReason);

    struct Step {
        const char* what;
        Qt::Key key;
        QString focusAfter;  // the object name of the control that has the keyboard afterwards
        std::function<bool()> happened;
    };
    const auto tabIs = [&](const char* name) {
        return [&page, name] {
            auto* segment = page.findChild<QPushButton*>(QString::fromLatin1(name));
            return segment && segment->isChecked();
        };
    };
    const std::vector<Step> steps = {
        {"Right picks Controls", Qt::Key_Right, "tab-Controls", tabIs("tab-Controls")},
        {"Right picks Systems", Qt::Key_Right, "tab-Systems", tabIs("tab-Systems")},
        {"Space on the picked section keeps it", Qt::Key_Space, "tab-Systems", tabIs("tab-Systems")},
        {"Left picks Controls again", Qt::Key_Left, "tab-Controls", tabIs("tab-Controls")},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(press(step.key));
        EXPECT_TRUE(waitFor(step.happened, 10));
        settle();
        EXPECT_EQ(focused(), step.focusAfter);
        EXPECT_TRUE(page.isAncestorOf(QApplication::focusWidget()));
    }

    // A system's "Include" switch: its card is made anew with the new state, the keyboard stays on
    // the switch and a second Space puts it back.
    page.findChild<QPushButton*>(QStringLiteral("tab-Systems"))->click();
    settle();
    auto* include = page.findChild<QCheckBox*>(QStringLiteral("include-gba"));
    ASSERT_TRUE(include);
    ASSERT_TRUE(include->isChecked());
    include->setFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Space));
    ASSERT_TRUE(waitFor([&] {
        auto* now = page.findChild<QCheckBox*>(QStringLiteral("include-gba"));
        return now && !now->isChecked();
    }));
    settle();
    EXPECT_EQ(focused(), "include-gba");
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Space));
    ASSERT_TRUE(waitFor([&] {
        auto* now = page.findChild<QCheckBox*>(QStringLiteral("include-gba"));
        return now && now->isChecked();
    }));
    settle();
    EXPECT_EQ(focused(), "include-gba");
}

// A new battery level makes the dock's card anew while it has the keyboard: the new card has it.
TEST_F(KeyboardPlace, TheDocksCardKeepsTheFocusThroughABatteryChange) {
    DeviceDock dock(coordinator_.get(), &link_);
    ASSERT_NO_FATAL_FAILURE(showActive(dock, QSize(300, 500)));
    QPointer<DeviceCard> card = dock.findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    card->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(card->hasFocus());
    link_.vitals_["RP5SIM0001"].batteryLevel = 79;
    emit link_.changed();
    settle();
    ASSERT_FALSE(card) << "the card did not show the new battery level";
    auto* fresh = dock.findChild<DeviceCard*>();
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->hasFocus()) << "the focus went to " << focused().toStdString();
}
