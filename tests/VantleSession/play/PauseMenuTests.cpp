// The game window's side of a launched session on the simulated handheld: what it is told about the
// session, and its pause-menu actions reaching RetroArch's network commands on the handheld, once
// each.

#include "PlayTestSupport.hpp"
#include "../../support/SimLog.hpp"

#include <algorithm>
#include <sstream>

#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleModels/GameSystem.hpp"

using namespace vantle;
using namespace vantle::playtest;

namespace {

class PauseMenu : public PlayRoad {
protected:
    void SetUp() override {
        PlayRoad::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        light_ = std::make_shared<LightDriver>();
        makeManager(light_);
    }
    void launch() {
        ASSERT_EQ(playOutcome(), "");
        manager_->states().drain();
    }
    std::vector<std::string> commands() {
        const fs::path file = home_.path() / "devices" / simDevice / "network-commands.log";
        std::vector<std::string> out;
        for (const auto& line : testsupport::simLogLines(file)) {
            // The status requests that confirm an action are not actions of their own.
            if (line != "GET_STATUS") out.push_back(line);
        }
        return out;
    }
    std::shared_ptr<LightDriver> light_;
};

}  // namespace

TEST_F(PauseMenu, TheWindowIsToldWhatPlays) {
    launch();
    const auto info = light_->info();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->gameTitle, "Demo Quest");
    EXPECT_EQ(info->systemName, std::string(displayName(GameSystem::nes)));
    EXPECT_EQ(info->coreName, CoreMatrix::coreDisplayName("nestopia_libretro_android.so"));
    EXPECT_EQ(info->engineName, "RetroArch");
    EXPECT_FALSE(info->deviceName.empty());
    EXPECT_TRUE(info->supportsLiveCommands);
    EXPECT_FALSE(info->artworkPNG);
}

TEST_F(PauseMenu, ActionsBecomeNetworkCommandsDeliveredOnce) {
    launch();
    const auto handler = light_->pauseHandler();
    ASSERT_TRUE(handler);
    // Through the window's handler: it returns at once and the action runs on its own.
    handler(PauseMenuAction::saveState(2));
    ASSERT_TRUE(eventually([&] { return commands().size() == 2 && state("/retroarch").contains("savedState"); }));
    EXPECT_EQ(commands(), (std::vector<std::string>{"SET_STATE_SLOT 2", "SAVE_STATE"}));

    // A slot that holds no state on the handheld is not loaded: nothing is sent.
    manager_->handlePlayerAction(PauseMenuAction::loadState(0));
    EXPECT_EQ(commands().size(), 2u);
    manager_->handlePlayerAction(PauseMenuAction::loadState(2));
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::toggleFastForward));
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::screenshot));
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::resume));
    // The sends run in the handheld's background, each in its own: the last may arrive after its
    // call returned, and one slow to leave after the next. The load (which waited for the save to be
    // on the handheld) found the state saved.
    ASSERT_TRUE(eventually([&] { return commands().size() >= 6; })) << ::testing::PrintToString(commands());
    auto lines = commands();
    std::sort(lines.begin() + 2, lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"SET_STATE_SLOT 2", "SAVE_STATE", "FAST_FORWARD", "LOAD_STATE",
                                               "SCREENSHOT", "SET_STATE_SLOT 2"}));
    EXPECT_EQ(state("/retroarch/loadedState"), state("/retroarch/savedState"));
    // Slots outside the ones the player shows are refused: nothing reaches RetroArch.
    for (const int slot : {-1, 3, 1000}) {
        manager_->handlePlayerAction(PauseMenuAction::saveState(slot));
        manager_->handlePlayerAction(PauseMenuAction::loadState(slot));
    }
    EXPECT_EQ(commands().size(), 6u);
    const auto said = logged();
    EXPECT_EQ(std::count_if(said.begin(), said.end(),
                            [](const std::string& l) { return l.find("save-state slot") != std::string::npos; }),
              6);
}

// The handheld's sends run in its background, where nothing orders two of them: a send that is slow
// to leave is overtaken by the next. The slot chosen still holds the state saved, and the other
// slots keep theirs.
TEST_F(PauseMenu, ASaveLandsInTheChosenSlotWhenItsSendIsOvertaken) {
    launch();
    set("/faults/overtakeDatagram", R"({"match": "SET_STATE_SLOT"})");
    manager_->handlePlayerAction(PauseMenuAction::saveState(2));
    ASSERT_TRUE(eventually([&] { return state("/retroarch").contains("savedState"); }));
    EXPECT_TRUE(state("/retroarch/savedState").get<std::string>().ends_with(".state2"))
        << state("/retroarch/savedState");
    EXPECT_EQ(manager_->slotOccupancy(), (std::vector<bool>{false, false, true}));
    EXPECT_EQ(commands(), (std::vector<std::string>{"SET_STATE_SLOT 2", "SAVE_STATE"}));
}

TEST_F(PauseMenu, EverySaveLoadFastForwardAndScreenshotIsAnsweredToTheWindow) {
    using Kind = PauseMenuAction::Kind;
    // No session: nothing can be sent, and the window hears that at once.
    manager_->handlePlayerAction(PauseMenuAction::saveState(1));
    EXPECT_EQ(light_->results(), (std::vector<std::pair<PauseMenuAction, bool>>{{PauseMenuAction::saveState(1), false}}));
    launch();
    const auto before = light_->results().size();
    const std::vector<PauseMenuAction> asked{PauseMenuAction::saveState(0), PauseMenuAction::loadState(0),
                                             PauseMenuAction::of(Kind::toggleFastForward),
                                             PauseMenuAction::of(Kind::screenshot)};
    // RetroArch listens: each action is carried out, and said so once.
    for (const auto& action : asked) manager_->handlePlayerAction(action);
    std::vector<std::pair<PauseMenuAction, bool>> expected = light_->results();
    expected.resize(before);
    for (const auto& action : asked) expected.emplace_back(action, true);
    EXPECT_EQ(light_->results(), expected);
    // Slots the window does not show, a resume and a reset get no answer of this kind.
    manager_->handlePlayerAction(PauseMenuAction::saveState(3));
    manager_->handlePlayerAction(PauseMenuAction::of(Kind::resume));
    manager_->handlePlayerAction(PauseMenuAction::of(Kind::reset));
    EXPECT_EQ(light_->results().size(), before + asked.size());

    // The sends run in the handheld's background, each in its own: they arrive in no set order, and
    // the reset's own command may come after everything else. All seven are in before the count is
    // taken.
    const auto sorted = [](std::vector<std::string> lines) {
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const std::vector<std::string> firstRound = sorted({"SET_STATE_SLOT 0", "SAVE_STATE", "SET_STATE_SLOT 0",
                                                        "LOAD_STATE", "FAST_FORWARD", "SCREENSHOT", "RESET"});
    ASSERT_TRUE(eventually([&] { return commands().size() >= firstRound.size(); })) << ::testing::PrintToString(commands());
    ASSERT_EQ(sorted(commands()), firstRound);

    // RetroArch stops answering its network commands (the configuration it was started with turns
    // them off): the commands still go out, the answers say they were not taken.
    std::string startedWith;
    for (const auto& task : state("/tasks")) {
        if (task.value("package", "") == retroArchPackage && task.contains("extras"))
            startedWith = task["extras"].value("CONFIGFILE", "");
    }
    ASSERT_FALSE(startedWith.empty()) << "RetroArch was started without its override";
    put(startedWith, "network_cmd_enable = \"false\"\n");
    const auto sent = commands().size();
    for (const auto& action : asked) manager_->handlePlayerAction(action);
    EXPECT_EQ(commands().size(), sent) << ::testing::PrintToString(commands());  // nobody listened, nobody logged
    auto results = light_->results();
    ASSERT_EQ(results.size(), before + 2 * asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        EXPECT_EQ(results[before + asked.size() + i], std::make_pair(asked[i], false));
    }
}

TEST_F(PauseMenu, AResetFrontsAPausedCoreFirst) {
    launch();
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::reset));
    ASSERT_TRUE(eventually([&] { return commands().size() == 1; }));
    EXPECT_EQ(commands(), std::vector<std::string>{"RESET"});
    EXPECT_EQ(light_->count("recapture"), 0);

    light_->paused = true;
    light_->frontsCore = false;
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::reset));
    EXPECT_EQ(commands().size(), 1u);
    EXPECT_EQ(light_->count("recapture"), 0);

    light_->frontsCore = true;
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::reset));
    ASSERT_TRUE(eventually([&] { return commands().size() == 2; }));
    EXPECT_EQ(commands(), (std::vector<std::string>{"RESET", "RESET"}));
    EXPECT_EQ(light_->count("recapture"), 1);
}

TEST_F(PauseMenu, TheSlotQuerySeesTheStatesOnTheHandheld) {
    // Before any session: three empty slots, nothing asked.
    EXPECT_EQ(manager_->slotOccupancy(), (std::vector<bool>{false, false, false}));
    launch();
    const RetroArchConfig config(config_);
    std::string state2;
    for (const auto& candidate :
         RetroArchAdapter(retroArchPackage, "nestopia_libretro_android.so").savePathCandidates(game_, &config)) {
        if (candidate.ends_with(".state2")) state2 = candidate;
    }
    ASSERT_FALSE(state2.empty());
    put(state2, "state");
    const auto query = light_->slotHandler();
    ASSERT_TRUE(query);
    EXPECT_EQ(query(), (std::vector<bool>{false, false, true}));
}

TEST_F(PauseMenu, LeavingAndQuittingFromTheMenu) {
    // Quit from the menu: the game closes and the session ends.
    launch();
    light_->pauseHandler()(PauseMenuAction::of(PauseMenuAction::Kind::quit));
    ASSERT_TRUE(eventually([&] { return manager_->state() == SessionState::idle(); }));
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_FALSE(retroArchRuns());

    // Leave from the menu: the PC side ends and the game goes on running on the handheld.
    launch();
    manager_->handlePlayerAction(PauseMenuAction::of(PauseMenuAction::Kind::leaveOnDevice));
    EXPECT_NE(manager_->state(), SessionState::streaming());
    EXPECT_FALSE(manager_->hasArmedSession());
    EXPECT_TRUE(retroArchRuns());
}
