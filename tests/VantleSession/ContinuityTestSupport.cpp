/*
 * Puts a session manager between a simulated handheld running RetroArch and a library in a SQLite
 * file. Tests add games, start RetroArch through the device client, and then read the outcome from
 * two sides: the handheld's state and command logs, and the database's session rows and play
 * events. SetUp must have finished first, because the helpers dereference the database pointer and
 * the device id that it fills in.
 */
#include "ContinuityTestSupport.hpp"

#include <algorithm>
#include <sstream>

#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"

namespace vantle::sessiontest {

namespace fs = std::filesystem;

void ContinuityTest::SetUp() {
    SimulatedHandheld::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // steps below would go on with a handheld that may not be up.
    if (HasFatalFailure()) return;
    if (!testsupport::retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    installRetroArch();
    // RetroArch's own configuration, with its folders where RetroArch on a handheld keeps them.
    put(retroArchBaseConfig, testsupport::withHandheldFolders(testsupport::retroArchWrittenConfig()));
    database_ = std::make_shared<VantleDatabase>(dataRoot_.path() / "vantle.sqlite", clock_);
    store_ = std::make_shared<DatabaseSessionStore>(database_);
    device_ = database_->upsertDevice(Device{.serial = simSerial, .displayName = "Retroid Pocket 5"});
    manager_ = makeManager(adb_, stream_, store_, std::make_shared<RetroArchAdapter>(), backupsDir_, clock_);
}

Game ContinuityTest::addGame(const std::string& name, const std::string& romPath, GameSystem system) {
    // The name goes into the ROM's bytes, so games with different names also differ in content.
    put(romPath, "NES\x1a rom of " + name);
    Game game;
    game.deviceID = *device_.id;
    game.displayName = name;
    game.system = system;
    game.romPathOrURI = romPath;
    game.totalPlaySeconds = 600;
    game.status = GameStatus::started;
    return database_->upsertGames({game}).front();
}

void ContinuityTest::startOnHandheld(const Game& game, std::optional<int> taskID, std::optional<int> pid,
                                     const std::string& configFile) {
    // Both ids go into the handheld's state before the start below, which is what hands them out.
    if (taskID) set("/nextTaskId", std::to_string(*taskID));
    if (pid) set("/nextPid", std::to_string(*pid));
    client_->startActivity(retroArchActivity,
                           {{"ROM", game.romPathOrURI}, {"LIBRETRO", nesCore}, {"CONFIGFILE", configFile}},
                           std::nullopt, true);
}

void ContinuityTest::retroArchNetworkCommandsOn() {
    RetroArchConfig config(testsupport::withHandheldFolders(testsupport::retroArchWrittenConfig()));
    config.set("network_cmd_enable", "true");
    put(retroArchBaseConfig, config.text());
}

nlohmann::json ContinuityTest::tasks() { return state("/tasks"); }

std::vector<std::string> ContinuityTest::shellCommands() {
    std::vector<std::string> out;
    for (const auto& argv : adbCommands()) {
        // Takes the last argument after the first "shell", so [..., "shell", "pidof x"] gives
        // "pidof x". A "shell" with nothing after it is an interactive call and adds no entry.
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "shell") {
                out.push_back(argv.back().get<std::string>());
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> ContinuityTest::keysSent() {
    std::vector<std::string> out;
    for (const auto& entry : state("/inputLog")) {
        if (entry.value("command", "") == "keyevent") out.push_back(entry["args"].back().get<std::string>());
    }
    return out;
}

std::optional<Session> ContinuityTest::sessionRow(int64_t gameID) {
    const auto rows = database_->sessions(gameID);
    if (rows.empty()) return std::nullopt;
    return rows.front();
}

std::vector<PlayEventKind> ContinuityTest::events(int64_t gameID) {
    std::vector<PlayEventKind> out;
    for (const auto& event : database_->playEvents(gameID)) out.push_back(event.kind);
    // Sorted by enum value, so tests compare which events happened and how often, not their order.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace vantle::sessiontest
