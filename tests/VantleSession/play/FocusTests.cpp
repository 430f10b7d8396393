// Input-focus supervision against the simulated handheld's "dumpsys input", in both of its layouts
// (Android 9 has no focused-display field; recent versions print FocusedDisplayId), one check at a
// time on the manual clock.

#include "PlayTestSupport.hpp"

using namespace vantle;
using namespace vantle::playtest;

namespace {

constexpr int64_t gameDisplay = 5;

class Focus : public PlayRoad {
protected:
    void SetUp() override {
        PlayRoad::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        set("/displays", R"([{"id": 0, "width": 1080, "height": 1920, "density": 320},
                             {"id": 5, "width": 1280, "height": 720, "density": 320, "uniqueId": "virtual:vantle"}])");
        driver_ = std::make_shared<LightDriver>();
        makeManager(driver_);
        // A game streaming on display 5, as the launch leaves it.
        const auto claim = manager_->claimSession(SessionState::launching());
        manager_->updateContext(claim, [&](SessionManager::SessionContext& c) {
            c.lastClient = client_;
            c.currentDevice = device_;
            c.currentGame = game_;
            c.currentSessionID = 1;
            LaunchCommand command;
            command.component = activity;
            c.activeCommand = command;
            c.activeDisplayID = gameDisplay;
        });
        manager_->advance(claim, SessionState::launching(), SessionState::streaming());
        focusOn(0);
        {
            std::lock_guard lock(logMutex_);
            log_.clear();
        }
        adbCommands();
    }

    void focusOn(int display) { set("/focusedDisplay", std::to_string(display)); }
    void check() { manager_->retapFocusIfDrifted(*client_, gameDisplay); }
    std::vector<std::string> lines() {
        std::lock_guard lock(logMutex_);
        auto out = std::exchange(log_, {});
        for (auto& line : out) {
            while (!line.empty() && line.back() == '\n') line.pop_back();
        }
        return out;
    }
    int sent(const std::string& part) {
        int n = 0;
        for (const auto& line : commandLines(adbCommands())) n += line.find(part) != std::string::npos;
        return n;
    }
    // Taps and activity starts since the last call.
    std::pair<int, int> tapsAndStarts() {
        int taps = 0, starts = 0;
        for (const auto& line : commandLines(adbCommands())) {
            taps += line.find("tap 4 4") != std::string::npos;
            starts += line.find("am start") != std::string::npos;
        }
        return {taps, starts};
    }
    void failing(const std::vector<std::string>& matches) {
        nlohmann::json fault = nlohmann::json::array();
        for (const auto& m : matches) fault.push_back({{"match", m}, {"stdout", ""}, {"stderr", "error"}, {"exitCode", 1}});
        set("/faults/failCommand", fault.dump());
    }
    std::vector<std::string> focusCalls() {
        std::vector<std::string> out;
        for (const auto& c : static_cast<LightDriver&>(*driver_).calls()) {
            if (c.starts_with("focusLost")) out.push_back(c);
        }
        return out;
    }
    LightDriver& light() { return static_cast<LightDriver&>(*driver_); }
};

}  // namespace

TEST_F(Focus, ReadsTheFocusedDisplayInEachSpelling) {
    const std::vector<std::pair<std::string, std::optional<int64_t>>> dumps = {
        {"Input Dispatcher State:\n  FocusedDisplayId: 7\n", 7},
        {"  focusedDisplayId=12\n", 12},
        {"  Focused Display Id: 12\n", 12},
        {"  focused_display_id 3\n", 3},
        {"  FocusedDisplayId: 99999999999999999999999\n", std::nullopt},
        {"  FocusedApplication: <null>\n  FocusedWindow: <null>\n", std::nullopt},
    };
    for (const auto& [dump, expected] : dumps) {
        SCOPED_TRACE(dump);
        nlohmann::json fault = nlohmann::json::array();
        fault.push_back({{"match", "dumpsys input"}, {"stdout", dump}, {"exitCode", 0}});
        set("/faults/failCommand", fault.dump());
        EXPECT_EQ(manager_->focusedDisplayID(*client_), expected);
    }
    // The simulator's own layouts: recent Android names the display, Android 9 does not.
    set("/faults/failCommand", "[]");
    focusOn(5);
    EXPECT_EQ(manager_->focusedDisplayID(*client_), std::optional<int64_t>(5));
    set("/dumpsysFormat", "\"android9\"");
    EXPECT_EQ(manager_->focusedDisplayID(*client_), std::nullopt);
}

TEST_F(Focus, FocusOnTheGamesDisplayIsLeftAlone) {
    focusOn(gameDisplay);
    check();
    check();
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(tapsAndStarts(), std::make_pair(0, 0));
    EXPECT_TRUE(focusCalls().empty());
}

TEST_F(Focus, ADriftIsTappedBackAndTheGameFrontedOnce) {
    check();  // the tap moves focus back to the game's display at once
    EXPECT_EQ(lines(), std::vector<std::string>{"[session] input focus drifted to display 0 \u2014 re-tapping 5"});
    EXPECT_EQ(focusCalls(), (std::vector<std::string>{"focusLost true", "focusLost false"}));
    EXPECT_EQ(tapsAndStarts(), std::make_pair(1, 1));
    EXPECT_EQ(state("/focusedDisplay"), 5);
}

TEST_F(Focus, AStuckDriftTapsEveryCheckButFrontsOnce) {
    failing({"input touchscreen", "am start"});  // nothing brings the focus back
    for (int i = 0; i < 3; ++i) check();
    const auto logged = lines();
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "[session] input focus drifted to display 0 \u2014 re-tapping 5"), 3);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "[session] input focus still on display 0 after re-tap (wanted 5)"), 3);
    EXPECT_EQ(focusCalls(), std::vector<std::string>{"focusLost true"});
    EXPECT_EQ(tapsAndStarts(), std::make_pair(3, 1));
    // Back on the game's display: the loss is over, and a later drift may front the game again.
    set("/faults/failCommand", "[]");
    focusOn(gameDisplay);
    check();
    EXPECT_EQ(focusCalls(), (std::vector<std::string>{"focusLost true", "focusLost false"}));
    focusOn(0);
    adbCommands();
    check();
    EXPECT_EQ(tapsAndStarts(), std::make_pair(1, 1));
}

TEST_F(Focus, APausedGameIsTappedButNotFronted) {
    failing({"input touchscreen"});
    light().paused = true;
    check();
    EXPECT_EQ(tapsAndStarts(), std::make_pair(1, 0));
    light().paused = false;
    check();  // the drift lasts after the resume: now the game comes to the front
    EXPECT_EQ(tapsAndStarts(), std::make_pair(1, 1));
}

// Android 9's dump has no focused-display field: the probe says once that it is blind, taps the
// game's display a few times, then stops tapping and says so once; a readable dump resets it.
TEST_F(Focus, ABlindProbeTapsAFewTimesThenStops) {
    set("/dumpsysFormat", "\"android9\"");
    for (int i = 0; i < 10; ++i) check();
    EXPECT_EQ(tapsAndStarts(), std::make_pair(SessionManager::focusBlindTapLimit, 0));
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "[session] input-focus probe blind (no FocusedDisplayId field in dumpsys input) \u2014 drift "
                           "watchdog can't see the display",
                           "[session] input-focus probe still blind after 3 taps \u2014 no longer tapping display 5"}));
    EXPECT_TRUE(focusCalls().empty());
    EXPECT_EQ(clock_.slept(), Duration::zero());  // one check never waits

    set("/dumpsysFormat", "\"modern\"");
    focusOn(gameDisplay);
    check();
    EXPECT_EQ(lines(), std::vector<std::string>{"[session] input-focus probe readable again"});
    set("/dumpsysFormat", "\"android9\"");
    for (int i = 0; i < 5; ++i) check();
    EXPECT_EQ(tapsAndStarts().first, SessionManager::focusBlindTapLimit);
}

TEST_F(Focus, NoProbeOutsideStreaming) {
    manager_->publish(SessionState::exiting());
    check();
    EXPECT_EQ(sent("dumpsys input"), 0);
}

TEST_F(Focus, TheOneTimeCheckReportsFocusStuckElsewhere) {
    failing({"input touchscreen"});
    manager_->verifyDisplayFocus(*client_, gameDisplay);
    EXPECT_EQ(lines(), std::vector<std::string>{"[session] input focus stuck on display 0, wanted 5"});
    EXPECT_EQ(focusCalls(), std::vector<std::string>{"focusLost true"});
    set("/faults/failCommand", "[]");
    manager_->verifyDisplayFocus(*client_, gameDisplay);  // the tap works: nothing more to say
    EXPECT_TRUE(lines().empty());
    EXPECT_EQ(state("/focusedDisplay"), 5);
}
