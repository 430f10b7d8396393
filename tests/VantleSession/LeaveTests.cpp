// Leaving a streamed game on the simulated handheld: the mirror road of the native driver (the game
// never left the handheld's screen), the roads of a stream on a virtual display, and what a leave
// records when the game cannot be proved, the handheld goes away or the stream drops meanwhile.

#include <gtest/gtest.h>

#include "ContinuityTestSupport.hpp"
#include "VantleSupport/Image.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
using Kind = SessionState::Kind;
using Outcome = SessionManager::LeaveOutcome;

namespace {

const std::string romPath = "/storage/emulated/0/ROMs/nes/Kirby's Adventure (USA).nes";

std::vector<Kind> kinds(const std::vector<SessionState>& states) {
    std::vector<Kind> out;
    for (const auto& state : states) out.push_back(state.kind);
    return out;
}

Outcome failedWith(const std::string& text) { return Outcome{Outcome::Kind::failed, text}; }
const Outcome transferred{Outcome::Kind::transferred, {}};
const Outcome nothingArmed{Outcome::Kind::nothingArmed, {}};

class Leave : public ContinuityTest {
protected:
    void SetUp() override {
        ContinuityTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        game_ = addGame("Kirby's Adventure (USA)", romPath);
    }

    // The native driver's session: the game picked up where it runs, on the handheld's screen.
    int64_t pickedUp() {
        startOnHandheld(game_, 42, 1234);
        manager_->pickUp(game_, 42, 1234);
        phases();
        shellCommands();
        clock_.advance(std::chrono::seconds(90));
        return *manager_->currentSessionID();
    }

    // A session streamed on the virtual display `display` (as a driver with virtual displays runs it).
    int64_t onVirtualDisplay(int display) {
        set("/displays/1", nlohmann::json{{"id", display}, {"width", 1280}, {"height", 960}, {"density", 240},
                                          {"name", "scrcpy"}, {"uniqueId", "virtual:com.android.shell,2000,scrcpy," + std::to_string(display)}}
                               .dump());
        const std::map<std::string, std::string> extras{{"ROM", romPath}, {"LIBRETRO", nesCore}, {"CONFIGFILE", retroArchBaseConfig}};
        set("/nextTaskId", "42");
        set("/nextPid", "1234");
        client_->startActivity(retroArchActivity, extras, display, true);
        const auto claim = claim_ = manager_->claimSession(SessionState::launching());
        const auto row = store_->recordSession(Session{.gameID = *game_.id, .deviceID = *device_.id, .startedAt = clock_.now()});
        manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
            c.currentGame = game_;
            c.currentSessionID = row.id;
            c.currentDevice = device_;
            c.lastClient = client_;
            c.sessionStartedAt = clock_.now();
            c.prePlayStatus = GameStatus::started;
            c.activeDisplayID = display;
            c.activeCommand = LaunchCommand{retroArchActivity, extras, retroArchPackage, std::nullopt, std::nullopt, std::nullopt};
        });
        manager_->advance(claim, SessionState::launching(), SessionState::streaming());
        phases();
        shellCommands();
        clock_.advance(std::chrono::seconds(90));
        return *row.id;
    }

    void expectEnded(int64_t sid, SessionExitKind kind) {
        const auto row = sessionRow(*game_.id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->id, sid);
        EXPECT_EQ(row->exitKind, kind);
        EXPECT_TRUE(row->endedAt);
    }

    nlohmann::json only() {
        const auto running = tasks();
        EXPECT_EQ(running.size(), 1u);
        return running.empty() ? nlohmann::json::object() : running[0];
    }

    Game game_;
    SessionManager::Claim claim_;
};

}  // namespace

TEST_F(Leave, TheMirrorRoadLeavesTheGameRunningOnTheHandheld) {
    const int64_t sid = pickedUp();
    stream_->lastFrame = *Image::filled(64, 48, {200, 120, 60, 255}).encodedPNG();

    EXPECT_EQ(manager_->leaveOnDevice(), transferred);

    const auto published = phases();
    EXPECT_EQ(kinds(published), (std::vector<Kind>{Kind::exiting, Kind::finished, Kind::idle}));
    ASSERT_FALSE(published.empty());
    EXPECT_TRUE(published.front().leavesGameRunning) << "the leave's exiting is not marked as a leave";
    expectEnded(sid, SessionExitKind::leftOnDevice);
    EXPECT_TRUE(sessionRow(*game_.id)->lastFramePath);
    EXPECT_EQ(events(*game_.id), (std::vector<PlayEventKind>{PlayEventKind::launched, PlayEventKind::exited}));
    const auto stored = database_->game(*game_.id);
    EXPECT_EQ(stored->totalPlaySeconds, 600 + 90);
    EXPECT_EQ(stored->status, GameStatus::started);
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(manager_->handoffInFlight());
    // The game goes on where it always was: same task, same process, the handheld's own screen.
    const auto task = only();
    EXPECT_EQ(task["taskId"], 42);
    EXPECT_EQ(task["pid"], 1234);
    EXPECT_EQ(task["display"], 0);
    const auto commands = shellCommands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "cmd statusbar collapse"), commands.end());
    for (const auto& command : commands) EXPECT_EQ(command.rfind("am ", 0), std::string::npos) << command;
    EXPECT_EQ(keysSent().back(), "KEYCODE_WAKEUP");
    const auto calls = stream_->calls();
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    EXPECT_LT(at("beginPlayerTeardown"), at("stop"));
    EXPECT_LT(at("stop"), at("closePlayerWindow"));
}

TEST_F(Leave, AChangedProcessFailsWithItsMessageAndLetsTheSessionGo) {
    const int64_t sid = pickedUp();
    // As the stream stops, the game on the handheld is restarted: a new process.
    stream_->onStop = [&] {
        client_->shell("am force-stop com.retroarch.aarch64");
        startOnHandheld(game_, 42, 5555);
    };
    const std::string text = "Leave could not verify the same game on the handheld. Vantle did not restart or stop it.";
    EXPECT_EQ(manager_->leaveOnDevice(), failedWith(text));
    EXPECT_EQ(kinds(phases()), (std::vector<Kind>{Kind::exiting, Kind::failed}));
    EXPECT_EQ(manager_->state(), SessionState::failed(text));
    expectEnded(sid, SessionExitKind::failed);
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_TRUE(stream_->called("closePlayerWindow"));
    EXPECT_EQ(only()["pid"], 5555);

    // A later quit has nothing to end again.
    const auto endedAt = sessionRow(*game_.id)->endedAt;
    clock_.advance(std::chrono::seconds(30));
    manager_->requestQuit();
    EXPECT_EQ(sessionRow(*game_.id)->endedAt, endedAt);
    EXPECT_EQ(sessionRow(*game_.id)->exitKind, SessionExitKind::failed);
}

TEST_F(Leave, ADropDuringTheLeaveIsRecorded) {
    const int64_t sid = pickedUp();
    stream_->onBeginPlayerTeardown = [&] { manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "reset")); };
    EXPECT_EQ(manager_->leaveOnDevice(), transferred);
    expectEnded(sid, SessionExitKind::leftOnDevice);
    EXPECT_EQ(events(*game_.id),
              (std::vector<PlayEventKind>{PlayEventKind::launched, PlayEventKind::exited, PlayEventKind::dropped}));
    EXPECT_EQ(only()["pid"], 1234);
}

TEST_F(Leave, ADropDuringALeaveThatKeepsTheStreamIsHandledAfterIt) {
    onVirtualDisplay(2);
    stream_->preserves = true;
    stream_->returnPaused = false;
    const auto sid = manager_->currentSessionID();
    stream_->onPrepareForHandheldReturn = [&] { manager_->streamDidDrop(sid, StreamError::exitedUnexpectedly(1, "")); };
    EXPECT_EQ(manager_->leaveOnDevice(),
              failedWith("Leave paused: the game could not be safely suspended. Try again."));
    // The drop noted while the leave ran: the stream of a virtual display is kept for a reattach.
    EXPECT_EQ(manager_->state(), SessionState::failed(SessionManager::streamEndedText));
    EXPECT_TRUE(manager_->hasArmedSession());
}

TEST_F(Leave, EntryAndASessionThatGoesWhileTheWindowBeginsItsTeardown) {
    // Nothing armed: the pause overlay comes back.
    EXPECT_EQ(manager_->leaveOnDevice(), nothingArmed);
    EXPECT_EQ(stream_->calls(), std::vector<std::string>{"restorePauseOverlay"});

    pickedUp();
    // A second leave while one runs: nothing, no call.
    std::optional<Outcome> inner;
    std::size_t callsBefore = 0;
    stream_->onBeginPlayerTeardown = [&] {
        callsBefore = stream_->calls().size();
        inner = manager_->leaveOnDevice();
        // Meanwhile another road ends the session (an emergency stop clears it).
        manager_->clearSessionContext();
    };
    EXPECT_EQ(manager_->leaveOnDevice(), nothingArmed);
    EXPECT_EQ(inner, nothingArmed);
    // The window whose teardown began is handed back usable; the stream was not stopped.
    const auto calls = stream_->calls();
    EXPECT_EQ(calls.size(), callsBefore + 1);
    EXPECT_EQ(calls.back(), "restorePauseOverlay");
    EXPECT_FALSE(stream_->called("stop"));
    EXPECT_FALSE(manager_->handoffInFlight());
    EXPECT_TRUE(phases().empty());
}

TEST_F(Leave, AnUnreachableHandheldEndsTheSessionAsDropped) {
    const int64_t sid = pickedUp();
    stream_->onBeginPlayerTeardown = [&] { set("/state", "\"offline\""); };
    EXPECT_EQ(manager_->leaveOnDevice(),
              failedWith("Retroid Pocket 5 can't be reached, so Leave on Handheld couldn't finish. Plug it in again or "
                         "check its Wi-Fi connection. Vantle did not stop the game: look for it on the handheld."));
    // Without a record of the handheld, it is "the handheld", at a sentence's start.
    EXPECT_EQ(SessionManager::leaveUnreachableText("the handheld"),
              "The handheld can't be reached, so Leave on Handheld couldn't finish. Plug it in again or check its "
              "Wi-Fi connection. Vantle did not stop the game: look for it on the handheld.");
    EXPECT_EQ(kinds(phases()), (std::vector<Kind>{Kind::exiting, Kind::finished, Kind::idle}));
    expectEnded(sid, SessionExitKind::wifiDropped);
    EXPECT_EQ(events(*game_.id), (std::vector<PlayEventKind>{PlayEventKind::launched, PlayEventKind::dropped}));
    EXPECT_FALSE(manager_->hasArmedSession());
}

TEST_F(Leave, ThePreserveRoadBringsTheSameTaskToTheHandheldsScreen) {
    const int64_t sid = onVirtualDisplay(2);
    stream_->preserves = true;
    EXPECT_EQ(manager_->leaveOnDevice(), transferred);
    EXPECT_TRUE(stream_->called("prepareForHandheldReturn"));
    expectEnded(sid, SessionExitKind::leftOnDevice);
    EXPECT_FALSE(sessionRow(*game_.id)->lastFramePath);  // paused for the return: no last frame
    const auto task = only();
    EXPECT_EQ(task["taskId"], 42);
    EXPECT_EQ(task["pid"], 1234);
    EXPECT_EQ(task["display"], 0);
    for (const auto& command : shellCommands()) EXPECT_EQ(command.find("force-stop"), std::string::npos) << command;
}

TEST_F(Leave, ThePreserveRoadPausesBackWhenTheGameDoesNotReachTheHandheld) {
    onVirtualDisplay(2);
    stream_->preserves = true;
    // The re-front lands a new process on the handheld's screen.
    set("/processes", "[]");
    set("/nextPid", "7777");
    const std::string text =
        "Leave paused: Preflight failed: the existing game did not reach the handheld. The virtual display was kept open.";
    EXPECT_EQ(manager_->leaveOnDevice(), failedWith(text));
    EXPECT_EQ(manager_->state(), SessionState::failed(text));
    EXPECT_FALSE(stream_->called("stop"));
    EXPECT_EQ(stream_->calls().back(), "restorePauseOverlay");
    EXPECT_TRUE(manager_->hasArmedSession());
    EXPECT_FALSE(sessionRow(*game_.id)->endedAt);
}

TEST_F(Leave, TheRelaunchRoadStartsTheGameAgainOnTheHandheldsScreen) {
    const int64_t sid = onVirtualDisplay(2);
    EXPECT_EQ(manager_->leaveOnDevice(), transferred);
    expectEnded(sid, SessionExitKind::leftOnDevice);
    const auto task = only();
    EXPECT_EQ(task["display"], 0);
    EXPECT_NE(task["pid"], 1234);
    EXPECT_EQ(task["extras"]["ROM"], romPath);
}

TEST_F(Leave, ARelaunchWithoutItsCommandFailsAndLetsTheSessionGo) {
    const int64_t sid = onVirtualDisplay(2);
    // The launch command is gone (as after a reattach that never had one).
    manager_->updateContext(claim_, [](SessionManager::SessionContext& c) { c.activeCommand.reset(); });
    const std::string text =
        "Leave on Handheld failed \u2014 the game may not be running on the handheld (Preflight failed: no launch "
        "command to relaunch)";
    EXPECT_EQ(manager_->leaveOnDevice(), failedWith(text));
    expectEnded(sid, SessionExitKind::failed);
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_TRUE(tasks().empty());  // the relaunch road stopped the emulator first
}

TEST_F(Leave, ThePlainRoadProvesNothing) {
    const int64_t sid = pickedUp();
    stream_->physicalRecovery = false;
    EXPECT_EQ(manager_->leaveOnDevice(), transferred);
    expectEnded(sid, SessionExitKind::leftOnDevice);
    for (const auto& command : shellCommands()) EXPECT_EQ(command.find("dumpsys"), std::string::npos) << command;
}
