// The stream manager against the simulated handheld: its adb, forwards and stream server (real
// H.264, a control log), with a game window double that runs a real presenter and player model on a
// main thread of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "RecordingPlayerSurface.hpp"
#include "StreamSimSupport.hpp"
#include "../support/ScopedEnv.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleLaunch/RetroArchKeyBinds.hpp"
#include "VantleNativeStream/ControllerHub.hpp"
#include "VantleNativeStream/HandheldPauseButton.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleNativeStream/PlayerPresentation.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using namespace vantle::testing;
using ScrcpyWire::GamepadReport;

namespace {

// A sleeper whose sleeps last until the test lets them end: the watchdog's checks happen exactly
// when the test says, and a stop ends the sleep at once. Given a duration, only sleeps of that
// length are held; the others pass as real sleeps (the disconnect watcher's short pauses while it
// waits for the handheld to start watching, which nobody steps).
class SteppedSleeper final : public Sleeper {
public:
    SteppedSleeper() = default;
    explicit SteppedSleeper(Duration held) : held_(held) {}

    bool sleepFor(Duration duration, std::stop_token stop) override {
        if (held_ && duration != *held_) return SystemSleeper::shared().sleepFor(duration, stop);
        // Made before the lock is taken: it runs at once when the stop came already.
        std::stop_callback wake(stop, [this] {
            std::lock_guard l(mutex_);
            changed_.notify_all();
        });
        std::unique_lock lock(mutex_);
        ++begun_;
        ++waiting_;
        changed_.notify_all();
        const std::uint64_t ticket = released_;
        changed_.wait(lock, [&] { return released_ != ticket || stop.stop_requested(); });
        --waiting_;
        return !stop.stop_requested();
    }
    // Waits until a sleep has begun, then ends it.
    bool step() {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(60), [&] { return waiting_ > 0; })) return false;
        ++released_;
        stepBegun_ = begun_;
        changed_.notify_all();
        return true;
    }
    // Waits until the sleep after the last step has begun: the check between them is complete.
    bool awaitSleeping() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return begun_ > stepBegun_; });
    }

private:
    std::optional<Duration> held_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    std::uint64_t released_ = 0;
    std::uint64_t begun_ = 0;
    std::uint64_t stepBegun_ = 0;
};

struct ExitLog {
    std::mutex mutex;
    std::vector<StreamError> errors;
    std::vector<PauseMenuAction> actions;
    std::size_t exits() {
        std::lock_guard lock(mutex);
        return errors.size();
    }
};

class NativeStreamManagerTest : public StreamServerSimTest {
protected:
    void SetUp() override {
        StreamServerSimTest::SetUp();
        if (IsSkipped()) return;
        ScrcpyEncoderGate::reset();
        factory_ = std::make_shared<RecordingSurfaceFactory>();
        sharedADB_ = std::make_shared<ADB>(simADB_, runner_);
    }
    void TearDown() override {
        if (manager_) manager_->stop();
        manager_.reset();
        if (factory_) factory_->main->shutdown();
        StreamServerSimTest::TearDown();
    }

    NativeStreamManager::Options options() {
        NativeStreamManager::Options o;
        o.serverPath = serverFile_;
        o.watchdogSleeper = &watchdogSleeper_;
        o.sessionOptions = sessionOptions();
        return o;
    }
    std::shared_ptr<NativeStreamManager> makeManager(NativeStreamManager::Options o) {
        manager_ = NativeStreamManager::create(sharedADB_, preferences_, factory_, std::move(o));
        manager_->setUnexpectedExitHandler([this](const StreamError& error) {
            std::lock_guard lock(exits_.mutex);
            exits_.errors.push_back(error);
        });
        return manager_;
    }
    std::shared_ptr<NativeStreamManager> makeManager() { return makeManager(options()); }

    // The adb calls noted since the first `before`, leaving out the stream's pause button: its
    // reader notes its arguments once its adb runs, and its registration is renewed by a thread of
    // its own, so under load either can land at any point of a test.
    std::vector<std::vector<std::string>> callsBesidesThePauseButton(std::size_t before) {
        const auto all = argvLog();
        std::vector<std::vector<std::string>> calls;
        for (auto call = all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())); call != all.end();
             ++call) {
            const bool reader = *call == HandheldPauseButton::arguments(serial);
            const bool registration = call->size() == 4 && (*call)[3].find("PAUSE_BUTTON") != std::string::npos &&
                                      (*call)[3].find("'release'") == std::string::npos;
            if (!reader && !registration) calls.push_back(*call);
        }
        return calls;
    }

    // Whether the newest window comes to show this toast (the one it shows instead, when it does not).
    ::testing::AssertionResult toastComes(const std::string& wanted) {
        std::optional<std::string> toast;
        if (eventually([&] {
                factory_->withNewest([&](RecordingPlayerSurface& s) { toast = s.model().toast(); });
                return toast == wanted;
            }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (toast ? *toast : "no toast");
    }
    // Waits until the strand has run everything queued so far.
    void drainStrand() {
        std::promise<void> done;
        manager_->onStrand([&] { done.set_value(); });
        done.get_future().wait();
    }
    void expectNothingLeft() {
        EXPECT_TRUE(forwards().empty());
        EXPECT_EQ(ScrcpyEncoderGate::liveCount(), 0);
        // A handheld whose screen was never switched off has no recorded screen state.
        EXPECT_TRUE(eventually([&] { return device().value("screenOn", true); }));
        EXPECT_TRUE(eventually([&] { return factory_->aliveCount() == 0; }));
        EXPECT_FALSE(factory_->record->offMainThread.load());
    }

    // The watcher on the handheld reads its lease against the host's real uptime, while these tests
    // step the manager's renewals by hand: on a loaded machine the gap between two steps can pass
    // the watcher's ten seconds and it would end as "expired". This keeps the lease file fresh in
    // the background, as the PC's renewals would, so the watcher stays up for as long as the test
    // needs it.
    std::jthread keepLeaseFresh(const std::string& watcherID) {
        const fs::path lease = handheldTmp() / ("vantle-physical-" + watcherID + ".lease");
        return std::jthread([lease](std::stop_token stop) {
            while (!stop.stop_requested()) {
                double uptime = 0;
                std::ifstream("/proc/uptime") >> uptime;
                {
                    std::ofstream out(lease.string() + ".keep", std::ios::trunc);
                    out << static_cast<long long>(uptime) << "\n";
                }
                std::error_code ignored;
                fs::rename(lease.string() + ".keep", lease, ignored);
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            }
        });
    }

    InMemoryPreferences preferences_;
    SteppedSleeper watchdogSleeper_;
    SteppedSleeper renewalSleeper_{PhysicalDisconnectWatcher::Options().renewalPeriod};  // the disconnect watcher's renewals
    ManualClock manualClock_;
    std::shared_ptr<RecordingSurfaceFactory> factory_;
    std::shared_ptr<ADB> sharedADB_;
    std::shared_ptr<NativeStreamManager> manager_;
    ExitLog exits_;
};

PlayerSessionInfo gameInfo() {
    PlayerSessionInfo info;
    info.gameTitle = "Sonic";
    info.systemName = "Mega Drive";
    info.deviceName = "RP5";
    return info;
}

TEST_F(NativeStreamManagerTest, StartShowsFramesAndStopReleasesEverything) {
    auto manager = makeManager();
    EXPECT_EQ(manager->start(serial, StreamProfile::p720, InputMode::handheldControls, std::nullopt, std::nullopt,
                             std::nullopt, std::nullopt, true),
              std::nullopt);
    EXPECT_TRUE(manager->isRunning());
    EXPECT_EQ(ScrcpyEncoderGate::liveSerial(), std::optional<std::string>(serial));
    EXPECT_TRUE(eventually([&] { return device().value("screenOn", true) == false; }));
    manager->setSessionInfo(gameInfo());
    // Frames reach the window's presenter.
    std::shared_ptr<FramePresenter> presenter;
    ASSERT_TRUE(factory_->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); }));
    EXPECT_TRUE(eventually([&] { return presenter->framesAccepted() >= 3; }));
    EXPECT_GE(manager->decodedFrameCount(), 3);
    EXPECT_TRUE(manager->lastFramePNG().has_value());
    const auto calls = factory_->record->snapshot();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "create Vantle 960x640");
    EXPECT_NE(std::find(calls.begin(), calls.end(), "show"), calls.end());

    manager->stop();
    EXPECT_FALSE(manager->isRunning());
    EXPECT_EQ(manager->lastFramePNG(), std::nullopt);
    expectNothingLeft();
    EXPECT_EQ(factory_->record->count("close"), 1);
    EXPECT_EQ(exits_.exits(), 0u);
    manager->stop();  // twice is harmless
    EXPECT_EQ(factory_->record->count("close"), 1);

    // A second stream, once the libraries' own helper threads of the first exist, leaves no thread.
    const auto threadsBefore = threadIDs();
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    EXPECT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 6; }));
    manager->stop();
    expectNothingLeft();
    EXPECT_TRUE(eventually([&] { return threadsLeftSince(threadsBefore).empty(); })) << threadsLeftSince(threadsBefore);
}

// The process leaving without its exit handlers (its display gone) while a game streams: every
// thread of the stream ends before the halt returns (picture, sound, control, the stall watchdog,
// the strand), with nothing said to the handheld (only this PC's forward goes), no end reported
// and the window left as it is.
TEST_F(NativeStreamManagerTest, AHaltForTheProcesssEndStopsEveryThreadAndLeavesTheHandheldAndTheWindowAlone) {
    auto manager = makeManager();
    // A first stream, so that the libraries' own helper threads exist before the count.
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    EXPECT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 3; }));
    manager->stop();
    expectNothingLeft();
    const auto threadsBefore = threadIDs();

    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    const auto decoded = manager->decodedFrameCount();
    EXPECT_TRUE(eventually([&] { return manager->decodedFrameCount() >= decoded + 3; }));
    ASSERT_TRUE(watchdogSleeper_.awaitSleeping()) << "the stall watchdog did not start";
    // The pause button's log reader is running before the halt; its adb notes its arguments only
    // once it runs, which under load can come after the halt.
    ASSERT_TRUE(manager->handheldPauseReaderPID().has_value()) << "the pause button's reader did not start";
    const auto callsBefore = argvLog().size();
    std::map<std::string, int> windowCalls;
    for (const char* call : {"close", "beginTeardown", "presentEndState"}) windowCalls[call] = factory_->record->count(call);

    manager->haltForExit();
    EXPECT_TRUE(eventually([&] { return threadsLeftSince(threadsBefore).empty(); })) << threadsLeftSince(threadsBefore);
    // Besides the forward's removal, only a renewal of the pause button's registration that was
    // under way, or the note of the reader started before the halt, may still appear: nothing ends
    // the server, the game, the screen or the button.
    const auto calls = argvLog();
    int readerNotes = 0;
    for (auto call = calls.begin() + static_cast<std::ptrdiff_t>(callsBefore); call != calls.end(); ++call) {
        const bool unforward = call->size() >= 4 && (*call)[2] == "forward" && (*call)[3] == "--remove";
        const bool renewal = call->size() == 4 && (*call)[3].find("PAUSE_BUTTON --es 'menu'") != std::string::npos;
        const bool reader = *call == HandheldPauseButton::arguments(serial) && ++readerNotes == 1;
        EXPECT_TRUE(unforward || renewal || reader) << "the handheld was told: " << ::testing::PrintToString(*call);
    }
    EXPECT_TRUE(forwards().empty());
    EXPECT_EQ(exits_.exits(), 0u) << "an end was reported";
    for (const auto& [call, before] : windowCalls)
        EXPECT_EQ(factory_->record->count(call), before) << "the window was asked to " << call;
    EXPECT_EQ(factory_->aliveCount(), 1u);
}

// Each contract operation's answer for this driver, slot by slot.
TEST_F(NativeStreamManagerTest, ContractAnswersOfTheNativeDriver) {
    auto manager = makeManager();
    std::vector<PauseMenuAction> handled;
    std::mutex handledMutex;
    struct Slot {
        int number;
        std::string name;
        std::function<void()> check;
    };
    StreamManaging& driver = *manager;
    const std::vector<Slot> before = {
        {1, "verifyInstallation", [&] { EXPECT_EQ(driver.verifyInstallation(), "4.1"); }},
        {7, "isGamePaused idle", [&] { EXPECT_FALSE(driver.isGamePaused()); }},
        {9, "lastFramePNG idle", [&] { EXPECT_EQ(driver.lastFramePNG(), std::nullopt); }},
        {10, "isRunning idle", [&] { EXPECT_FALSE(driver.isRunning()); }},
        {11, "preservesContentOnTeardown idle", [&] { EXPECT_FALSE(driver.preservesContentOnTeardown()); }},
        {12, "supportsPhysicalDisconnectRecovery", [&] { EXPECT_TRUE(driver.supportsPhysicalDisconnectRecovery()); }},
        {13, "armPhysicalDisconnectRecovery without a stream", [&] {
             try {
                 driver.armPhysicalDisconnectRecovery("com.example.emu/.Main", 12, 4242);
                 ADD_FAILURE() << "armed without a stream";
             } catch (const StreamError& error) {
                 EXPECT_EQ(error.reason(), "physical-display recovery could not be armed");
             }
         }},
        {3, "stop idle", [&] { driver.stop(); EXPECT_EQ(factory_->created, 0); }},
        {4, "closePlayerWindow idle", [&] {
             // No window to close: none is made, nothing is reported as a user's close.
             driver.closePlayerWindow();
             EXPECT_EQ(factory_->created, 0);
             EXPECT_TRUE(factory_->record->snapshot().empty());
             EXPECT_EQ(exits_.exits(), 0u);
             EXPECT_TRUE(handled.empty());
         }},
        {5, "setWindowTitle idle", [&] { driver.setWindowTitle("x"); EXPECT_TRUE(factory_->record->snapshot().empty()); }},
        {19, "setPauseMenuHandler", [&] {
             driver.setPauseMenuHandler([&](const PauseMenuAction& a) {
                 std::lock_guard lock(handledMutex);
                 handled.push_back(a);
             });
         }},
        {21, "setSlotQueryHandler", [&] { driver.setSlotQueryHandler([] { return std::vector<bool>{true, false, true}; }); }},
        {6, "setResumeTarget", [&] { driver.setResumeTarget("com.retroarch/.Main", std::nullopt); }},
        {17, "setGameAspectRatio", [&] { driver.setGameAspectRatio(1.5); }},
        {2, "start", [&] {
             EXPECT_EQ(driver.start(serial, StreamProfile::p720, InputMode::hostControls, "Sonic", std::nullopt,
                                    std::nullopt, std::nullopt, false),
                       std::nullopt);
             EXPECT_EQ(factory_->record->snapshot().front(), "create Sonic 1080x720");
         }},
        {10, "isRunning live", [&] { EXPECT_TRUE(driver.isRunning()); }},
        {11, "preservesContentOnTeardown on the handheld's screen", [&] { EXPECT_FALSE(driver.preservesContentOnTeardown()); }},
        {18, "darkenHandheldScreen", [&] {
             driver.darkenHandheldScreen();
             EXPECT_TRUE(eventually([&] { return device().value("screenOn", true) == false; }));
         }},
        {20, "setSessionInfo", [&] {
             driver.setSessionInfo(gameInfo());
             std::string title, windowTitle;
             factory_->withNewest([&](RecordingPlayerSurface& s) {
                 title = s.model().gameTitle();
                 windowTitle = s.title();
             });
             EXPECT_EQ(title, "Sonic");
             // The window keeps the form it started with: the game and its system.
             EXPECT_EQ(windowTitle, "Sonic (Mega Drive)");
         }},
        {5, "setWindowTitle", [&] {
             driver.setWindowTitle("Sonic 2");
             std::string title;
             factory_->withNewest([&](RecordingPlayerSurface& s) { title = s.title(); });
             EXPECT_EQ(title, "Sonic 2");
         }},
        {28, "setFirstPaintPoster", [&] {
             driver.setFirstPaintPoster(Image::filled(4, 4, {}).encodedPNG());
             EXPECT_EQ(factory_->record->count("setPoster"), 1);
         }},
        {9, "lastFramePNG live", [&] { EXPECT_TRUE(eventually([&] { return driver.lastFramePNG().has_value(); })); }},
        {27, "setDisplayFocusLost", [&] {
             // A loss releases what is held; a button pressed while the display is away is kept
             // but not sent, and the return sends what is held then.
             const auto code = [&](Keymap::Action a) { return Keymap::macKeyCode(a, preferences_); };
             ASSERT_TRUE(eventually([&] { return device().contains("hidDevices") && device()["hidDevices"].size() == 1; }));
             manager->handleKey(code(Keymap::Action::buttonA), true);
             drainStrand();
             GamepadReport a;
             a.buttons = GamepadReport::Button::a;
             ASSERT_TRUE(eventually([&] { return !gamepadReports().empty() && gamepadReports().back() == a; }));
             const auto before = gamepadReports().size();
             driver.setDisplayFocusLost(true);
             EXPECT_TRUE(eventually([&] { return gamepadReports().size() == before + 1; }));
             EXPECT_EQ(gamepadReports().back(), GamepadReport());
             manager->handleKey(code(Keymap::Action::buttonB), true);
             drainStrand();
             driver.setDisplayFocusLost(false);
             EXPECT_TRUE(eventually([&] { return gamepadReports().size() == before + 2; }));
             GamepadReport b;
             b.buttons = GamepadReport::Button::b;
             EXPECT_EQ(gamepadReports().back(), b);
             manager->handleKey(code(Keymap::Action::buttonB), false);
             manager->handleKey(code(Keymap::Action::buttonA), false);
             drainStrand();
             EXPECT_TRUE(eventually([&] { return gamepadReports().size() == before + 4; }));
             EXPECT_EQ(gamepadReports().back(), GamepadReport());
         }},
        {15, "setGamePaused", [&] {
             driver.setGamePaused(true);
             EXPECT_TRUE(driver.isGamePaused());
         }},
        {14, "togglePauseMenu without a resume target", [&] {
             // The emulator cannot be brought back without one: the game stays paused, with a toast.
             driver.togglePauseMenu();
             EXPECT_TRUE(driver.isGamePaused());
             std::optional<std::string> toast;
             factory_->withNewest([&](RecordingPlayerSurface& s) { toast = s.model().toast(); });
             EXPECT_EQ(toast, std::optional<std::string>(NativeStreamManager::resumeFailedToast));
         }},
        {22, "beginPlayerTeardown", [&] {
             driver.beginPlayerTeardown();
             PlayerSessionModel::Phase phase{};
             factory_->withNewest([&](RecordingPlayerSurface& s) { phase = s.model().phase(); });
             EXPECT_EQ(phase, PlayerSessionModel::Phase::ending);
         }},
        {26, "restorePauseOverlay", [&] {
             driver.restorePauseOverlay();
             PlayerSessionModel::Phase phase{};
             factory_->withNewest([&](RecordingPlayerSurface& s) { phase = s.model().phase(); });
             EXPECT_EQ(phase, PlayerSessionModel::Phase::paused);
         }},
        {22, "beginPlayerTeardown again", [&] { driver.beginPlayerTeardown(); }},
        {3, "stop keeps the window for its end state", [&] {
             driver.stop();
             EXPECT_FALSE(driver.isRunning());
             EXPECT_EQ(factory_->aliveCount(), 1u);
         }},
        {23, "presentEndState", [&] {
             driver.presentEndState(PlayerEndState::handed("RP5"));
             PlayerSessionModel::Phase phase{};
             factory_->withNewest([&](RecordingPlayerSurface& s) { phase = s.model().phase(); });
             EXPECT_EQ(phase, PlayerSessionModel::Phase::handed);
         }},
        {4, "closePlayerWindow", [&] {
             driver.closePlayerWindow();
             EXPECT_TRUE(eventually([&] { return factory_->aliveCount() == 0; }));
         }},
        {24, "prepareForGracefulExit without a stream", [&] {
             // No pause cover to take off: nothing is asked of the handheld.
             const auto calls = argvLog().size();
             driver.prepareForGracefulExit();
             EXPECT_EQ(argvLog().size(), calls);
         }},
        {25, "sendEscapeForGracefulExit without a stream", [&] { EXPECT_FALSE(driver.sendEscapeForGracefulExit()); }},
        {29, "frontCoreForCommand when not paused", [&] { EXPECT_TRUE(driver.frontCoreForCommand()); }},
        {30, "recapturePausedFrame without a stream", [&] {
             // No window and no paused game: nothing is frozen or shown, no window is made.
             const auto made = factory_->created;
             const auto frozen = factory_->record->count("freezeFrame still");
             driver.recapturePausedFrame();
             EXPECT_EQ(factory_->created, made);
             EXPECT_EQ(factory_->record->count("freezeFrame still"), frozen);
         }},
        {16, "prepareForHandheldReturn without a stream", [&] {
             // Nothing can be paused under a cover: the handheld is not ready to take the game.
             const auto made = factory_->created;
             EXPECT_FALSE(driver.prepareForHandheldReturn());
             EXPECT_FALSE(manager->ownsPauseCover());
             EXPECT_EQ(factory_->created, made);
         }},
        {13, "armPhysicalDisconnectRecovery after the stream", [&] {
             EXPECT_THROW(driver.armPhysicalDisconnectRecovery("com.example.emu/.Main", 12, 4242), StreamError);
         }},
        {8, "setUnexpectedExitHandler", [&] {
             driver.setUnexpectedExitHandler(nullptr);
             EXPECT_FALSE(static_cast<bool>(manager->onUnexpectedExit()));
         }},
    };
    for (const auto& slot : before) {
        SCOPED_TRACE("slot " + std::to_string(slot.number) + " " + slot.name);
        slot.check();
    }
    expectNothingLeft();

    // Without a server file the installation check and a start fail alike.
    auto o = options();
    o.serverPath = (root_ / "missing").string();
    auto missing = NativeStreamManager::create(sharedADB_, preferences_, factory_, o);
    EXPECT_THROW(missing->verifyInstallation(), StreamError);
    try {
        missing->start(serial, StreamProfile::p720, InputMode::handheldControls);
        ADD_FAILURE() << "started without a server file";
    } catch (const StreamError& error) {
        EXPECT_EQ(error.errorCase(), StreamError::Case::scrcpyNotFound);
    }
}

}  // namespace

namespace {

TEST_F(NativeStreamManagerTest, KeysBecomeGamepadReportsInOrderAndAFocusLossReleasesThem) {
    auto manager = makeManager();
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    ASSERT_TRUE(eventually([&] { return device().contains("hidDevices") && device()["hidDevices"].size() == 1; }));
    const auto code = [&](Keymap::Action a) { return Keymap::macKeyCode(a, preferences_); };
    // Many presses and releases in a row keep their order on the strand.
    for (int i = 0; i < 20; ++i) {
        manager->handleKey(code(Keymap::Action::buttonA), true);
        manager->handleKey(code(Keymap::Action::buttonA), false);
    }
    manager->handleKey(code(Keymap::Action::dpadLeft), true);
    manager->handleKey(code(Keymap::Action::buttonB), true);
    // The trigger keys pull the analog triggers all the way: a game on the handheld reads them, as
    // it reads Select, through Android's key layout for the pad's id.
    manager->handleKey(code(Keymap::Action::triggerL), true);
    manager->handleKey(code(Keymap::Action::triggerR), true);
    manager->handleKey(code(Keymap::Action::select), true);
    drainStrand();
    const nlohmann::json held = {
        {"layout", "Vendor_045e_Product_028e"},
        {"axes", {{"X", 0.0}, {"Y", 0.0}, {"Z", 0.0}, {"RZ", 0.0}, {"LTRIGGER", 1.0}, {"RTRIGGER", 1.0}, {"HAT_X", -1.0},
                  {"HAT_Y", 0.0}}},
        {"buttons", {"BUTTON_B", "BUTTON_SELECT"}}};
    EXPECT_TRUE(eventually([&] {
        const auto hids = device()["hidDevices"];
        return hids.size() == 1 && hids[0].value("android", nlohmann::json()) == held;
    })) << device()["hidDevices"].dump();
    manager->setDisplayFocusLost(true);
    // While focus is lost a button press is recorded but not sent.
    manager->handleKey(code(Keymap::Action::buttonY), true);
    drainStrand();
    manager->stop();

    GamepadReport a;
    a.buttons = GamepadReport::Button::a;
    GamepadReport left;
    left.hat = GamepadReport::Hat::left;
    GamepadReport leftB = left;
    leftB.buttons = GamepadReport::Button::b;
    std::vector<GamepadReport> expected;
    for (int i = 0; i < 20; ++i) {
        expected.push_back(a);
        expected.push_back(GamepadReport());
    }
    expected.push_back(left);
    expected.push_back(leftB);
    GamepadReport withTriggers = leftB;
    withTriggers.lt = GamepadReport::triggerMax;
    expected.push_back(withTriggers);
    withTriggers.rt = GamepadReport::triggerMax;
    expected.push_back(withTriggers);
    withTriggers.buttons |= GamepadReport::Button::select;
    expected.push_back(withTriggers);
    expected.push_back(GamepadReport());  // the focus loss
    expected.push_back(GamepadReport());  // stop
    EXPECT_EQ(gamepadReports(), expected);
    expectNothingLeft();
}

TEST_F(NativeStreamManagerTest, StallRebuildsThenEndsTheStreamOnTheWatchdogsClock) {
    // From the tenth frame on every packet is one no decoder makes a picture of: packets flow,
    // no frame reaches the window.
    ctl({"set", "rp5", "/faults/stream", R"({"undecodableAfterFrames": 10, "undecodableFrames": 0})"});
    const std::string component = "com.example.emu/com.example.emu.Main";
    ctl({"set", "rp5", "/packages", R"([{"name": "com.example.emu", "activities": []}])"});
    auto& renewals = renewalSleeper_;
    auto o = options();
    o.physicalRecovery.sleeper = &renewals;
    auto manager = makeManager(o);
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls, std::nullopt, std::nullopt, component,
                   std::nullopt, true);
    manager->setSessionInfo(gameInfo());
    // The game on the handheld's screen is guarded by the disconnect watcher.
    client_->shell("am start -n " + component);
    manager->armPhysicalDisconnectRecovery(component, device()["tasks"][0]["taskId"].get<std::int64_t>(),
                                           *client_->pidof("com.example.emu"));
    const auto watcherID = manager->physicalRecoveryID();
    ASSERT_TRUE(watcherID);
    const auto leaseKeeper = keepLeaseFresh(*watcherID);
    EXPECT_TRUE(eventually([&] { return device().value("screenOn", true) == false; }));
    std::shared_ptr<FramePresenter> presenter;
    ASSERT_TRUE(factory_->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); }));
    ASSERT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 9; }));
    // Well past the last picture before the first check. The decoding thread counts a packet before
    // decoding it, so every good packet has been decoded by now; the presenter may still be turning
    // the last one into a picture, which must not land between the checks.
    ASSERT_TRUE(eventually([&] { return manager->videoPacketCount() >= 20; }));
    ASSERT_TRUE(eventually([&] { return presenter->idle(); }));
    struct Expect {
        std::size_t rebuildLines;
        std::size_t endLines;
        std::size_t exits;
    };
    // Checks at 2, 4, 6, 8 and 10 s: baseline, strike, rebuild, strike, end.
    const std::vector<Expect> afterCheck = {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 1, 1}};
    std::int64_t packets = manager->videoPacketCount();
    for (std::size_t i = 0; i < afterCheck.size(); ++i) {
        SCOPED_TRACE("check " + std::to_string(i + 1));
        // New packets arrive before each check, and no new frame reaches the window.
        ASSERT_TRUE(eventually([&] { return manager->videoPacketCount() > packets; }));
        ASSERT_TRUE(watchdogSleeper_.step());
        if (afterCheck[i].exits == 0) {
            ASSERT_TRUE(watchdogSleeper_.awaitSleeping());
        } else {
            ASSERT_TRUE(eventually([&] { return exits_.exits() == 1; }));
        }
        // Read once the check is over: the watchdog counted no more than this, so the next wait makes
        // sure it sees new packets.
        packets = manager->videoPacketCount();
        EXPECT_EQ(logLinesStartingWith(NativeStreamManager::stallRebuildLine), afterCheck[i].rebuildLines);
        EXPECT_EQ(logLinesStartingWith(NativeStreamManager::stallEndLine), afterCheck[i].endLines);
        // The decoder rebuilds on its own after failures too; the watchdog's rebuild adds one.
        EXPECT_GE(logLinesStartingWith(NativeStreamManager::decoderRebuildLine), afterCheck[i].rebuildLines);
    }
    EXPECT_EQ(exits_.errors.front(), StreamError::exitedUnexpectedly(1, "video socket closed"));
    EXPECT_FALSE(manager->isRunning());
    // The stream that ended on its own is ended on the handheld too.
    expectNothingLeft();
    EXPECT_EQ(exits_.exits(), 1u);
    // Its watcher's renewals ended with it; the watcher itself is withdrawn by the stop that follows.
    EXPECT_EQ(manager->physicalRecoveryID(), watcherID);
    manager->stop();
    EXPECT_FALSE(manager->physicalRecoveryID());
    EXPECT_TRUE(fs::exists(handheldTmp() / ("vantle-physical-" + *watcherID + ".cancel")));
}

// A video socket that closes ends the stream at once and is told once: while the start still
// watches the server (a handheld's first stream, whose gamepad is not yet known), told once the
// start has recorded the stream, never taken by the start for a stop; and once the stream runs.
TEST_F(NativeStreamManagerTest, AClosedVideoSocketEndsTheStreamAtOnceAndOnce) {
    ctl({"set", "rp5", "/faults/stream", R"({"closeVideoAfterFrames": 0})"});
    {
        auto manager = makeManager();
        manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
        ASSERT_TRUE(eventually([&] { return exits_.exits() == 1; }));
        EXPECT_EQ(exits_.errors.front(), StreamError::exitedUnexpectedly(1, "video socket closed"));
        EXPECT_FALSE(manager->isRunning());
        expectNothingLeft();
        manager->stop();
        EXPECT_EQ(exits_.exits(), 1u);
    }

    // A stream that runs: the handheld is known to take the gamepad from then on.
    ctl({"unset", "rp5", "/faults/stream"});
    {
        auto manager = makeManager();
        manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
        manager->stop();
        EXPECT_EQ(exits_.exits(), 1u);
    }
    ctl({"set", "rp5", "/faults/stream", R"({"closeVideoAfterFrames": 20})"});
    auto manager = makeManager();
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    ASSERT_TRUE(eventually([&] { return exits_.exits() == 2; }));
    EXPECT_EQ(exits_.errors.back(), StreamError::exitedUnexpectedly(1, "video socket closed"));
    EXPECT_FALSE(manager->isRunning());
    expectNothingLeft();
    manager->stop();
    EXPECT_EQ(exits_.exits(), 2u);
}

}  // namespace

namespace {

TEST_F(NativeStreamManagerTest, StopDuringEachStartStepAndTwoStartsAtOnceLeaveOneStreamOrNone) {
    using Step = NativeStreamSession::StartStep;
    for (const auto at : {Step::staleServers, Step::push, Step::forward, Step::launch, Step::video, Step::control}) {
        SCOPED_TRACE(static_cast<int>(at));
        std::shared_ptr<NativeStreamManager> manager;
        std::future<void> stopping;
        auto o = options();
        o.sessionOptions.onStep = [&, at](Step step) {
            if (step == at && !stopping.valid()) stopping = std::async(std::launch::async, [&] { manager->stop(); });
        };
        manager = makeManager(o);
        try {
            manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
        } catch (const std::exception&) {
        }
        if (stopping.valid()) stopping.get();
        manager->stop();
        EXPECT_FALSE(manager->isRunning());
        expectNothingLeft();
        EXPECT_EQ(exits_.exits(), 0u);
    }
    // Two starts at once: the second waits for the first and replaces its stream.
    auto manager = makeManager();
    auto first = std::async(std::launch::async, [&] { manager->start(serial, StreamProfile::p720, InputMode::handheldControls); });
    auto second = std::async(std::launch::async, [&] { manager->start(serial, StreamProfile::p720, InputMode::handheldControls); });
    first.get();
    second.get();
    EXPECT_TRUE(manager->isRunning());
    EXPECT_EQ(forwards().size(), 1u);
    EXPECT_TRUE(eventually([&] { return factory_->aliveCount() == 1; }));
    manager->stop();
    expectNothingLeft();
}

}  // namespace

namespace {

// The disconnect watcher of a game on the handheld's own screen: armed for the live stream, the
// recovery check after each renewal, and its withdrawal with the pause cover by stop.
TEST_F(NativeStreamManagerTest, DisconnectWatcherGuardsTheGameAndStopWithdrawsItWithThePauseCover) {
    const std::string component = "com.example.emu/com.example.emu.Main";
    ctl({"set", "rp5", "/packages", R"([{"name": "com.example.emu", "activities": []}])"});
    auto& renewals = renewalSleeper_;
    auto o = options();
    o.physicalRecovery.sleeper = &renewals;
    o.clock = &manualClock_;
    o.sleeper = &manualClock_;
    // A resume unfreezes only after fresh frames: on a handheld they arrive while the manager's
    // short fresh-frame sleeps pass, so here each of those sleeps lasts until the next real frame of
    // the simulator was decoded (the manual clock alone would spend the whole budget in microseconds).
    auto manager = makeManager(o);
    manualClock_.onSleep([weak = std::weak_ptr<NativeStreamManager>(manager)](Duration d) {
        auto self = weak.lock();
        if (d != std::chrono::milliseconds(40) || !self) return;
        const auto before = self->decodedFrameCount();
        EXPECT_TRUE(eventually([&] { return self->decodedFrameCount() > before; }));
    });
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls, "Emu", std::nullopt, component,
                   std::nullopt, true);
    client_->shell("am start -n " + component);
    const auto pid = client_->pidof("com.example.emu");
    ASSERT_TRUE(pid);
    const std::int64_t task = device()["tasks"][0]["taskId"].get<std::int64_t>();

    // Refused without touching the handheld: a component that is not package/class. (The pause
    // button's reader and registration go on their own schedule and are not counted.)
    const auto callsBefore = argvLog().size();
    EXPECT_THROW(manager->armPhysicalDisconnectRecovery("com.example.emu/.Main;reboot", task, *pid), StreamError);
    EXPECT_EQ(callsBesidesThePauseButton(callsBefore), std::vector<std::vector<std::string>>{});

    // The launch tells the window the game is in front before it arms the guard, as the session does.
    manager->setSessionInfo(gameInfo());
    manager->armPhysicalDisconnectRecovery(component, task, *pid);
    const auto id = manager->physicalRecoveryID();
    ASSERT_TRUE(id);
    const auto leaseKeeper = keepLeaseFresh(*id);
    const auto base = handheldTmp() / ("vantle-physical-" + *id);
    EXPECT_EQ(text::trimmed(readWhole(fs::path(base.string() + ".status"))),
              "watching " + component + " " + std::to_string(task) + " " + std::to_string(*pid));
    auto renew = [&] {
        ASSERT_TRUE(renewals.step());
        ASSERT_TRUE(renewals.awaitSleeping());
        drainStrand();
    };
    auto displayDumps = [&] {
        std::size_t n = 0;
        for (const auto& call : argvLog()) n += call.size() == 4 && call[3] == "dumpsys window displays";
        return n;
    };
    const std::string reorder = "am start --activity-reorder-to-front -n '" + component + "'";
    auto reorders = [&] {
        std::size_t n = 0;
        for (const auto& call : argvLog()) n += call.size() == 4 && call[3] == reorder;
        return n;
    };

    struct Case {
        std::string name;
        std::function<void()> before;
        bool paused;
        std::size_t reorders;
        bool looksAtTheScreen;
        std::string gameTask;  // the game's task state afterwards
    };
    const std::vector<Case> cases = {
        {"the game in front", [] {}, false, 0, true, "RESUMED"},
        {"the home screen in front, the same game process behind it",
         [&] { client_->shell("input keyevent KEYCODE_HOME"); }, true, 1, true, "RESUMED"},
        {"paused: only the lease", [&] {}, true, 1, false, "RESUMED"},
        {"the game was restarted behind the home screen",
         [&] {
             manager->setGamePaused(false);
             client_->shell("input keyevent KEYCODE_HOME");
             ctl({"set", "rp5", "/processes/0/pid", "9999"});
         },
         false, 1, true, "STOPPED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.before();
        const auto dumps = displayDumps();
        renew();
        EXPECT_EQ(manager->isGamePaused(), c.paused);
        EXPECT_EQ(reorders(), c.reorders);
        EXPECT_EQ(displayDumps() > dumps, c.looksAtTheScreen);
        EXPECT_EQ(device()["tasks"][0].value("state", ""), c.gameTask);
    }

    // The pause side's cover: its file for the watcher, and stop takes the cover off.
    manager->notePauseCover(true);
    EXPECT_TRUE(fs::exists(base.string() + ".cover"));
    manager->stop();
    EXPECT_FALSE(manager->physicalRecoveryID());
    EXPECT_TRUE(fs::exists(base.string() + ".cancel"));
    EXPECT_FALSE(fs::exists(base.string() + ".cover"));
    EXPECT_TRUE(eventually([&] { return text::trimmed(readWhole(fs::path(base.string() + ".status"))) == "cancelled"; }))
        << readWhole(fs::path(base.string() + ".status"));
    const auto calls = argvLog();
    const auto closePause = std::find_if(calls.begin(), calls.end(), [](const std::vector<std::string>& call) {
        return call.size() == 4 && call[3].find("CLOSE_PAUSE") != std::string::npos;
    });
    ASSERT_NE(closePause, calls.end());
    const std::vector<std::string> focus = {"-s", serial, "shell", "input touchscreen -d 0 tap 4 4"};
    EXPECT_NE(std::find(closePause, calls.end(), focus), calls.end());
    expectNothingLeft();
}

// The size the server reports for the stream and what the window makes of it.
TEST_F(NativeStreamManagerTest, TheReportedStreamSizeShapesAFreeWindowAndIsNotedOnceForALockedOne) {
    struct Case {
        std::string name;
        std::optional<double> aspect;
        std::optional<std::string> displaySize;
        std::function<void(const std::vector<std::string>&)> check;
    };
    auto sizes = [](const std::vector<std::string>& calls, const std::string& prefix) {
        std::vector<std::string> found;
        for (const auto& c : calls) {
            if (text::startsWith(c, prefix)) found.push_back(c.substr(prefix.size()));
        }
        return found;
    };
    const std::vector<Case> cases = {
        {"a free window takes the stream's shape", std::nullopt, std::nullopt,
         [&](const std::vector<std::string>& calls) {
             // The handheld's 1080 × 1920 screen, at most 1280 on its long side.
             EXPECT_EQ(sizes(calls, "noteStreamSize "), std::vector<std::string>{"720x1280"});
             EXPECT_EQ(sizes(calls, "setSize "), std::vector<std::string>{"720x1280"});
         }},
        {"the game's aspect keeps the window, the size is noted", 1.5, std::nullopt,
         [&](const std::vector<std::string>& calls) {
             EXPECT_EQ(sizes(calls, "noteStreamSize "), std::vector<std::string>{"720x1280"});
             EXPECT_TRUE(sizes(calls, "setSize ").empty());
         }},
        {"a virtual display of the window's shape", std::nullopt, "1280x720",
         [&](const std::vector<std::string>& calls) {
             EXPECT_EQ(sizes(calls, "noteStreamSize "), std::vector<std::string>{"1280x720"});
             EXPECT_TRUE(sizes(calls, "setSize ").empty());
         }},
    };
    auto manager = makeManager();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        manager->setGameAspectRatio(c.aspect);
        // The count runs on across streams: a frame of this one is one past what the last left.
        const auto framesBefore = manager->decodedFrameCount();
        manager->start(serial, StreamProfile::p720, InputMode::handheldControls, std::nullopt, c.displaySize,
                       std::nullopt, std::nullopt, false);
        ASSERT_TRUE(eventually([&] { return manager->decodedFrameCount() > framesBefore; }));
        drainStrand();
        factory_->main->sync([] {});
        c.check(factory_->record->snapshot());
        manager->stop();
        factory_->main->sync([] {});
        std::lock_guard lock(factory_->record->mutex);
        factory_->record->calls.clear();
    }
    expectNothingLeft();
}

}  // namespace

namespace {

// One game controller attached to this PC, driven by hand on the window's main thread.
class OnePadHub final : public ControllerHub {
public:
    static constexpr ControllerID pad = 7;
    std::vector<ControllerID> controllers() const override { return {pad}; }
    std::optional<ControllerID> current() const override { return pad; }
    bool hasExtendedGamepad(ControllerID) const override { return true; }
    std::optional<ControllerReading> reading(ControllerID) const override {
        std::lock_guard lock(mutex_);
        return reading_;
    }
    std::string name(ControllerID) const override { return "Test pad"; }
    Subscription observeChanges(std::function<void(Change, ControllerID)> observer) override {
        return add(changes_, [observer] { observer(Change::connected, pad); });
    }
    Subscription observeValues(ControllerID, std::function<void()> observer) override {
        return add(values_, std::move(observer));
    }
    std::size_t observerCount() const override {
        std::lock_guard lock(mutex_);
        return changes_.size() + values_.size();
    }
    // Main thread: the A button goes down or up, and the observers hear of it.
    void pressA(bool down) {
        std::map<int, std::function<void()>> observers;
        {
            std::lock_guard lock(mutex_);
            reading_.buttonA = down;
            observers = values_;
        }
        for (auto& [id, observer] : observers) observer();
    }

private:
    Subscription add(std::map<int, std::function<void()>>& into, std::function<void()> observer) {
        std::lock_guard lock(mutex_);
        const int id = next_++;
        into[id] = std::move(observer);
        auto* list = &into;
        return Subscription([this, list, id] {
            std::lock_guard inner(mutex_);
            list->erase(id);
        });
    }
    mutable std::mutex mutex_;
    ControllerReading reading_;
    std::map<int, std::function<void()>> changes_;
    std::map<int, std::function<void()>> values_;
    int next_ = 1;
};

}  // namespace

// A quit whose emulator did not close leaves the game running in its window: the window comes back
// from its ending to the pause sheet, and with it the game's sound and the PC's controller, which
// the beginning of the quit had stopped.
TEST_F(NativeStreamManagerTest, AQuitThatDidNotHappenGivesTheGameItsSoundAndThePCsControllerBack) {
    OnePadHub hub;
    auto o = options();
    o.controllerHub = &hub;
    auto manager = makeManager(o);
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    ASSERT_TRUE(eventually([&] { return manager->soundPlaying(); })) << "the stream's sound never started";
    ASSERT_TRUE(eventually([&] { return hub.observerCount() > 0; }));

    manager->beginPlayerTeardown();
    EXPECT_FALSE(manager->soundPlaying());
    EXPECT_EQ(hub.observerCount(), 0u);

    manager->restorePauseOverlay();
    EXPECT_TRUE(eventually([&] { return manager->soundPlaying(); })) << "the game stayed silent";
    EXPECT_GT(hub.observerCount(), 0u) << "the PC's controller was not followed again";
    const std::size_t before = gamepadReports().size();
    factory_->main->sync([&] { hub.pressA(true); });
    GamepadReport a;
    a.buttons = GamepadReport::Button::a;
    EXPECT_TRUE(eventually([&] {
        const auto reports = gamepadReports();
        return reports.size() > before && reports.back() == a;
    })) << "the controller's press did not reach the handheld";
    factory_->main->sync([&] { hub.pressA(false); });

    // The window now closes with the next stop, as any window not kept for an end state.
    manager->stop();
    EXPECT_EQ(factory_->record->count("close"), 1);
    expectNothingLeft();
}

// The PC's sound output cannot be used: no such driver, or a device that opens and then fails while
// it plays (SDL's disk driver writing into /dev/full). The window says so once, in the volume
// control and a toast; the stream goes on; and ending it never waits on the sound device.
TEST_F(NativeStreamManagerTest, WithoutSoundTheWindowSaysSoOnceAndEndingTheStreamDoesNotWaitForTheDevice) {
    struct Case {
        const char* what;
        const char* driver;
        std::optional<std::string> file;
    };
    for (const auto& c : {Case{"no sound driver", "no-such-driver", std::nullopt},
                          Case{"a device that fails while it plays", "disk", std::string("/dev/full")}}) {
        SCOPED_TRACE(c.what);
        testsupport::ScopedEnv driver("SDL_AUDIODRIVER", std::string(c.driver));
        testsupport::ScopedEnv file("SDL_DISKAUDIOFILE", c.file);
        testsupport::ScopedEnv delay("SDL_DISKAUDIODELAY", std::string("2"));
        const std::size_t linesBefore = logLinesStartingWith("[audio] ");
        auto manager = makeManager();
        manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
        manager->setSessionInfo(gameInfo());
        std::optional<std::string> toast;
        bool available = true;
        std::string volumeTitle;
        ASSERT_TRUE(eventually([&] {
            factory_->withNewest([&](RecordingPlayerSurface& s) {
                available = s.model().soundAvailable();
                if (s.model().toast()) toast = s.model().toast();
                volumeTitle = PlayerPresentation::volumeButtonTitle(s.model());
            });
            return !available && toast;
        })) << "the window never said there is no sound";
        EXPECT_EQ(*toast, PlayerSessionModel::noSoundToast);
        EXPECT_EQ(volumeTitle, "Volume — no sound on this PC");
        // The picture goes on while sound cannot.
        std::shared_ptr<FramePresenter> presenter;
        ASSERT_TRUE(factory_->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); }));
        const auto shown = presenter->framesAccepted();
        EXPECT_TRUE(eventually([&] { return presenter->framesAccepted() > shown + 5; }));
        // Some seconds of sound packets: each failure is one line, at most five in a stream.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_LE(logLinesStartingWith("[audio] ") - linesBefore, 5u);

        const auto begun = std::chrono::steady_clock::now();
        manager->beginPlayerTeardown();
        manager->stop();
        manager->closePlayerWindow();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        std::printf("[ %s: teardown, stop and closing the window took %.2f s ]\n", c.what, seconds);
        expectNothingLeft();
        manager_.reset();
        factory_->main->sync([] {});
    }
}

// While the server starts on the handheld (a real one takes seconds on a slow handheld), the window
// says what it waits for; once the stream runs, the line goes.
// On a handheld that refuses the virtual gamepad, with RetroArch running the game: every pad button,
// from a key or from a PC controller, goes as the key RetroArch's player 1 bind names (read from the
// handheld's retroarch.cfg, RetroArch's defaults where it has none), with the key code the installed
// RetroArch's own Android key map reads it from (its version as the handheld's package manager names
// it), and RetroArch, as the simulator models its Android input driver, reads it as that button of
// player 1. RetroArch up to 1.21 reads the Shift keys from each other's codes, so Select's default
// goes as another key code there. A button without a bind (L2 by default) sends nothing; the window
// says once how the buttons go.
TEST_F(NativeStreamManagerTest, WithoutTheGamepadRetroArchReadsKeysAndControllerAsPlayerOne) {
    ctl({"set", "rp5", "/uhid", "false"});
    const std::string package = "com.retroarch.aarch64";
    ctl({"install", "rp5", package, "--version", "1700", "--activity",
         "com.retroarch.browser.retroactivity.RetroActivityFuture"});
    const std::string folder = "/storage/emulated/0/Android/data/" + package + "/files";
    const auto presses = [&](const std::string& button) {
        const auto d = device();
        if (!d.contains("retroarch") || !d["retroarch"].contains("player1")) return 0;
        return d["retroarch"]["player1"]["presses"].value(button, 0);
    };
    const auto nothingHeld = [&] {
        const auto d = device();
        return !d.contains("retroarch") || !d["retroarch"].contains("player1") || d["retroarch"]["player1"]["held"].empty();
    };
    using Action = Keymap::Action;
    struct Case {
        const char* what;
        std::optional<Action> key;           // a key of this action, or
        std::optional<GamepadReport> report;  // a controller's report, pressed then let go
        const char* button;                   // what player 1 presses; none: nothing
        int keycode;                          // the key event that goes; 0: none
    };
    const auto pad = [](std::uint16_t buttons, std::uint8_t hat = GamepadReport::Hat::neutral) {
        GamepadReport r;
        r.buttons = buttons;
        r.hat = hat;
        return r;
    };
    using B = GamepadReport::Button;
    struct Binds {
        const char* what;
        std::vector<std::string> lines;  // the retroarch.cfg
        std::function<std::vector<Case>(bool shiftsSwapped)> cases;
    };
    const std::vector<Binds> bindings{
        {"two binds of its own, the rest RetroArch's defaults",
         {"# binds", "input_player1_a = \"k\"", "input_player1_start = \"space\""},
         [&](bool swapped) {
             const int rightShift = swapped ? 59 : 60;
             return std::vector<Case>{
                 {"A, bound to k", Action::buttonA, std::nullopt, "a", 39},
                 {"B, default z", Action::buttonB, std::nullopt, "b", 54},
                 {"X, default s", Action::buttonX, std::nullopt, "x", 47},
                 {"Y, default a", Action::buttonY, std::nullopt, "y", 29},
                 {"L, default q", Action::shoulderL, std::nullopt, "l", 45},
                 {"R, default w", Action::shoulderR, std::nullopt, "r", 51},
                 {"Start, bound to space", Action::start, std::nullopt, "start", 62},
                 {"Select, default right Shift", Action::select, std::nullopt, "select", rightShift},
                 {"D-pad up", Action::dpadUp, std::nullopt, "up", 19},
                 {"D-pad down", Action::dpadDown, std::nullopt, "down", 20},
                 {"D-pad left", Action::dpadLeft, std::nullopt, "left", 21},
                 {"D-pad right", Action::dpadRight, std::nullopt, "right", 22},
                 {"L2 has no bind", Action::triggerL, std::nullopt, nullptr, 0},
                 {"controller A", std::nullopt, pad(B::a), "a", 39},
                 {"controller Y", std::nullopt, pad(B::y), "y", 29},
                 {"controller Start", std::nullopt, pad(B::start), "start", 62},
                 {"controller Select", std::nullopt, pad(B::select), "select", rightShift},
                 {"controller R", std::nullopt, pad(B::r1), "r", 51},
                 {"controller D-pad left", std::nullopt, pad(0, GamepadReport::Hat::left), "left", 21},
             };
         }},
        {"every button bound, to keys RetroArch reads in another way in each release",
         {"input_player1_a = \"shift\"", "input_player1_b = \"alt\"", "input_player1_x = \"del\"",
          "input_player1_y = \"keypad5\"", "input_player1_l = \"ralt\"", "input_player1_r = \"kp_plus\"",
          "input_player1_l2 = \"multiply\"", "input_player1_r2 = \"pause\"", "input_player1_l3 = \"num3\"",
          "input_player1_r3 = \"rctrl\"", "input_player1_select = \"rshift\"", "input_player1_start = \"tab\"",
          "input_player1_up = \"i\"", "input_player1_down = \"kp_minus\"", "input_player1_left = \"scroll_lock\"",
          "input_player1_right = \"kp_period\""},
         [&](bool swapped) {
             const int leftShift = swapped ? 60 : 59, rightShift = swapped ? 59 : 60;
             return std::vector<Case>{
                 {"A, left Shift", Action::buttonA, std::nullopt, "a", leftShift},
                 {"B, left Alt", Action::buttonB, std::nullopt, "b", 57},
                 {"X, Delete", Action::buttonX, std::nullopt, "x", 112},
                 {"Y, keypad 5", Action::buttonY, std::nullopt, "y", 149},
                 {"L, right Alt", Action::shoulderL, std::nullopt, "l", 58},
                 {"R, keypad +", Action::shoulderR, std::nullopt, "r", 157},
                 {"L2, keypad *", Action::triggerL, std::nullopt, "l2", 155},
                 {"R2, Pause", Action::triggerR, std::nullopt, "r2", 121},
                 {"Select, right Shift", Action::select, std::nullopt, "select", rightShift},
                 {"Start, Tab", Action::start, std::nullopt, "start", 61},
                 {"D-pad up, i", Action::dpadUp, std::nullopt, "up", 37},
                 {"D-pad down, keypad -", Action::dpadDown, std::nullopt, "down", 156},
                 {"D-pad left, Scroll Lock", Action::dpadLeft, std::nullopt, "left", 116},
                 {"D-pad right, keypad .", Action::dpadRight, std::nullopt, "right", 158},
                 {"controller L3, 3", std::nullopt, pad(B::l3), "l3", 10},
                 {"controller R3, right Ctrl", std::nullopt, pad(B::r3), "r3", 114},
                 {"controller A", std::nullopt, pad(B::a), "a", leftShift},
                 {"controller Select", std::nullopt, pad(B::select), "select", rightShift},
             };
         }},
    };
    for (const std::string version : {"1.21.0", "1.22.0"}) {
        for (const Binds& binds : bindings) {
            SCOPED_TRACE("RetroArch " + version + ", " + binds.what);
            ctl({"set", "rp5", "/retroarch/version", "\"" + version + "\""});
            ctl({"set", "rp5", "/inputLog", "[]"});
            std::string lines;
            for (const auto& line : binds.lines) lines += " '" + line + "'";
            client_->shell("mkdir -p " + folder + " && printf '%s\\n'" + lines + " > " + folder + "/retroarch.cfg");
            client_->shell("am force-stop " + package);
            client_->startActivity(package + "/com.retroarch.browser.retroactivity.RetroActivityFuture", {}, std::nullopt, false);
            const RetroArchConfig config(client_->shell("cat " + folder + "/retroarch.cfg"));
            // The version as the session asks it of the handheld.
            const auto installed = RetroArchKeyBinds::installedVersion(*client_, package);
            ASSERT_EQ(installed, RetroArchKeyBinds::Version::parse(version));

            auto manager = makeManager();
            manager->setGameKeys(RetroArchKeyBinds::playerOne(&config, installed));
            manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
            manager->setSessionInfo(gameInfo());
            ASSERT_TRUE(toastComes(PlayerSessionModel::gameKeysNotice("RetroArch")));

            const std::vector<Case> cases = binds.cases(version == "1.21.0");
            // The controller starts at rest, so the gate lets its presses through.
            manager->handleControllerReport(GamepadReport());
            drainStrand();
            for (const Case& c : cases) {
                SCOPED_TRACE(c.what);
                const int before = c.button ? presses(c.button) : 0;
                if (c.key) {
                    const auto code = Keymap::macKeyCode(*c.key, preferences_);
                    manager->handleKey(code, true);
                    manager->handleKey(code, false);
                } else {
                    manager->handleControllerReport(*c.report);
                    manager->handleControllerReport(GamepadReport());
                }
                drainStrand();
                if (c.button) {
                    EXPECT_TRUE(eventually([&] { return presses(c.button) == before + 1 && nothingHeld(); }))
                        << device().value("retroarch", nlohmann::json::object()).dump();
                }
            }
            // Exactly each case's key went down and up, in order (none for an unbound button), and no
            // Android gamepad key code; every event before the last case's was read by then, as the
            // server reads them in order.
            std::vector<std::string> expected, sent;
            for (const Case& c : cases)
                if (c.keycode)
                    expected.insert(expected.end(), {std::to_string(c.keycode) + " down", std::to_string(c.keycode) + " up"});
            EXPECT_TRUE(eventually([&] {
                sent.clear();
                for (const auto& entry : device().value("inputLog", nlohmann::json::array()))
                    if (entry.value("source", "") == "scrcpy")
                        sent.push_back(entry["args"][0].get<std::string>() + " " + entry.value("action", ""));
                return sent == expected;
            })) << nlohmann::json(sent).dump();
            // No virtual device was made again.
            EXPECT_TRUE(gamepadReports().empty());
            EXPECT_EQ(exits_.exits(), 0u);
            manager->stop();
            expectNothingLeft();
            manager_.reset();
        }
    }
}

// A RetroArch whose binds name no key its Android keyboard map holds, or another emulator, reads
// none of the keys: the window says so once, and the keys go as Android's gamepad key codes.
TEST_F(NativeStreamManagerTest, WithoutTheGamepadAnEmulatorThatReadsNoKeysIsSaidOnce) {
    ctl({"set", "rp5", "/uhid", "false"});
    GameKeys none;
    none.emulatorName = "DraStic";
    auto manager = makeManager();
    manager->setGameKeys(none);
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    const std::string notice = PlayerSessionModel::unreadKeysNotice("DraStic");
    ASSERT_TRUE(toastComes(notice));
    EXPECT_EQ(logLinesStartingWith("[stream] the game window says: " + notice), 1u);
    manager->stop();
    expectNothingLeft();
}

// Another game switched onto the running stream (its display kept) reads its own keys: from the
// switch on the buttons go as that game's keys, and a button held across the switch goes up under
// the key it went down as, never left held on the handheld.
TEST_F(NativeStreamManagerTest, WithoutTheGamepadAGameSwitchedOntoTheStreamGetsItsOwnKeys) {
    ctl({"set", "rp5", "/uhid", "false"});
    auto manager = makeManager();
    manager->setGameKeys(RetroArchKeyBinds::playerOne(nullptr));
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    ASSERT_TRUE(toastComes(PlayerSessionModel::gameKeysNotice("RetroArch")));
    const auto press = [&](Keymap::Action action, bool down) {
        manager->handleKey(Keymap::macKeyCode(action, preferences_), down);
        drainStrand();
    };
    const auto sent = [&] {
        std::vector<std::string> keys;
        for (const auto& entry : device().value("inputLog", nlohmann::json::array()))
            if (entry.value("source", "") == "scrcpy")
                keys.push_back(entry["args"][0].get<std::string>() + " " + entry.value("action", ""));
        return keys;
    };

    press(Keymap::Action::buttonB, true);  // RetroArch's z, held while the game is switched
    GameKeys drastic;                      // an emulator that reads none: Android's gamepad key codes
    drastic.emulatorName = "DraStic";
    manager->setGameKeys(drastic);
    press(Keymap::Action::buttonB, false);
    press(Keymap::Action::buttonA, true);
    press(Keymap::Action::buttonA, false);
    const std::vector<std::string> expected{"54 down", "54 up", "96 down", "96 up"};
    EXPECT_TRUE(eventually([&] { return sent() == expected; })) << nlohmann::json(sent()).dump();
    manager->stop();
    expectNothingLeft();
}

TEST_F(NativeStreamManagerTest, WhileTheServerStartsTheWindowSaysWhatItWaitsFor) {
    ctl({"set", "rp5", "/streamServerStartMs", "1500"});
    auto o = options();
    std::optional<std::string> whileConnecting;
    o.sessionOptions.onStep = [&](NativeStreamSession::StartStep step) {
        if (step != NativeStreamSession::StartStep::video) return;
        factory_->withNewest([&](RecordingPlayerSurface& s) { whileConnecting = s.model().toast(); });
    };
    auto manager = makeManager(std::move(o));
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    EXPECT_EQ(whileConnecting, std::optional<std::string>(PlayerSessionModel::startingLine));
    std::optional<std::string> toast = PlayerSessionModel::startingLine;
    EXPECT_TRUE(eventually([&] {
        factory_->withNewest([&](RecordingPlayerSurface& s) { toast = s.model().toast(); });
        return toast != std::optional<std::string>(PlayerSessionModel::startingLine);
    })) << "the starting line stayed once the stream ran";
    manager->stop();
    expectNothingLeft();
}

// What the handheld withholds is said once in the window, and the game plays on: no sound below
// Android 11 (the audio socket says "disabled"), no gamepad where the ROM refuses it (its server
// died of it and the stream was made again): then the keys go as Android key events.
TEST_F(NativeStreamManagerTest, TheWindowSaysWhatTheHandheldWithholdsAndTheGamePlaysOn) {
    struct Case {
        const char* what;
        const char* pointer;
        const char* value;
        const char* notice;
        bool gamepad;
    };
    for (const auto& c : {Case{"no sound before Android 11", "/sdk", "29", PlayerSessionModel::handheldSilentNotice, true},
                          Case{"gamepad refused", "/uhid", "false", PlayerSessionModel::gamepadRefusedNotice, false}}) {
        SCOPED_TRACE(c.what);
        ctl({"set", "rp5", c.pointer, c.value});
        ctl({"unset", "rp5", "/inputLog"});
        fs::remove(home_ / "devices" / "rp5" / "control.bin");
        auto manager = makeManager();
        manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
        manager->setSessionInfo(gameInfo());
        std::optional<std::string> toast;
        ASSERT_TRUE(eventually([&] {
            factory_->withNewest([&](RecordingPlayerSurface& s) { toast = s.model().toast(); });
            return toast == std::optional<std::string>(c.notice);
        })) << (toast ? *toast : "no toast");
        // The picture goes on.
        std::shared_ptr<FramePresenter> presenter;
        ASSERT_TRUE(factory_->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); }));
        const auto shown = presenter->framesAccepted();
        EXPECT_TRUE(eventually([&] { return presenter->framesAccepted() > shown + 5; }));
        // A button press reaches the game: as the gamepad's report, or as the button's key event.
        const auto buttonA = Keymap::macKeyCode(Keymap::Action::buttonA, preferences_);
        manager->handleKey(buttonA, true);
        manager->handleKey(buttonA, false);
        drainStrand();
        if (c.gamepad) {
            EXPECT_TRUE(eventually([&] { return !gamepadReports().empty(); }));
        } else {
            EXPECT_TRUE(eventually([&] {
                const auto d = device();
                int events = 0;
                if (d.contains("inputLog"))
                    for (const auto& entry : d["inputLog"])
                        if (entry.value("source", "") == "scrcpy" && entry["args"][0] == "96") ++events;
                return events == 2;
            })) << device().value("inputLog", nlohmann::json::array()).dump();
            EXPECT_TRUE(gamepadReports().empty());
        }
        EXPECT_EQ(exits_.exits(), 0u);
        manager->stop();
        expectNothingLeft();
        ctl({"unset", "rp5", c.pointer});
    }
}
