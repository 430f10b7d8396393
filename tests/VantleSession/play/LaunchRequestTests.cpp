// The game window while its game is still being launched: a close, a pause or a quit asked then
// shows at once that it was taken, nothing of it queues behind the launch, and it is carried out
// as soon as the launch allows. The launch sits on the emulator's start (the handheld holds that
// command) for as long as the test wants.

#include "PlayTestSupport.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>

#include "VantleADB/AndroidCompanion.hpp"

using namespace vantle;
using namespace vantle::playtest;
using Kind = SessionState::Kind;
using Phase = PlayerSessionModel::Phase;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr const char* emulatorStart = "am start --activity-clear-task";
constexpr std::uint16_t escapeKey = 53;

class LaunchRequests : public PlayRoad {
protected:
    // Starts a play whose launch then sits on the emulator's start with its game window up.
    void playUntilTheEmulatorStarts() {
        set("/faults/holdCommand", nlohmann::json{{"match", emulatorStart}}.dump());
        held_ = true;
        const int windowsBefore = factory_->record->count("show");
        adbCommands();
        outcome_ = std::async(std::launch::async, [this] { return playOutcome(); });
        ASSERT_TRUE(eventually([&] { return factory_->record->count("show") > windowsBefore; }));
        ASSERT_TRUE(eventually([&] {
            for (const auto& line : commandLines(adbCommands())) lines_.push_back(line);
            return std::any_of(lines_.begin(), lines_.end(), [](const std::string& l) { return has(l, emulatorStart); });
        })) << "the launch never came to the emulator's start";
        ASSERT_EQ(manager_->state().kind, Kind::launching);
    }
    // The handheld answers the emulator's start; the launch goes on to its end.
    void letTheLaunchGoOn() {
        if (!std::exchange(held_, false)) return;
        set("/faults/holdCommand", "null");
        // The limit only ends a launch that hangs.
        ASSERT_EQ(outcome_.wait_for(std::chrono::seconds(180)), std::future_status::ready);
        outcome_.get();
    }
    void TearDown() override {
        letTheLaunchGoOn();
        PlayRoad::TearDown();
    }
    // The newest window's phase and ending line, read on the main thread.
    std::pair<Phase, std::string> window() {
        std::pair<Phase, std::string> seen{Phase::ended, ""};
        factory_->withNewest([&](RecordingPlayerSurface& w) { seen = {w.model().phase(), w.model().endingLine()}; });
        return seen;
    }
    void press(std::uint16_t key) {
        factory_->withNewest([&](RecordingPlayerSurface& w) {
            if (!w.onKey) return;
            w.onKey(key, true);
            w.onKey(key, false);
        });
    }
    // Whether the handheld was asked to put the pause cover over the game.
    bool coverAsked() {
        for (const auto& line : commandLines(adbCommands())) lines_.push_back(line);
        const std::string cover(AndroidCompanion::pauseActivityComponent);
        return std::any_of(lines_.begin(), lines_.end(), [&](const std::string& l) { return has(l, cover); });
    }

    std::future<std::string> outcome_;
    std::vector<std::string> lines_;
    bool held_ = false;
};

}  // namespace

// The window is closed while the emulator starts: it says at once that the game is being left on the
// handheld, keys pressed meanwhile go nowhere, and the game is left there once it is in front.
TEST_F(LaunchRequests, AWindowClosedDuringTheLaunchSaysSoAtOnceAndLeavesTheGameOnceItIsInFront) {
    makeManager();
    playUntilTheEmulatorStarts();
    if (HasFatalFailure()) return;

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(factory_->withNewest([](RecordingPlayerSurface& w) {
        ASSERT_TRUE(w.onClose);
        w.onClose();
    }));
    // The limit only ends a window that never answers.
    EXPECT_TRUE(eventually([&] { return window().first == Phase::ending; }, std::chrono::seconds(20)))
        << "the window did not show that the close was taken";
    const auto answered = std::chrono::steady_clock::now();
    std::cout << "[ figure ] close during the launch to the window's answer: "
              << std::chrono::duration<double, std::milli>(answered - asked).count() << " ms\n";
    EXPECT_EQ(window().second, "Leaving the game on Retroid Pocket 5\u2026");
    EXPECT_EQ(manager_->state().kind, Kind::launching);

    // Escape twice while the launch still goes on: nothing waits to pause the game later.
    press(escapeKey);
    press(escapeKey);
    EXPECT_EQ(window().first, Phase::ending);

    letTheLaunchGoOn();
    ASSERT_TRUE(eventually([&] { return !manager_->hasArmedSession() && manager_->state() == SessionState::idle(); }))
        << "the session stayed; state " << manager_->state().message;
    EXPECT_TRUE(retroArchRuns()) << "the game was not left running on the handheld";
    EXPECT_FALSE(native_->isRunning());
    EXPECT_FALSE(coverAsked()) << "a pause reached the handheld after the window was closed";
    EXPECT_EQ(factory_->record->count("setPaused true"), 0);
    EXPECT_EQ(readFile(local(savePath_)), saveBytes_);
}

// Requests asked during the launch collapse into the last one: two Escapes pause and resume at once
// in the window, and the game, once in front, is neither paused nor resumed on the handheld; a quit
// asked after a pause ends the launch.
TEST_F(LaunchRequests, RequestsDuringTheLaunchCollapseIntoTheLastOne) {
    makeManager();
    playUntilTheEmulatorStarts();
    if (HasFatalFailure()) return;

    press(escapeKey);
    EXPECT_TRUE(eventually([&] { return window().first == Phase::paused; }, std::chrono::seconds(20)))
        << "the window did not show the pause at once";
    press(escapeKey);
    EXPECT_TRUE(eventually([&] { return window().first == Phase::playing; }, std::chrono::seconds(20)))
        << "the window did not show the resume at once";
    letTheLaunchGoOn();
    ASSERT_EQ(manager_->state(), SessionState::streaming());
    // What the strand holds has run.
    auto caughtUp = std::make_shared<std::atomic<bool>>(false);
    native_->onStrand([caughtUp] { *caughtUp = true; });
    ASSERT_TRUE(eventually([&] { return caughtUp->load(); }));
    EXPECT_FALSE(native_->isGamePaused());
    EXPECT_EQ(window().first, Phase::playing);
    EXPECT_FALSE(coverAsked()) << "the pause asked during the launch reached the handheld";
    manager_->emergencyStop();

    // A pause, then Quit Game on its sheet: the quit ends the launch, nothing is paused on the way.
    playUntilTheEmulatorStarts();
    if (HasFatalFailure()) return;
    press(escapeKey);
    bool chosen = false;
    EXPECT_TRUE(eventually([&] {
        factory_->withNewest([&](RecordingPlayerSurface& w) {
            if (w.model().phase() != Phase::paused) return;
            w.model().clickRow(PlayerSessionModel::SheetAction::saveAndQuit);
            chosen = w.model().phase() == Phase::ending;
        });
        return chosen;
    }, std::chrono::seconds(20)));
    letTheLaunchGoOn();
    ASSERT_TRUE(eventually([&] { return !manager_->hasArmedSession() && manager_->state() == SessionState::idle(); }))
        << "the session stayed; state " << manager_->state().message;
    EXPECT_FALSE(retroArchRuns());
    EXPECT_FALSE(coverAsked()) << "the held pause reached the handheld";
}
