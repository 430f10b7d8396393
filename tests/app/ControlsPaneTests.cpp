// The key-binding editor, the key capture field, the controller monitor and the controls pane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "../support/ShownNotifications.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "Design/FocusRing.hpp"
#include "Devices/ControllerMonitor.hpp"
#include "Devices/ControlsSettingsView.hpp"
#include "Devices/DeviceVisuals.hpp"
#include "Devices/DeviceWidgets.hpp"
#include "Devices/HandheldPreviewView.hpp"
#include "Devices/KeyBindingEditor.hpp"
#include "Devices/KeyCaptureView.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/Keymap.hpp"

using namespace vantle;
using namespace vantle::app;
using A = Keymap::Action;

namespace {

// A key press as the X11 platform delivers it: the X11 key code as the native scan code.
void press(QWidget* target, int qtKey, quint32 x11KeyCode, Qt::KeyboardModifiers modifiers = {}, const QString& text = {}) {
    QKeyEvent override(QEvent::ShortcutOverride, qtKey, modifiers, x11KeyCode, 0, 0, text);
    QApplication::sendEvent(target, &override);
    QKeyEvent event(QEvent::KeyPress, qtKey, modifiers, x11KeyCode, 0, 0, text);
    QApplication::sendEvent(target, &event);
    QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, x11KeyCode, 0, 0, text);
    QApplication::sendEvent(target, &release);
}

// Runs queued work (the editor swaps its rows after the key event).
void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

std::vector<std::string> keymapKeys(const Preferences& prefs) {
    std::vector<std::string> out;
    for (const auto& key : prefs.keys()) {
        if (key.rfind("vantle.keymap.", 0) == 0) out.push_back(key);
    }
    return out;
}

// A hub whose controllers a test plugs in and moves by hand: the monitor's rules, element by
// element, without SDL's own scaling of axis values.
class HandController final : public ControllerHub {
public:
    struct Pad {
        ControllerID id;
        std::string name;
        std::string category;
        bool full = true;
        ControllerReading reading;
    };

    void plug(Pad pad) {
        pads_.push_back(std::move(pad));
        notifyChange(Change::connected, pads_.back().id);
    }
    void unplug(ControllerID id) {
        std::erase_if(pads_, [id](const Pad& p) { return p.id == id; });
        notifyChange(Change::disconnected, id);
    }
    void makeCurrent(ControllerID id) {
        current_ = id;
        notifyChange(Change::becameCurrent, id);
    }
    // Changes a controller's reading and reports it, as a pump of the real hub would.
    template <typename F>
    void move(ControllerID id, F change) {
        for (auto& pad : pads_) {
            if (pad.id == id) change(pad.reading);
        }
        auto observers = values_;
        for (const auto& [observerID, entry] : observers) {
            if (entry.first == id && values_.count(observerID)) entry.second();
        }
    }
    // A late report for a controller that is gone.
    void reportFor(ControllerID id) {
        auto observers = values_;
        for (const auto& [observerID, entry] : observers) {
            if (entry.first == id) entry.second();
        }
    }

    std::vector<ControllerID> controllers() const override {
        std::vector<ControllerID> ids;
        for (const auto& pad : pads_) ids.push_back(pad.id);
        return ids;
    }
    std::optional<ControllerID> current() const override { return current_; }
    bool hasExtendedGamepad(ControllerID id) const override {
        const Pad* pad = find(id);
        return pad && pad->full;
    }
    std::optional<ControllerReading> reading(ControllerID id) const override {
        // A controller that is gone still answers with its last reading here, so that a late
        // report has something to apply.
        for (const auto& pad : removedOrPresent_) {
            if (pad.id == id) return pad.reading;
        }
        const Pad* pad = find(id);
        if (!pad || !pad->full) return std::nullopt;
        return pad->reading;
    }
    std::string name(ControllerID id) const override {
        const Pad* pad = find(id);
        return pad ? pad->name : "";
    }
    std::string productCategory(ControllerID id) const override {
        const Pad* pad = find(id);
        return pad ? pad->category : "";
    }
    Subscription observeChanges(std::function<void(Change, ControllerID)> observer) override {
        const int key = next_++;
        changes_[key] = std::move(observer);
        return Subscription([this, key] { changes_.erase(key); });
    }
    Subscription observeValues(ControllerID id, std::function<void()> observer) override {
        const int key = next_++;
        values_[key] = {id, std::move(observer)};
        return Subscription([this, key] { values_.erase(key); });
    }
    std::size_t observerCount() const override { return changes_.size() + values_.size(); }

    std::vector<Pad> removedOrPresent_;

private:
    const Pad* find(ControllerID id) const {
        for (const auto& pad : pads_) {
            if (pad.id == id) return &pad;
        }
        return nullptr;
    }
    void notifyChange(Change change, ControllerID id) {
        auto observers = changes_;
        for (const auto& entry : observers) entry.second(change, id);
    }

    std::vector<Pad> pads_;
    std::optional<ControllerID> current_;
    std::map<int, std::function<void(Change, ControllerID)>> changes_;
    std::map<int, std::pair<ControllerID, std::function<void()>>> values_;
    int next_ = 1;
};

ControllerReading withOptions() {
    ControllerReading r;
    r.buttonOptions = false;
    return r;
}

}  // namespace

// MARK: key capture

TEST(KeyCapture, RecordsMacCodesOfX11KeysAndCancelsOnEscape) {
    struct Case {
        const char* what;
        int qtKey;
        quint32 x11;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::uint16_t> captured;
        bool cancelled;
    };
    const Case cases[] = {
        {"X", Qt::Key_X, 53, {}, 7, false},
        {"Tab", Qt::Key_Tab, 23, {}, 48, false},
        {"Shift alone", Qt::Key_Shift, 50, Qt::ShiftModifier, std::nullopt, false},
        {"Control alone", Qt::Key_Control, 37, Qt::ControlModifier, std::nullopt, false},
        {"Shift+A", Qt::Key_A, 38, Qt::ShiftModifier, 0, false},
        {"slash", Qt::Key_Slash, 61, {}, 44, false},
        {"Ctrl+R", Qt::Key_R, 27, Qt::ControlModifier, 15, false},
        {"Escape", Qt::Key_Escape, 9, {}, std::nullopt, true},
        {"no scan code: Qt key", Qt::Key_Space, 0, {}, 49, false},
        {"unmapped", Qt::Key_LaunchMail, 0, {}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        KeyCaptureView view(QStringLiteral("A"));
        std::vector<std::uint16_t> captured;
        int cancels = 0;
        view.onCapture = [&](std::uint16_t code) { captured.push_back(code); };
        view.onCancel = [&] { ++cancels; };
        press(&view, c.qtKey, c.x11, c.modifiers);
        EXPECT_EQ(captured, c.captured ? std::vector<std::uint16_t>{*c.captured} : std::vector<std::uint16_t>{}) << c.what;
        EXPECT_EQ(cancels, c.cancelled ? 1 : 0) << c.what;
    }
    // Without actions set, keys are taken and nothing happens.
    KeyCaptureView bare(QStringLiteral("B"));
    press(&bare, Qt::Key_X, 53);
    press(&bare, Qt::Key_Escape, 9);
    EXPECT_EQ(bare.accessibleName(), "Record B key binding");
}

TEST(KeyCapture, TakesEveryShortcutOfItsWindowWhileItHasTheFocus) {
    QMainWindow window;
    int syncs = 0, searches = 0, finds = 0;
    auto* sync = window.addAction(QStringLiteral("Sync"));
    sync->setShortcut(QKeySequence(QStringLiteral("Ctrl+R")));
    QObject::connect(sync, &QAction::triggered, [&] { ++syncs; });
    auto* search = window.addAction(QStringLiteral("Search"));
    search->setShortcut(QKeySequence(QStringLiteral("/")));
    QObject::connect(search, &QAction::triggered, [&] { ++searches; });
    auto* find = window.addAction(QStringLiteral("Find"));
    find->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
    QObject::connect(find, &QAction::triggered, [&] { ++finds; });
    auto* central = new QWidget(&window);
    window.setCentralWidget(central);
    auto* capture = new KeyCaptureView(QStringLiteral("A"), central);
    auto* other = new QPushButton(QStringLiteral("Other"), central);
    other->move(0, 40);
    std::vector<std::uint16_t> captured;
    capture->onCapture = [&](std::uint16_t code) { captured.push_back(code); };
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    // Control: the shortcuts are live for any other focus.
    other->setFocus();
    QTest::keyClick(other, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(other, Qt::Key_Slash);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(searches, 1);

    capture->setFocus();
    QTest::keyClick(capture, Qt::Key_R, Qt::ControlModifier);
    QTest::keyClick(capture, Qt::Key_Slash);
    QTest::keyClick(capture, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClick(capture, Qt::Key_Tab);
    EXPECT_EQ(syncs, 1);
    EXPECT_EQ(searches, 1);
    EXPECT_EQ(finds, 0);
    EXPECT_TRUE(capture->hasFocus()) << "Tab is recorded, not a focus move";
    EXPECT_EQ(captured, (std::vector<std::uint16_t>{15, 44, 3, 48}));
}

TEST(KeyCapture, DrawsItsPromptByWidth) {
    for (int width : {110, 40}) {
        KeyCaptureView view(QStringLiteral("A"));
        view.resize(width, 26);
        const QImage image = view.grab().toImage();
        EXPECT_EQ(image.width(), width);
    }
    EXPECT_EQ(KeyCaptureView(QStringLiteral("A")).sizeHint(), QSize(110, 22));
}

// MARK: key-binding editor

TEST(KeyBindingEditor, ListsFourteenRowsForEveryHandheld) {
    InMemoryPreferences prefs;
    KeyBindingEditor editor(prefs);
    const std::vector<A> expected{A::buttonA, A::buttonB,  A::buttonX,  A::buttonY,    A::dpadUp,   A::dpadDown, A::dpadLeft,
                                  A::dpadRight, A::shoulderL, A::shoulderR, A::triggerL, A::triggerR, A::start, A::select};
    for (const char* id : {"anbernic-rg405v", "ayaneo-pocket-ds", "unknown"}) {
        editor.setProfile(HandheldLayoutProfile::forDevice(std::string_view(id)));
        EXPECT_EQ(editor.listedActions(), expected) << id;
    }
    QStringList titles;
    for (A action : expected) titles << KeyBindingEditor::rowTitle(action);
    EXPECT_EQ(titles.join(","), "A,B,X,Y,D-pad Up,D-pad Down,D-pad Left,D-pad Right,L1,R1,L2,R2,Start,Select");
    EXPECT_EQ(editor.keyButton(A::buttonA)->text(), "X");
    EXPECT_EQ(editor.keyButton(A::start)->text(), "↩ Return");
    // The key is in the name, which is what a screen reader speaks of a push button (the bridge
    // carries no value text for one, nor the button's text once it has a name).
    EXPECT_EQ(editor.keyButton(A::buttonA)->accessibleName(), "Change A key binding, X");
    EXPECT_EQ(editor.keyButton(A::start)->accessibleName(), "Change Start key binding, ↩ Return");
    EXPECT_EQ(editor.keyButton(A::buttonA)->accessibleDescription(), "Press a new key to assign it, or Escape to cancel.");
    EXPECT_EQ(editor.keyButton(A::buttonA)->toolTip(), "Change the PC key for A");
    EXPECT_EQ(editor.keyButton(A::back), nullptr);
}

TEST(KeyBindingEditor, RecordingAKeyMovesItOffEveryOtherActionAndTheStreamReadsIt) {
    InMemoryPreferences prefs;
    KeyBindingEditor editor(prefs);
    std::vector<HandheldControl> selections;
    editor.onSelect = [&](HandheldControl c) { selections.push_back(c); };
    editor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));

    // B's key button starts a recording; X (X11 53) is A's default key.
    QTest::mouseClick(editor.keyButton(A::buttonB), Qt::LeftButton);
    settle();
    EXPECT_EQ(selections, std::vector<HandheldControl>{HandheldControl::buttonB});
    ASSERT_EQ(editor.capturing(), A::buttonB);
    ASSERT_NE(editor.captureView(), nullptr);
    EXPECT_EQ(editor.keyButton(A::buttonB), nullptr);
    press(editor.captureView(), Qt::Key_X, 53);
    settle();
    EXPECT_EQ(editor.capturing(), std::nullopt);
    EXPECT_EQ(editor.revision(), 1);
    EXPECT_EQ(prefs.integer("vantle.keymap.buttonB"), 7);
    EXPECT_EQ(prefs.integer("vantle.keymap.buttonA"), 65535);
    EXPECT_EQ(editor.keyButton(A::buttonA)->text(), "Unassigned");
    EXPECT_EQ(editor.keyButton(A::buttonB)->text(), "X");
    EXPECT_EQ(editor.keyButton(A::buttonA)->accessibleName(), "Change A key binding, Unassigned");
    EXPECT_EQ(editor.keyButton(A::buttonB)->accessibleName(), "Change B key binding, X");
    // The stream engine's lookup now plays B for that key.
    EXPECT_EQ(Keymap::action(7, prefs), A::buttonB);

    // Escape keeps the old key; moving the recording to another row leaves the first unchanged.
    QTest::mouseClick(editor.keyButton(A::buttonY), Qt::LeftButton);
    settle();
    QTest::mouseClick(editor.keyButton(A::start), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor.capturing(), A::start);
    EXPECT_EQ(editor.keyButton(A::buttonY)->text(), "A");
    press(editor.captureView(), Qt::Key_Escape, 9);
    settle();
    EXPECT_EQ(editor.capturing(), std::nullopt);
    EXPECT_FALSE(prefs.contains("vantle.keymap.start"));

    // Delete takes the key from `back`, which is not listed; the same key again is stored explicitly.
    editor.commit(51, A::select);
    EXPECT_EQ(prefs.integer("vantle.keymap.back"), 65535);
    editor.commit(51, A::select);
    EXPECT_EQ(prefs.integer("vantle.keymap.select"), 51);
    EXPECT_EQ(prefs.integer("vantle.keymap.back"), 65535);
    editor.commit(12, A::shoulderL);  // L1's own default
    EXPECT_EQ(prefs.integer("vantle.keymap.shoulderL"), 12);

    // "Reset keys" removes every stored binding, listed or not, and keeps the selection.
    editor.setSelected(HandheldControl::select);
    QTest::mouseClick(editor.resetButton(), Qt::LeftButton);
    EXPECT_EQ(keymapKeys(prefs), std::vector<std::string>{});
    EXPECT_EQ(editor.keyButton(A::buttonA)->text(), "X");
    EXPECT_EQ(Keymap::macKeyCode(A::back, prefs), 51);
    EXPECT_EQ(editor.revision(), 4 + 1);
}

TEST(KeyBindingEditor, ARecordingIsStartedFromTheKeyboardAndItsFieldReadsAsATextField) {
    InMemoryPreferences prefs;
    KeyBindingEditor editor(prefs);
    editor.show();
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));

    // Space on B's key button starts the recording; the field takes the keyboard.
    QPushButton* button = editor.keyButton(A::buttonB);
    button->setFocus(Qt::TabFocusReason);
    QTest::keyClick(button, Qt::Key_Space);
    settle();
    ASSERT_EQ(editor.capturing(), A::buttonB);
    KeyCaptureView* field = editor.captureView();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }));

    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(element, nullptr);
    EXPECT_EQ(element->role(), QAccessible::EditableText);
    EXPECT_EQ(element->text(QAccessible::Name), "Record B key binding");
    EXPECT_EQ(element->text(QAccessible::Value), "Press a key");
    // The value is spoken before the hint: the desktop's bridge carries no value text.
    EXPECT_EQ(element->text(QAccessible::Description),
              "Press a key. Press a new key to assign it. Press Escape to cancel and keep the current binding.");
    EXPECT_TRUE(element->state().focused);

    // The next key is the binding.
    press(field, Qt::Key_X, 53);
    settle();
    EXPECT_EQ(editor.capturing(), std::nullopt);
    EXPECT_EQ(prefs.integer("vantle.keymap.buttonB"), 7);
}

TEST(KeyBindingEditor, ResetRemovesAllSixteenStoredEntries) {
    InMemoryPreferences prefs;
    for (A action : Keymap::allActions) Keymap::unassignMacKeyCode(action, prefs);
    ASSERT_EQ(keymapKeys(prefs).size(), 16u);
    KeyBindingEditor editor(prefs);
    EXPECT_EQ(editor.keyButton(A::dpadUp)->text(), "Unassigned");
    editor.resetKeys();
    EXPECT_TRUE(keymapKeys(prefs).empty());
    EXPECT_EQ(editor.keyButton(A::dpadUp)->text(), "↑");
    // Heard by the label it shows (speech input names it by that), the rest told as its description.
    QAccessibleInterface* reset = QAccessible::queryAccessibleInterface(editor.resetButton());
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->text(QAccessible::Name).toStdString(), "Reset keys");
    EXPECT_EQ(reset->text(QAccessible::Description).toStdString(), "Resets all PC key bindings to their defaults");
}

// MARK: controller monitor

TEST(ControllerMonitor, ListsControllersWithNamesDetailsAndTheCurrentOne) {
    HandController hub;
    ControllerMonitor monitor(hub);
    int listChanges = 0;
    QObject::connect(&monitor, &ControllerMonitor::devicesChanged, [&] { ++listChanges; });
    monitor.start();
    monitor.start();
    EXPECT_EQ(hub.observerCount(), 1u) << "a second start registers nothing";
    hub.plug({1, "  Pad One \n", "DualSense", true, withOptions()});
    hub.plug({2, "", "", true, {}});
    hub.plug({3, "Xbox One", "xbox one", true, {}});
    hub.plug({4, "Stick", "Joystick", false, {}});
    ASSERT_EQ(monitor.devices().size(), 4u);
    EXPECT_EQ(monitor.devices()[0].name, "Pad One");
    EXPECT_EQ(monitor.devices()[0].detail, "DualSense");
    EXPECT_EQ(monitor.devices()[1].name, "Controller");
    EXPECT_EQ(monitor.devices()[1].detail, "Connected");
    EXPECT_EQ(monitor.devices()[2].detail, "Connected");
    EXPECT_EQ(monitor.devices()[3].detail, "No full gamepad");
    EXPECT_FALSE(monitor.devices()[3].hasFullGamepad);
    const int before = listChanges;
    hub.makeCurrent(2);
    EXPECT_TRUE(monitor.devices()[1].isCurrent);
    EXPECT_FALSE(monitor.devices()[0].isCurrent);
    EXPECT_EQ(listChanges, before + 1);
    hub.makeCurrent(2);
    EXPECT_EQ(listChanges, before + 1) << "an equal list is not published again";
    EXPECT_EQ(ControllerMonitor::detail(" \t", "Pad", true), "Connected");
}

TEST(ControllerMonitor, HeldControlsAndPressEvents) {
    HandController hub;
    ControllerMonitor monitor(hub);
    monitor.start();
    hub.plug({1, "One", "", true, withOptions()});
    hub.plug({2, "Two", "", true, withOptions()});

    // Two controllers hold A: A stays held until both let go; each new press is one event.
    hub.move(1, [](ControllerReading& r) { r.buttonA = true; });
    ASSERT_TRUE(monitor.pressEvent());
    EXPECT_EQ(*monitor.pressEvent(), (ControllerMonitor::PressEvent{HandheldControl::buttonA, 1}));
    hub.move(2, [](ControllerReading& r) { r.buttonA = true; });
    EXPECT_EQ(monitor.pressEvent()->serial, 2u);
    hub.move(1, [](ControllerReading& r) { r.buttonA = false; });
    EXPECT_EQ(monitor.pressed(), std::set<HandheldControl>{HandheldControl::buttonA});
    hub.move(2, [](ControllerReading& r) { r.buttonA = false; });
    EXPECT_TRUE(monitor.pressed().empty());
    EXPECT_EQ(monitor.pressEvent()->serial, 2u) << "a release publishes nothing";

    // Triggers at the threshold, sticks by deflection.
    struct Analog {
        float trigger;
        bool held;
    };
    for (const Analog& a : {Analog{0.49f, false}, Analog{0.5f, true}, Analog{0.7f, true}, Analog{0.2f, false}}) {
        hub.move(1, [&](ControllerReading& r) { r.leftTrigger = a.trigger; });
        EXPECT_EQ(monitor.pressed().count(HandheldControl::triggerL) > 0, a.held) << a.trigger;
    }
    EXPECT_EQ(monitor.pressEvent()->control, HandheldControl::triggerL);
    const auto serialAfterTrigger = monitor.pressEvent()->serial;
    EXPECT_EQ(serialAfterTrigger, 3u) << "0.5 and 0.7 are one press";
    hub.move(1, [](ControllerReading& r) { r.leftThumbstickX = 0.3f, r.leftThumbstickY = 0.2f; });
    EXPECT_FALSE(monitor.pressed().count(HandheldControl::leftStick));
    hub.move(1, [](ControllerReading& r) { r.leftThumbstickX = 0.5f, r.leftThumbstickY = 0; });
    EXPECT_TRUE(monitor.pressed().count(HandheldControl::leftStick));
    hub.move(1, [](ControllerReading& r) { r.leftThumbstickX = 0; });

    // The d-pad: a diagonal from rest is one event (down); up → up-right adds right; centre clears.
    hub.move(1, [](ControllerReading& r) { r.dpadDown = r.dpadLeft = true; });
    EXPECT_EQ(monitor.pressed(), (std::set<HandheldControl>{HandheldControl::dpadDown, HandheldControl::dpadLeft}));
    EXPECT_EQ(monitor.pressEvent()->control, HandheldControl::dpadDown);
    const auto afterDiagonal = monitor.pressEvent()->serial;
    EXPECT_EQ(afterDiagonal, serialAfterTrigger + 2);  // the stick, then the diagonal
    hub.move(1, [](ControllerReading& r) { r.dpadDown = r.dpadLeft = false; r.dpadUp = true; });
    hub.move(1, [](ControllerReading& r) { r.dpadRight = true; });
    EXPECT_EQ(monitor.pressEvent()->control, HandheldControl::dpadRight);
    EXPECT_EQ(monitor.pressEvent()->serial, afterDiagonal + 2);
    hub.move(1, [](ControllerReading& r) { r.dpadUp = r.dpadRight = false; });
    EXPECT_TRUE(monitor.pressed().empty());
    EXPECT_EQ(monitor.pressEvent()->serial, afterDiagonal + 2);

    // Menu is Start, options is Select.
    hub.move(2, [](ControllerReading& r) { r.buttonMenu = true; r.buttonOptions = true; });
    EXPECT_EQ(monitor.pressed(), (std::set<HandheldControl>{HandheldControl::start, HandheldControl::select}));
}

TEST(ControllerMonitor, UnpluggingAControllerReleasesWhatItHeldWithoutAnEvent) {
    HandController hub;
    ControllerMonitor monitor(hub);
    monitor.start();
    hub.plug({1, "One", "", true, withOptions()});
    hub.plug({2, "Two", "", true, withOptions()});
    hub.plug({3, "Plain", "", false, {}});
    hub.move(1, [](ControllerReading& r) { r.buttonA = true; });
    hub.move(2, [](ControllerReading& r) { r.buttonB = true; });
    hub.move(1, [](ControllerReading& r) { r.buttonY = true; });
    const auto last = *monitor.pressEvent();
    hub.removedOrPresent_.push_back({1, "One", "", true, [] {
                                         ControllerReading r;
                                         r.buttonA = true;
                                         r.buttonX = true;
                                         return r;
                                     }()});
    hub.unplug(1);
    EXPECT_EQ(monitor.pressed(), std::set<HandheldControl>{HandheldControl::buttonB}) << "the other controller keeps B";
    EXPECT_EQ(*monitor.pressEvent(), last);
    // A late report of the unplugged controller (still answering with A and X held) lights nothing.
    hub.reportFor(1);
    EXPECT_EQ(monitor.pressed(), std::set<HandheldControl>{HandheldControl::buttonB});
    EXPECT_EQ(*monitor.pressEvent(), last);

    // A controller without the full gamepad never lights anything.
    hub.move(3, [](ControllerReading& r) { r.buttonA = true; });
    EXPECT_EQ(monitor.pressed(), std::set<HandheldControl>{HandheldControl::buttonB});

    // Stop drops held controls and observers; the list and the last press stay; the serial
    // counts on after a restart.
    monitor.stop();
    EXPECT_TRUE(monitor.pressed().empty());
    EXPECT_EQ(hub.observerCount(), 0u);
    EXPECT_EQ(monitor.devices().size(), 2u);
    EXPECT_EQ(*monitor.pressEvent(), last);
    monitor.start();
    hub.move(2, [](ControllerReading& r) { r.buttonB = false; });
    hub.move(2, [](ControllerReading& r) { r.buttonX = true; });
    EXPECT_EQ(monitor.pressEvent()->serial, last.serial + 1);
}

// MARK: controls pane

namespace {

struct PaneFixture {
    std::shared_ptr<InMemoryPreferences> store = std::make_shared<InMemoryPreferences>();
    std::shared_ptr<NotifyingPreferences> preferences = std::make_shared<NotifyingPreferences>(store);
    SessionCoordinator coordinator{preferences};
    HandController hub;
    Device device;

    PaneFixture() {
        device.id = 1;
        device.serial = "RP5SIM0001";
        device.displayName = "My handheld";
        coordinator.setDevices({device});
    }
};

// The fixture's pane in a 1000 px column, shown; `show(true)` also makes it the active window, for
// keys.
struct ShownPane : PaneFixture {
    ControlsSettingsView pane{coordinator, *store, hub, device};

    bool show(bool active = false) {
        pane.setColumnWidth(1000);
        pane.show();
        if (!active) return QTest::qWaitForWindowExposed(&pane);
        pane.activateWindow();
        return QTest::qWaitForWindowActive(&pane);
    }
};

// A click on the action's key button: the editor waits for a key.
void startCapture(KeyBindingEditor& editor, A action) {
    QTest::mouseClick(editor.keyButton(action), Qt::LeftButton);
    settle();
    ASSERT_NE(editor.captureView(), nullptr);
}

}  // namespace

TEST(ControlsPane, ConnectionTexts) {
    using S = ADBDeviceStatus;
    const std::tuple<std::optional<S>, std::optional<bool>, const char*> cases[] = {
        {std::nullopt, std::nullopt, "Not connected"},
        {S::unauthorized, true, "Not connected"},
        {S::offline, std::nullopt, "Not connected"},
        {S::device, std::nullopt, "Connected via USB"},
        {S::device, false, "Connected via USB"},
        {S::device, true, "Connected via Wi-Fi"},
    };
    for (const auto& [status, wifi, text] : cases) {
        EXPECT_EQ(ControlsSettingsView::handheldStatusText(status, wifi), text);
    }

    PaneFixture f;
    f.coordinator.setADBStates({{f.device.serial, ADBDeviceStatus::unauthorized}});
    ControlsSettingsView pane(f.coordinator, *f.store, f.hub, f.device);
    EXPECT_FALSE(pane.handheldConnected());
    EXPECT_EQ(pane.footerText(), "Connect a handheld to play");
    f.coordinator.setADBStates({{f.device.serial, ADBDeviceStatus::device}});
    EXPECT_EQ(pane.footerText(), "Handheld connected");
    EXPECT_EQ(pane.handheldStatus(), "Connected via USB");
    pane.setWiFiLookup([](const std::string&) { return std::optional<bool>(true); });
    EXPECT_EQ(pane.handheldStatus(), "Connected via Wi-Fi");
}

TEST(ControlsPane, TheHandheldRowDrawsASilhouetteOnlyForAKnownHandheldModel) {
    PaneFixture f;  // a handheld whose model nothing in the manifest matches
    ControlsSettingsView pane(f.coordinator, *f.store, f.hub, f.device);
    auto* mark = pane.findChild<DeviceMarkWidget*>(QStringLiteral("handheldMark"));
    ASSERT_NE(mark, nullptr);
    ASSERT_FALSE(f.coordinator.identifyDevice(f.device));
    EXPECT_EQ(mark->kind(), DeviceVisuals::MarkKind::unknownDevice);

    // The handheld tells its model: the same mark draws that model's silhouette.
    Device known = f.device;
    known.model = "Retroid Pocket 5";
    ASSERT_TRUE(f.coordinator.identifyDevice(known));
    f.coordinator.setDevices({known});
    ControlsSettingsView again(f.coordinator, *f.store, f.hub, known);
    auto* knownMark = again.findChild<DeviceMarkWidget*>(QStringLiteral("handheldMark"));
    ASSERT_NE(knownMark, nullptr);
    EXPECT_EQ(knownMark->kind(), DeviceVisuals::MarkKind::silhouette);
}

TEST(ControlsPane, ColumnsAndPreviewFollowTheWidth) {
    PaneFixture f;
    ControlsSettingsView pane(f.coordinator, *f.store, f.hub, f.device);
    pane.setColumnWidth(940);
    EXPECT_TRUE(pane.sideBySide());
    pane.setColumnWidth(939.5);
    EXPECT_FALSE(pane.sideBySide());
    // The preview shrinks below its natural 560, never under 280 wide, never grows.
    const std::pair<double, double> cases[] = {{1000, 1}, {560, 1}, {559, 559.0 / 560}, {558, 558.0 / 560}, {200, 0.5}};
    for (const auto& [width, scale] : cases) EXPECT_DOUBLE_EQ(ControlsSettingsView::previewScale(width, 560), scale) << width;
    EXPECT_DOUBLE_EQ(ControlsSettingsView::previewScale(600, 646), 600.0 / 646);
    pane.setColumnWidth(280);
    EXPECT_EQ(pane.preview().sizeHint().width(), 280);
    pane.setColumnWidth(1200);
    EXPECT_EQ(pane.preview().sizeHint().width(), 560);
}

// The device card in a narrow column: each row's state goes under the handheld or input, and a
// name too long even for that ends in "…" with the whole name in its tooltip (and in the text a
// screen reader reads). In a wide column the row is one line and nothing is shortened.
TEST(ControlsPane, TheDeviceCardFoldsItsRowsAndShortensOnlyWhatDoesNotFitInANarrowColumn) {
    PaneFixture f;
    f.device.displayName = "The handheld that lives in the living room drawer";
    f.coordinator.setDevices({f.device});
    f.coordinator.setADBStates({{f.device.serial, ADBDeviceStatus::device}});
    ControlsSettingsView pane(f.coordinator, *f.store, f.hub, f.device);
    auto* status = pane.findChild<QLabel*>(QStringLiteral("handheldStatus"));
    ASSERT_NE(status, nullptr);
    auto* mark = pane.findChild<QWidget*>(QStringLiteral("handheldMark"));
    ASSERT_NE(mark, nullptr);
    auto* name = mark->parentWidget()->findChild<QLabel*>();  // the name beside the handheld's mark
    ASSERT_NE(name, nullptr);
    ASSERT_EQ(name->text().toStdString(), f.device.displayName);
    const auto within = [&](int width) {
        pane.setColumnWidth(width);
        settle();  // the window's least size follows the new arrangement first
        pane.resize(width, 1600);
        pane.show();
        settle();
    };
    within(1000);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    for (const int width : {1000, 800}) {
        SCOPED_TRACE(width);
        within(width);
        EXPECT_TRUE(pane.cardOnOneLine());
        EXPECT_LE(status->mapTo(&pane, QPoint(0, 0)).y(), name->mapTo(&pane, QPoint(name->width(), name->height())).y())
            << "the state is not on the handheld's line";
        EXPECT_GE(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
        EXPECT_TRUE(name->toolTip().isEmpty()) << "a tooltip on a name shown whole";
    }
    within(300);
    EXPECT_FALSE(pane.cardOnOneLine());
    EXPECT_GE(status->mapTo(&pane, QPoint(0, 0)).y(), name->mapTo(&pane, QPoint(0, name->height())).y())
        << "the state is not under the handheld";
    EXPECT_LE(status->mapTo(&pane, QPoint(status->width(), 0)).x(), 300);
    EXPECT_LE(name->mapTo(&pane, QPoint(name->width(), 0)).x(), 300);
    EXPECT_LT(name->width(), name->fontMetrics().horizontalAdvance(name->text()));
    EXPECT_EQ(name->toolTip().toStdString(), f.device.displayName) << "shortened without the whole name at hand";
    EXPECT_EQ(name->text().toStdString(), f.device.displayName);
    EXPECT_GE(status->width(), status->fontMetrics().horizontalAdvance(status->text())) << "the state is shortened";
    EXPECT_TRUE(status->toolTip().isEmpty());
    // Wide again: one line, and the tooltip goes with the shortening.
    within(1000);
    EXPECT_TRUE(pane.cardOnOneLine());
    EXPECT_TRUE(name->toolTip().isEmpty());
}

TEST(ControlsPane, OneSelectionSharedByPreviewEditorAndCaption) {
    ShownPane f;
    ASSERT_TRUE(f.show());
    ControlsSettingsView& pane = f.pane;
    EXPECT_EQ(pane.caption(), "Select a control to find its PC key");
    EXPECT_EQ(pane.inputLine(), "No controller connected");

    // A controller press names its control while nothing is selected.
    f.hub.plug({7, "Pad", "", true, withOptions()});
    EXPECT_EQ(pane.inputLine(), "Pad connected");
    f.hub.move(7, [](ControllerReading& r) { r.buttonY = true; });
    EXPECT_EQ(pane.caption(), "Y detected");
    EXPECT_EQ(pane.preview().lit(), std::set<HandheldControl>{HandheldControl::buttonY});

    // A click on the preview selects; the editor highlights that row; the caption names it.
    auto* select = pane.preview().button(HandheldControl::select);
    ASSERT_NE(select, nullptr);
    QTest::mouseClick(select, Qt::LeftButton, {}, select->rect().center());
    EXPECT_EQ(pane.selected(), HandheldControl::select);
    EXPECT_EQ(pane.caption(), "Select selected");
    EXPECT_EQ(pane.preview().selected(), HandheldControl::select);
    EXPECT_TRUE(pane.editor().keyButton(A::select)->property("selectedRow").toBool());

    // A key button of the editor selects its control too, and the press no longer shows.
    QTest::mouseClick(pane.editor().keyButton(A::triggerL), Qt::LeftButton);
    settle();
    EXPECT_EQ(pane.selected(), HandheldControl::triggerL);
    EXPECT_EQ(pane.editor().capturing(), A::triggerL);
    f.hub.move(7, [](ControllerReading& r) { r.buttonA = true; });
    EXPECT_EQ(pane.caption(), "L2 selected");

    // A handheld without a match: its own name and the default profile.
    EXPECT_EQ(pane.preview().profile(), HandheldLayoutProfile{});
    pane.hide();
    EXPECT_FALSE(pane.monitor().isWatching());
}

// A key taken from another button says which one lost it, and "Reset keys" says what it did; each
// can be undone. The pane keeps the line and its Undo while the handheld's state changes under it.
TEST(ControlsPane, AMovedKeyAndAResetSayWhatChangedAndUndoPutsTheBindingsBack) {
    ShownNotifications shown;  // what a screen reader is told: each line, once
    ShownPane f;
    ASSERT_TRUE(f.show());
    ControlsSettingsView& pane = f.pane;
    KeyBindingEditor& editor = pane.editor();
    EXPECT_EQ(editor.noticeText(), "");

    // B records X (X11 53), A's default key: A loses it and the line says so.
    ASSERT_NO_FATAL_FAILURE(startCapture(editor, A::buttonB));
    press(editor.captureView(), Qt::Key_X, 53);
    settle();
    EXPECT_EQ(editor.keyButton(A::buttonA)->text(), "Unassigned");
    EXPECT_EQ(editor.noticeText(), "X now plays B instead of A. A has no key now.");
    ASSERT_TRUE(editor.undoButton()->isVisible());
    shown.settle();
    EXPECT_EQ(shown.names, QStringList{"X now plays B instead of A. A has no key now."});

    // The handheld connects meanwhile (the pane follows the coordinator); the line stays.
    f.coordinator.setADBStates({{f.device.serial, ADBDeviceStatus::device}});
    EXPECT_EQ(pane.footerText(), "Handheld connected");
    EXPECT_EQ(editor.noticeText(), "X now plays B instead of A. A has no key now.");

    // Undo: both as before, nothing stored, the line gone.
    QTest::mouseClick(editor.undoButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(editor.keyButton(A::buttonA)->text(), "X");
    EXPECT_EQ(editor.keyButton(A::buttonB)->text(), "Z");
    EXPECT_TRUE(keymapKeys(*f.store).empty());
    EXPECT_EQ(editor.noticeText(), "");

    // A key that no other button holds moves nothing and says nothing.
    ASSERT_NO_FATAL_FAILURE(startCapture(editor, A::start));
    press(editor.captureView(), Qt::Key_K, 45);  // K: no default of any action
    settle();
    const auto startKey = f.store->integer("vantle.keymap.start");
    ASSERT_TRUE(startKey.has_value());
    EXPECT_EQ(editor.noticeText(), "");

    // Reset keys: at once, as before, and the line offers the way back to the custom key.
    QTest::mouseClick(editor.resetButton(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(keymapKeys(*f.store).empty());
    EXPECT_EQ(editor.noticeText(), "Every key is back to its default.");
    shown.settle();
    EXPECT_EQ(shown.names, (QStringList{"X now plays B instead of A. A has no key now.", "Every key is back to its default."}));
    QTest::mouseClick(editor.undoButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(f.store->integer("vantle.keymap.start"), startKey);
    EXPECT_EQ(keymapKeys(*f.store), std::vector<std::string>{"vantle.keymap.start"});
    EXPECT_EQ(editor.keyButton(A::start)->text(), "K");
    EXPECT_EQ(editor.noticeText(), "");

    // A reset with nothing to reset says nothing.
    editor.resetKeys();
    editor.resetKeys();
    EXPECT_EQ(editor.noticeText(), "");
    shown.settle();
    // The first reset put the custom key back to its default (said); the second had nothing to do.
    EXPECT_EQ(shown.names.size(), 3) << shown.names.join(" | ").toStdString();
}

// The keyboard stays on the binding it worked on: after a key is recorded, and after a recording
// is cancelled, the row's key button has it (the card is made anew each time), and Tab goes on to
// the next binding, the rows coming before the notice's Undo and "Reset keys".
TEST(ControlsPane, TheKeyboardStaysOnTheBindingItRecordedOrCancelled) {
    ShownPane f;
    ASSERT_TRUE(f.show(true));
    ControlsSettingsView& pane = f.pane;
    KeyBindingEditor& editor = pane.editor();
    editor.keyButton(A::buttonB)->setFocus(Qt::TabFocusReason);

    struct Step {
        const char* what;
        int qtKey;
        quint32 x11KeyCode;
        std::optional<std::int64_t> stored;  // B's stored key afterwards
    };
    const Step steps[] = {
        {"K recorded", Qt::Key_K, 45, 40},
        {"the recording cancelled", Qt::Key_Escape, 9, 40},
        {"X recorded, taken from A", Qt::Key_X, 53, 7},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        settle();
        ASSERT_EQ(editor.capturing(), A::buttonB);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.captureView() && editor.captureView()->hasFocus(); }));
        press(editor.captureView(), step.qtKey, step.x11KeyCode);
        settle();
        ASSERT_EQ(editor.capturing(), std::nullopt);
        EXPECT_EQ(f.store->integer("vantle.keymap.buttonB"), step.stored);
        EXPECT_EQ(QApplication::focusWidget(), editor.keyButton(A::buttonB))
            << "the focus went to " << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
    }

    // X took A's key: the notice and its Undo show. Tab walks the rows, then Undo, then Reset.
    ASSERT_TRUE(editor.undoButton()->isVisible());
    const auto listed = editor.listedActions();
    auto at = std::find(listed.begin(), listed.end(), A::buttonB);
    ASSERT_NE(at, listed.end());
    for (++at; at != listed.end(); ++at) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), editor.keyButton(*at)) << KeyBindingEditor::rowTitle(*at).toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor.undoButton());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), editor.resetButton());
    // The focus ring around it reaches FocusRing::outset beyond the button, inside the widget that
    // holds the button (where the ring is drawn) and every widget around that: none cuts it.
    const int outset = static_cast<int>(std::ceil(FocusRing::outset));
    QRect ring = editor.resetButton()->geometry().adjusted(-outset, -outset, outset, outset);
    for (QWidget* holder = editor.resetButton()->parentWidget(); holder && !holder->isWindow(); holder = holder->parentWidget()) {
        if (qobject_cast<QAbstractScrollArea*>(holder->parentWidget())) break;  // scrolled into view
        EXPECT_TRUE(QRect(QPoint(0, 0), holder->size()).contains(ring))
            << "the ring " << ring.x() << "," << ring.y() << " " << ring.width() << "×" << ring.height() << " is cut by "
            << holder->metaObject()->className() << " of " << holder->width() << "×" << holder->height();
        ring.translate(holder->pos());
    }
}

namespace {

// The widgets that took the keyboard focus while it lives, in order: each is a focus event the
// window tells assistive technology.
class HeardFocus {
public:
    HeardFocus() {
        connection_ = QObject::connect(qApp, &QApplication::focusChanged, [this](QWidget*, QWidget* now) {
            if (now) heard_.emplace_back(now);
        });
    }
    ~HeardFocus() { QObject::disconnect(connection_); }
    std::vector<QPointer<QWidget>>& heard() { return heard_; }

private:
    QMetaObject::Connection connection_;
    std::vector<QPointer<QWidget>> heard_;
};

}  // namespace

// Space on a key button puts the capture field in that button's place in the card on screen: the
// other rows and their buttons stay as they are, and the one focus event told is the field's,
// from a field that is still there (its "Press a key" is what a screen reader says). The field
// goes the same way: Escape, the button is back with the keyboard, nothing else made anew.
TEST(ControlsPane, TheCaptureFieldTakesTheButtonsPlaceWithoutTheCardMadeAnew) {
    ShownPane f;
    ASSERT_TRUE(f.show(true));
    KeyBindingEditor& editor = f.pane.editor();
    std::vector<QPointer<QPushButton>> buttons;
    for (A action : editor.listedActions()) buttons.emplace_back(editor.keyButton(action));
    QPointer<QPushButton> b = editor.keyButton(A::buttonB);
    ASSERT_TRUE(b);
    b->setFocus(Qt::TabFocusReason);
    settle();
    const auto allThere = [&] {
        return std::all_of(buttons.begin(), buttons.end(), [](const QPointer<QPushButton>& button) { return !button.isNull(); });
    };
    {
        HeardFocus listening;
        QTest::keyClick(b, Qt::Key_Space);
        ASSERT_TRUE(QTest::qWaitFor([&] { return editor.captureView() && editor.captureView()->hasFocus(); }));
        settle();
        QPointer<QWidget> field = editor.captureView();
        EXPECT_TRUE(allThere()) << "a key button was made anew";
        ASSERT_EQ(listening.heard().size(), 1u) << "focus events told: " << listening.heard().size();
        EXPECT_EQ(listening.heard().front().data(), field.data()) << "the focus told is not the field's";
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(field.data());
        ASSERT_TRUE(read);
        EXPECT_TRUE(read->text(QAccessible::Description).startsWith(QStringLiteral("Press a key")))
            << read->text(QAccessible::Description).toStdString();
        EXPECT_EQ(f.pane.selected(), HandheldControl::buttonB);

        listening.heard().clear();
        press(editor.captureView(), Qt::Key_Escape, 9);
        settle();
        EXPECT_TRUE(field.isNull() || !field->isVisible());
        EXPECT_TRUE(allThere()) << "a key button was made anew";
        EXPECT_EQ(QApplication::focusWidget(), b.data());
        ASSERT_EQ(listening.heard().size(), 1u);
        EXPECT_EQ(listening.heard().front().data(), b.data());
    }
}

// The preview's controls offer assistive technology a Press, which selects the control as a click
// does; the answer the preview then draws (the control's PC key) is read with the control.
TEST(ControlsPane, APreviewControlsPressSelectsItAndItsPCKeyIsRead) {
    ShownPane f;
    ASSERT_TRUE(f.show(true));
    PreviewControlButton* a = nullptr;
    for (auto* button : f.pane.preview().findChildren<PreviewControlButton*>()) {
        if (button->control() == HandheldControl::buttonA) a = button;
    }
    ASSERT_NE(a, nullptr);
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(a);
    ASSERT_TRUE(read && read->actionInterface());
    EXPECT_TRUE(read->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()))
        << read->actionInterface()->actionNames().join(", ").toStdString();
    EXPECT_FALSE(read->text(QAccessible::Description).startsWith(QStringLiteral("Selected")));
    read->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(f.pane.selected(), HandheldControl::buttonA);
    const QString key = f.pane.editor().keyButton(A::buttonA)->text();
    ASSERT_FALSE(key.isEmpty());
    EXPECT_TRUE(read->text(QAccessible::Description).startsWith(QStringLiteral("Selected, PC key ") + key))
        << read->text(QAccessible::Description).toStdString();
}

// The preview's screen face reads "PC KEY" and the selected control's key. Each key recorded for
// that control shows there at once, on screen, without another click: what the window shows
// after each recording is what a fresh paint of the preview shows.
TEST(ControlsPane, ThePreviewReadsEachKeyRecordedForTheSelectedControl) {
    ShownPane f;
    ASSERT_TRUE(f.show());
    ControlsSettingsView& pane = f.pane;
    KeyBindingEditor& editor = pane.editor();
    HandheldPreviewView& preview = pane.preview();
    const QRect area(preview.mapTo(&pane, QPoint(0, 0)), preview.size());
    auto onScreen = [&] {
        settle();
        return pane.screen()->grabWindow(pane.winId(), area.x(), area.y(), area.width(), area.height()).toImage();
    };
    struct Recording {
        Qt::Key key;
        quint32 x11;
    };
    for (const auto& [key, x11] : {Recording{Qt::Key_Slash, 61}, Recording{Qt::Key_K, 45}}) {
        ASSERT_NO_FATAL_FAILURE(startCapture(editor, A::buttonA));
        ASSERT_EQ(pane.preview().selected(), HandheldControl::buttonA);
        press(editor.captureView(), key, x11);
        const QImage shown = onScreen();
        preview.repaint();
        EXPECT_EQ(shown, onScreen()) << "the preview still shows the key before the one of X11 code " << x11;
    }
    EXPECT_EQ(editor.keyButton(A::buttonA)->text(), "K");
}
