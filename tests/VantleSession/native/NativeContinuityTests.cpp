// Pickup and leave with the real native stream driver against the simulated handheld: its stream
// server (real H.264), the disconnect watcher and a game window double with a real frame path.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "ContinuityTestSupport.hpp"
#include "RecordingPlayerSurface.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleSupport/Preferences.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
using Outcome = SessionManager::LeaveOutcome;
namespace fs = std::filesystem;

namespace {

const std::string romPath = "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";

// Waits for a condition the stream reaches on its own threads; the limit only ends a hung test.
template <class Condition>
bool reached(Condition condition) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class NativeContinuity : public ContinuityTest {
protected:
    void SetUp() override {
        ContinuityTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const char* server = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
        ASSERT_TRUE(server && std::filesystem::exists(server)) << "the simulated stream server is not built";
        ScrcpyEncoderGate::reset();
        NativeStreamManager::Options options;
        options.serverPath = server;
        options.sessionOptions.timings.connectTimeout = std::chrono::seconds(10);
        options.sessionOptions.timings.firstBytesTimeout = std::chrono::seconds(10);
        options.sessionOptions.timings.connectAttempts = 120;
        native_ = NativeStreamManager::create(adb_, preferences_, factory_, options);
        session_ = makeManager(adb_, native_, store_, std::make_shared<RetroArchAdapter>(), backupsDir_, clock_);
        game_ = addGame("Super Mario Bros. 3 (USA)", romPath);
    }
    void TearDown() override {
        session_.reset();
        if (native_) native_->stop();
        native_.reset();
        factory_->main->shutdown();
    }

    // The game picked up from the handheld where RetroArch, as a frontend starts it, listens for
    // network commands (turned on in its configuration).
    void pickUpWithNetworkCommands() {
        set("/retroarch", R"({"networkCommands": true})");
        put(retroArchBaseConfig, "network_cmd_enable = \"true\"\n" +
                                     testsupport::withHandheldFolders(testsupport::retroArchWrittenConfig()));
        startOnHandheld(game_, 42, 1234);
        session_->pickUp(game_, 42, 1234);
        ASSERT_EQ(session_->state(), SessionState::streaming());
    }

    // The toasts the game window's model shows from now on, each once as it comes.
    std::shared_ptr<std::vector<std::string>> toastsShown() {
        auto toasts = std::make_shared<std::vector<std::string>>();
        EXPECT_TRUE(factory_->withNewest([&](vantle::testing::RecordingPlayerSurface& s) {
            auto& model = s.model();
            model.addObserver([toasts, &model] {
                if (model.toast() && (toasts->empty() || toasts->back() != *model.toast())) toasts->push_back(*model.toast());
            });
        })) << "no game window";
        return toasts;
    }

    // The stream server's launch line, as the handheld received it.
    std::vector<std::string> serverLines() {
        std::vector<std::string> lines;
        for (const auto& command : shellCommands()) {
            if (command.find("app_process") != std::string::npos) lines.push_back(command);
        }
        return lines;
    }

    InMemoryPreferences preferences_;
    std::shared_ptr<vantle::testing::RecordingSurfaceFactory> factory_ =
        std::make_shared<vantle::testing::RecordingSurfaceFactory>();
    std::shared_ptr<NativeStreamManager> native_;
    std::unique_ptr<SessionManager> session_;
    Game game_;
};

}  // namespace

TEST_F(NativeContinuity, APickedUpGameStreamsFromTheHandheldsScreenAndIsLeftThereAgain) {
    startOnHandheld(game_, 42, 1234);
    shellCommands();

    session_->pickUp(game_, 42, 1234);
    EXPECT_EQ(session_->state(), SessionState::streaming());
    EXPECT_TRUE(native_->isRunning());
    // With physical-disconnect recovery the server mirrors the handheld's own screen (no new
    // display); without it the game is shown on a display that keeps its content on teardown.
    const bool mirrors = native_->supportsPhysicalDisconnectRecovery();
    const auto lines = serverLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("new_display") == std::string::npos, mirrors) << lines[0];
    EXPECT_EQ(lines[0].find("vd_destroy_content=false") != std::string::npos, !mirrors) << lines[0];
    // Frames of the handheld's screen reach the game window.
    std::shared_ptr<FramePresenter> presenter;
    ASSERT_TRUE(factory_->withNewest([&](vantle::testing::RecordingPlayerSurface& s) { presenter = s.presenter(); }));
    EXPECT_TRUE(reached([&] { return presenter->framesAccepted() >= 3; }));
    EXPECT_EQ(session_->context().activeDisplayID.has_value(), !mirrors);

    const auto sid = session_->currentSessionID();
    EXPECT_EQ(session_->leaveOnDevice(), (Outcome{Outcome::Kind::transferred, {}}));
    EXPECT_FALSE(native_->isRunning());
    const auto row = sessionRow(*game_.id);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, sid);
    EXPECT_EQ(row->exitKind, SessionExitKind::leftOnDevice);
    const auto running = tasks();
    ASSERT_EQ(running.size(), 1u);
    EXPECT_EQ(running[0]["taskId"], 42);
    EXPECT_EQ(running[0]["pid"], 1234);
    EXPECT_EQ(running[0]["display"], 0);
    EXPECT_FALSE(session_->hasArmedSession());
}

TEST_F(NativeContinuity, TheWindowsSaveAndFastForwardAreAnsweredOnItsModel) {
    ASSERT_NO_FATAL_FAILURE(pickUpWithNetworkCommands());

    // The user's clicks in the strip, on the window's own model; its toasts as they come.
    const auto toasts = toastsShown();
    ASSERT_TRUE(factory_->withNewest([](vantle::testing::RecordingPlayerSurface& s) { s.model().save(0); }));
    struct Seen {
        std::vector<std::string> toasts;
        bool slotMarked = false;
        std::optional<int> lastSaved;
        bool fastForward = false;
    };
    auto look = [&] {
        Seen seen;
        factory_->withNewest([&](vantle::testing::RecordingPlayerSurface& s) {
            seen = {*toasts, s.model().slotOccupied()[0], s.model().lastSavedSlot(), s.model().fastForward()};
        });
        return seen;
    };
    ASSERT_TRUE(reached([&] { return !look().toasts.empty(); }));
    Seen seen = look();
    EXPECT_EQ(seen.toasts, std::vector<std::string>{"Saved to slot 1"});
    EXPECT_TRUE(seen.slotMarked);
    EXPECT_EQ(seen.lastSaved, std::optional<int>(0));
    EXPECT_FALSE(seen.fastForward);

    factory_->withNewest([](vantle::testing::RecordingPlayerSurface& s) { s.model().toggleFastForward(); });
    ASSERT_TRUE(reached([&] { return look().toasts.size() >= 2; }));
    seen = look();
    EXPECT_EQ(seen.toasts, (std::vector<std::string>{"Saved to slot 1", "Fast-forward on"}));
    EXPECT_TRUE(seen.fastForward);
}

// A save from the window lands where RetroArch keeps its states, so the slot query that follows sees
// it and a load of it reaches RetroArch; a slot found empty on the handheld says so instead of
// doing nothing.
TEST_F(NativeContinuity, ASavedSlotIsSeenByTheSlotQueryAndAnEmptyOneSaysSo) {
    ASSERT_NO_FATAL_FAILURE(pickUpWithNetworkCommands());
    EXPECT_EQ(session_->slotOccupancy(), (std::vector<bool>{false, false, false}));

    const auto toasts = toastsShown();
    const auto onModel = [&](const std::function<void(PlayerSessionModel&)>& step) {
        ASSERT_TRUE(factory_->withNewest([&](vantle::testing::RecordingPlayerSurface& s) { step(s.model()); }));
    };
    const auto toastsSeen = [&](std::size_t count) {
        std::vector<std::string> seen;
        reached([&] {
            factory_->withNewest([&](vantle::testing::RecordingPlayerSurface&) { seen = *toasts; });
            return seen.size() >= count;
        });
        return seen;
    };
    const auto networkCommands = [&] {
        const fs::path file = home_.path() / "devices" / simDevice / "network-commands.log";
        return fs::exists(file) ? readFile(file) : std::string();
    };

    onModel([](PlayerSessionModel& model) { model.save(0); });
    EXPECT_EQ(toastsSeen(1), std::vector<std::string>{"Saved to slot 1"});
    const std::string statePath = "/storage/emulated/0/RetroArch/states/Super Mario Bros. 3 (USA).state";
    EXPECT_EQ(state("/retroarch/savedState"), statePath);
    // The query asked after the toast sees what the toast said.
    EXPECT_EQ(session_->slotOccupancy(), (std::vector<bool>{true, false, false}));

    onModel([](PlayerSessionModel& model) { model.load(0); });
    EXPECT_EQ(toastsSeen(2).back(), "Loaded slot 1");
    EXPECT_EQ(state("/retroarch/loadedState"), statePath);

    // The state is deleted on the handheld; the window still shows the slot filled.
    fs::remove(local(statePath));
    const auto sent = networkCommands();
    onModel([](PlayerSessionModel& model) { model.load(0); });
    EXPECT_EQ(toastsSeen(3).back(), "Slot 1 is empty — nothing to load");
    EXPECT_EQ(networkCommands(), sent) << "a load of an empty slot reached RetroArch";
    bool shownFilled = true;
    onModel([&](PlayerSessionModel& model) { shownFilled = model.slotOccupied()[0]; });
    EXPECT_FALSE(shownFilled);
    // A slot the window knows empty says so at once.
    onModel([](PlayerSessionModel& model) { model.load(2); });
    EXPECT_EQ(toastsSeen(4).back(), "Slot 3 is empty — nothing to load");
}
