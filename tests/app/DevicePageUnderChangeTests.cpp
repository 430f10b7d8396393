// The device views while the model changes under the user's hand: discovery cycles, vitals and
// library updates arrive every few seconds while a menu is open, a sheet is being typed into, a
// companion install runs or a button is held. Real clicks and keys on the real page (offscreen),
// over a real coordinator; the sanitizer build reports any widget used after its end.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QWindow>

#include "Design/NotifyingPreferences.hpp"
#include "App/QSettingsPreferences.hpp"
#include "Devices/CompanionControl.hpp"
#include "Devices/CompanionSetupSection.hpp"
#include "Devices/DeviceCard.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "Devices/DevicesPage.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using apptest::settle;
using apptest::waitFor;

// Holds each operation until the test answers it.
class HeldCompanion final : public CompanionControl {
public:
    std::vector<std::string> installs;
    Done pending;
    std::optional<AndroidCompanion::Status> companionStatus(std::int64_t) const override { return std::nullopt; }
    void installCompanion(const Device&, const std::string& network, Done done) override {
        installs.push_back(network);
        pending = std::move(done);
    }
    void removeCompanion(const Device&, Done done) override { pending = std::move(done); }
    void answer() {
        auto done = std::move(pending);
        pending = nullptr;
        done(std::nullopt);
    }
};

// Counts the times a widget is hidden (a controller monitor stops on hide).
class HideCounter final : public QObject {
public:
    int hides = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Hide) ++hides;
        return false;
    }
};

class DevicePageUnderChange : public apptest::PluggedHandheldFixture {
protected:
    void SetUp() override {
        PluggedHandheldFixture::SetUp();
        if (HasFatalFailure()) return;
        const Device handheld{.id = 3, .serial = "RP5SIM0001", .displayName = "Pocket"};
        coordinator_->setDevices({handheld});
        plugIn(handheld);
    }

    DevicePage::Services services() {
        auto s = PluggedHandheldFixture::services();
        s.companion = &companion_;
        s.controlsPane = [this](const Device&, double) {
            ++controlsBuilt_;
            auto* pane = new QLabel(QStringLiteral("controls"));
            pane->installEventFilter(&controlsHides_);
            return pane;
        };
        return s;
    }

    // What a discovery cycle and a library poll publish when nothing about the handheld changed.
    void cycle() {
        emit link_.changed();
        emit coordinator_->devicesChanged();
        emit coordinator_->adbStatesChanged();
        emit coordinator_->catalogCountsByDeviceChanged();
        emit coordinator_->lastSyncedAtChanged();
        settle();
    }

    HeldCompanion companion_;
    int controlsBuilt_ = 0;
    HideCounter controlsHides_;
};

}  // namespace

TEST_F(DevicePageUnderChange, TheActionsMenuStaysOpenAndTheRowsStayAcrossThreeCycles) {
    DevicePage page(services(), handheld_);
    page.resize(820, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    QPointer<QLabel> title = page.findChild<QLabel*>(QStringLiteral("deviceTitle"));
    QPointer<QWidget> general = page.findChild<QWidget*>(QStringLiteral("generalTab"));
    QPointer<QToolButton> actions = page.findChild<QToolButton*>(QStringLiteral("deviceActions"));
    ASSERT_TRUE(title && general && actions);
    // The user opens "Device actions" (its menu runs its own event loop) while cycles come in.
    struct Seen {
        bool done = false;
        bool menuOpenAfterCycles = false;
        QStringList items;
    } seen;
    QTimer::singleShot(50, &page, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu) << "the menu did not open";
        for (int i = 0; i < 3; ++i) cycle();
        seen.menuOpenAfterCycles = QApplication::activePopupWidget() == menu && menu->isVisible();
        for (auto* action : menu->actions()) {
            if (!action->isSeparator()) seen.items << action->text() + (action->isEnabled() ? "" : " (off)");
        }
        menu->close();
        seen.done = true;
    });
    QTest::mouseClick(actions, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return seen.done; }));
    settle();
    EXPECT_TRUE(seen.menuOpenAfterCycles) << "the menu closed by itself";
    EXPECT_EQ(seen.items, (QStringList{"Sync Now", "Scan Folder…", "Reconnect", "Forget Device…"}));
    EXPECT_TRUE(actions && title && general) << "the page was made anew";

    // A change of what a row shows replaces that row only; the others and the menu's button stay.
    coordinator_->setADBStates({});
    settle();
    EXPECT_TRUE(actions);
    EXPECT_FALSE(title) << "the header did not follow the handheld going offline";
    auto* menu = actions->menu();
    EXPECT_FALSE(menu->actions().at(0)->isEnabled()) << "Sync Now stays on while offline";
}

// "Device actions" opened from the keyboard opens with its first item current (heard, and ready
// for Return), as a context menu does; opened with the pointer it opens with none.
TEST_F(DevicePageUnderChange, DeviceActionsOpenedByKeyHaveTheirFirstItemCurrent) {
    DevicePage page(services(), handheld_);
    page.resize(820, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    QPointer<QToolButton> actions = page.findChild<QToolButton*>(QStringLiteral("deviceActions"));
    ASSERT_TRUE(actions);
    for (const bool byKey : {true, false}) {
        SCOPED_TRACE(byKey ? "Space" : "click");
        struct Seen {
            bool done = false;
            QString current;
        } seen;
        // The menu runs its own event loop: it is read from inside it once it has been shown.
        QTimer::singleShot(100, &page, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu && menu->activeAction()) seen.current = menu->activeAction()->text();
            if (menu) menu->close();
            seen.done = true;
        });
        if (byKey) {
            actions->setFocus(Qt::TabFocusReason);
            QTest::keyClick(actions, Qt::Key_Space);
        } else {
            QTest::mouseClick(actions, Qt::LeftButton);
        }
        ASSERT_TRUE(waitFor([&] { return seen.done; }));
        settle();
        EXPECT_EQ(seen.current, byKey ? QStringLiteral("Sync Now") : QString());
    }
}

TEST_F(DevicePageUnderChange, ACompanionInstallKeepsItsSpinnerAndOutcomeWhenThePageRendersAnew) {
    DevicePage page(services(), handheld_);
    page.resize(820, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    QPointer<CompanionSetupSection> section = page.findChild<CompanionSetupSection*>();
    ASSERT_TRUE(section);
    // The handheld is connected and its companion has not reported: the line does not call it offline.
    ASSERT_EQ(coordinator_->adbStatus(handheld_), ADBDeviceStatus::device);
    EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("companionStatus"))->text(),
              QStringLiteral("Companion status unknown — the companion has not answered from this handheld. "
                             "Existing setup is retained."));
    QTest::mouseClick(section->findChild<QPushButton*>(QStringLiteral("setUpCompanion")), Qt::LeftButton);
    QPointer<QDialog> sheet;
    ASSERT_TRUE(waitFor([&] {
        for (auto* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("companionSetupSheet") && w->isVisible()) sheet = qobject_cast<QDialog*>(w);
        }
        return sheet;
    }));
    // The user types in the sheet while the page renders anew under it (another close action was
    // picked in the settings: the General tab, with the section, is made again).
    auto* network = sheet->findChild<QLineEdit*>(QStringLiteral("network"));
    QTest::keyClicks(network, QStringLiteral("Home"));
    preferences_->setText("vantle.gameWindowCloseAction", "quit");
    settle();
    ASSERT_FALSE(section) << "the General tab was not rendered anew: the test proves nothing";
    cycle();
    QTest::keyClicks(network, QStringLiteral("Net"));
    QTest::mouseClick(sheet->findChild<QCheckBox*>(QStringLiteral("consent")), Qt::LeftButton, {}, QPoint(6, 6));
    QTest::mouseClick(sheet->findChild<QPushButton*>(QStringLiteral("install")), Qt::LeftButton);
    ASSERT_EQ(companion_.installs, std::vector<std::string>{"HomeNet"}) << "Install & Set Up did nothing";
    settle();

    // Cycles and renders while the install runs: every section of the handheld shows it running,
    // and no second install can start beside it.
    for (int i = 0; i < 3; ++i) cycle();
    preferences_->setText("vantle.gameWindowCloseAction", "handheld");
    settle();
    section = page.findChild<CompanionSetupSection*>();
    ASSERT_TRUE(section);
    EXPECT_TRUE(section->busy());
    EXPECT_TRUE(section->findChild<QWidget*>(QStringLiteral("companionSpinner"))->isVisible());
    EXPECT_FALSE(section->findChild<QPushButton*>(QStringLiteral("setUpCompanion"))->isEnabled());
    EXPECT_EQ(section->openSetup(), nullptr);

    companion_.answer();
    settle();
    section = page.findChild<CompanionSetupSection*>();
    EXPECT_FALSE(section->busy());
    EXPECT_EQ(section->findChild<QLabel*>(QStringLiteral("companionMessage"))->text(),
              QStringLiteral("Companion installed. Open it on the handheld to add the Play on PC tile."));
    cycle();
    EXPECT_TRUE(page.findChild<CompanionSetupSection*>()->findChild<QLabel*>(QStringLiteral("companionMessage"))->isVisible());
}

TEST_F(DevicePageUnderChange, TheControlsTabKeepsItsPaneAndMonitorRunningThroughCycles) {
    DevicePage page(services(), handheld_);
    page.resize(820, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("tab-Controls")), Qt::LeftButton);
    settle();
    ASSERT_EQ(controlsBuilt_, 1);
    const int hidesBefore = controlsHides_.hides;
    for (int i = 0; i < 3; ++i) cycle();
    page.resize(700, 900);  // a narrower window: the pane takes the width
    settle();
    EXPECT_EQ(controlsBuilt_, 1);
    EXPECT_EQ(controlsHides_.hides, hidesBefore) << "the pane was hidden (its controller monitor stopped)";
}

TEST_F(DevicePageUnderChange, TheDevicesPageAndDockKeepACardAndItsClickThroughCycles) {
    DevicesPage devices(coordinator_.get(), &link_);
    devices.resize(700, 500);
    devices.show();
    DeviceDock dock(coordinator_.get(), &link_);
    dock.resize(300, 500);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&devices));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    settle();
    QPointer<QWidget> row = devices.findChild<QWidget*>(QStringLiteral("deviceRow"));
    QPointer<DeviceCard> card = dock.findChild<DeviceCard*>();
    ASSERT_TRUE(row && card);
    // A click whose press and release straddle cycles opens the handheld on both.
    QSignalSpy opened(&devices, &DevicesPage::openDevice);
    const QPoint at = row->mapTo(&devices, QPoint(30, 20));
    QTest::mouseMove(devices.windowHandle(), at);
    QTest::mousePress(devices.windowHandle(), Qt::LeftButton, {}, at);
    cycle();
    cycle();
    QTest::mouseRelease(devices.windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_TRUE(row && card) << "a card was made anew for a cycle that changed nothing";

    // A right-click menu on the dock's card stays open while the card is made anew under it.
    link_.vitals_["RP5SIM0001"].batteryLevel = 79;
    bool done = false;
    bool stillOpen = false;
    QTimer::singleShot(50, &dock, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_TRUE(menu);
        emit link_.changed();
        settle();
        stillOpen = menu->isVisible();
        menu->close();
        done = true;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(20, 10), card->mapToGlobal(QPoint(20, 10)));
    QApplication::sendEvent(card, &event);
    ASSERT_TRUE(waitFor([&] { return done; }));
    settle();
    EXPECT_TRUE(stillOpen);
    EXPECT_FALSE(card) << "the card did not show the new battery level";
    EXPECT_TRUE(dock.findChild<DeviceCard*>());
}

TEST_F(DevicePageUnderChange, AnOpenDisclosureAndTheFocusStayThroughCyclesAndAChangedTab) {
    DevicePage page(services(), handheld_);
    page.resize(820, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    settle();
    auto* toggle = page.findChild<QToolButton*>(QStringLiteral("setUpInRetroArchToggle"));
    ASSERT_TRUE(toggle);
    QTest::mouseClick(toggle, Qt::LeftButton);
    ASSERT_TRUE(toggle->isChecked());
    auto* picker = page.findChild<QComboBox*>(QStringLiteral("closeAction"));
    picker->setFocus();
    ASSERT_TRUE(waitFor([&] { return picker->hasFocus(); }));
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_TRUE(picker->hasFocus()) << "the focus was lost to a cycle";
    EXPECT_TRUE(page.findChild<QToolButton*>(QStringLiteral("setUpInRetroArchToggle"))->isChecked());
    // Another close action picked elsewhere: the tab shows it, the disclosure stays open.
    preferences_->setText("vantle.gameWindowCloseAction", "quit");
    settle();
    auto* fresh = page.findChild<QToolButton*>(QStringLiteral("setUpInRetroArchToggle"));
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->isChecked()) << "the disclosure collapsed";
    EXPECT_EQ(page.findChild<QComboBox*>(QStringLiteral("closeAction"))->currentIndex(), 1);
}

TEST_F(DevicePageUnderChange, TheChecklistSheetKeepsItsContentThroughCyclesAndTakesANewStep) {
    DevicePage page(services(), handheld_);
    page.resize(820, 900);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(page.findChild<QPushButton*>(QStringLiteral("openSetup")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return page.setupSheet() && page.setupSheet()->isVisible(); }));
    QPointer<QDialog> sheet = page.setupSheet();
    QPointer<QLabel> stepLine = sheet->findChild<QLabel*>(QStringLiteral("stepLine"));
    QPointer<QPushButton> forward = sheet->findChild<QPushButton*>(QStringLiteral("setupForward"));
    ASSERT_TRUE(stepLine && forward);
    forward->setFocus();
    for (int i = 0; i < 3; ++i) cycle();
    EXPECT_TRUE(sheet && stepLine && forward) << "the checklist was refilled by a cycle";
    EXPECT_TRUE(forward && forward->hasFocus());
    // Continue: the next step shows, in the same sheet.
    ASSERT_TRUE(sheet && stepLine && forward);
    const QString before = stepLine->text();
    QTest::mouseClick(forward, Qt::LeftButton);
    settle();
    ASSERT_TRUE(sheet);
    auto* line = sheet->findChild<QLabel*>(QStringLiteral("stepLine"));
    ASSERT_TRUE(line);
    EXPECT_NE(line->text(), before);
}
