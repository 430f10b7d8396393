// The stream manager with the real game window: the simulated handheld's stream shown in a
// NativePlayerWindow on an X server of the test's own, and keys pressed as real X11 key events
// (xdotool) arriving as gamepad reports in the handheld's control log.

#include <gtest/gtest.h>
#include "../support/QtWait.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>
#include <mutex>
#include <future>

#include "../VantleNativeStream/StreamSimSupport.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantlePlayer/NativePlayerWindow.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VideoSurfaceWidget.hpp"
#include "XvfbDisplay.hpp"

using namespace vantle;
using namespace vantle::testing;
using ScrcpyWire::GamepadReport;

namespace {

// Runs the Qt event loop until `condition` holds; the limit only ends a hung test.
bool spinUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > 120'000) return false;
        qttest::awaitEvents();
    }
    return true;
}

// The manager waits for the main thread, which is this test's: its calls run on a worker while the
// event loop turns here.
template <typename F>
auto offMain(F work) {
    auto result = std::async(std::launch::async, std::move(work));
    spinUntil([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    return result.get();
}

// The application's window factory, remembering the window it made last.
class RememberingFactory final : public PlayerSurfaceFactory {
public:
    std::unique_ptr<PlayerSurface> create(const std::string& title, PlayerChromeLayout::Size size,
                                          Preferences& defaults) override {
        auto surface = real_.create(title, size, defaults);
        last = dynamic_cast<NativePlayerWindow*>(surface.get());
        return surface;
    }
    std::shared_ptr<MainThreadScheduler> mainThread() override { return real_.mainThread(); }
    NativePlayerWindow* last = nullptr;  // main thread only

private:
    NativePlayerWindowFactory real_;
};

class StreamWindowTest : public StreamServerSimTest {
protected:
    void SetUp() override {
        StreamServerSimTest::SetUp();
        if (IsSkipped()) return;
        if (!hasXServer) GTEST_SKIP() << "no X server (Xvfb) for real key events";
        if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
        ScrcpyEncoderGate::reset();
        NativeStreamManager::Options o;
        o.serverPath = serverFile_;
        o.sessionOptions = sessionOptions();
        manager_ = NativeStreamManager::create(std::make_shared<ADB>(simADB_, runner_), preferences_, factory_, o);
    }
    void TearDown() override {
        if (manager_) offMain([this] { manager_->stop(); });
        manager_.reset();
        StreamServerSimTest::TearDown();
    }

    // Runs xdotool with these arguments; the X server has the events once it returns.
    void xdotool(const std::vector<std::string>& arguments) {
        const auto result = runner_->run("/usr/bin/xdotool", arguments, 60);
        ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    }
    static std::string windowID(QWidget* widget) { return std::to_string(static_cast<unsigned long long>(widget->winId())); }
    // Waits (turning the event loop) until the control log holds `count` gamepad reports.
    bool reportsReach(std::size_t count) {
        return spinUntil([&] { return gamepadReports().size() >= count; });
    }

    InMemoryPreferences preferences_;
    std::shared_ptr<RememberingFactory> factory_ = std::make_shared<RememberingFactory>();
    std::shared_ptr<NativeStreamManager> manager_;
};

TEST_F(StreamWindowTest, RealKeyEventsBecomeGamepadReportsAndAFocusChangeReleasesThem) {
    offMain([this] {
        return manager_->start(serial, StreamProfile::p720, InputMode::handheldControls, "Input", std::nullopt,
                               std::nullopt, std::nullopt, false);
    });
    // The game's facts let the picture show (it starts frozen on the poster).
    PlayerSessionInfo info;
    info.gameTitle = "Sonic";
    offMain([&] { manager_->setSessionInfo(info); });
    NativePlayerWindow* window = factory_->last;
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return window->widget()->isVisible() && window->picturesPainted() > 0; }))
        << "the stream never reached the window's screen";
    // The handheld's gamepad exists once the stream has said so (its creation message).
    ASSERT_TRUE(spinUntil([&] { return device().contains("hidDevices") && device()["hidDevices"].size() == 1; }));
    const std::size_t before = gamepadReports().size();

    xdotool({"windowfocus", "--sync", windowID(window->widget())});
    ASSERT_TRUE(spinUntil([&] { return window->videoSurface()->hasFocus(); }));

    // X is the default key of A; the left arrow that of the d-pad's left.
    xdotool({"keydown", "x"});
    ASSERT_TRUE(reportsReach(before + 1));
    xdotool({"keyup", "x"});
    ASSERT_TRUE(reportsReach(before + 2));
    xdotool({"keydown", "Left"});
    ASSERT_TRUE(reportsReach(before + 3));

    // The keyboard moves to another window while the arrow is held: the held key is let go.
    QWidget other;
    other.setWindowTitle("Elsewhere");
    other.resize(200, 100);
    other.show();
    ASSERT_TRUE(spinUntil([&] { return other.isVisible(); }));
    xdotool({"windowfocus", "--sync", windowID(&other)});
    ASSERT_TRUE(reportsReach(before + 4));
    // The arrow's own release goes to the other window and changes nothing.
    xdotool({"keyup", "Left"});
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);

    GamepadReport a;
    a.buttons = GamepadReport::Button::a;
    GamepadReport left;
    left.hat = GamepadReport::Hat::left;
    const std::vector<GamepadReport> expected = {a, GamepadReport(), left, GamepadReport()};
    auto reports = gamepadReports();
    reports.erase(reports.begin(), reports.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_EQ(reports, expected);

    offMain([this] { manager_->stop(); });
    EXPECT_EQ(gamepadReports().size(), before + 5);  // stop sends the neutral report once more
    EXPECT_TRUE(spinUntil([&] { return forwards().empty(); }));
}

// A quit whose emulator did not close leaves the game in its window, and the user reattaches: the
// window kept for the quit's end gives way to the new stream's, which is closed and destroyed on the
// GUI thread, and the new window shows the stream once it has the game's facts (it starts frozen on
// its poster until then).
TEST_F(StreamWindowTest, AReattachAfterAQuitThatDidNotHappenReplacesTheKeptWindowOnTheGuiThread) {
    std::mutex mutex;
    std::vector<std::string> offThread;
    const auto previous = NativePlayerWindow::setOffThreadDestructionHandler([&](const std::string& what) {
        std::lock_guard lock(mutex);
        offThread.push_back(what);
    });
    PlayerSessionInfo info;
    info.gameTitle = "Sonic";
    const auto start = [this] {
        return manager_->start(serial, StreamProfile::p720, InputMode::handheldControls, "Sonic", std::nullopt,
                               std::nullopt, std::nullopt, false);
    };
    offMain(start);
    offMain([&] { manager_->setSessionInfo(info); });
    NativePlayerWindow* first = factory_->last;
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(spinUntil([&] { return first->picturesPainted() > 0; }));
    QPointer<QWidget> firstWidget = first->widget();

    // The quit's beginning, then its emulator does not close: paused, back to the pause sheet.
    offMain([this] { manager_->beginPlayerTeardown(); });
    offMain([this] { manager_->setGamePaused(true); });
    offMain([this] { manager_->restorePauseOverlay(); });
    EXPECT_EQ(first->model().phase(), PlayerSessionModel::Phase::paused);

    // Reattach: a new stream, then the game's facts for its window.
    offMain(start);
    offMain([&] { manager_->setSessionInfo(info); });
    NativePlayerWindow* second = factory_->last;
    ASSERT_NE(second, first);
    EXPECT_TRUE(spinUntil([&] { return firstWidget.isNull(); })) << "the kept window stayed";
    const auto frames = second->presenter();
    EXPECT_TRUE(spinUntil([&] { return frames->framesAccepted() > 0 && second->picturesPainted() > 0; }))
        << "the new window took no frames: " << frames->framesAccepted();
    EXPECT_TRUE(second->widget()->isVisible());
    {
        std::lock_guard lock(mutex);
        EXPECT_TRUE(offThread.empty()) << offThread.front();
    }
    NativePlayerWindow::setOffThreadDestructionHandler(previous);
}

}  // namespace
