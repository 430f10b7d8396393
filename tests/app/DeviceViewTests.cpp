// The device views as widgets on the offscreen platform, over a real coordinator (with its library
// in a SQLite file of its own where a test needs one) and real settings files.
#include <gtest/gtest.h>

#include <QAccessible>

#include <QApplication>
#include <QImage>
#include <QCheckBox>
#include <QClipboard>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QTest>
#include <QWindow>
#include <cstdlib>

#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/QSettingsPreferences.hpp"
#include "App/TrayPanel.hpp"
#include "Devices/DeviceCard.hpp"
#include "Devices/DeviceDockModel.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DeviceOpenRequests.hpp"
#include "Devices/ControlsSettingsView.hpp"
#include "Design/KeyboardFocus.hpp"
#include "Design/QtDesign.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "Devices/SessionContinuityPanel.hpp"
#include "App/DeviceViewHosts.hpp"
#include "Devices/DevicesPage.hpp"
#include "Devices/KeyBindingEditor.hpp"
#include "Devices/KeyCaptureView.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/NoticePill.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/SyncNowText.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "../support/ShownNotifications.hpp"
#include "Devices/CompanionControl.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

using apptest::settle;
using apptest::waitFor;

// The device link's answers for the views; it records what the views ask of it. (The real link
// needs adb and a network to answer; its own tests cover it.)
class RecordingLink final : public DeviceLinkAccess {
public:
    // Answers from the map a test fills. Changing the map tells nobody, so a test that alters it
    // under a shown view also emits changed().
    std::map<std::string, DeviceVitals> vitals() const override { return vitals_; }
    bool seenOnNetwork(const Device& device) const override { return seen_.contains(device.serial); }
    // Does nothing but keep the record it was given, so a test can check both how often a view
    // asked and for which handheld. forget() works the same way.
    void reconnect(const Device& device) override { reconnected.push_back(device); }
    void forget(const Device& device) override { forgotten.push_back(device); }

    std::map<std::string, DeviceVitals> vitals_;
    std::set<std::string> seen_;
    std::vector<Device> reconnected;
    std::vector<Device> forgotten;
};

// The id is set by hand, as if the record had come from the store. Tests that go through
// storeLibrary pass 0, because that method clears the id and lets the store assign one.
Device device(int64_t id, std::string serial, std::string name) {
    Device d;
    d.id = id;
    d.serial = std::move(serial);
    d.displayName = std::move(name);
    return d;
}

// Searches the whole subtree and leaves out widgets that were hidden explicitly. A rebuilt view
// can keep its replaced widgets as children until they are deleted, and counting those would give
// too many rows. A child whose parent is not shown yet is not hidden in this sense and is still
// returned.
template <class T>
std::vector<T*> named(QWidget* root, const QString& name) {
    std::vector<T*> out;
    for (auto* w : root->findChildren<T*>(name)) {
        if (!w->isHidden()) out.push_back(w);
    }
    return out;
}

// The shared fixture, with the recording link and the handhelds and games stored in its library.
class DeviceViews : public apptest::DeviceViewFixture {
protected:
    // Hands the page raw pointers to the fixture's coordinator and link, so a page must be
    // destroyed before them. The Controls tab is a plain label here, which keeps its real contents
    // out of tests that are about something else; a test that wants the real tab clears
    // controlsPane.
    DevicePage::Services services() {
        DevicePage::Services s;
        s.coordinator = coordinator_.get();
        s.link = &link_;
        s.preferences = preferences_;
        s.controlsPane = [](const Device&, double) { return new QLabel(QStringLiteral("controls")); };
        return s;
    }

    // Stores the handhelds and games in the library file and waits for the coordinator to publish them.
    std::vector<Device> storeLibrary(const std::vector<Device>& devices, const std::vector<std::pair<int, GameSystem>>& games) {
        auto database = coordinator_->ensureStore();
        std::vector<Device> stored;
        for (auto d : devices) {
            // Without an id the record is a new one, and the returned copy carries the id the
            // store chose. Tests must use the returned records, not the ones they passed in.
            d.id.reset();
            stored.push_back(database->upsertDevice(d));
        }
        std::vector<Game> rows;
        int n = 0;
        for (const auto& [owner, system] : games) {
            Game game;
            // The first number of a pair is an index into the devices argument, not a device id:
            // {0, gba} belongs to the first handheld listed. An index out of range throws from
            // at() and fails the test.
            game.deviceID = *stored.at(static_cast<std::size_t>(owner)).id;
            game.displayName = "Game " + std::to_string(++n);
            game.system = system;
            // The running number makes name and path differ for every game, so the first two
            // become "Game 1" at /sdcard/ROMs/1.rom and "Game 2" at /sdcard/ROMs/2.rom, and two
            // games of one system remain two rows.
            game.romPathOrURI = "/sdcard/ROMs/" + std::to_string(n) + ".rom";
            rows.push_back(game);
        }
        database->upsertGames(rows);
        coordinator_->refresh();
        // The refresh is waited for, because the views read what the coordinator has published and
        // not the store. The count is checked along with the state, since ready could also
        // describe an earlier load. EXPECT is used because ASSERT returns without a value, which a
        // function returning a vector cannot do.
        EXPECT_TRUE(waitFor([&] {
            return coordinator_->catalogLoadState() == SessionCoordinator::CatalogLoadState::ready &&
                   coordinator_->devices().size() == stored.size();
        }));
        return stored;
    }

    // A member of the fixture, so it outlives the pages and docks that the test bodies hold as
    // local variables and that keep a pointer to it.
    RecordingLink link_;
};

// Three visits to one handheld, each with a page of its own, so whatever carries over must come
// from the settings and not from the widget: offline the checklist stays shut, the first online
// visit opens it, and the next visit leaves it shut but remembers the step.
TEST_F(DeviceViews, ChecklistOpensOnceWhenTheHandheldIsFirstOnline) {
    // Both serials contain a slash because QSettings reads "a/b" as key b inside group a. The end
    // of the test checks that no such group came into being.
    auto handheld = device(7, "RP5/USB", "Retroid Pocket 5");
    handheld.hardwareSerial = "HW/7";
    coordinator_->setDevices({handheld});
    {
        DevicePage page(services(), handheld);
        page.show();
        settle();
        EXPECT_FALSE(page.showingSetup()) << "not online: not introduced";
    }
    coordinator_->setADBStates({{handheld.serial, ADBDeviceStatus::device}});
    {
        DevicePage page(services(), handheld);
        page.resize(700, 700);
        page.show();
        ASSERT_TRUE(waitFor([&] { return page.setupSheet() && page.setupSheet()->isVisible(); }));
        auto* stepLine = page.setupSheet()->findChild<QLabel*>(QStringLiteral("stepLine"));
        ASSERT_TRUE(stepLine);
        EXPECT_EQ(stepLine->text(), QStringLiteral("Step 1 of 4"));
        // Continue stores the next step at once.
        page.setupSheet()->findChild<QPushButton*>(QStringLiteral("setupForward"))->click();
        settle();
        // The stored step counts from 0 while the label counts from 1, so 1 here is the step shown
        // as "Step 2 of 4".
        EXPECT_EQ(settings_->integer(DeviceSetupProgress::setupKey(handheld) + ".step"), 1);
        page.setupSheet()->reject();  // Escape
        settle();
        EXPECT_FALSE(page.showingSetup());
    }
    {
        DevicePage page(services(), handheld);
        page.show();
        settle();
        EXPECT_FALSE(page.showingSetup()) << "it opens by itself once per handheld";
        // Escape closed the sheet without putting the progress back, so a new page picks up the
        // stored step.
        EXPECT_EQ(page.setupProgress().step, 1);
    }
    // QSettings writes with a delay. The sync puts the values in the file before a second object
    // reads it for its groups.
    settings_->sync();
    QSettings raw(dir_.filePath(QStringLiteral("Vantle.conf")), QSettings::IniFormat);
    EXPECT_TRUE(raw.childGroups().isEmpty()) << "the serial's \"/\" stays inside one key";
}

// Steps run from 0 to 3, so a stored 7 has to be brought down to 3 and shown as "Step 4 of 4". The
// test also checks that leaving through Review Controls stores 3 in place of the 7 and does not
// mark the checklist as completed.
TEST_F(DeviceViews, AStoredStepBeyondTheLastShowsTheLastWithFinish) {
    auto handheld = device(3, "RP5", "Retroid Pocket 5");
    coordinator_->setDevices({handheld});
    coordinator_->setADBStates({{handheld.serial, ADBDeviceStatus::device}});
    settings_->setInteger(DeviceSetupProgress::setupKey(handheld) + ".step", 7);
    // Marks the first visit as done. Otherwise the sheet would open by itself for an online
    // handheld, and the check before setShowingSetup could not hold.
    settings_->setBool(DeviceSetupProgress::setupKey(handheld) + ".introduced", true);
    DevicePage page(services(), handheld);
    page.show();
    settle();
    EXPECT_FALSE(page.showingSetup());
    page.setShowingSetup(true);
    ASSERT_TRUE(waitFor([&] { return page.setupSheet() && page.setupSheet()->isVisible(); }));
    EXPECT_EQ(page.setupSheet()->findChild<QLabel*>(QStringLiteral("stepLine"))->text(), QStringLiteral("Step 4 of 4"));
    auto* forward = page.setupSheet()->findChild<QPushButton*>(QStringLiteral("setupForward"));
    EXPECT_EQ(forward->text(), QStringLiteral("Finish"));
    // Review Controls closes the checklist on the Controls tab without completing it.
    page.setupSheet()->findChild<QPushButton*>(QStringLiteral("reviewControls"))->click();
    settle();
    EXPECT_FALSE(page.showingSetup());
    EXPECT_EQ(page.tab(), DevicePageTab::controls);
    EXPECT_EQ(settings_->boolValue(DeviceSetupProgress::setupKey(handheld) + ".completed"), false);
    EXPECT_EQ(settings_->integer(DeviceSetupProgress::setupKey(handheld) + ".step"), 3);
}

// The first of a widget's Tab stops, in the order Tab visits them (its window's focus chain).
QWidget* firstTabStop(QWidget* root) {
    // The focus chain is a ring through the whole window, so the walk ends when it is back at
    // root, and widgets outside root are stepped over rather than ending the search. Root itself
    // is not a candidate.
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain()) {
        // A widget with a focus proxy is passed over: the proxy receives the focus in its place,
        // so the widget would never compare equal to QApplication::focusWidget().
        if (root->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible() && !w->focusProxy())
            return w;
    }
    return nullptr;
}

// Describes a widget for failure messages by class, accessible name and object name, in a form
// like: QPushButton "Continue" (setupForward). Null is accepted and gives "nothing", so the
// current focus widget can be passed even when there is none.
QString said(const QWidget* widget) {
    if (!widget) return QStringLiteral("nothing");
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(widget));
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(QString::fromLatin1(widget->metaObject()->className()), element ? element->text(QAccessible::Name) : QString(),
             widget->objectName());
}

// A companion service that has heard nothing from the handheld yet (the real one needs the handheld).
class SilentCompanion final : public CompanionControl {
public:
    std::optional<AndroidCompanion::Status> companionStatus(std::int64_t) const override { return std::nullopt; }
    // The Done callback is not called, here or in removeCompanion, so a view that started either
    // would go on waiting.
    void installCompanion(const Device&, const std::string&, Done) override {}
    void removeCompanion(const Device&, Done) override {}
};

// A checklist opened on a handheld's first visit, with the keyboard in its sheet (the main window
// installs the keyboard's rules).
class ChecklistByKeyboard : public apptest::PluggedHandheldFixture {
protected:
    // Brings the checklist up by the route a user sees: an online handheld without stored
    // progress, then a page shown for it. The ASSERTs leave only this helper when they fail, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
    void open(bool withCompanion = true) {
        KeyboardFocus::install();
        handheld_ = Device{};
        handheld_.id = 7;
        handheld_.serial = "RP5";
        handheld_.displayName = "Retroid Pocket 5";
        coordinator_->setDevices({handheld_});
        coordinator_->setADBStates({{handheld_.serial, ADBDeviceStatus::device}});
        link_.vitals_[handheld_.serial] = DeviceVitals{80, true, DeviceVitals::Transport::usb};
        auto s = services();
        if (withCompanion) s.companion = &companion_;
        // Built here and not with the fixture, because the page should find the handheld already
        // online when it is created.
        page_.emplace(s, handheld_);
        page_->resize(700, 700);
        page_->show();
        ASSERT_TRUE(waitFor([&] { return page_->setupSheet() && page_->setupSheet()->isVisible(); }));
        // Qt reports a focus widget only for the active window, so the focus checks in the tests
        // mean something only after the sheet has become active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(page_->setupSheet()));
        settle();
    }
    // The page holds pointers to the coordinator, the link and the companion, so it goes first;
    // the events it leaves behind are handled before the base fixture takes its own objects down.
    void TearDown() override {
        page_.reset();
        settle();
        PluggedHandheldFixture::TearDown();
    }
    // Asks the page again on each call, since the checklist's dialog can be closed and replaced.
    // button() searches this dialog, so it must not be used after the checklist has closed.
    QDialog* sheet() { return page_->setupSheet(); }
    QPushButton* button(const char* name) { return sheet()->findChild<QPushButton*>(QLatin1String(name)); }
    // The shown step's content.
    QWidget* step(int n) {
        // The number counts from 0, like the stored step. A step that was replaced can remain
        // among the children for a while, so the first one that is not hidden is taken as the step
        // shown.
        for (auto* w : sheet()->findChildren<QWidget*>(QStringLiteral("setupStep%1").arg(n))) {
            if (!w->isHidden()) return w;
        }
        return nullptr;
    }

    // Declared before page_, so it is destroyed after it even if TearDown has not emptied the
    // optional.
    SilentCompanion companion_;
    std::optional<DevicePage> page_;
};

// Goes through the checklist forwards and then back two steps, pressing the buttons with Space and
// Return in turn. After every move it expects the focus inside the new step, on its first Tab
// stop, although the pressed button lies outside the step's content.
TEST_F(ChecklistByKeyboard, EachStepTakesTheKeyboardOnItsFirstControlInAGroupNamedByTheStep) {
    ASSERT_NO_FATAL_FAILURE(open());
    // One row per state, in order, each starting from where the row before it ended. The first row
    // presses nothing and checks the step the sheet opened on; the next presses Space on
    // setupForward and expects step 1, named "Step 2 of 4".
    const struct {
        const char* press;  // the button the keyboard presses, by its object name
        Qt::Key key;
        int step;  // the step shown after it
        QString name;  // the step's group, as assistive technology reads it
    } moves[] = {
        {nullptr, Qt::Key_unknown, 0, QStringLiteral("Step 1 of 4: Connect your handheld")},
        {"setupForward", Qt::Key_Space, 1, QStringLiteral("Step 2 of 4: Discover your library")},
        {"setupForward", Qt::Key_Return, 2, QStringLiteral("Step 3 of 4: Protect your progress")},
        {"setupForward", Qt::Key_Space, 3, QStringLiteral("Step 4 of 4: Make it yours")},
        {"setupBack", Qt::Key_Return, 2, QStringLiteral("Step 3 of 4: Protect your progress")},
        {"setupBack", Qt::Key_Space, 1, QStringLiteral("Step 2 of 4: Discover your library")},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.name.toStdString());
        if (move.press) {
            QPushButton* pressed = button(move.press);
            ASSERT_TRUE(pressed);
            // The button is given the keyboard, and this is confirmed, before the key is sent, so
            // a failure further down is about where the focus went afterwards and not about where
            // it began.
            pressed->setFocus(Qt::TabFocusReason);
            ASSERT_EQ(QApplication::focusWidget(), pressed);
            QTest::keyClick(pressed, move.key);
            settle();
        }
        EXPECT_EQ(page_->setupProgress().step, move.step);
        QWidget* content = step(move.step);
        ASSERT_TRUE(content);
        QAccessibleInterface* group = QAccessible::queryAccessibleInterface(content);
        ASSERT_TRUE(group);
        // A screen reader tells the group's name when the focus enters it. That is how the step's
        // title is heard, so the role and the name both matter.
        EXPECT_EQ(group->role(), QAccessible::Grouping);
        EXPECT_EQ(group->text(QAccessible::Name).toStdString(), move.name.toStdString());
        QWidget* first = firstTabStop(content);
        ASSERT_TRUE(first) << "the step has no control";
        EXPECT_EQ(QApplication::focusWidget(), first)
            << "the keyboard is on " << said(QApplication::focusWidget()).toStdString() << ", not on "
            << said(first).toStdString();
        // The dialog's own record of its focus widget is compared too; it is what gets the
        // keyboard back when the window is activated again.
        EXPECT_EQ(sheet()->focusWidget(), first);
    }
}

// The step shown changes under the keyboard (a check of the handheld's settings starts and ends):
// the step is rendered anew in place, the keyboard and an open disclosure staying with it.
TEST_F(ChecklistByKeyboard, AStepRenderedAnewKeepsTheKeyboardAndItsOpenDisclosure) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Two presses of Continue lead from step 0 to step 2, which holds the disclosure and the Check
    // Again button this test needs.
    for (int i = 0; i < 2; ++i) {
        button("setupForward")->click();
        settle();
    }
    ASSERT_EQ(page_->setupProgress().step, 2);
    // Becomes null when the old step is deleted, so it can still be compared after the step has
    // been replaced; a plain pointer would dangle.
    QPointer<QWidget> shown = step(2);
    ASSERT_TRUE(shown);
    auto* toggle = shown->findChild<QToolButton*>(QStringLiteral("setUpInRetroArchToggle"));
    ASSERT_TRUE(toggle);
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    settle();
    ASSERT_TRUE(shown && toggle->isChecked());
    shown->findChild<QPushButton*>(QStringLiteral("checkAgain"))->click();
    // A new widget must be standing where the old one was. This holds whether the old step is
    // merely hidden or already deleted, since step() skips hidden ones and a deleted one leaves
    // shown null.
    ASSERT_TRUE(waitFor([&] { return step(2) && step(2) != shown.data(); })) << "the step was not rendered anew";
    settle();
    QWidget* now = step(2);
    // Looked up again because the earlier toggle belongs to the replaced step and may be gone.
    auto* fresh = now->findChild<QToolButton*>(QStringLiteral("setUpInRetroArchToggle"));
    ASSERT_TRUE(fresh);
    EXPECT_EQ(QApplication::focusWidget(), fresh) << "the keyboard is on " << said(QApplication::focusWidget()).toStdString();
    EXPECT_TRUE(fresh->isChecked()) << "the disclosure closed";
    EXPECT_EQ(page_->setupProgress().step, 2);
}

// A step with no control of its own (a build without the companion service) leaves the keyboard on
// Continue, and says the step's title, which the keyboard landing in it would otherwise tell.
TEST_F(ChecklistByKeyboard, AStepWithoutControlsKeepsTheKeyboardOnContinueAndSaysItsTitle) {
    // Created before the sheet opens, so the announcement made during the opening is collected as
    // well.
    ShownNotifications heard;
    ASSERT_NO_FATAL_FAILURE(open(false));
    heard.settle();
    EXPECT_EQ(QApplication::focusWidget(), button("setupForward")) << said(QApplication::focusWidget()).toStdString();
    EXPECT_EQ(heard.names, QStringList{QStringLiteral("Step 1 of 4: Connect your handheld")});
    // Back from the next step (which has controls, and says nothing): the keyboard comes back to
    // Continue, and the title is said again.
    button("setupForward")->click();
    settle();
    heard.settle();
    button("setupBack")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("setupBack"), Qt::Key_Space);
    settle();
    heard.settle();
    EXPECT_EQ(QApplication::focusWidget(), button("setupForward")) << said(QApplication::focusWidget()).toStdString();
    // The list has not been cleared since the opening. Two equal entries and nothing between them
    // show that the title was said once per arrival and that the second step added nothing.
    EXPECT_EQ(heard.names, QStringList({QStringLiteral("Step 1 of 4: Connect your handheld"),
                                        QStringLiteral("Step 1 of 4: Connect your handheld")}));
}

// Return presses the button the keyboard is on, as Space does; Continue, the sheet's default
// button, has Return only where the keyboard is on no button.
TEST_F(ChecklistByKeyboard, ReturnPressesTheFocusedButtonNotTheDefaultOne) {
    ASSERT_NO_FATAL_FAILURE(open());
    // Moves to step 1 first, so that Back has somewhere to go and the two outcomes differ: Back
    // gives step 0, Continue would give step 2.
    button("setupForward")->click();
    settle();
    ASSERT_EQ(page_->setupProgress().step, 1);

    button("setupBack")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("setupBack"), Qt::Key_Return);
    settle();
    EXPECT_EQ(page_->setupProgress().step, 0) << "Return on Back went forward";
    ASSERT_TRUE(page_->showingSetup());

    // Closing may delete the dialog or only hide it; the guarded pointer lets the check below
    // accept either.
    QPointer<QDialog> open = sheet();
    button("doneForNow")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button("doneForNow"), Qt::Key_Return);
    settle();
    EXPECT_FALSE(page_->showingSetup()) << "Return on Done for now did not close the checklist";
    EXPECT_TRUE(open.isNull() || !open->isVisible());
    EXPECT_EQ(page_->setupProgress().step, 0);
    // The stored step must still be 0. If Return had reached the default button, Continue would
    // have stored 1 at once.
    EXPECT_EQ(settings_->integer(DeviceSetupProgress::setupKey(handheld_) + ".step"), 0);
}

// The serial looks like a network address on purpose of the check: in the second round of the loop
// the vitals say USB, and the text must follow them and not the serial.
TEST_F(DeviceViews, ControlsTabSaysHowTheHandheldIsConnectedFromTheLinksVitals) {
    auto handheld = device(5, "192.168.1.42:5555", "Retroid Pocket 5");
    coordinator_->setDevices({handheld});
    coordinator_->setADBStates({{handheld.serial, ADBDeviceStatus::device}});
    auto s = services();
    s.controlsPane = {};  // the real Controls tab
    DevicePage page(s, handheld);
    page.resize(1000, 800);
    page.setTab(DevicePageTab::controls);
    page.show();
    settle();
    auto* pane = page.findChild<ControlsSettingsView*>();
    ASSERT_TRUE(pane);
    // No vitals yet: the serial alone does not decide.
    EXPECT_EQ(pane->handheldStatus(), ControlsSettingsView::handheldStatusText(ADBDeviceStatus::device, std::nullopt));
    for (const auto transport : {DeviceVitals::Transport::wifi, DeviceVitals::Transport::usb}) {
        DeviceVitals vitals;
        vitals.transport = transport;
        link_.vitals_[handheld.serial] = vitals;
        // The pane reads the vitals again on this signal; filling the map alone would leave the
        // old text on screen.
        emit link_.changed();
        settle();
        EXPECT_EQ(pane->findChild<QLabel*>(QStringLiteral("handheldStatus"))->text(), pane->handheldStatus());
        EXPECT_EQ(pane->handheldStatus(), transport == DeviceVitals::Transport::wifi
                                              ? QStringLiteral("Connected via Wi-Fi")
                                              : QStringLiteral("Connected via USB"));
    }
}

// Cancels first and confirms second on the same page. The order matters because the link's list
// only grows: it must be empty after the first round and hold one handheld after the second.
TEST_F(DeviceViews, ForgetAsksWithCancelAsTheDefault) {
    auto handheld = device(4, "RP5", "Retroid Pocket 5");
    coordinator_->setDevices({handheld});
    QWidget window;
    auto* page = new DevicePage(services(), handheld, &window);
    window.show();
    settle();
    for (const bool confirm : {false, true}) {
        page->confirmForget();
        settle();
        auto* box = window.findChild<QMessageBox*>(QStringLiteral("forgetConfirmation"));
        ASSERT_TRUE(box);
        EXPECT_EQ(box->text(), QStringLiteral("Forget Retroid Pocket 5?"));
        // With Cancel as the default, a Return pressed by habit leaves the handheld remembered.
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        if (confirm) {
            // The confirming button is found by its text, while Cancel is found by its standard
            // role.
            for (auto* button : box->buttons()) {
                if (button->text() == QStringLiteral("Forget Device")) button->click();
            }
        } else {
            box->button(QMessageBox::Cancel)->click();
        }
        settle();
        EXPECT_EQ(link_.forgotten.size(), confirm ? 1u : 0u);
    }
}

// Puts the page into a state that differs from the start, on the Systems tab with GBA open, and
// then gives it another handheld. Neither handheld is online, so the checklist has no reason to
// open and its being shut belongs to the expected state.
TEST_F(DeviceViews, AnotherHandheldResetsThePage) {
    const auto first = device(1, "AAA", "First");
    const auto second = device(2, "BBB", "Second");
    coordinator_->setDevices({first, second});
    DevicePage page(services(), first);
    page.show();
    page.setTab(DevicePageTab::systems);
    page.setOpenSystem(GameSystem::gba);
    settle();
    page.setDevice(second);
    settle();
    EXPECT_EQ(page.tab(), DevicePageTab::general);
    EXPECT_FALSE(page.openSystem());
    EXPECT_FALSE(page.checkingSaves());
    EXPECT_FALSE(page.showingSetup());
    EXPECT_TRUE(page.resumeAssessments().empty());
}

TEST_F(DeviceViews, LibraryTabFollowsTheHandheldsStateOnly) {
    // All three games belong to the first handheld. The second has none, and is there so that the
    // library holds more than the page's own handheld.
    auto stored = storeLibrary({device(0, "AAA", "First"), device(0, "BBB", "Second")},
                               {{0, GameSystem::gba}, {0, GameSystem::gba}, {0, GameSystem::nes}});
    const auto& first = stored[0];
    DevicePage page(services(), first);
    page.resize(800, 800);
    page.setTab(DevicePageTab::library);
    page.show();
    settle();
    auto button = [&](const char* name) { return page.findChild<QPushButton*>(QLatin1String(name)); };
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("libraryBarCount"))->text(), QStringLiteral("3 titles"));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("syncDetail"))->text(),
              QStringLiteral("3 titles indexed. Artwork sync updates this PC\u2019s library."));
    EXPECT_FALSE(button("syncNow")->isEnabled()) << "not online";
    EXPECT_FALSE(button("scanFolder")->isEnabled());
    // An unauthorized handheld is plugged in and listed by adb but does not accept commands yet,
    // so the buttons must stay off just as they do without a connection.
    coordinator_->setADBStates({{first.serial, ADBDeviceStatus::unauthorized}});
    settle();
    EXPECT_FALSE(button("syncNow")->isEnabled());
    coordinator_->setADBStates({{first.serial, ADBDeviceStatus::device}});
    settle();
    EXPECT_TRUE(button("syncNow")->isEnabled());
    // The click is checked through the page's signal, since opening the scan sheet is left to
    // whoever listens to it.
    QSignalSpy scans(&page, &DevicePage::scanFolderRequested);
    button("scanFolder")->click();
    EXPECT_EQ(scans.count(), 1);
}

// The library bar's count keeps the page's own face, its digits one width (as the interface face
// here draws them): never a typewriter face standing out among the page's texts.
TEST_F(DeviceViews, TheLibraryCountKeepsThePagesFaceWithDigitsOfOneWidth) {
    auto stored = storeLibrary({device(0, "AAA", "First")}, {{0, GameSystem::gba}, {0, GameSystem::nes}});
    DevicePage page(services(), stored[0]);
    page.resize(800, 800);
    page.show();
    settle();
    auto* count = page.findChild<QLabel*>(QStringLiteral("libraryBarCount"));
    auto* title = page.findChild<QLabel*>(QStringLiteral("deviceTitle"));
    ASSERT_TRUE(count && title);
    // The title is the measure for the interface face. Where that face has proportional digits,
    // the count could not have both the same face and digits of one width, so the test stops here
    // with that reason.
    ASSERT_TRUE(digitsOfOneWidth(title->font())) << "this desktop's interface face has proportional digits";
    // QFontInfo names the family that is really used after font matching, whereas QFont would give
    // back the one asked for.
    EXPECT_EQ(QFontInfo(count->font()).family().toStdString(), QFontInfo(title->font()).family().toStdString());
    EXPECT_TRUE(digitsOfOneWidth(count->font()));
}

// Every title has its cover, but the titles came from a folder scan: the headline does not call a
// library this PC never synced "up to date"; after a full sync it does.
TEST_F(DeviceViews, TheLibraryHeadlineCallsOnlyASyncedLibraryUpToDate) {
    auto stored = storeLibrary({device(0, "AAA", "First")}, {{0, GameSystem::gba}, {0, GameSystem::nes}});
    const auto cover = dir_.filePath(QStringLiteral("cover.png")).toStdString();
    // A real image file, because the store is given its path as the cover of both games.
    QImage(4, 4, QImage::Format_RGB32).save(QString::fromStdString(cover));
    for (const auto& game : coordinator_->libraryGames()) coordinator_->store()->updateGameArtwork(*game.id, cover, "device");
    coordinator_->refresh();
    // Both conditions are needed: the list of games without artwork is also empty while no games
    // are loaded, so the game count shows that the answer is about this library.
    ASSERT_TRUE(waitFor([&] { return coordinator_->gamesMissingArtwork().empty() && coordinator_->libraryGames().size() == 2; }));
    // Builds a fresh page for each question and returns copies of its two texts, the headline
    // first and the sync line second. The page is destroyed on return, which also allows the
    // coordinator to be replaced between the two calls.
    const auto headline = [&] {
        DevicePage page(services(), stored[0]);
        page.resize(800, 800);
        page.setTab(DevicePageTab::library);
        page.show();
        settle();
        return std::pair(page.findChild<QLabel*>(QStringLiteral("artworkLine"))->text(),
                         page.findChild<QLabel*>(QStringLiteral("lastSynced"))->text());
    };
    const auto [never, neverHelp] = headline();
    EXPECT_EQ(neverHelp, QStringLiteral("2 games · never synced from this PC"));
    EXPECT_EQ(never, QStringLiteral("Every indexed title has artwork"));

    LastSynced::persist(*preferences_, {{*stored[0].id, std::chrono::system_clock::now()}});
    // A second coordinator on the same preferences, created after the sync time was saved, as
    // after a restart of the application. No view may still point to the first one, and none does,
    // as the page of headline() is gone.
    coordinator_ = std::make_unique<SessionCoordinator>(preferences_);
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] { return coordinator_->catalogLoadState() == SessionCoordinator::CatalogLoadState::ready; }));
    const auto [synced, syncedHelp] = headline();
    // Only the beginning is compared, because the rest of the text depends on the time.
    EXPECT_TRUE(syncedHelp.startsWith(QStringLiteral("Last synced "))) << syncedHelp.toStdString();
    EXPECT_EQ(synced, QStringLiteral("Library is up to date"));
}

TEST_F(DeviceViews, SystemsTabHidesASystemAndKeepsItsCard) {
    // Four games on three systems, so three cards are expected, with GBA having two titles.
    auto stored = storeLibrary({device(0, "AAA", "First")},
                               {{0, GameSystem::gba}, {0, GameSystem::gba}, {0, GameSystem::threeds}, {0, GameSystem::gamegear}});
    DevicePage page(services(), stored[0]);
    page.resize(800, 900);
    page.setTab(DevicePageTab::systems);
    page.show();
    settle();
    auto cards = named<QWidget>(&page, QStringLiteral("systemCard"));
    ASSERT_EQ(cards.size(), 3u);
    // Finds the cards anew each time, because the switch can make the page rebuild them and an
    // index is all that stays valid. Index 1 is GBA in the order 3DS, GBA, Game Gear.
    auto countOf = [&](std::size_t i) { return named<QLabel>(named<QWidget>(&page, QStringLiteral("systemCard"))[i], QStringLiteral("systemCount"))[0]->text(); };
    EXPECT_EQ(countOf(1), QStringLiteral("2 titles")) << "3DS, GBA, Game Gear";
    auto* toggle = page.findChild<QCheckBox*>(QStringLiteral("include-gba"));
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->accessibleName(), QStringLiteral("Include GBA on First"));
    toggle->click();
    ASSERT_TRUE(waitFor([&] { return countOf(1) == QStringLiteral("2 titles · hidden"); }));
    // The hidden system must keep its card, since the card holds the switch that brings it back.
    EXPECT_EQ(named<QWidget>(&page, QStringLiteral("systemCard")).size(), 3u);
    // The detail repeats the switch and lists the system's recipes.
    named<QPushButton>(named<QWidget>(&page, QStringLiteral("systemCard"))[1], QStringLiteral("openSystem"))[0]->click();
    settle();
    ASSERT_TRUE(page.findChild<QWidget*>(QStringLiteral("systemDetail")));
    // With the detail open, the first systemCount found is the detail's own, which has a longer
    // wording than the one on the card.
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("systemCount"))->text(), QStringLiteral("2 titles · hidden from this device"));
}

TEST_F(DeviceViews, DevicesPageOrdersSearchesAndOpens) {
    auto g10 = device(1, "S10", "Game 10");
    auto g2 = device(2, "S2", "Game 2");
    auto poke = device(3, "S3", "Pokémon Player");
    // Given in an order that is neither the order of the ids nor the expected one. Sorting by
    // plain characters would put "Game 10" before "Game 2"; the page is expected to compare the
    // numbers as numbers.
    coordinator_->setDevices({g10, poke, g2});
    DevicesPage page(coordinator_.get(), &link_);
    page.resize(700, 500);
    page.show();
    settle();
    // Reads the names from the visible rows in their order, so one helper checks the sorting and
    // the search alike.
    auto names = [&] {
        QStringList out;
        for (auto* row : named<QWidget>(&page, QStringLiteral("deviceRow"))) {
            out << row->findChild<QLabel*>(QStringLiteral("deviceName"))->text();
        }
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"Game 2", "Game 10", "Pokémon Player"}));
    EXPECT_EQ(page.findChild<QLabel*>(QStringLiteral("pairedLabel"))->text(), QStringLiteral("3 paired"));
    // Lower case and without the accent, so the match with "Pokémon Player" shows that the search
    // ignores both.
    page.searchField()->setText(QStringLiteral("pokemon"));
    settle();
    EXPECT_EQ(names(), QStringList{"Pokémon Player"});
    page.searchField()->setText(QStringLiteral("zzz"));
    settle();
    EXPECT_TRUE(names().isEmpty());
    page.findChild<QPushButton*>(QStringLiteral("clearSearch"))->click();
    settle();
    EXPECT_EQ(names().size(), 3);
    QSignalSpy opened(&page, &DevicesPage::openDevice);
    auto* row = named<QWidget>(&page, QStringLiteral("deviceRow"))[0];
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    // The first row is "Game 2", whose id is 2, so the signal must carry the handheld's id and not
    // the row's position.
    EXPECT_EQ(opened.at(0).at(0).toLongLong(), 2);
}

TEST_F(DeviceViews, DockShowsTheFocusedCardRowsAndPendingHandhelds) {
    const auto first = device(1, "AAA", "First");
    const auto second = device(2, "BBB", "Second");
    coordinator_->setDevices({first, second});
    // "NEW" appears in adb's list but matches no stored handheld. It is what the dock shows as a
    // pending row, while "BBB" makes the second stored handheld the one online.
    coordinator_->setADBStates({{"BBB", ADBDeviceStatus::device}, {"NEW", ADBDeviceStatus::unauthorized}});
    DeviceDock dock(coordinator_.get(), &link_);
    dock.resize(300, 500);
    dock.show();
    settle();
    auto* card = dock.findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->view().name, "Second") << "no focus: the first online handheld";
    EXPECT_FALSE(card->highlighted());
    EXPECT_EQ(named<QWidget>(&dock, QStringLiteral("pendingRow")).size(), 1u);
    // An explicit focus outranks being online: the card moves to the first handheld although that
    // one is offline, and is highlighted, which the card chosen by default was not.
    dock.setFocusedID(1);
    settle();
    // The card is fetched again, because a change of focus may replace the widget.
    card = dock.findChild<DeviceCard*>();
    EXPECT_EQ(card->view().name, "First");
    EXPECT_TRUE(card->highlighted());
    // The offline card reconnects through the device link; clicking the card opens the page.
    auto* reconnect = card->findChild<QPushButton*>(QStringLiteral("reconnect"));
    ASSERT_TRUE(reconnect);
    reconnect->click();
    ASSERT_EQ(link_.reconnected.size(), 1u);
    EXPECT_EQ(link_.reconnected[0].id, 1);
    QSignalSpy opened(&dock, &DeviceDock::openDevice);
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened.at(0).at(0).toLongLong(), 1);
    QSignalSpy connects(&dock, &DeviceDock::connectRequested);
    // With no stored handhelds and nothing in adb's list the dock falls back to its empty state,
    // whose button asks for the connect sheet through a signal.
    coordinator_->setDevices({});
    coordinator_->setADBStates({});
    settle();
    ASSERT_TRUE(dock.findChild<QPushButton*>(QStringLiteral("emptyAddDevice")));
    dock.findChild<QPushButton*>(QStringLiteral("emptyAddDevice"))->click();
    EXPECT_EQ(connects.count(), 1);
}

TEST_F(DeviceViews, DockAndDevicesPageCardsAreButtonsTheKeyboardOpens) {
    const auto first = device(1, "AAA", "First");
    const auto second = device(2, "BBB", "Second");
    coordinator_->setDevices({first, second});
    coordinator_->setADBStates({{"BBB", ADBDeviceStatus::device}});
    // Dock and page share one window so that Tab can walk across both, as it does in the
    // application, and so that one activation serves both.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* dock = new DeviceDock(coordinator_.get(), &link_, &window);
    auto* page = new DevicesPage(coordinator_.get(), &link_, &window);
    column->addWidget(page, 1);
    column->addWidget(dock);
    window.resize(700, 900);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    QSignalSpy dockOpened(dock, &DeviceDock::openDevice);
    QSignalSpy pageOpened(page, &DevicesPage::openDevice);

    // The dock: its card (the online handheld) and the other handheld's row, both Tab stops.
    auto* card = dock->findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    QAccessibleInterface* cardElement = QAccessible::queryAccessibleInterface(card);
    ASSERT_TRUE(cardElement);
    EXPECT_EQ(cardElement->role(), QAccessible::Button);
    EXPECT_TRUE(cardElement->text(QAccessible::Name).startsWith(QStringLiteral("Second, "))) << cardElement->text(QAccessible::Name).toStdString();
    EXPECT_EQ(cardElement->text(QAccessible::Description), QStringLiteral("Opens device settings"));
    EXPECT_TRUE(card->toolTip().contains(QStringLiteral("Open Second"))) << card->toolTip().toStdString();
    // Assistive technology can press the card without a key or a mouse; the press action has to be
    // offered for that, and is carried out on the page's card further down.
    EXPECT_TRUE(cardElement->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
    auto rows = named<QWidget>(dock, QStringLiteral("dockRow"));
    ASSERT_EQ(rows.size(), 1u);
    QAccessibleInterface* rowElement = QAccessible::queryAccessibleInterface(rows[0]);
    EXPECT_EQ(rowElement->role(), QAccessible::Button);
    EXPECT_TRUE(rowElement->text(QAccessible::Name).startsWith(QStringLiteral("First"))) << rowElement->text(QAccessible::Name).toStdString();
    EXPECT_EQ(rowElement->text(QAccessible::Description), QStringLiteral("Opens device settings"));

    card->setFocus(Qt::TabFocusReason);
    QTest::keyClick(card, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return dockOpened.count() == 1; }));
    EXPECT_EQ(dockOpened.at(0).at(0).toLongLong(), 2);
    // Tab walks on to the row; Space opens it.
    QWidget* at = card;
    while (QApplication::focusWidget() != rows[0]) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The focus must move with every Tab. Without this check a widget that swallows the key
        // would keep the loop running for ever.
        ASSERT_NE(QApplication::focusWidget(), at) << "Tab is stuck";
        at = QApplication::focusWidget();
        ASSERT_TRUE(dock->isAncestorOf(at) || page->isAncestorOf(at)) << at->metaObject()->className();
    }
    QTest::keyClick(rows[0], Qt::Key_Space);
    ASSERT_TRUE(waitFor([&] { return dockOpened.count() == 2; }));
    EXPECT_EQ(dockOpened.at(1).at(0).toLongLong(), 1);
    // The focused handheld's card carries the selected state.
    dock->setFocusedID(2);
    settle();
    card = dock->findChild<DeviceCard*>();
    // Selection is read from a newly fetched card, since focusing the handheld may have rebuilt
    // the one used above.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(card)->state().selected);

    // The devices page: one card per handheld, read as "name, status line", opened by the keyboard
    // and by the press action.
    auto cards = named<QWidget>(page, QStringLiteral("deviceRow"));
    ASSERT_EQ(cards.size(), 2u);
    // Puts the card of "First" at index 0, so the checks below do not depend on the order in which
    // the page created its rows.
    if (cards[0]->findChild<QLabel*>(QStringLiteral("deviceName"))->text() != QStringLiteral("First")) std::swap(cards[0], cards[1]);
    QAccessibleInterface* pageCard = QAccessible::queryAccessibleInterface(cards[0]);
    EXPECT_EQ(pageCard->role(), QAccessible::Button);
    const QString subtitle = cards[0]->findChild<QLabel*>(QStringLiteral("deviceSubtitle"))->text();
    // The accessible name is compared with the subtitle on screen, so what is heard and what is
    // seen cannot drift apart.
    EXPECT_EQ(pageCard->text(QAccessible::Name), QStringLiteral("First, ") + subtitle);
    EXPECT_EQ(pageCard->text(QAccessible::Description), QStringLiteral("Opens device settings"));
    cards[1]->setFocus(Qt::TabFocusReason);
    // The keypad's Enter is a key of its own in Qt, different from the Return used on the dock's
    // card.
    QTest::keyClick(cards[1], Qt::Key_Enter);
    ASSERT_TRUE(waitFor([&] { return pageOpened.count() == 1; }));
    EXPECT_EQ(pageOpened.at(0).at(0).toLongLong(), 2);
    // The count then goes from 1 to 2, and the second signal carries id 1, the handheld of this
    // card.
    pageCard->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(waitFor([&] { return pageOpened.count() == 2; }));
    EXPECT_EQ(pageOpened.at(1).at(0).toLongLong(), 1);
}

TEST_F(DeviceViews, DockCardClickSurvivesARebuildBetweenPressAndRelease) {
    // While a game streams the dock is rebuilt often (vitals, polls); a click whose press and
    // release straddle a rebuild still opens the handheld's page.
    const auto handheld = device(3, "RP5", "Pocket");
    coordinator_->setDevices({handheld});
    coordinator_->setADBStates({{"RP5", ADBDeviceStatus::device}});
    DeviceDock dock(coordinator_.get(), &link_);
    dock.resize(300, 500);
    dock.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dock));
    settle();
    auto* card = dock.findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    // The mouse events go to the window and not to the card. Qt then finds the receiving widget by
    // itself, as with a real mouse, and the test needs no pointer to a card that the rebuild may
    // have deleted.
    QWindow* window = dock.windowHandle();
    // Worked out before the press, while the card is certain to exist, and used for the release as
    // well, so the pointer does not move during the rebuild.
    const QPoint at = card->mapTo(&dock, QPoint(20, 10));
    QSignalSpy opened(&dock, &DeviceDock::openDevice);
    QTest::mouseMove(window, at);
    QTest::mousePress(window, Qt::LeftButton, {}, at);
    // The link's signal falls between press and release, and settling gives the dock time to
    // rebuild before the button is let go.
    emit link_.changed();
    settle();
    QTest::mouseRelease(window, Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return opened.count() == 1; }));
    EXPECT_EQ(opened.at(0).at(0).toLongLong(), 3);
}

TEST_F(DeviceViews, TrayCardOpensTheHandheldsPage) {
    // The name contains markup characters to show both treatments: the card's label must display
    // them as plain text, and the tooltip, where Qt may detect rich text, must carry them escaped
    // as &lt; and &gt;.
    const auto handheld = device(5, "RP5", "Retroid <i>Pocket</i> 5");
    coordinator_->setDevices({handheld});
    coordinator_->setADBStates({{"RP5", ADBDeviceStatus::device}});
    std::vector<std::optional<int64_t>> shown;
    TrayPanel panel(coordinator_.get(), [&](std::optional<int64_t> id) { shown.push_back(id); }, &link_);
    // An ordinary window in place of a popup, so the panel does not depend on popup behaviour
    // while the test works with it. The flags are set before show(), as changing them hides a
    // widget.
    panel.setWindowFlags(Qt::Window);
    panel.show();
    settle();
    // The request goes through an object shared by the whole application, so the spy is attached
    // just before the click and counts that one alone.
    QSignalSpy requests(&DeviceOpenRequests::shared(), &DeviceOpenRequests::openDevice);
    auto* card = panel.findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    // The handheld's own name is shown as written, never read as markup.
    EXPECT_EQ(card->findChild<QLabel*>(QStringLiteral("cardName"))->textFormat(), Qt::PlainText);
    EXPECT_TRUE(card->toolTip().contains(QStringLiteral("Open Retroid &lt;i&gt;Pocket&lt;/i&gt; 5"))) << card->toolTip().toStdString();
    QTest::mouseClick(card, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitFor([&] { return requests.count() == 1; }));
    EXPECT_EQ(requests.at(0).at(0).toLongLong(), 5);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], 5) << "the main window is shown first, keeping the id for the library window";
}

TEST_F(DeviceViews, TheDocksContinuityPanelShowsTheAnswerToACommandAboutAnyHandheld) {
    // Both handhelds claim this PC's session: the dock shows the conflict with no subject handheld,
    // and nothing is focused.
    coordinator_->setDevices({device(1, "AAA", "First"), device(2, "BBB", "Second")});
    coordinator_->setADBStates({{"AAA", ADBDeviceStatus::device}, {"BBB", ADBDeviceStatus::device}});
    // Builds the same live observation for either handheld: a game running on a virtual display
    // with its stream up. Two equal claims are what leaves the coordinator unable to name one
    // subject.
    const auto claiming = [](int64_t id) {
        return ContinuitySnapshot{.deviceID = id, .residence = GameResidence::virtualDisplay,
                                  .liveness = GameLiveness::resumed, .stream = StreamHealth::live};
    };
    coordinator_->setRunningGameObservations({{1, claiming(1)}, {2, claiming(2)}});
    DeviceDock dock(coordinator_.get(), &link_);
    dock.resize(300, 600);
    dock.show();
    settle();
    ASSERT_TRUE(dock.findChild<SessionContinuityPanel*>());
    // A precondition of the test: with a subject handheld, the panel could show the receipt simply
    // because it belongs to that one.
    ASSERT_FALSE(coordinator_->continuityPicture(std::nullopt).subjectDeviceID);

    // A quit asked about the second handheld is refused; the refusal is shown in the panel.
    coordinator_->requestContinuity(ContinuityCommand::quitSession, 2);
    // The receipt is there as soon as the request returns. Its text is taken from the coordinator,
    // so the test does not fix the wording of the refusal.
    ASSERT_TRUE(coordinator_->continuityReceipt());
    const QString message = QString::fromStdString(coordinator_->continuityReceipt()->message);
    ASSERT_TRUE(waitFor([&] {
        // Widgets waiting for deletion are removed first, so that a label of a replaced panel is
        // not taken for the current one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (auto* label : dock.findChildren<QLabel*>(QStringLiteral("receipt"))) {
            if (label->text() == message) return true;
        }
        return false;
    }, 10));
}

TEST_F(DeviceViews, TheTrayPanelOffersTheGameToContinueAndFollowsIt) {
    // Only the handheld and its games are stored, with no play time on either, which is why the
    // panel has no game to offer at first.
    storeLibrary({device(0, "RP5", "Retroid Pocket 5")}, {{0, GameSystem::nes}, {0, GameSystem::gba}});
    coordinator_->setADBStates({{"RP5", ADBDeviceStatus::device}});
    TrayPanel panel(coordinator_.get(), {}, &link_);
    panel.setWindowFlags(Qt::Window);
    panel.show();
    settle();
    // The panel's current row (a rebuilt panel leaves its old widgets to be deleted later).
    const auto shown = [&panel] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* title = panel.findChild<QLabel*>(QStringLiteral("gameTitle"));
        auto* action = panel.findChild<QPushButton*>(QStringLiteral("gameAction"));
        // Title, button text and whether the button can be pressed, in one value to compare. A
        // missing widget gives an empty string or false, so the lambda can be polled during a
        // rebuild.
        return std::tuple(title ? title->text() : QString(), action ? action->text() : QString(),
                          action && action->isEnabled());
    };
    EXPECT_EQ(shown(), std::tuple(QStringLiteral("No recent game"), QStringLiteral("Play Here"), false));

    // The library's games are played: the one played last is the game to continue.
    auto database = coordinator_->ensureStore();
    auto games = database->games();
    ASSERT_EQ(games.size(), 2u);
    const auto now = std::chrono::system_clock::now();
    // games[0] was played two hours ago and games[1] one hour ago, so the second is the latest.
    // The play time of 600 is the same for both and cannot decide the choice.
    database->updateGamePlayState(*games[0].id, now - std::chrono::hours(2), GameStatus::active, 600);
    database->updateGamePlayState(*games[1].id, now - std::chrono::hours(1), GameStatus::active, 600);
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] { return std::get<0>(shown()) == QString::fromStdString(games[1].displayName); }));
    EXPECT_EQ(shown(), std::tuple(QString::fromStdString(games[1].displayName), QStringLiteral("Play Here"), true));

    // Its handheld goes away: the game stays offered, but cannot be played here.
    coordinator_->setADBStates({});
    settle();
    EXPECT_EQ(shown(), std::tuple(QString::fromStdString(games[1].displayName), QStringLiteral("Play Here"), false));
}

// The coordinator and the link publish things the tray panel does not show (a discovery cycle, a
// handheld it does not know): the rows on screen stay, and a press held across them still clicks. A
// change it shows (here made by the clicked button's own handler) takes the old row off at once.
TEST_F(DeviceViews, TheTrayPanelKeepsItsRowsAndAPressThroughChangesItDoesNotShow) {
    // The handler passed to the panel adds a handheld while the button's click is still being
    // delivered. The panel must therefore take the button off the screen without destroying it
    // under its own signal.
    int adds = 0;
    std::vector<std::optional<int64_t>> shown;
    TrayPanel panel(coordinator_.get(), [&](std::optional<int64_t> id) { shown.push_back(id); }, &link_, nullptr, [&] {
        ++adds;
        coordinator_->setDevices({device(5, "RP5", "Retroid Pocket 5")});
        coordinator_->setADBStates({{"RP5", ADBDeviceStatus::device}});
    });
    panel.setWindowFlags(Qt::Window);
    panel.show();
    settle();
    // Both sources of change are set off, and events are then run so that a needless rebuild would
    // have happened before the caller looks.
    const auto notShown = [&](const std::vector<ADBDeviceState>& states) {
        emit link_.changed();
        coordinator_->setADBStates(states);
        settle();
    };

    // A guarded pointer turns null if the panel deletes the button, so the check after the change
    // fails cleanly instead of using freed memory.
    QPointer<QPushButton> add = panel.findChild<QPushButton*>(QStringLiteral("addDevice"));
    ASSERT_TRUE(add);
    QTest::mousePress(add, Qt::LeftButton);
    // (A handheld waiting for permission or without USB access is shown, in the prompt's place.)
    notShown({{"ZZZ", ADBDeviceStatus::offline}});
    ASSERT_TRUE(add) << "the button was deleted under the press";
    // Comparing the whole list shows two things at once: the button is the same object as before,
    // and no second one was added beside it.
    EXPECT_EQ(panel.findChildren<QPushButton*>(QStringLiteral("addDevice")), QList<QPushButton*>{add.data()});
    QTest::mouseRelease(add, Qt::LeftButton);
    EXPECT_EQ(adds, 1);
    EXPECT_FALSE(panel.isVisible()) << "the panel closes for the sheet";
    // The handheld came in the click's handler: its card took the prompt's place before anything
    // else ran.
    EXPECT_TRUE(panel.findChildren<QPushButton*>(QStringLiteral("addDevice")).isEmpty());
    // Nothing has run the event loop since the release, so one card here means the panel changed
    // within the click itself.
    ASSERT_EQ(panel.findChildren<DeviceCard*>().size(), 1);
    panel.show();
    settle();

    QPointer<DeviceCard> card = panel.findChild<DeviceCard*>();
    QPointer<QPushButton> action = panel.findChild<QPushButton*>(QStringLiteral("gameAction"));
    QTest::mousePress(card, Qt::LeftButton, {}, QPoint(20, 10));
    // "RP5" stays in the list with the same status, so nothing that the panel displays has
    // changed; "ZZZ" is not a stored handheld.
    notShown({{"RP5", ADBDeviceStatus::device}, {"ZZZ", ADBDeviceStatus::offline}});
    ASSERT_TRUE(card) << "the card was deleted under the press";
    EXPECT_EQ(panel.findChild<DeviceCard*>(), card.data());
    // The game row must be the same object too, not only the card that is being pressed.
    EXPECT_EQ(panel.findChild<QPushButton*>(QStringLiteral("gameAction")), action.data());
    QTest::mouseRelease(card, Qt::LeftButton, {}, QPoint(20, 10));
    ASSERT_TRUE(waitFor([&] { return !shown.empty(); })) << "the click was lost";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], 5);
}

// A handheld plugged in that this PC does not let Vantle open: the panel, popped up as from the tray,
// says so whole (every line of its text has room), is one of the application's windows for assistive
// technology (a popup would not be), and offers the install command of Android's USB rules, not
// another handheld. Escape takes it away.
TEST_F(DeviceViews, TheTrayPanelSaysAHandheldWithoutUSBAccessWholeAndOffersTheInstallCommand) {
    coordinator_->setADBStates({{"RP5", ADBDeviceStatus::noPermissions}});
    TrayPanel panel(coordinator_.get(), {}, &link_);
    // No tray icon position is given, only an empty rectangle. The real popup path is used because
    // the window's kind is part of what is tested.
    panel.popUpAt(QRect());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel, 60000));
    settle();

    auto* hint = panel.findChild<QLabel*>(QStringLiteral("noDeviceHint"));
    ASSERT_TRUE(hint);
    EXPECT_TRUE(hint->text().startsWith(QString::fromUtf8(DeviceDockView::noUSBAccessHint))) << hint->text().toStdString();
    for (auto* label : panel.findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        // heightForWidth is asked with the width the label really got. A label that needs three
        // lines at that width but has room for two fails here.
        EXPECT_GE(label->height(), label->heightForWidth(label->width()))
            << "cut off: " << label->text().toStdString() << " (" << label->width() << " px wide)";
        // A label can be tall enough and still reach past the panel's edge, so its rectangle is
        // moved into the panel's coordinates and must lie within them.
        EXPECT_TRUE(panel.rect().contains(QRect(label->mapTo(&panel, QPoint(0, 0)), label->size())))
            << label->text().toStdString();
    }

    // The application's accessible windows, as the AT-SPI bridge lists them.
    QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
    ASSERT_TRUE(application);
    // Looks through the children of the application's accessible object for one that stands for
    // this panel.
    bool listed = false;
    for (int i = 0; i < application->childCount(); ++i) {
        if (auto* child = application->child(i); child && child->object() == &panel) listed = true;
    }
    EXPECT_TRUE(listed) << "the panel is not among the application's windows for assistive technology";
    EXPECT_EQ(panel.windowTitle(), QStringLiteral("Vantle"));

    EXPECT_FALSE(panel.findChild<QPushButton*>(QStringLiteral("addDevice")));
    auto* install = panel.findChild<QPushButton*>(QStringLiteral("copyInstallCommand"));
    ASSERT_TRUE(install);
    EXPECT_EQ(install->text(), QStringLiteral("Copy Install Command"));
    // Emptied first, so that text left from an earlier copy cannot make the next check pass.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("sudo apt install android-sdk-platform-tools-common"));

    QTest::keyClick(&panel, Qt::Key_Escape);
    EXPECT_FALSE(panel.isVisible());
}

}  // namespace

TEST_F(DeviceViews, TheNoticePillCoversNoPageOfTheLibraryWindowTheDevicePageIncluded) {
    const auto stored = storeLibrary({device(0, "RP5SIM0001", "Retroid Pocket 5")}, {{0, GameSystem::nes}, {0, GameSystem::gba}});
    MainWindow window(coordinator_.get(), nullptr, preferences_, nullptr,
                      makeDeviceViewHosts(*coordinator_, link_, preferences_));
    window.resize(1280, 800);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 60000));
    auto* pill = window.libraryView()->noticePill();
    coordinator_->setErrorMessage("Couldn't reach the handheld");
    ASSERT_TRUE(waitFor([&] { return pill->isVisible() && pill->shownKey() == "error|Couldn't reach the handheld"; }));
    // A measurement during the entrance would compare the pages with a pill still on its way, so
    // the test waits until it rests 8 pixels from the top.
    ASSERT_TRUE(waitFor([&] { return pill->y() == 8; })) << "the pill's entrance is over";
    // The pill's geometry is given in its parent's coordinates. rectIn moves other widgets'
    // rectangles into the same system, so the two can be compared.
    QWidget* column = pill->parentWidget();
    auto rectIn = [column](QWidget* widget) { return QRect(widget->mapTo(column, QPoint(0, 0)), widget->size()); };

    struct Route {
        const char* name;
        SidebarItem item;
    };
    const Route routes[] = {{"Home", SidebarItem::home()},
                            {"All Games", SidebarItem::allGames()},
                            {"Devices", SidebarItem::devices()},
                            {"a handheld's page", SidebarItem::ofDevice(*stored[0].id)}};
    // For a QRect, bottom() is top plus height minus 1. A pill at 8 that is 40 high ends at 47, so
    // a page passes from 48 on, directly under it and without an overlap.
    for (const auto& route : routes) {
        window.model().setSidebarSelection(route.item);
        QWidget* page = window.libraryView()->currentPage();
        // Whatever the page shows at its top (a hero, a toolbar row, a breadcrumb) starts under the pill.
        ASSERT_TRUE(waitFor([&] { return page->isVisible() && rectIn(page).top() > pill->geometry().bottom(); }))
            << route.name << ": the page starts under the pill";
    }
    // The handheld's page: its breadcrumb in full under the pill.
    auto* crumb = window.libraryView()->currentPage()->findChild<QWidget*>(QStringLiteral("breadcrumb"));
    ASSERT_TRUE(crumb);
    EXPECT_GT(rectIn(crumb).top(), pill->geometry().bottom());

    // The pill goes: the pages take the band back.
    coordinator_->setErrorMessage(std::nullopt);
    coordinator_->clearIssue(SetupIssue::Family::adb);
    // Another notice may take the place of the one removed, so a different key counts as gone too.
    ASSERT_TRUE(waitFor([&] { return pill->isHidden() || pill->shownKey() != "error|Couldn't reach the handheld"; }));
    // The band is given back only when no pill is left. If another notice is on show, the pages
    // rightly stay below it and there is nothing to check.
    if (pill->isHidden()) {
        ASSERT_TRUE(waitFor([&] { return rectIn(window.libraryView()->currentPage()).top() == 0; }));
    }
}

// What the keyboard does without moving the keyboard is said: F9 says whether the sidebar is now
// shown, and a handheld's page opened from its dock card (the keyboard stays on the card) says it
// opened, except where the set-up sheet opens over it, which is heard as it opens.
TEST_F(DeviceViews, F9AndTheDockCardSayWhatTheyShowed) {
    auto stored = storeLibrary({device(0, "RP5SIM0001", "Retroid Pocket 5")}, {{0, GameSystem::nes}});
    coordinator_->setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    ShownNotifications heard;
    MainWindow window(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link_, preferences_));
    window.resize(1280, 800);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
    settle();
    heard.settle();
    // Whatever was announced while the window opened is dropped, so the later comparisons hold
    // only the effects of the keys.
    heard.names.clear();
    // Sends the key to whichever widget has the keyboard, as a real press would go. The ASSERT
    // leaves just this lambda, so its callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto press = [](Qt::Key key) {
        ASSERT_TRUE(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), key);
        settle();
    };

    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_F9));
    heard.settle();
    EXPECT_FALSE(window.libraryView()->sidebar()->isVisible());
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_F9));
    heard.settle();
    EXPECT_TRUE(window.libraryView()->sidebar()->isVisible());
    // Joining the names checks wording, order and number together: a repeated or extra
    // announcement would change the string.
    EXPECT_EQ(heard.names.join(" | ").toStdString(), "Sidebar hidden | Sidebar shown");

    // The first visit: the sheet opens over the page, and says so itself.
    heard.names.clear();
    auto* card = window.libraryView()->dock()->findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    card->setFocus(Qt::TabFocusReason);
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
    ASSERT_TRUE(waitFor([&] { return window.windowTitle() == QStringLiteral("Retroid Pocket 5"); }));
    auto* page = qobject_cast<DevicePage*>(window.libraryView()->currentPage());
    ASSERT_TRUE(page);
    ASSERT_TRUE(waitFor([&] { return page->setupSheet() && page->setupSheet()->isVisible(); }));
    heard.settle();
    EXPECT_FALSE(heard.names.contains(QStringLiteral("Opened Retroid Pocket 5"))) << heard.names.join(" | ").toStdString();
    // This visit used up the one automatic opening of the checklist, so the next one shows the
    // page with nothing over it.
    page->setupSheet()->reject();
    settle();

    // Later visits: the page's opening is said.
    window.model().setSidebarSelection(SidebarItem::home());
    settle();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
    card = window.libraryView()->dock()->findChild<DeviceCard*>();
    ASSERT_TRUE(card);
    card->setFocus(Qt::TabFocusReason);
    // Cleared after the card took the focus, so only what the key press causes is compared.
    heard.names.clear();
    ASSERT_NO_FATAL_FAILURE(press(Qt::Key_Return));
    ASSERT_TRUE(waitFor([&] { return window.windowTitle() == QStringLiteral("Retroid Pocket 5"); }));
    heard.settle();
    EXPECT_EQ(heard.names.join(" | ").toStdString(), "Opened Retroid Pocket 5");
}

// The library window watches "/" for its search across the whole application. A row of the
// handheld's controls that records a key takes "/" as the key to bind, in the real window.
TEST_F(DeviceViews, ARecordingControlsRowOfTheLibraryWindowTakesTheSlashKey) {
    const auto stored = storeLibrary({device(0, "RP5SIM0001", "Retroid Pocket 5")}, {{0, GameSystem::nes}});
    MainWindow window(coordinator_.get(), nullptr, preferences_, nullptr,
                      makeDeviceViewHosts(*coordinator_, link_, preferences_));
    window.resize(1280, 800);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
    window.model().setSidebarSelection(SidebarItem::ofDevice(*stored[0].id));
    DevicePage* page = nullptr;
    // The pointer is assigned inside the condition, so when the wait succeeds it holds the page
    // that was found visible.
    ASSERT_TRUE(waitFor([&] { return (page = window.findChild<DevicePage*>()) && page->isVisible(); }));
    page->setTab(DevicePageTab::controls);
    KeyBindingEditor* editor = nullptr;
    // Searches with dynamic_cast, which goes by the C++ type and works whether or not the class
    // declares a Qt meta-object. The cast of nullptr gives both returns the same type, as the
    // lambda's deduced result needs.
    auto findEditor = [&] {
        for (auto* widget : window.findChildren<QWidget*>()) {
            if (auto* found = dynamic_cast<KeyBindingEditor*>(widget)) return found;
        }
        return static_cast<KeyBindingEditor*>(nullptr);
    };
    ASSERT_TRUE(waitFor([&] { return (editor = findEditor()) && editor->isVisible(); }));

    using A = Keymap::Action;
    QTest::mouseClick(editor->keyButton(A::shoulderL), Qt::LeftButton);
    // The key may be sent only once the capture view has the keyboard; before that, "/" would be
    // an ordinary key press in the window.
    ASSERT_TRUE(waitFor([&] { return editor->captureView() && editor->captureView()->hasFocus(); }));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Slash, Qt::NoModifier);
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_EQ(preferences_->integer("vantle.keymap.shoulderL"), 44) << "the slash key's code";
    // Storing the binding is half of it: the same key press must not have reached the window's
    // search as well.
    EXPECT_FALSE(window.model().searchOpen()) << "\"/\" opened the library search while a row recorded";
    EXPECT_FALSE(window.searchField()->hasFocus());

    // With no row recording, "/" opens the search as before.
    editor->keyButton(A::shoulderR)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Slash, Qt::NoModifier);
    EXPECT_TRUE(waitFor([&] { return window.model().searchOpen(); }));
    EXPECT_FALSE(editor->capturing());
}

// Whether `label` shows the whole of its text: every line of it fits the label's width, the lines
// fit its height, and no window edge or parent cuts the label off.
static ::testing::AssertionResult showsWholeText(QLabel* label) {
    // Null is reported as a failure, so a label that was not found can be passed in directly.
    if (!label || !label->isVisible()) return ::testing::AssertionFailure() << "not shown";
    const QRect room = label->contentsRect();
    const QFontMetrics metrics(label->font());
    // The wrapped text is laid out in the label's real width with a height of 100000, so the
    // height is in effect unlimited and the result is what the text needs. With 200x30 available,
    // text that wraps to 200x45 fails on its height; a single word wider than 200 fails on its
    // width.
    const QRect needed = label->wordWrap()
                             ? metrics.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, label->text())
                             : QRect(0, 0, metrics.horizontalAdvance(label->text()), metrics.height());
    if (needed.width() > room.width() || needed.height() > room.height())
        return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" needs " << needed.width() << "x"
                                             << needed.height() << " and has " << room.width() << "x" << room.height();
    // The label may be large enough itself and still be clipped by a parent. Its visible region is
    // then smaller than its rectangle.
    if (label->visibleRegion().boundingRect() != label->rect())
        return ::testing::AssertionFailure() << "\"" << label->text().toStdString() << "\" is cut off by what holds it";
    return ::testing::AssertionSuccess();
}

// The window at its default width with no handheld: the dock's prompt and the Devices page's
// empty state are shown whole, on as many lines as they need.
TEST_F(DeviceViews, TheEmptyDevicePromptsAreShownWholeAtTheDefaultWidth) {
    MainWindow w(coordinator_.get(), nullptr, preferences_, nullptr, makeDeviceViewHosts(*coordinator_, link_, preferences_));
    w.resize(MainWindow::defaultWidth, MainWindow::defaultHeight);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w, 60000));
    // A larger minimum size or the window system could have changed the width, and the results
    // below would then not be about the default.
    ASSERT_EQ(w.width(), MainWindow::defaultWidth);
    QLabel* prompt = nullptr;
    ASSERT_TRUE(waitFor([&] {
        auto* empty = w.findChild<QWidget*>(QStringLiteral("dockEmpty"));
        if (!empty || !empty->isVisible()) return false;
        // The label is found by its text, and prompt keeps its value after the wait for the check
        // that follows.
        for (auto* label : empty->findChildren<QLabel*>()) {
            if (label->text() == QStringLiteral("Pair over Wi-Fi or plug in USB")) prompt = label;
        }
        return prompt != nullptr;
    }));
    apptest::settle();
    EXPECT_TRUE(showsWholeText(prompt));

    w.model().setSidebarSelection(SidebarItem::devices());
    QWidget* empty = nullptr;
    ASSERT_TRUE(waitFor([&] {
        empty = w.findChild<QWidget*>(QStringLiteral("unavailable"));
        return empty && empty->isVisible();
    }));
    apptest::settle();
    const auto labels = empty->findChildren<QLabel*>();
    // The count is fixed so that the loop below cannot pass by finding no labels at all.
    ASSERT_EQ(labels.size(), 2);
    for (auto* label : labels) EXPECT_TRUE(showsWholeText(label));
}
