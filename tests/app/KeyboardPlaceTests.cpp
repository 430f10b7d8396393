// The keyboard keeps its place on the device views while what they show is made anew: a section
// picked with the arrows or Space, a system's "Include" switch, a battery level arriving while the
// dock's card has the focus. Keys only, on the real page and dock in an active window (offscreen),
// over a real coordinator and library file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>

#include "../support/ShownNotifications.hpp"
#include "Devices/DeviceCard.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DevicesPage.hpp"
#include "App/MainWindow.hpp"
#include "Devices/DevicePage.hpp"
#include "App/DeviceViewHosts.hpp"
#include "Library/InspectorWidthStrip.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "Library/GameInspector.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "WindowTestSupport.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace keyboard_place_tests {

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

    // The handheld's page shown in `w`, the keyboard on its "Device actions" (returned).
    QToolButton* keyboardOnDeviceActions(MainWindow& w) {
        w.model().setSidebarSelection(SidebarItem::ofDevice(*handheld_.id));
        QToolButton* actions = nullptr;
        EXPECT_TRUE(waitFor([&] {
            actions = w.findChild<QToolButton*>(QStringLiteral("deviceActions"));
            return actions && actions->isVisible();
        }));
        if (!actions) return nullptr;
        actions->setFocus(Qt::TabFocusReason);
        settle();
        return actions;
    }

    static QString focused() {
        QWidget* widget = QApplication::focusWidget();
        return widget ? widget->objectName() : QStringLiteral("(none)");
    }
};

// The link of a window whose handheld can really be forgotten: its row goes from the library file
// and the coordinator publishes the list without it.
class ForgettingLink final : public DeviceLinkAccess {
public:
    ForgettingLink(SessionCoordinator& coordinator, const DeviceLinkAccess& vitals) : coordinator_(coordinator), vitals_(vitals) {}
    std::map<std::string, DeviceVitals> vitals() const override { return vitals_.vitals(); }
    bool seenOnNetwork(const Device&) const override { return false; }
    void reconnect(const Device&) override {}
    void forget(const Device& device) override {
        coordinator_.ensureStore()->deleteDevice(*device.id);
        coordinator_.refresh();
    }

private:
    SessionCoordinator& coordinator_;
    const DeviceLinkAccess& vitals_;
};

// What assistive technology reads of a widget: its name and role.
QString accessibleName(QWidget* widget) {
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(widget);
    return read ? read->text(QAccessible::Name) : QString();
}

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
    // The card that has the keyboard is read again: with the level it now shows.
    EXPECT_TRUE(fresh->accessibleName().contains(QStringLiteral("Battery 79%"))) << fresh->accessibleName().toStdString();
}

// A sync that ends is said once, in the main window, wherever the keyboard is: how it went, by
// its notice when it had a problem, else by the handheld's "Last synced …" line.
TEST_F(KeyboardPlace, TheEndOfASyncIsSaidOnce) {
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link_, preferences_));
    ASSERT_NO_FATAL_FAILURE(showActive(w, QSize(1280, 800)));
    settle();
    QWidget* focused = QApplication::focusWidget();
    ShownNotifications shown;
    coordinator_->syncNow(handheld_);
    ASSERT_TRUE(waitFor([&] { return coordinator_->syncProgress().has_value(); }));
    ASSERT_TRUE(waitFor([&] { return !coordinator_->syncProgress().has_value(); }));
    settle();
    const auto& notice = coordinator_->syncNotice();
    const QString expected = notice ? QString::fromStdString(notice->message)
                                    : QStringLiteral("Pocket: ") + QString::fromStdString(coordinator_->lastSyncedHelp(handheld_));
    EXPECT_EQ(shown.names.filter(expected).size(), 1) << shown.names.join(" | ").toStdString();
    EXPECT_TRUE(notice || expected.contains(QStringLiteral("Last synced"))) << expected.toStdString();
    EXPECT_EQ(QApplication::focusWidget(), focused) << "the end of the sync moved the keyboard";
}

// In the library window, on the handheld's page, F6 goes round as the page reads: the page's top
// (the way back to Devices, the page's actions), its section picker, the section, then the
// inspector; Shift+F6 comes back the same way onto the control last used in each; Tab reads the
// page in the same order.
TEST_F(KeyboardPlace, OnTheHandheldsPageF6StopsAtItsTopItsSectionPickerAndItsSection) {
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link_, preferences_));
    ASSERT_NO_FATAL_FAILURE(showActive(w, QSize(1280, 800)));
    w.model().setSidebarSelection(SidebarItem::ofDevice(*handheld_.id));
    DevicePage* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = w.findChild<DevicePage*>()) && page->isVisible(); }));
    page->setTab(DevicePageTab::library);
    const auto shown = [&](const QString& name) -> QWidget* {
        for (auto* widget : page->findChildren<QWidget*>(name)) {
            if (widget->isVisibleTo(&w)) return widget;
        }
        return nullptr;
    };
    QPushButton* syncNow = nullptr;
    ASSERT_TRUE(waitFor([&] {
        syncNow = nullptr;
        for (auto* button : page->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("Sync Now") && button->isVisibleTo(&w)) syncNow = button;
        }
        return syncNow && shown(QStringLiteral("tabPicker"));
    }));
    settle();
    QWidget* picker = shown(QStringLiteral("tabPicker"));
    LibraryView* view = w.libraryView();
    const auto where = [&](QWidget* at) {
        if (!at) return QStringLiteral("nothing");
        if (picker->isAncestorOf(at)) return QStringLiteral("picker");
        if (view->noticePill()->isAncestorOf(at)) return QStringLiteral("top");  // the window's notice, above the page
        if (page->isAncestorOf(at)) {
            for (QWidget* up = at; up && up != page; up = up->parentWidget()) {
                if (up->objectName() == QStringLiteral("breadcrumb") || up->objectName() == QStringLiteral("deviceHeaderHost"))
                    return QStringLiteral("top");
            }
            return QStringLiteral("section");
        }
        if (at == view->inspectorWidthStrip() || view->inspectorWidthStrip()->isAncestorOf(at) ||
            view->inspector()->isAncestorOf(at))
            return QStringLiteral("inspector");
        if (at == view->sidebar() || view->sidebar()->isAncestorOf(at)) return QStringLiteral("sidebar");
        return QStringLiteral("elsewhere: ") + at->objectName();
    };
    const auto focus = [&] { return where(QApplication::focusWidget()).toStdString(); };
    const auto pressWith = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(QApplication::focusWidget(), key, modifiers);
        settle();
    };

    view->sidebar()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_F6);
    EXPECT_EQ(focus(), "top");
    press(Qt::Key_F6);
    EXPECT_EQ(focus(), "picker");
    EXPECT_TRUE(QApplication::focusWidget()->property("checked").toBool())
        << "F6 lands on the chosen section, not on " << focused().toStdString();
    press(Qt::Key_F6);
    EXPECT_EQ(focus(), "section");
    EXPECT_EQ(QApplication::focusWidget(), syncNow) << "the section's first control";
    press(Qt::Key_Tab);
    EXPECT_EQ(focus(), "section");
    QWidget* used = QApplication::focusWidget();
    press(Qt::Key_F6);
    EXPECT_EQ(focus(), "inspector");
    pressWith(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), used) << "back onto the section's control last used: " << focus();
    pressWith(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(focus(), "picker");
    pressWith(Qt::Key_F6, Qt::ShiftModifier);
    EXPECT_EQ(focus(), "top");

    // Tab reads the page in the same order: its top, the picker, the section.
    view->sidebar()->setFocus(Qt::TabFocusReason);
    QStringList walked;
    for (int i = 0; i < 40 && where(QApplication::focusWidget()) != QStringLiteral("inspector"); ++i) {
        press(Qt::Key_Tab);
        const QString at = where(QApplication::focusWidget());
        if (walked.isEmpty() || walked.back() != at) walked << at;
    }
    EXPECT_EQ(walked.join(", ").toStdString(), "top, picker, section, inspector");
}

// With the search open, the dock's card opens the handheld's page and its set-up sheet; Escape
// closes the sheet and the keyboard is back on the card that opened it, not in the search field.
TEST_F(KeyboardPlace, EscapeFromTheSetUpSheetGoesBackToTheDocksCardWithTheSearchOpen) {
    preferences_->setBool(DeviceSetupProgress::setupKey(handheld_) + ".introduced", false);
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link_, preferences_));
    ASSERT_NO_FATAL_FAILURE(showActive(w, QSize(1280, 800)));
    w.action(QStringLiteral("searchGames"))->trigger();
    ASSERT_EQ(QApplication::focusWidget(), w.searchField());

    auto* card = w.libraryView()->dock()->findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    card->setFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
    QPointer<QDialog> sheet;
    ASSERT_TRUE(waitFor([&] {
        sheet = w.findChild<QDialog*>(QStringLiteral("setupChecklist"));
        return sheet && sheet->isVisible();
    }));
    EXPECT_EQ(w.model().sidebarSelection(), SidebarItem::ofDevice(*handheld_.id));
    settle();
    QTest::keyClick(QApplication::focusWidget() && sheet->isAncestorOf(QApplication::focusWidget()) ? QApplication::focusWidget()
                                                                                                       : sheet.data(),
                    Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return !sheet || !sheet->isVisible(); }));
    settle();
    // The sheet gone, the window is the active one again (the desktop's window manager gives it
    // back) and its keyboard is where the window kept it.
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
    settle();
    QWidget* now = QApplication::focusWidget();
    EXPECT_TRUE(qobject_cast<DeviceCard*>(now) && w.libraryView()->dock()->isAncestorOf(now))
        << "Escape left the keyboard on " << (now ? now->metaObject()->className() : "nothing") << " "
        << focused().toStdString();
    EXPECT_TRUE(w.model().searchOpen());
}

// The Devices page read with Tab from the sidebar to the inspector: each stop is a named control
// (no nameless pane the size of the page, the search field called "Find a device"). A handheld
// forgotten from its page leaves its "Device gone" in its place and the keyboard on a stop a
// screen reader can name, not on the bare page.
TEST_F(KeyboardPlace, TheDevicesPageTabsThroughNamedControlsAndAForgetLeavesTheKeyboardOnAStop) {
    ForgettingLink link(*coordinator_, link_);
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link, preferences_));
    ASSERT_NO_FATAL_FAILURE(showActive(w, QSize(1280, 800)));
    LibraryView* view = w.libraryView();
    w.model().setSidebarSelection(SidebarItem::devices());
    DevicesPage* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = w.findChild<DevicesPage*>()) && page->isVisible(); }));
    settle();

    view->sidebar()->setFocus(Qt::TabFocusReason);
    QStringList stops;
    for (int i = 0; i < 30; ++i) {
        ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
        QWidget* at = QApplication::focusWidget();
        if (!at || view->dock()->isAncestorOf(at) || view->inspector()->isAncestorOf(at)) break;
        if (!page->isAncestorOf(at)) continue;  // the window's notice above the page
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(at);
        ASSERT_TRUE(read);
        stops << read->text(QAccessible::Name);
        EXPECT_FALSE(read->text(QAccessible::Name).isEmpty())
            << "a nameless Tab stop: " << at->metaObject()->className() << " " << at->objectName().toStdString();
        EXPECT_NE(read->role(), QAccessible::Client) << "a Tab stop read as a bare pane: " << at->metaObject()->className();
    }
    EXPECT_TRUE(stops.contains(QStringLiteral("Find a device"))) << stops.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(stops.contains(QStringLiteral("Add Device"))) << stops.join(QStringLiteral(" | ")).toStdString();
    // As the page reads: "Add Device", "Find a device", the handheld's card.
    EXPECT_EQ(stops.indexOf(QStringLiteral("Add Device")), 0) << stops.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(stops.indexOf(QStringLiteral("Find a device")), 1) << stops.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(stops.size(), 3) << stops.join(QStringLiteral(" | ")).toStdString();

    // The handheld's page, its actions, "Forget Device…" and the confirmation's "Forget Device".
    QToolButton* actions = keyboardOnDeviceActions(w);
    ASSERT_TRUE(actions);
    QAction* forget = nullptr;
    for (QAction* a : actions->menu()->actions()) {
        if (a->text() == QStringLiteral("Forget Device…")) forget = a;
    }
    ASSERT_TRUE(forget);
    forget->trigger();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(waitFor([&] { return (box = w.findChild<QMessageBox*>(QStringLiteral("forgetConfirmation"))) && box->isVisible(); }));
    QAbstractButton* confirm = nullptr;
    for (QAbstractButton* b : box->buttons()) {
        if (b->text() == QStringLiteral("Forget Device")) confirm = b;
    }
    ASSERT_TRUE(confirm);
    confirm->click();
    ASSERT_TRUE(waitFor([&] { return coordinator_->devices().empty(); }));
    ASSERT_TRUE(waitFor([&] { return view->currentPage() && view->currentPage()->objectName() == QStringLiteral("deviceGone"); }));
    settle();
    // The confirmation gone, the window is the active one again (the desktop's window manager
    // gives it back).
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w, 60000));
    settle();
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now) << "no widget has the keyboard after the forget";
    EXPECT_TRUE(now->focusPolicy() & Qt::TabFocus) << "the keyboard was left on " << now->metaObject()->className() << " "
                                                   << now->objectName().toStdString();
    EXPECT_FALSE(accessibleName(now).isEmpty()) << now->metaObject()->className();
}

// A forget ends after its confirmation has closed, with the keyboard back on the handheld's page
// (its "Device actions"): the keyboard goes to the sidebar in one step. It never stands on a widget
// that takes no keyboard (the bare "Device gone" page, which a screen reader hears as a nameless
// pane) on its way.
TEST_F(KeyboardPlace, AForgetThatEndsWithTheKeyboardOnThePageTakesItStraightToTheSidebar) {
    ForgettingLink link(*coordinator_, link_);
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link, preferences_));
    ASSERT_NO_FATAL_FAILURE(showActive(w, QSize(1280, 800)));
    LibraryView* view = w.libraryView();
    QToolButton* actions = keyboardOnDeviceActions(w);
    ASSERT_TRUE(actions);
    ASSERT_EQ(QApplication::focusWidget(), actions);
    QStringList went;
    QObject listening;
    QObject::connect(qApp, &QApplication::focusChanged, &listening, [&](QWidget*, QWidget* now) {
        if (!now) return;
        went << QString::fromLatin1(now->metaObject()->className()) + QStringLiteral(" ") + now->objectName() +
                    ((now->focusPolicy() & Qt::TabFocus) ? QString() : QStringLiteral(" (takes no keyboard)"));
    });
    link.forget(handheld_);
    ASSERT_TRUE(waitFor([&] { return view->currentPage() && view->currentPage()->objectName() == QStringLiteral("deviceGone"); }));
    settle();
    EXPECT_EQ(QApplication::focusWidget(), view->sidebar()) << "the keyboard is on " << focused().toStdString();
    EXPECT_EQ(went.size(), 1) << went.join(QStringLiteral(" → ")).toStdString();
    EXPECT_FALSE(went.join(QStringLiteral(" ")).contains(QStringLiteral("takes no keyboard"))) << went.join(QStringLiteral(" → ")).toStdString();
}

// The handheld's page opened with Return from its card on the Devices page: the keyboard goes
// in one step to the page's section picker, its checked section. A screen reader is told of no
// focus on anything then gone, nor on the control the page had the keyboard on last (its closing
// picker), nor of the keyboard taken off the card.
TEST_F(KeyboardPlace, TheHandheldsPageOpenedFromItsCardTakesTheKeyboardOnItsSectionPicker) {
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link_, preferences_));
    ASSERT_NO_FATAL_FAILURE(showActive(w, QSize(1280, 800)));
    // The page was seen before, with the keyboard last on its closing picker.
    w.model().setSidebarSelection(SidebarItem::ofDevice(*handheld_.id));
    DevicePage* page = nullptr;
    ASSERT_TRUE(waitFor([&] { return (page = w.findChild<DevicePage*>()) && page->isVisible(); }));
    settle();
    QComboBox* closing = nullptr;
    ASSERT_TRUE(waitFor([&] {
        for (auto* box : page->findChildren<QComboBox*>()) {
            if (box->isVisibleTo(&w)) closing = box;
        }
        return closing != nullptr;
    }));
    closing->setFocus(Qt::TabFocusReason);
    settle();
    w.model().setSidebarSelection(SidebarItem::devices());
    DevicesPage* devices = nullptr;
    ASSERT_TRUE(waitFor([&] { return (devices = w.findChild<DevicesPage*>()) && devices->isVisible(); }));
    settle();
    QWidget* card = nullptr;
    for (auto* widget : devices->findChildren<QWidget*>(QStringLiteral("deviceRow"))) {
        if (widget->isVisibleTo(&w)) card = widget;
    }
    ASSERT_TRUE(card);
    card->setFocus(Qt::TabFocusReason);
    settle();

    // Every move of the keyboard (each is told to a screen reader as a focus, a focus taken off a
    // widget as one on the widget it left), and whether its widget is still there afterwards.
    std::vector<std::pair<QPointer<QWidget>, QString>> moves;
    const auto watch = QObject::connect(qApp, &QApplication::focusChanged, &w, [&](QWidget* old, QWidget* now) {
        QWidget* told = now ? now : old;
        moves.emplace_back(told, (now ? QStringLiteral("to ") : QStringLiteral("off ")) +
                                     (told ? told->metaObject()->className() + QStringLiteral(" ") + told->objectName() : QString()));
    });
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
    ASSERT_TRUE(waitFor([&] { return page->isVisible(); }));
    settle();
    QObject::disconnect(watch);

    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now);
    auto* tabPicker = page->findChild<QWidget*>(QStringLiteral("tabPicker"));
    ASSERT_TRUE(tabPicker);
    EXPECT_TRUE(tabPicker->isAncestorOf(now)) << "the keyboard landed on " << now->metaObject()->className() << " "
                                              << now->objectName().toStdString() << " " << accessibleName(now).toStdString();
    EXPECT_EQ(now->objectName(), QStringLiteral("tab-General"));
    QStringList heard;
    for (const auto& [widget, what] : moves) heard << what + (widget ? QString() : QStringLiteral(" (gone)"));
    // One move, from the card straight to the section picker.
    ASSERT_EQ(moves.size(), 1u) << heard.join(" | ").toStdString();
    EXPECT_EQ(moves.front().first.data(), now) << heard.join(" | ").toStdString();
}

// The section picker stays on screen as it is while the arrows pick the sections and the page
// updates: the segment a screen reader heard take the focus is the one on screen, checked, and
// no segment is made anew under the keyboard.
TEST_F(KeyboardPlace, TheSectionPickersSegmentsStayAsTheArrowsPickTheSections) {
    DevicePage page(services(), handheld_);
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(820, 900)));
    std::vector<QPointer<QPushButton>> segments;
    for (const char* name : {"tab-General", "tab-Controls", "tab-Systems", "tab-Library"}) {
        segments.emplace_back(page.findChild<QPushButton*>(QString::fromLatin1(name)));
        ASSERT_TRUE(segments.back()) << name;
    }
    segments[0]->setFocus(Qt::TabFocusReason);
    const auto allThere = [&] {
        return std::all_of(segments.begin(), segments.end(), [](const QPointer<QPushButton>& s) { return !s.isNull(); });
    };
    struct Step {
        const char* what;
        Qt::Key key;
        DevicePageTab tab;
        std::size_t segment;
    };
    for (const Step& step : {Step{"Right picks Controls", Qt::Key_Right, DevicePageTab::controls, 1},
                             Step{"Right picks Systems", Qt::Key_Right, DevicePageTab::systems, 2},
                             Step{"Left picks Controls again", Qt::Key_Left, DevicePageTab::controls, 1}}) {
        SCOPED_TRACE(step.what);
        ASSERT_NO_FATAL_FAILURE(press(step.key));
        EXPECT_TRUE(waitFor([&] { return page.tab() == step.tab; }, 10));
        settle();
        ASSERT_TRUE(allThere()) << "a segment was made anew";
        EXPECT_EQ(QApplication::focusWidget(), segments[step.segment].data()) << focused().toStdString();
        EXPECT_TRUE(segments[step.segment]->isChecked());
    }
    // The page made anew around it (a discovery cycle, the handheld's battery): the picker stays.
    link_.vitals_["RP5SIM0001"].batteryLevel = 79;
    emit link_.changed();
    emit coordinator_->devicesChanged();
    settle();
    ASSERT_TRUE(allThere()) << "a segment was made anew by an update of the page";
    EXPECT_EQ(QApplication::focusWidget(), segments[1].data());

    // Assistive technology's toggle on a segment picks its section.
    QAccessibleInterface* library = QAccessible::queryAccessibleInterface(segments[3].data());
    ASSERT_TRUE(library && library->actionInterface());
    library->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(waitFor([&] { return page.tab() == DevicePageTab::library; }, 10));
    EXPECT_TRUE(segments[3]->isChecked());
}

// Tab reads the dock as it is drawn: "+", the handheld's card, then "View all devices" below it,
// also after the card is made anew (a battery level).
TEST_F(KeyboardPlace, TabReadsTheDockTopToBottom) {
    DeviceDock dock(coordinator_.get(), &link_);
    ASSERT_NO_FATAL_FAILURE(showActive(dock, QSize(300, 500)));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "as first shown" : "after the card was made anew");
        if (round == 1) {
            link_.vitals_["RP5SIM0001"].batteryLevel = 79;
            emit link_.changed();
            settle();
        }
        auto* plus = dock.findChild<QWidget*>(QStringLiteral("addDevice"));
        ASSERT_TRUE(plus);
        plus->setFocus(Qt::TabFocusReason);
        QStringList walked;
        for (int i = 0; i < 3; ++i) {
            ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Tab));
            QWidget* at = QApplication::focusWidget();
            walked << (qobject_cast<DeviceCard*>(at) ? QStringLiteral("card") : at ? at->objectName() : QStringLiteral("(none)"));
        }
        EXPECT_EQ(walked.join(QStringLiteral(", ")).toStdString(), "card, viewAllDevices, addDevice");
    }
}

// The page's closing picker is read with its value: named by its choice, labelled by "When closing
// a game window"; a new choice is its new name.
TEST_F(KeyboardPlace, TheClosingPickerIsReadWithItsChoiceAndItsLabel) {
    DevicePage page(services(), handheld_);
    ASSERT_NO_FATAL_FAILURE(showActive(page, QSize(820, 900)));
    QComboBox* picker = nullptr;
    ASSERT_TRUE(waitFor([&] { return (picker = page.findChild<QComboBox*>(QStringLiteral("closeAction"))) && picker->isVisible(); }));
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(picker);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Return to handheld"));
    QStringList labels;
    for (const auto& [label, relation] : read->relations(QAccessible::Label)) labels << label->text(QAccessible::Name);
    EXPECT_TRUE(labels.contains(QStringLiteral("When closing a game window"))) << labels.join(", ").toStdString();
    picker->setCurrentIndex(1);
    EXPECT_EQ(read->text(QAccessible::Name), QStringLiteral("Quit Game"));
}

}  // namespace keyboard_place_tests
