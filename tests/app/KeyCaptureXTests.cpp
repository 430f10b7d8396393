// Key capture with real key events: XTest presses keys on the X server (Xvfb) and they reach the
// key-binding editor through Qt's X11 platform, shortcuts of the window included.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <X11/Xlib.h>

#include "Devices/KeyBindingEditor.hpp"
#include "Devices/KeyCaptureView.hpp"
#include "VantleNativeStream/Keymap.hpp"
#include "WindowTestSupport.hpp"

extern "C" int XTestFakeKeyEvent(Display* display, unsigned int keycode, Bool isPress, unsigned long delay);

using namespace vantle;
using namespace vantle::app;
using A = Keymap::Action;

namespace {

using apptest::waitFor;

class XKeys {
public:
    XKeys() : display_(XOpenDisplay(nullptr)) {}
    ~XKeys() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void down(unsigned code) {
        XTestFakeKeyEvent(display_, code, True, 0);
        XFlush(display_);
    }
    void up(unsigned code) {
        XTestFakeKeyEvent(display_, code, False, 0);
        XFlush(display_);
    }
    void tap(unsigned code) {
        down(code);
        up(code);
    }

private:
    Display* display_;
};

class LibraryLikeWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(keys.ok()) << "no X display";
        // The library window's shortcuts: sync, find, and "/" for the search field.
        struct Shortcut {
            const char* title;
            const char* sequence;
            int* counter;
        };
        for (const Shortcut& shortcut : {Shortcut{"Sync", "Ctrl+R", &syncs}, Shortcut{"Find", "Ctrl+F", &finds},
                                         Shortcut{"Search", "/", &searches}}) {
            auto* action = window.addAction(QString::fromLatin1(shortcut.title));
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut.sequence)));
            int* counter = shortcut.counter;
            QObject::connect(action, &QAction::triggered, [counter] { ++*counter; });
        }
        editor = new KeyBindingEditor(prefs, &window);
        window.setCentralWidget(editor);
        window.resize(480, 720);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    // Starts recording for a row and waits until its field has the keyboard focus.
    void record(A action) {
        QTest::mouseClick(editor->keyButton(action), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return editor->captureView() && editor->captureView()->hasFocus(); }));
    }

    XKeys keys;
    InMemoryPreferences prefs;
    QMainWindow window;
    KeyBindingEditor* editor = nullptr;
    int syncs = 0, finds = 0, searches = 0;
};

}  // namespace

TEST_F(LibraryLikeWindow, RealKeyPressesRecordTheirMacCodes) {
    // X11 key code 53 is the X key: A's default, so assigning it to B leaves A unassigned.
    record(A::buttonB);
    keys.tap(53);
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_EQ(prefs.integer("vantle.keymap.buttonB"), 7);
    EXPECT_EQ(editor->keyButton(A::buttonA)->text(), "Unassigned");
    EXPECT_EQ(Keymap::action(7, prefs), A::buttonB) << "the stream's key map plays B for X";

    // Shift alone records nothing; Shift with the A key (X11 38) records the A key's code 0.
    record(A::buttonX);
    keys.tap(50);
    keys.down(50);
    keys.tap(38);
    keys.up(50);
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_EQ(prefs.integer("vantle.keymap.buttonX"), 0);

    // Tab is recorded, not a focus move.
    record(A::start);
    keys.tap(23);
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_EQ(prefs.integer("vantle.keymap.start"), 48);

    // Escape cancels and keeps the old key.
    record(A::select);
    keys.tap(9);
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_FALSE(prefs.contains("vantle.keymap.select"));
}

TEST_F(LibraryLikeWindow, TheWindowsShortcutsStayQuietWhileARowRecords) {
    record(A::shoulderL);
    keys.tap(61);  // "/"
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_EQ(prefs.integer("vantle.keymap.shoulderL"), 44);

    record(A::shoulderR);
    keys.down(37);  // Control
    keys.tap(27);   // R
    keys.up(37);
    ASSERT_TRUE(waitFor([&] { return !editor->capturing(); }));
    EXPECT_EQ(prefs.integer("vantle.keymap.shoulderR"), 15);
    EXPECT_EQ(syncs, 0) << "Ctrl+R synced while recording";
    EXPECT_EQ(searches, 0) << "\"/\" opened the search while recording";

    // Control: with no row recording the same keys do reach the window.
    editor->setFocus();
    keys.tap(61);
    ASSERT_TRUE(waitFor([&] { return searches == 1; }));
    keys.down(37);
    keys.tap(27);
    keys.up(37);
    ASSERT_TRUE(waitFor([&] { return syncs == 1; }));
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
