// Pausing a streamed game on the simulated handheld: the companion's pause activity over RetroArch,
// resuming it, the handheld's own pause button (a real adb logcat child), the graceful exit's
// Escape presses on the virtual keyboard and core commands over RetroArch's network commands. Every
// wait of the manager runs on a manual clock; where the manager waits for fresh frames, the clock's
// sleep hook waits for the simulator's next decoded frame instead.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "../support/UntilStoppedSleeper.hpp"
#include "RecordingPlayerSurface.hpp"
#include "StreamSimSupport.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleNativeStream/HandheldPauseButton.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using namespace vantle::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* retroArch = "com.retroarch.aarch64";
constexpr const char* retroActivity = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
constexpr const char* companion = "app.vantle.companion";

// A sleeper that sleeps until it is stopped: the registration's renewals happen only at the start
// and on pause changes.
using testsupport::UntilStoppedSleeper;

class NativeStreamPauseTest : public StreamSimTest {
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
        clock_.onSleep([this](Duration d) {
            std::function<void(Duration)> hook;
            {
                std::lock_guard lock(sleepMutex_);
                sleeps_.push_back(d);
                hook = sleepHook_;
            }
            if (hook) hook(d);
        });
    }
    void TearDown() override {
        if (manager_) manager_->stop();
        manager_.reset();
        if (factory_) factory_->main->shutdown();
        setLogSink({});
        StreamSimTest::TearDown();
    }

    void installRetroArch(bool exitsOnEscape = false, bool withCompanion = true) {
        ctl({"install", "rp5", retroArch, "--version", "1700", "--activity",
             "com.retroarch.browser.retroactivity.RetroActivityFuture"});
        if (exitsOnEscape) ctl({"set", "rp5", "/packages/0/exitsOnEscape", "true"});
        if (withCompanion) ctl({"install", "rp5", companion, "--version", "3"});
        client_->startActivity(retroActivity, {}, std::nullopt, false);
    }

    // The manager's options: its waits on the manual clock, the pause button's renewals on a sleeper
    // that sleeps until it is stopped.
    NativeStreamManager::Options managerOptions() {
        NativeStreamManager::Options o;
        o.serverPath = serverFile_;
        o.clock = &clock_;
        o.sleeper = &clock_;
        o.pauseLeaseSleeper = &leaseSleeper_;
        return o;
    }

    std::shared_ptr<NativeStreamManager> startStream() {
        auto o = managerOptions();
        o.sessionOptions.timings.connectTimeout = std::chrono::seconds(10);
        o.sessionOptions.timings.firstBytesTimeout = std::chrono::seconds(10);
        o.sessionOptions.timings.connectAttempts = 120;
        manager_ = NativeStreamManager::create(sharedADB_, preferences_, factory_, o);
        manager_->start(serial, StreamProfile::p720, InputMode::handheldControls, "Sonic", std::nullopt, retroActivity,
                        std::nullopt, false);
        PlayerSessionInfo info;
        info.gameTitle = "Sonic";
        manager_->setSessionInfo(info);
        EXPECT_TRUE(eventually([&] { return manager_->decodedFrameCount() >= 3; }));
        // The pause button registers in the background once the stream is up; with a companion to
        // take it, counts start after that registration.
        bool companionInstalled = false;
        const auto handheld = device();
        for (const auto& package : handheld["packages"]) companionInstalled |= package.value("name", "") == companion;
        if (companionInstalled) {
            EXPECT_TRUE(eventually([&] { return device()["companion"].contains("pauseButton"); }));
        }
        // Command counts start here.
        ctl({"argv", "--clear"});
        return manager_;
    }

    // What a test keeps of the game windows' factory of a manager that alone holds it (the factory
    // goes at the manager's end): its main thread, its record and a pointer that expires with it.
    struct WindowsOfItsOwn {
        std::shared_ptr<ThreadMainScheduler> main;
        std::shared_ptr<SurfaceRecord> record;
        std::weak_ptr<RecordingSurfaceFactory> factory;
    };
    // Starts RetroArch's game on a manager of its own that alone holds its game windows' factory.
    std::shared_ptr<NativeStreamManager> startWithWindowsOfItsOwn(WindowsOfItsOwn& windows) {
        auto factory = std::make_shared<RecordingSurfaceFactory>();
        windows = {factory->main, factory->record, factory};
        auto manager = NativeStreamManager::create(sharedADB_, preferences_, std::move(factory), managerOptions());
        manager->start(serial, StreamProfile::p720, InputMode::handheldControls, "Sonic", std::nullopt, retroActivity,
                       std::nullopt, false);
        return manager;
    }

    // While the manager waits for fresh frames, each of its short sleeps lasts until the next
    // frame was decoded: "two new frames" then means two real frames of the simulator.
    void sleepsWaitForFrames() {
        setHook([this](Duration d) {
            if (d != 40ms) return;
            const auto before = manager_->decodedFrameCount();
            EXPECT_TRUE(eventually([&] { return manager_->decodedFrameCount() > before; }));
        });
    }
    void setHook(std::function<void(Duration)> hook) {
        std::lock_guard lock(sleepMutex_);
        sleepHook_ = std::move(hook);
    }
    std::vector<Duration> sleeps() {
        std::lock_guard lock(sleepMutex_);
        return sleeps_;
    }

    // Shell commands sent to the handheld that contain `part`.
    std::size_t shellCalls(const std::string& part) {
        std::size_t n = 0;
        for (const auto& call : argvLog()) {
            if (call.size() >= 4 && call[2] == "shell" && call[3].find(part) != std::string::npos) ++n;
        }
        return n;
    }
    std::vector<std::string> companionActions() {
        std::vector<std::string> actions;
        const auto d = device();
        if (!d.contains("companion") || !d["companion"].contains("received")) return actions;
        for (const auto& r : d["companion"]["received"]) actions.push_back(r.value("action", ""));
        return actions;
    }
    std::size_t count(const std::vector<std::string>& list, const std::string& value) {
        return static_cast<std::size_t>(std::count(list.begin(), list.end(), value));
    }
    // The focused window of the handheld's own screen, as its window manager reports it.
    std::string focusedWindow() {
        const auto section = NativeStreamManager::displaySection(client_->shell("dumpsys window displays"), 0);
        if (!section) return "";
        for (const auto& line : text::split(*section, '\n'))
            if (line.find("mCurrentFocus=") != std::string::npos) return line;
        return "";
    }
    std::vector<std::string> windowCalls() { return factory_->record->snapshot(); }
    std::optional<std::string> toast() {
        std::optional<std::string> text;
        factory_->withNewest([&](RecordingPlayerSurface& s) { text = s.model().toast(); });
        return text;
    }
    std::size_t logLines(const std::string& part) {
        std::lock_guard lock(logMutex_);
        return static_cast<std::size_t>(
            std::count_if(log_.begin(), log_.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
    }
    // Keyboard reports written to the stream's control channel: the first held key of each, 0 for none.
    std::vector<int> keyboardReports() {
        std::vector<int> keys;
        for (const auto& line : text::split(readWhole(home_ / "devices" / "rp5" / "control.log"), '\n')) {
            // "uhidInput 0d 0002 0008 …": type, the keyboard's id 2, length 8, modifiers, reserved, keys.
            if (!text::startsWith(line, "uhidInput ")) continue;
            std::string hex;
            for (const char c : line.substr(10))
                if (c != ' ') hex.push_back(c);
            if (hex.size() < 10 + 16 || hex.substr(2, 4) != "0002") continue;
            keys.push_back(std::stoi(hex.substr(10 + 4, 2), nullptr, 16));
        }
        return keys;
    }
    std::size_t keyboardCreations() {
        std::size_t n = 0;
        for (const auto& line : text::split(readWhole(home_ / "devices" / "rp5" / "control.log"), '\n'))
            n += text::startsWith(line, "uhidCreate ") && line.find("0002", 10) == 13;
        return n;
    }

    std::string serverFile_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
    InMemoryPreferences preferences_;
    ManualClock clock_;
    UntilStoppedSleeper leaseSleeper_;
    std::mutex sleepMutex_;
    std::vector<Duration> sleeps_;
    std::function<void(Duration)> sleepHook_;
    std::shared_ptr<RecordingSurfaceFactory> factory_;
    std::shared_ptr<ADB> sharedADB_;
    std::shared_ptr<NativeStreamManager> manager_;
};

TEST_F(NativeStreamPauseTest, PauseCoversTheEmulatorAndResumeUnfreezesOnlyOnFreshFrames) {
    installRetroArch();
    auto manager = startStream();
    ASSERT_NE(focusedWindow().find(retroArch), std::string::npos);

    manager->setGamePaused(true);
    EXPECT_TRUE(manager->isGamePaused());
    EXPECT_TRUE(manager->ownsPauseCover());
    EXPECT_EQ(shellCalls("am start -n 'app.vantle.companion/.PauseActivity'"), 1u);
    EXPECT_NE(focusedWindow().find("app.vantle.companion/app.vantle.companion.PauseActivity"), std::string::npos);
    auto calls = windowCalls();
    ASSERT_NE(std::find(calls.begin(), calls.end(), "freezeFrame still"), calls.end());
    ASSERT_NE(std::find(calls.begin(), calls.end(), "setPaused true"), calls.end());
    // Pausing twice starts nothing more.
    manager->setGamePaused(true);
    EXPECT_EQ(shellCalls("PauseActivity"), 1u);

    // Resume: while the manager waits for fresh frames the window stays frozen.
    const std::size_t unfreezesBefore = static_cast<std::size_t>(factory_->record->count("unfreeze"));
    std::atomic<int> frameWaits{0};
    setHook([&](Duration d) {
        if (d != 40ms) return;
        ++frameWaits;
        EXPECT_EQ(static_cast<std::size_t>(factory_->record->count("unfreeze")), unfreezesBefore);
        const auto before = manager->decodedFrameCount();
        EXPECT_TRUE(eventually([&] { return manager->decodedFrameCount() > before; }));
    });
    const auto framesAtResume = manager->decodedFrameCount();
    manager->setGamePaused(false);
    EXPECT_FALSE(manager->isGamePaused());
    EXPECT_FALSE(manager->ownsPauseCover());
    EXPECT_EQ(count(companionActions(), "CLOSE_PAUSE"), 1u);
    EXPECT_NE(focusedWindow().find(retroArch), std::string::npos);
    EXPECT_EQ(static_cast<std::size_t>(factory_->record->count("unfreeze")), unfreezesBefore + 1);
    EXPECT_GE(manager->decodedFrameCount(), framesAtResume + 2);
    EXPECT_EQ(toast(), std::nullopt);
    // The focus came back at the first look: no relaunch.
    EXPECT_EQ(shellCalls("RetroActivityFuture"), 0u);

    // Stop with the game playing leaves no cover to take down.
    manager->stop();
    EXPECT_EQ(count(companionActions(), "CLOSE_PAUSE"), 1u);
}

TEST_F(NativeStreamPauseTest, ResumeWithTheEmulatorGoneFallsBackToPausedWithTheToast) {
    installRetroArch();
    auto manager = startStream();
    manager->setGamePaused(true);
    ASSERT_TRUE(manager->ownsPauseCover());
    // The emulator dies while the pause activity is up.
    client_->shell(std::string("am force-stop ") + retroArch);

    const auto slept = clock_.slept();
    manager->setGamePaused(false);
    EXPECT_TRUE(manager->isGamePaused());
    EXPECT_EQ(toast(), std::optional<std::string>(NativeStreamManager::resumeFailedToast));
    // The full focus budget passed on the manual clock, no relaunch was tried, and the cover is up again.
    EXPECT_GE(clock_.slept() - slept, std::chrono::seconds(3));
    EXPECT_EQ(shellCalls("RetroActivityFuture"), 0u);
    EXPECT_EQ(shellCalls("PauseActivity"), 2u);
    EXPECT_TRUE(manager->ownsPauseCover());
    const auto calls = windowCalls();
    EXPECT_EQ(calls.back(), "setPaused true");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "unfreeze"), 1);  // the first live picture only

    // Stop takes the cover down and hands the focus to the handheld's screen.
    manager->stop();
    EXPECT_EQ(count(companionActions(), "CLOSE_PAUSE"), 2u);
    EXPECT_EQ(focusedWindow().find("PauseActivity"), std::string::npos);
}

TEST_F(NativeStreamPauseTest, ResumeRelaunchesAnEmulatorThatDidNotGetTheFocusBack) {
    installRetroArch();
    // An app that acknowledges CLOSE_PAUSE but stays in front.
    ctl({"set", "rp5", "/companion/closePauseKeepsActivity", "true"});
    auto manager = startStream();
    manager->setGamePaused(true);
    sleepsWaitForFrames();
    manager->setGamePaused(false);
    EXPECT_FALSE(manager->isGamePaused());
    EXPECT_EQ(shellCalls(std::string("am start -n '") + retroActivity + "'"), 1u);
    EXPECT_NE(focusedWindow().find(retroArch), std::string::npos);
    EXPECT_EQ(toast(), std::nullopt);
}

TEST_F(NativeStreamPauseTest, WithoutTheCompanionPauseHoldsOnThePCAndSaysWhy) {
    installRetroArch(false, false);
    auto manager = startStream();
    const auto keysBefore = shellCalls("am start");
    manager->setGamePaused(true);
    EXPECT_TRUE(manager->isGamePaused());
    EXPECT_FALSE(manager->ownsPauseCover());
    EXPECT_EQ(logLines(NativeStreamManager::coverSkippedLine), 1u);
    EXPECT_EQ(shellCalls("am start"), keysBefore + 1);
    auto calls = windowCalls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setPaused true"), calls.end());
    // The emulator kept its focus, so the resume needs no CLOSE_PAUSE and no relaunch.
    sleepsWaitForFrames();
    manager->setGamePaused(false);
    EXPECT_FALSE(manager->isGamePaused());
    EXPECT_EQ(shellCalls("CLOSE_PAUSE"), 0u);
    EXPECT_EQ(shellCalls("RetroActivityFuture"), 0u);
    EXPECT_EQ(toast(), std::nullopt);
}

TEST_F(NativeStreamPauseTest, QuickTogglesRunInRequestOrderAndEndInTheLastState) {
    installRetroArch();
    auto manager = startStream();
    sleepsWaitForFrames();
    std::vector<std::future<void>> requests;
    for (const bool paused : {true, false, true}) {
        requests.push_back(std::async(std::launch::async, [&, paused] { manager->setGamePaused(paused); }));
        // Each request is claimed before the next is made.
        ASSERT_TRUE(eventually([&] { return manager->isGamePaused() == paused; }));
    }
    for (auto& r : requests) r.get();
    EXPECT_TRUE(manager->isGamePaused());
    EXPECT_TRUE(manager->ownsPauseCover());
    EXPECT_EQ(shellCalls("PauseActivity"), 2u);
    EXPECT_EQ(count(companionActions(), "CLOSE_PAUSE"), 1u);
    EXPECT_NE(focusedWindow().find("PauseActivity"), std::string::npos);
}

TEST_F(NativeStreamPauseTest, HandheldPauseButtonPausesOnceForItsTokenOnlyAndItsReaderEndsWithTheStream) {
    installRetroArch();
    auto manager = startStream();
    // The stream registers with the companion; the reader is a host adb child.
    ASSERT_TRUE(eventually([&] { return device()["companion"].contains("pauseButton"); }));
    const auto token = device()["companion"]["pauseButton"].value("session", "");
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto pid = manager->handheldPauseReaderPID();
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), 0);

    ctl({"pause-button", "rp5", "menu"});
    ASSERT_TRUE(eventually([&] { return manager->isGamePaused(); }));
    // The companion learns the new state.
    EXPECT_TRUE(eventually([&] { return device()["companion"]["pauseButton"].value("menu", false); }));

    // Lines of another stream, malformed lines and unknown words change nothing; the next good
    // line resumes, so the ones before it were read and dropped.
    const std::string other(32, 'a');
    for (const auto& line : {other + " menu", token + "  menu", token + "menu", token + " pause", std::string("menu")})
        ctl({"log", "rp5", "VantlePause", line});
    sleepsWaitForFrames();
    ctl({"pause-button", "rp5", "menu"});
    ASSERT_TRUE(eventually([&] { return !manager->isGamePaused() && !manager->ownsPauseCover(); }));
    EXPECT_EQ(shellCalls("PauseActivity"), 1u);
    EXPECT_EQ(count(companionActions(), "CLOSE_PAUSE"), 1u);
    // The token never reaches the log.
    EXPECT_EQ(logLines(token), 0u);

    manager->stop();
    EXPECT_EQ(manager->handheldPauseReaderPID(), std::nullopt);
    errno = 0;
    EXPECT_EQ(::kill(static_cast<pid_t>(*pid), 0), -1);
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(device()["companion"].contains("pauseButton"));  // released
    // A press after stop reaches nobody.
    EXPECT_NE(runner_->run(simCtl_, {"pause-button", "rp5", "menu"}, 60).exitCode, 0);
}

// A stream that ends by itself sends the pause button's release on a thread of its own; the manager
// owns that thread, so the release has gone out before the manager's end is over (no thread of the
// manager's outlives what it uses).
TEST_F(NativeStreamPauseTest, AReleaseSentAsTheStreamEndsByItselfIsDoneBeforeTheManagerEnds) {
    installRetroArch();
    WindowsOfItsOwn windows;
    auto manager = startWithWindowsOfItsOwn(windows);
    ASSERT_TRUE(eventually([&] { return device()["companion"].contains("pauseButton"); }));

    // The handheld is slow to take the release.
    ctl({"set", "rp5", "/faults/holdCommand", R"({"match": "release"})"});
    // The stream's server ends on the handheld: the stream ends by itself.
    runner_->run(simADB_, {"-s", serial, "shell", "pkill -f 'scid[=]'"}, 60);
    ASSERT_TRUE(eventually([&] { return shellCalls("release") == 1; }));  // on its way, held
    // The owner lets go on a thread of its own: the manager ends there, after its release.
    std::thread owner([&manager] { manager.reset(); });
    // A manager that does not wait for its release ends within this bound; one that waits is
    // still ending when the handheld answers.
    bool releasedAtTheEnd = true;
    if (eventually([&] { return windows.factory.expired(); }, std::chrono::seconds(3))) {
        releasedAtTheEnd = !device()["companion"].contains("pauseButton");
    }
    ctl({"unset", "rp5", "/faults/holdCommand"});
    owner.join();
    EXPECT_TRUE(eventually([&] { return windows.factory.expired(); }));
    EXPECT_TRUE(releasedAtTheEnd) << "the manager ended while its release was still on its way";
    EXPECT_FALSE(device()["companion"].contains("pauseButton"));
    windows.main->shutdown();
}

// The owner lets go of the manager while a task of its strand holds it, waiting for the main thread
// (the session was quit and its window kept for the end state; the window's pause button is
// pressed while the main thread is busy): the manager ends before the owner's release returns, on
// the owner's thread, rather than later on the strand's, when what the owner lent it may be gone.
// The task it left queued for the main thread never runs.
TEST_F(NativeStreamPauseTest, AManagerLetGoWhileItsStrandWaitsForTheMainThreadEndsBeforeItsOwnerGoesOn) {
    installRetroArch();
    WindowsOfItsOwn windows;
    auto manager = startWithWindowsOfItsOwn(windows);
    ASSERT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 3; }));
    // The session's quit: the window stays for the end state, the stream is stopped.
    manager->beginPlayerTeardown();
    manager->stop();

    // On the main thread: the window's pause button is pressed, then the main thread is busy.
    std::promise<void> free;
    const std::shared_future<void> busy = free.get_future().share();
    const int postedBefore = windows.main->posted();
    windows.main->post([factory = windows.factory, busy] {
        if (auto surfaces = factory.lock()) {
            RecordingPlayerSurface* surface = nullptr;
            {
                std::lock_guard lock(surfaces->mutex);
                surface = surfaces->last;
            }
            if (surface && surface->model().onTogglePause) surface->model().onTogglePause();
        }
        busy.wait();
    });
    // The strand takes the pause up and waits for the main thread (the window to show it).
    ASSERT_TRUE(eventually([&] { return windows.main->posted() >= postedBefore + 2; }));
    manager.reset();
    const bool endedWithTheRelease = windows.factory.expired();
    free.set_value();
    EXPECT_TRUE(endedWithTheRelease) << "the manager was left to end on its strand";
    // (A manager that ends late has ended before the handheld goes.)
    EXPECT_TRUE(eventually([&] { return windows.factory.expired(); }));
    windows.main->shutdown();
    const auto calls = windows.record->snapshot();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setPaused true"), 0)
        << "the task left behind on the main thread ran after the manager's end";
}

TEST_F(NativeStreamPauseTest, AReaderWhoseAdbDiesIsReportedAndStopsRenewing) {
    installRetroArch();
    auto manager = startStream();
    ASSERT_TRUE(eventually([&] { return manager->handheldPauseReaderPID().has_value(); }));
    ASSERT_EQ(::kill(static_cast<pid_t>(*manager->handheldPauseReaderPID()), SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return logLines(HandheldPauseButton::endedLine) == 1; }));
    // Pausing still works; the registration is not renewed by a dead reader.
    const auto registrations = count(companionActions(), "PAUSE_BUTTON");
    manager->setGamePaused(true);
    EXPECT_TRUE(manager->ownsPauseCover());
    EXPECT_EQ(count(companionActions(), "PAUSE_BUTTON"), registrations);
    manager->stop();
    EXPECT_EQ(count(companionActions(), "PAUSE_BUTTON"), registrations + 1);  // the release
}

// Escape on the virtual keyboard: two presses, each held 250 ms with 250 ms after its release,
// the first 1.3 s after the keyboard was made. An emulator that leaves on Escape ends after the
// first; one that ignores it gets both. Either way the presses were sent.
class GracefulExitTest : public NativeStreamPauseTest, public ::testing::WithParamInterface<bool> {};

TEST_P(GracefulExitTest, PressesEscapeTwiceWithItsSpacing) {
    const bool exits = GetParam();
    {
        installRetroArch(exits);
        auto manager = startStream();
        manager->setGamePaused(true);
        manager->prepareForGracefulExit();
        EXPECT_FALSE(manager->ownsPauseCover());
        EXPECT_NE(focusedWindow().find(retroArch), std::string::npos);

        // At each pause of the exit, the keyboard reports written before it: pauses come only
        // after the press or the release they follow has gone out.
        std::vector<std::pair<Duration, std::size_t>> spacing;
        setHook([&](Duration d) {
            if (d == 120ms) return;
            const std::size_t expected = d == 1300ms ? 0 : spacing.size();  // press, release, press, release
            if (expected > 0) {
                EXPECT_TRUE(eventually([&] { return keyboardReports().size() >= expected; }));
            }
            spacing.emplace_back(d, keyboardReports().size());
        });
        EXPECT_TRUE(manager->sendEscapeForGracefulExit());
        setHook({});
        EXPECT_EQ(keyboardCreations(), 1u);
        const std::vector<int> twoPresses = {0x29, 0, 0x29, 0, 0};
        const std::vector<int> onePress = {0x29, 0, 0};
        const auto& expected = exits ? onePress : twoPresses;
        ASSERT_TRUE(eventually([&] { return keyboardReports().size() >= expected.size(); }));
        EXPECT_EQ(keyboardReports(), expected);
        std::vector<std::pair<Duration, std::size_t>> wanted = {{1300ms, 0}, {250ms, 1}, {250ms, 2}};
        if (!exits) {
            wanted.emplace_back(250ms, 3);
            wanted.emplace_back(250ms, 4);
        }
        EXPECT_EQ(spacing, wanted);
        // What the session engine then asks: whether the emulator still runs.
        EXPECT_TRUE(eventually([&] { return client_->pidof(retroArch).has_value() != exits; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Emulators, GracefulExitTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "ExitsOnEscape" : "IgnoresEscape";
                         });

// A handheld that refuses virtual input devices (its server ended on the gamepad's creation, and
// would on the keyboard's) gets the graceful exit's two Escape presses as injected key events.
TEST_F(NativeStreamPauseTest, WithoutVirtualInputDevicesEscapeGoesAsKeyEventsAndTheStreamLivesOn) {
    ctl({"set", "rp5", "/uhid", "false"});
    installRetroArch(false);
    auto manager = startStream();
    manager->setGamePaused(true);
    manager->prepareForGracefulExit();
    EXPECT_TRUE(manager->sendEscapeForGracefulExit());
    EXPECT_EQ(keyboardCreations(), 0u);
    const auto escapes = [&] {
        std::vector<std::string> actions;
        const auto handheld = device();
        if (!handheld.contains("inputLog")) return actions;
        for (const auto& entry : handheld["inputLog"])
            if (entry.value("source", "") == "scrcpy" && entry["args"][0] == "111") actions.push_back(entry.value("action", ""));
        return actions;
    };
    const std::vector<std::string> twoPresses = {"down", "up", "down", "up"};
    EXPECT_TRUE(eventually([&] { return escapes() == twoPresses; })) << escapes().size();
    EXPECT_TRUE(manager->isRunning());
    EXPECT_TRUE(client_->pidof(retroArch).has_value());  // it ignores Escape
}

TEST_F(NativeStreamPauseTest, EscapeIsNotSentWhenTheEmulatorNeverHasTheFocus) {
    installRetroArch(true);
    auto manager = startStream();
    manager->setGamePaused(true);  // the pause activity holds the focus
    const auto slept = clock_.slept();
    EXPECT_FALSE(manager->sendEscapeForGracefulExit());
    EXPECT_GE(clock_.slept() - slept, std::chrono::seconds(2));
    EXPECT_EQ(keyboardCreations(), 0u);
    EXPECT_TRUE(client_->pidof(retroArch).has_value());
}

// Core commands while paused: the emulator comes to the front for the reset, its fresh picture
// becomes the paused still, and every command reaches RetroArch once, through the handheld's
// loopback.
TEST_F(NativeStreamPauseTest, CoreCommandsReachRetroArchOnceEach) {
    installRetroArch();
    // The configuration RetroArch runs with has its network commands on.
    const fs::path config = deviceRoot_ / "storage/emulated/0/Android/data" / retroArch / "files/retroarch.cfg";
    fs::create_directories(config.parent_path());
    std::ofstream(config) << "network_cmd_enable = \"true\"\n";
    auto manager = startStream();
    manager->setGamePaused(true);
    RetroArchAdapter adapter(retroArch);

    ASSERT_TRUE(manager->frontCoreForCommand());
    EXPECT_FALSE(manager->ownsPauseCover());
    EXPECT_NE(focusedWindow().find(retroArch), std::string::npos);
    adapter.resetCore(*client_, std::nullopt);
    sleepsWaitForFrames();
    const auto stills = factory_->record->count("freezeFrame still");
    manager->recapturePausedFrame();
    EXPECT_EQ(factory_->record->count("freezeFrame still"), stills + 1);
    EXPECT_TRUE(manager->ownsPauseCover());
    EXPECT_TRUE(manager->isGamePaused());
    EXPECT_EQ(toast(), std::optional<std::string>(NativeStreamManager::coreRestartedToast));

    adapter.saveState(1, *client_, std::nullopt);
    adapter.loadState(2, *client_, std::nullopt);
    adapter.toggleFastForward(*client_, std::nullopt);
    const std::vector<std::string> expected = {"RESET", "SET_STATE_SLOT 1", "SAVE_STATE", "SET_STATE_SLOT 2", "LOAD_STATE",
                                               "FAST_FORWARD"};
    // The sends run in the handheld's background: the last may arrive after its call returned.
    std::vector<std::string> received;
    for (int i = 0; i < 6000 && received.size() < expected.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        received.clear();
        received = testsupport::simLogLines(home_ / "devices" / "rp5" / "network-commands.log");
    }
    EXPECT_EQ(received, expected);

    // Playing, the core needs no fronting.
    manager->setGamePaused(false);
    EXPECT_TRUE(manager->frontCoreForCommand());
}

// The server's size report: a free window takes the stream's shape; a window held to the game's
// aspect ratio records the picture size and keeps its own.
TEST_F(NativeStreamPauseTest, AStreamSizeReshapesOnlyAFreeWindow) {
    installRetroArch();
    auto manager = startStream();
    const PlayerChromeLayout::Size streamed{720, 1280};  // 1080 x 1920 within 1280
    auto size = [&] {
        PlayerChromeLayout::Size s{0, 0};
        factory_->withNewest([&](RecordingPlayerSurface& w) { s = w.contentAspectSize(); });
        return s;
    };
    EXPECT_TRUE(eventually([&] { return size().width == streamed.width && size().height == streamed.height; }));

    manager->setGameAspectRatio(1.5);
    manager->start(serial, StreamProfile::p720, InputMode::handheldControls, "Sonic", std::nullopt, retroActivity,
                   std::nullopt, false);
    EXPECT_TRUE(eventually([&] { return manager->decodedFrameCount() >= 3; }));
    // The size report came before the frames; once the strand has caught up it was applied.
    std::promise<void> drained;
    manager->onStrand([&] { drained.set_value(); });
    drained.get_future().wait();
    EXPECT_EQ(size().width, 1080);
    EXPECT_EQ(size().height, 720);
}

// The reader's line rules, fed as the child's output arrives.
TEST(HandheldPauseButtonLines, OnlyTheTokenOneSpaceAndAKnownWordCount) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> presses;
    };
    const std::vector<Case> cases = {
        {{token + " menu\n"}, {"menu"}},
        {{token + "  menu\n"}, {}},
        {{std::string(32, 'b') + " menu\n", token + " pause\n", token + "menu\n"}, {}},
        {{token + " up\r\n"}, {"up"}},
        {{token + " con", "firm\n"}, {"confirm"}},
        {{token + " left\n" + token + " right\n"}, {"left", "right"}},
        {{"--------- beginning of main\n", "  " + token + " cancel  \n"}, {"cancel"}},
        {{std::string(5000, 'x'), token + " down\n"}, {"down"}},
    };
    for (const auto& c : cases) {
        std::string buffer;
        std::vector<std::string> presses;
        for (const auto& chunk : c.chunks) {
            for (auto& p : HandheldPauseButton::takePresses(buffer, chunk, token)) presses.push_back(p);
        }
        EXPECT_EQ(presses, c.presses) << c.chunks.front().substr(0, 60);
    }
    // A partial line over the limit is dropped at once.
    std::string buffer;
    HandheldPauseButton::takePresses(buffer, std::string(5000, 'x'), token);
    EXPECT_TRUE(buffer.empty());
}

}  // namespace
