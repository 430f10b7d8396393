// The stream manager against the simulated handheld: its adb, forwards and stream server (real
// H.264, a control log), with a game window double that runs a real presenter and player model on a
// main thread of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>

#include "RecordingPlayerSurface.hpp"
#include "StreamSimSupport.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using namespace vantle::testing;
using ScrcpyWire::GamepadReport;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A sleeper whose every sleep lasts until the test lets it end: the watchdog's checks happen
// exactly when the test says, and a stop ends the sleep at once.
class SteppedSleeper final : public Sleeper {
public:
    bool sleepFor(Duration, std::stop_token stop) override {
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

class NativeStreamManagerTest : public StreamSimTest {
protected:
    void SetUp() override {
        StreamSimTest::SetUp();
        if (IsSkipped()) return;
        serverFile_ = environmentValue("VANTLE_SIM_SCRCPY_SERVER");
        ASSERT_TRUE(fs::exists(serverFile_)) << serverFile_;
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            log_.emplace_back(line);
        });
        ScrcpyEncoderGate::reset();
        factory_ = std::make_shared<RecordingSurfaceFactory>();
        sharedADB_ = std::make_shared<ADB>(simADB_, runner_);
    }
    void TearDown() override {
        if (manager_) manager_->stop();
        manager_.reset();
        if (factory_) factory_->main->shutdown();
        setLogSink({});
        StreamSimTest::TearDown();
    }

    NativeStreamManager::Options options() {
        NativeStreamManager::Options o;
        o.serverPath = serverFile_;
        o.watchdogSleeper = &watchdogSleeper_;
        // The server's start-up time is the machine's: a busy one gets as long as it needs.
        o.sessionOptions.timings.connectTimeout = std::chrono::seconds(10);
        o.sessionOptions.timings.firstBytesTimeout = std::chrono::seconds(10);
        o.sessionOptions.timings.connectAttempts = 120;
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

    // Every gamepad report in the control log, in order.
    std::vector<GamepadReport> gamepadReports() {
        const auto text = readWhole(home_ / "devices" / "rp5" / "control.bin");
        const Bytes bytes(text.begin(), text.end());
        const Bytes prefix = {0x0D, 0x00, 0x01, 0x00, 0x0F};
        std::vector<GamepadReport> reports;
        for (std::size_t i = 0; i + prefix.size() + 15 <= bytes.size(); ++i) {
            if (!std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) continue;
            const auto* d = bytes.data() + i + prefix.size();
            auto u16 = [&](int at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); };
            GamepadReport r;
            r.lx = u16(0);
            r.ly = u16(2);
            r.rx = u16(4);
            r.ry = u16(6);
            r.lt = u16(8);
            r.rt = u16(10);
            r.buttons = u16(12);
            r.hat = d[14];
            reports.push_back(r);
            i += prefix.size() + 14;
        }
        return reports;
    }
    std::size_t logLinesStartingWith(const std::string& prefix) {
        std::lock_guard lock(logMutex_);
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(),
                                                      [&](const std::string& l) { return text::startsWith(l, prefix); }));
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

    std::string serverFile_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    InMemoryPreferences preferences_;
    SteppedSleeper watchdogSleeper_;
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
    const std::size_t threadsBefore = threadCount();
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    EXPECT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 6; }));
    manager->stop();
    expectNothingLeft();
    EXPECT_TRUE(eventually([&] { return threadCount() <= threadsBefore; }));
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
        {12, "supportsPhysicalDisconnectRecovery", [&] { EXPECT_FALSE(driver.supportsPhysicalDisconnectRecovery()); }},
        {3, "stop idle", [&] { driver.stop(); EXPECT_EQ(factory_->created, 0); }},
        {4, "closePlayerWindow idle", [&] { driver.closePlayerWindow(); }},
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
             std::string title;
             factory_->withNewest([&](RecordingPlayerSurface& s) { title = s.model().gameTitle(); });
             EXPECT_EQ(title, "Sonic");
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
        {27, "setDisplayFocusLost", [&] {
             driver.setDisplayFocusLost(true);
             driver.setDisplayFocusLost(false);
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
        {24, "prepareForGracefulExit without a stream", [&] { driver.prepareForGracefulExit(); }},
        {25, "sendEscapeForGracefulExit without a stream", [&] { EXPECT_FALSE(driver.sendEscapeForGracefulExit()); }},
        {29, "frontCoreForCommand when not paused", [&] { EXPECT_TRUE(driver.frontCoreForCommand()); }},
        {30, "recapturePausedFrame without a stream", [&] { driver.recapturePausedFrame(); }},
        {16, "prepareForHandheldReturn without a stream", [&] { driver.prepareForHandheldReturn(); }},
        {13, "armPhysicalDisconnectRecovery", [&] { driver.armPhysicalDisconnectRecovery("a/b", 1, 2); }},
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
    drainStrand();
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
    expected.push_back(GamepadReport());  // the focus loss
    expected.push_back(GamepadReport());  // stop
    EXPECT_EQ(gamepadReports(), expected);
    expectNothingLeft();
}

TEST_F(NativeStreamManagerTest, StallRebuildsThenEndsTheStreamOnTheWatchdogsClock) {
    // From the tenth frame on every packet is one no decoder makes a picture of: packets flow,
    // no frame reaches the window.
    ctl({"set", "rp5", "/faults/stream", R"({"undecodableAfterFrames": 10, "undecodableFrames": 0})"});
    auto manager = makeManager();
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    manager->setSessionInfo(gameInfo());
    EXPECT_TRUE(eventually([&] { return device().value("screenOn", true) == false; }));
    std::shared_ptr<FramePresenter> presenter;
    ASSERT_TRUE(factory_->withNewest([&](RecordingPlayerSurface& s) { presenter = s.presenter(); }));
    ASSERT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 9; }));
    // Well past the last picture before the first check.
    ASSERT_TRUE(eventually([&] { return manager->videoPacketCount() >= 20; }));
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
        packets = manager->videoPacketCount();
        ASSERT_TRUE(watchdogSleeper_.step());
        if (afterCheck[i].exits == 0) {
            ASSERT_TRUE(watchdogSleeper_.awaitSleeping());
        } else {
            ASSERT_TRUE(eventually([&] { return exits_.exits() == 1; }));
        }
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
}

TEST_F(NativeStreamManagerTest, AClosedVideoSocketEndsTheStreamAtOnceAndOnce) {
    ctl({"set", "rp5", "/faults/stream", R"({"closeVideoAfterFrames": 20})"});
    auto manager = makeManager();
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls);
    ASSERT_TRUE(eventually([&] { return exits_.exits() == 1; }));
    EXPECT_EQ(exits_.errors.front(), StreamError::exitedUnexpectedly(1, "video socket closed"));
    EXPECT_FALSE(manager->isRunning());
    expectNothingLeft();
    manager->stop();
    EXPECT_EQ(exits_.exits(), 1u);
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
