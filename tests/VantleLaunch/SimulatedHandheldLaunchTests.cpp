// Launch paths against the simulated handheld: real adb command lines, Android's shell (mksh and
// toybox), the activity manager's start, and Debian's sqlite3 reading the launcher's database.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include <nlohmann/json.hpp>

#include "LaunchTestValues.hpp"
#include "SimulatedHandheldTest.hpp"
#include "TestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLaunch/DefaultRecipes.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/IntentLaunchAdapter.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleLaunch/RunningActivityParser.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace simulated_handheld_launch_tests {

using namespace vantle;
using namespace vantle::testsupport;
namespace fs = std::filesystem;

namespace {

constexpr const char* serial = "RP5SIM0001";
constexpr const char* deviceID = "rp5";

std::string expanded(const std::string& component) {
    const auto slash = component.find('/');
    const std::string package = component.substr(0, slash);
    const std::string activity = component.substr(slash + 1);
    return package + "/" + (activity.starts_with('.') ? package + activity : activity);
}

class SimulatedHandheld : public SimulatedHandheldTest {
protected:
    void SetUp() override { startHandheld(serial, deviceID, {"--rooted"}); }

    void install(const std::string& package, const std::string& activity) {
        control({"install", deviceID, package, "--activity", activity});
    }

    nlohmann::json state(const std::string& pointer) {
        return nlohmann::json::parse(control({"get", deviceID, pointer}));
    }

    fs::path fsRoot() { return handheldRoot(deviceID); }

    // Starts the command as the session engine does and answers the task the handheld shows.
    nlohmann::json start(const LaunchCommand& command) {
        client_->startActivity(command.component, command.extras, std::nullopt, true, command.data, command.action,
                               command.mimeType);
        for (const auto& task : state("/tasks")) {
            if (task.value("package", "") == command.packageName) return task;
        }
        ADD_FAILURE() << "no task of " << command.packageName;
        return {};
    }
};

Game game(std::string rom, GameSystem system) { return gameAt(std::move(rom), system); }

// Waits (generously: the machine may be busy) until the file holds `lines` lines; answers its text.
std::string linesOf(const fs::path& file, std::size_t lines) {
    std::string text;
    for (int i = 0; i < 6000; ++i) {
        text = fs::exists(file) ? readFile(file) : std::string();
        if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return text;
}

const LaunchRecipe& builtIn(const std::vector<LaunchRecipe>& recipes, std::string_view name, GameSystem system) {
    for (const auto& recipe : recipes) {
        if (recipe.name == name && recipe.system == system) return recipe;
    }
    throw std::runtime_error("no built-in recipe " + std::string(name));
}

}  // namespace

TEST_F(SimulatedHandheld, RetroArchStartCarriesAHostileROMPathIntact) {
    const auto recipes = DefaultRecipes::recipes("com.retroarch.aarch64");
    const auto& recipe = builtIn(recipes, "RetroArch SNES", GameSystem::snes);
    install(recipe.packageName, std::string(RetroArchAdapter::activityClass));

    const auto g = game("/storage/emulated/0/ROMs/SNES/Mario's \"World\" #1 $(reboot) `id` Ünï.sfc", GameSystem::snes);
    const auto command = RetroArchAdapter(recipe.packageName, recipe.coreFileName).command(g, recipe);
    const auto task = start(command);
    EXPECT_EQ(task.value("component", ""),
              "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture");
    const nlohmann::json extras{
        {"CONFIGFILE", "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg"},
        {"LIBRETRO", "/data/data/com.retroarch.aarch64/cores/snes9x_libretro_android.so"},
        {"ROM", g.romPathOrURI}};
    EXPECT_EQ(task["extras"], extras);
    EXPECT_EQ(task.value("data", ""), "");
    EXPECT_EQ(task.value("action", ""), "");
    EXPECT_EQ(task.value("type", ""), "");

    // RetroArch runs: the adapter sees it in the activity dump.
    EXPECT_TRUE(RetroArchAdapter(recipe.packageName).isRunning(*client_));
}

TEST_F(SimulatedHandheld, EachIntentKindReachesTheActivityManager) {
    const auto natives = DefaultRecipes::nativeRecipes();
    const std::string rom = "/storage/emulated/0/ROMs/Game 'One' $(x) Ünï.iso";
    const std::string url = "file:///storage/emulated/0/ROMs/Game%20'One'%20$(x)%20%C3%9Cn%C3%AF.iso";
    struct Case {
        const char* name;
        GameSystem system;
        nlohmann::json extras;
        std::string data, action, type;
    };
    const Case cases[] = {
        {"AetherSX2", GameSystem::ps2, {{"bootPath", url}}, "", "", ""},
        {"Dolphin", GameSystem::gamecube, {{"AutoStartFile", url}}, "", "", ""},
        {"Dolphin MMJR (org.mm.jr)", GameSystem::wii, {{"AutoStartFile", rom}}, "", "", ""},
        {"PPSSPP", GameSystem::psp, nlohmann::json::object(), url, "", ""},
        {"Citra (org.citra.emu)", GameSystem::threeds, {{"GamePath", url}}, "", "", ""},
        {"Yuzu", GameSystem::nintendoSwitch, nlohmann::json::object(), url, "android.nfc.action.TECH_DISCOVERED",
         "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& recipe = builtIn(natives, c.name, c.system);
        const std::string component = expanded(recipe.activityComponent);
        install(recipe.packageName, component.substr(component.find('/') + 1));
        const IntentLaunchAdapter adapter(recipe.packageName);
        EXPECT_FALSE(adapter.isRunning(*client_));
        const auto task = start(adapter.command(game(rom + "#inside", c.system), recipe));
        EXPECT_EQ(task.value("component", ""), component);
        EXPECT_EQ(task["extras"], c.extras);
        EXPECT_EQ(task.value("data", ""), c.data);
        EXPECT_EQ(task.value("action", ""), c.action);
        EXPECT_EQ(task.value("type", ""), c.type);
        EXPECT_TRUE(adapter.isRunning(*client_));
    }
    // org.mm.jr runs; org.mm.j, a different emulator whose name is a prefix of it, does not.
    EXPECT_FALSE(IntentLaunchAdapter("org.mm.j").isRunning(*client_));
}

// RetroArch 1.14 keeps its save states in its own states folder on shared storage when its
// configuration names none (no key, "default" or an empty value), not beside the content; a folder
// it names, the content's own folder or a sub-folder per content folder moves them. The simulated
// RetroArch writes a state where RetroArch does, and Vantle's slot query finds it there.
TEST_F(SimulatedHandheld, ASavedStateIsWhereRetroArchKeepsItAndTheSlotQueryFindsIt) {
    constexpr const char* package = "com.retroarch.aarch64";
    install(package, std::string(RetroArchAdapter::activityClass));
    control({"set", deviceID, "/retroarch", R"({"package": "com.retroarch.aarch64"})"});
    const std::string rom = "/storage/emulated/0/ROMs/NES/Quest.nes";
    fs::create_directories((fsRoot() / rom.substr(1)).parent_path());
    writeFile(fsRoot() / rom.substr(1), "NES");
    const fs::path config = fsRoot() / "storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
    fs::create_directories(config.parent_path());
    writeFile(config, "network_cmd_enable = \"true\"\n");
    LaunchCommand command;
    command.component = RetroArchAdapter::activityComponent();
    command.packageName = package;
    command.extras = {{"ROM", rom}, {"LIBRETRO", "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so"}};
    start(command);
    const RetroArchAdapter adapter(package, "nestopia_libretro_android.so");
    const Game game = gameAt(rom, GameSystem::nes);

    struct Case {
        const char* settings;
        const char* state;  // where slot 1's state lands
    };
    const Case cases[] = {
        {"", "/storage/emulated/0/RetroArch/states/Quest.state1"},
        {"savestate_directory = \"default\"\n", "/storage/emulated/0/RetroArch/states/Quest.state1"},
        {"savestate_directory = \"\"\n", "/storage/emulated/0/RetroArch/states/Quest.state1"},
        {"savestate_directory = \"default\"\nsort_savestates_by_content_enable = \"true\"\n",
         "/storage/emulated/0/RetroArch/states/NES/Quest.state1"},
        {"savestate_directory = \"/storage/emulated/0/States\"\n", "/storage/emulated/0/States/Quest.state1"},
        {"savestate_directory = \"/storage/emulated/0/States\"\nsavestates_in_content_dir = \"true\"\n",
         "/storage/emulated/0/ROMs/NES/Quest.state1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        const std::string text = std::string("network_cmd_enable = \"true\"\n") + c.settings;
        writeFile(config, text);
        const RetroArchConfig seen(text);
        EXPECT_EQ(adapter.stateSlotsPresent(*client_, game, &seen, 3), (std::vector<bool>{false, false, false}));
        adapter.saveState(1, *client_, std::nullopt);
        // The send runs in the handheld's background; the limit only ends a lost one.
        const fs::path written = fsRoot() / std::string(c.state).substr(1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(written) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(fs::exists(written)) << "saved to " << state("/retroarch").value("savedState", "nothing");
        EXPECT_EQ(adapter.stateSlotsPresent(*client_, game, &seen, 3), (std::vector<bool>{false, true, false}));
        std::error_code ignored;
        fs::remove(written, ignored);
    }
}

TEST_F(SimulatedHandheld, NetworkCommandsReachRetroArchOnce) {
    install("com.retroarch.aarch64", std::string(RetroArchAdapter::activityClass));
    control({"set", deviceID, "/retroarch", R"({"package": "com.retroarch.aarch64"})"});
    // RetroArch's own configuration, which it reads when started without one, has them on.
    const fs::path config = fsRoot() / "storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
    fs::create_directories(config.parent_path());
    writeFile(config, "network_cmd_enable = \"true\"\n");
    RetroArchAdapter adapter;
    std::vector<std::string> datagrams;
    adapter.setDatagramSender([&](const std::string& command, const std::string&) { datagrams.push_back(command); });
    EXPECT_FALSE(adapter.isRunning(*client_));
    LaunchCommand command;
    command.component = RetroArchAdapter::activityComponent();
    command.packageName = "com.retroarch.aarch64";
    command.extras = {{"ROM", "/storage/emulated/0/a.nes"}};
    start(command);
    ASSERT_TRUE(adapter.isRunning(*client_));

    // The handheld's network address is known, yet each command arrives once.
    adapter.toggleFastForward(*client_, "127.0.0.1");
    adapter.saveState(1, *client_, "127.0.0.1");
    EXPECT_TRUE(datagrams.empty());
    EXPECT_EQ(linesOf(fsRoot().parent_path() / "network-commands.log", 3), "FAST_FORWARD\nSET_STATE_SLOT 1\nSAVE_STATE\n");

    // Without nc on the handheld the command goes from this PC instead.
    control({"set", deviceID, "/faults/failCommand",
             R"([{"match": "nc -u", "stderr": "/system/bin/sh: nc: inaccessible or not found", "exitCode": 127}])"});
    adapter.sendNCICommand("SCREENSHOT", *client_, "127.0.0.1");
    EXPECT_EQ(datagrams, std::vector<std::string>{"SCREENSHOT"});
    control({"unset", deviceID, "/faults/failCommand"});

    std::vector<std::string> quitHosts;
    adapter.setSendNCIQuit([&](const std::string& host) { quitHosts.push_back(host); });
    adapter.requestGracefulExit(*client_, "127.0.0.1");
    EXPECT_TRUE(quitHosts.empty());
    // The QUIT goes out after the call returned; RetroArch then ends.
    EXPECT_EQ(linesOf(fsRoot().parent_path() / "network-commands.log", 4),
              "FAST_FORWARD\nSET_STATE_SLOT 1\nSAVE_STATE\nQUIT\n");
    for (int i = 0; i < 3000 && adapter.isRunning(*client_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(adapter.isRunning(*client_));
}

// Each send returns once its datagram is out, and no nc of it is left waiting for an answer
// RetroArch never gives: sends made one after the other reach RetroArch in that order, each by the
// time its call returns.
TEST_F(SimulatedHandheld, EachSendIsInWhenItReturnsAndNoneOvertakesAnother) {
    install("com.retroarch.aarch64", std::string(RetroArchAdapter::activityClass));
    control({"set", deviceID, "/retroarch", R"({"package": "com.retroarch.aarch64"})"});
    // A port of this test's own, so that the nc processes looked for below are its own.
    const int port = 55355 + 1 + static_cast<int>(::getpid() % 4000);
    const fs::path config = fsRoot() / "storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
    fs::create_directories(config.parent_path());
    writeFile(config, "network_cmd_enable = \"true\"\nnetwork_cmd_port = \"" + std::to_string(port) + "\"\n");
    LaunchCommand command;
    command.component = RetroArchAdapter::activityComponent();
    command.packageName = "com.retroarch.aarch64";
    command.extras = {{"ROM", "/storage/emulated/0/a.nes"}};
    start(command);
    const fs::path log = fsRoot().parent_path() / "network-commands.log";
    const auto ncsLeft = [&] {
        // nc's command line, as the host sees the handheld's processes.
        const std::string wanted = "nc\0-u\0" "127.0.0.1\0" + std::to_string(port);
        int found = 0;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            // A process that ends between the open and the read fails the read (ESRCH): it is gone.
            std::string line;
            try {
                std::ifstream in(entry.path() / "cmdline", std::ios::binary);
                line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            } catch (const std::exception&) {
                continue;
            }
            if (line.find(std::string(wanted.data(), wanted.size())) != std::string::npos) ++found;
        }
        return found;
    };

    const std::string sends[] = {"FAST_FORWARD", RetroArchAdapter::stateCommand(1, true), "SCREENSHOT",
                                 RetroArchAdapter::stateCommand(1, false), "FAST_FORWARD", "RESET"};
    std::string expected;
    for (const auto& send : sends) {
        SCOPED_TRACE(send);
        const std::string shell = RetroArchAdapter::sendShellCommand(send, port);
        EXPECT_NO_THROW(client_->shell(shell));
        expected += send + "\n";
        EXPECT_EQ(fs::exists(log) ? readFile(log) : std::string(), expected);
        EXPECT_EQ(ncsLeft(), 0);
    }
}

TEST_F(SimulatedHandheld, NothingWaitsForAnAnswerRetroArchNeverGives) {
    // A RetroArch that asks for its quit to be confirmed and answers no command: the calls return
    // while the sends still go out, in order, and the quit's two QUITs arrive as two presses.
    install("com.retroarch.aarch64", std::string(RetroArchAdapter::activityClass));
    control({"set", deviceID, "/retroarch", R"({"package": "com.retroarch.aarch64", "quitPresses": 2})"});
    const fs::path config = fsRoot() / "storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
    fs::create_directories(config.parent_path());
    writeFile(config, "network_cmd_enable = \"true\"\n");
    LaunchCommand command;
    command.component = RetroArchAdapter::activityComponent();
    command.packageName = "com.retroarch.aarch64";
    command.extras = {{"ROM", "/storage/emulated/0/a.nes"}};
    start(command);
    RetroArchAdapter adapter;
    const fs::path log = fsRoot().parent_path() / "network-commands.log";

    adapter.requestGracefulExit(*client_, std::nullopt);
    // The first QUIT is in when the call returns; the second follows from the handheld's
    // background, apart from it, so the two are two presses.
    const std::string atReturn = fs::exists(log) ? readFile(log) : std::string();
    EXPECT_EQ(atReturn, "QUIT\n");
    EXPECT_EQ(linesOf(log, 2), "QUIT\nQUIT\n");
    for (int i = 0; i < 3000 && adapter.isRunning(*client_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(adapter.isRunning(*client_));
}

TEST_F(SimulatedHandheld, ResolverReadsTheLauncherDatabaseReadOnly) {
    install("com.magneticchen.daijishou", ".MainActivity");
    const fs::path databases = fsRoot() / "data/data/com.magneticchen.daijishou/databases";
    fs::create_directories(databases);
    const fs::path database = databases / "Daijishou.db";

    const std::string quoteAndCommand = "/storage/emulated/0/ROMs/SNES/It's \"a\" $(touch /data/local/tmp/pwned) `id`.sfc";
    const std::string newline = "/sdcard/ROMs/SNES/two\nlines $(x).sfc";
    const std::string removable = "/storage/1234-ABCD/Roms/Ünï $(x)'s.sfc";
    const std::string retroArch = "-n com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture "
                                  "-e ROM \"{file.path}\" -e LIBRETRO snes9x "
                                  "-e CONFIGFILE /storage/emulated/0/RetroArch/config/Snes9x/Snes9x.cfg";
    const std::string ppsspp = "-n org.ppsspp.ppsspp/.PpssppActivity -d {file.uri} -a android.intent.action.VIEW";
    const auto sql = [](const std::string& value) {
        std::string out = "'";
        for (char c : value) out += c == '\'' ? std::string("''") : std::string(1, c);
        return out + "'";
    };
    // The launcher's schema, reduced to the columns the query reads. Item 3 is stored as a document
    // URI of the storage-access framework.
    const std::string schema =
        "CREATE TABLE PlayerEntity(id INTEGER PRIMARY KEY, name TEXT, am_start_arguments TEXT);\n"
        "CREATE TABLE PlatformEntity(id INTEGER PRIMARY KEY, default_player_id INTEGER);\n"
        "CREATE TABLE PlayableItemEntity(id INTEGER PRIMARY KEY, uri TEXT, attached_platform_id INTEGER,"
        " use_custom_player INTEGER, custom_player_id INTEGER, use_disjoint_set_primary_playable_item INTEGER,"
        " disjoint_set_primary_playable_item_id INTEGER);\n"
        "INSERT INTO PlayerEntity VALUES (1, 'RetroArch · Snes9x', " + sql(retroArch) + "), (2, 'PPSSPP', " + sql(ppsspp) + ");\n"
        "INSERT INTO PlatformEntity VALUES (10, 1);\n"
        "INSERT INTO PlayableItemEntity VALUES (1, " + sql(quoteAndCommand) + ", 10, 0, NULL, 0, NULL),"
        " (2, " + sql("file:///storage/emulated/0/ROMs/SNES/two%0Alines%20$(x).sfc") + ", 10, 1, 2, 0, NULL),"
        " (3, " + sql("content://com.android.externalstorage.documents/tree/1234-ABCD%3ARoms/document/"
                      "1234-ABCD%3ARoms%2F%C3%9Cn%C3%AF%20%24(x)'s.sfc") + ", 10, 0, NULL, 1, 3);\n";
    RunOptions options;
    options.standardInput = schema;
    const auto created = runner_->run("/usr/bin/sqlite3", {database.string()}, 30, options);
    ASSERT_EQ(created.exitCode, 0) << created.stderrText;
    const std::string before = readFile(database);
    const auto modifiedBefore = fs::last_write_time(database);

    struct Case {
        std::string rom;
        std::string player;
        std::string package;
    };
    const Case cases[] = {
        {quoteAndCommand, "RetroArch · Snes9x", "com.retroarch.aarch64"},
        {newline, "PPSSPP", "org.ppsspp.ppsspp"},
        {removable, "RetroArch · Snes9x", "com.retroarch.aarch64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rom);
        const auto g = game(c.rom, GameSystem::snes);
        const auto recipe = HandheldLaunchResolver::resolve(g, *client_);
        ASSERT_TRUE(recipe);
        EXPECT_EQ(recipe->name, c.player);
        EXPECT_EQ(recipe->packageName, c.package);
        EXPECT_EQ(recipe->provenance, Provenance::observed);
        const auto command = HandheldLaunchResolver::command(*recipe);
        ASSERT_TRUE(command);
        if (c.package == "com.retroarch.aarch64") {
            EXPECT_EQ(recipe->coreFileName, "snes9x_libretro_android.so");
            EXPECT_EQ(recipe->coreDirectory, "/data/data/com.retroarch.aarch64/cores");
            EXPECT_EQ(recipe->configPath, "/storage/emulated/0/RetroArch/config/Snes9x/Snes9x.cfg");
            EXPECT_EQ(command->extras.at("ROM"), c.rom);
        } else {
            // The item's own URI, as the launcher stored it, opens the game.
            EXPECT_EQ(command->data, "file:///storage/emulated/0/ROMs/SNES/two%0Alines%20$(x).sfc");
            EXPECT_EQ(command->action, "android.intent.action.VIEW");
        }
    }
    // A game the launcher does not know.
    EXPECT_EQ(resolverFailure([&] {
                  HandheldLaunchResolver::resolve(game("/storage/emulated/0/ROMs/other.sfc", GameSystem::snes), *client_);
              }),
              HandheldLaunchError::noMapping);

    EXPECT_EQ(readFile(database), before);
    EXPECT_EQ(fs::last_write_time(database), modifiedBefore);
    EXPECT_EQ(fs::directory_iterator(databases)->path().filename(), "Daijishou.db");  // no journal left
    EXPECT_FALSE(fs::exists(fsRoot() / "data/local/tmp/pwned"));
}

TEST_F(SimulatedHandheld, ResolverWithoutRootSaysSo) {
    control({"set", deviceID, "/rooted", "false"});
    install("com.magneticchen.daijishou", ".MainActivity");
    EXPECT_EQ(resolverFailure([&] {
                  HandheldLaunchResolver::resolve(game("/storage/emulated/0/ROMs/x.sfc", GameSystem::snes), *client_);
              }),
              HandheldLaunchError::unreadableDatabase);
}

// A game started on the handheld is picked up: its task comes from the activity dump, and its
// core and configuration from RetroArch's start-up lines in the log.
TEST_F(SimulatedHandheld, RunningRetroArchRecipeFromDumpAndLog) {
    install("com.retroarch.aarch64", std::string(RetroArchAdapter::activityClass));
    LaunchCommand started;
    started.component = RetroArchAdapter::activityComponent();
    started.packageName = "com.retroarch.aarch64";
    started.extras = {{"ROM", "/storage/emulated/0/ROMs/NES/Kid's \"Game\" [!].nes"},
                      {"LIBRETRO", "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so"},
                      {"CONFIGFILE", "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg"}};
    start(started);

    const std::string dump = client_->shell("dumpsys activity activities");
    const auto pid = client_->pidof("com.retroarch.aarch64");
    ASSERT_TRUE(pid);
    const auto task = RunningActivityParser().parse(dump, "com.retroarch.aarch64", std::to_string(*pid));
    ASSERT_TRUE(task);
    ASSERT_EQ(task->pid, pid);
    const auto logCommand = HandheldLaunchResolver::runningLogCommand(*pid);
    ASSERT_TRUE(logCommand);
    const std::string log = client_->shell(*logCommand);

    const auto g = game("/sdcard/ROMs/NES/Kid's \"Game\" [!].nes", GameSystem::nes);
    const auto recipe = HandheldLaunchResolver::runningRecipe(g, *task, log);
    EXPECT_EQ(recipe.coreFileName, "nestopia_libretro_android.so");
    EXPECT_EQ(recipe.coreDirectory, "/data/data/com.retroarch.aarch64/cores");
    EXPECT_EQ(recipe.configPath, started.extras.at("CONFIGFILE"));
    const auto command = HandheldLaunchResolver::command(recipe);
    ASSERT_TRUE(command);
    EXPECT_EQ(command->extras.at("ROM"), g.romPathOrURI);
    EXPECT_EQ(command->extras.at("LIBRETRO"), started.extras.at("LIBRETRO"));
}

}  // namespace simulated_handheld_launch_tests
