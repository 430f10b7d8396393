// Preflight and emulator binding on the simulated handheld, with RetroArch configurations written
// by RetroArch itself; the override that the launch pushes, checked byte for byte and read by a
// real RetroArch.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "NESGameRecords.hpp"
#include "RealRetroArch.hpp"
#include "SessionTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/IntentLaunchAdapter.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace preflight_tests {

using namespace vantle;
using namespace vantle::sessiontest;
namespace fs = std::filesystem;

namespace {

constexpr const char* configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
constexpr const char* sessionPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/vantle-session.cfg";
constexpr const char* romPath = "/storage/emulated/0/ROMs/NES/Demo (USA) [!] 'n' $(x).nes";
constexpr const char* corePath = "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so";

// The configuration RetroArch's Debian package ships: every setting commented out.
std::string shippedConfig() { return readFile("/etc/retroarch.cfg"); }

class Preflight : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        installRetroArch();
        put(romPath, "NES\x1a");
        put(corePath, "\x7f" "ELF");
        database_ = store_->database();
        device_ = database_->upsertDevice(Device{.serial = simSerial, .displayName = "Retroid Pocket 5"});
        recipe_ = storeNestopiaRecipe(*database_, std::nullopt);  // a recipe that names no configuration
        game_ = storeNESGame(*database_, device_, recipe_, "Demo", romPath);
        manager_ = makeManager(adb_, stream_, store_, adapter_, backups_.path(), clock_);
    }

    void changeRecipe(const std::function<void(LaunchRecipe&)>& change) {
        change(recipe_);
        recipe_ = database_->upsertRecipe(recipe_);
    }

    std::map<std::string, std::string> observations() {
        std::map<std::string, std::string> out;
        for (const auto& row : database_->configObservations(*device_.id)) out.emplace(row.key, row.value);
        return out;
    }

    // Every command line sent to the handheld since the last call, as text.
    std::string sentCommands() {
        std::string out;
        for (const auto& command : adbCommands()) out += command.dump() + "\n";
        return out;
    }

    template <class E>
    E refusal() {
        try {
            manager_->preflight(game_);
        } catch (const E& error) {
            return error;
        } catch (const std::exception& other) {
            ADD_FAILURE() << "another error: " << other.what();
            throw;
        }
        ADD_FAILURE() << "preflight passed";
        throw std::runtime_error("preflight passed");
    }

    ManualClock clock_;
    TempDir backups_;
    std::shared_ptr<DatabaseSessionStore> store_ = memoryStore(clock_);
    std::shared_ptr<VantleDatabase> database_;
    std::shared_ptr<ScriptedStream> stream_ = std::make_shared<ScriptedStream>();
    std::shared_ptr<LaunchAdapting> adapter_ = std::make_shared<RetroArchAdapter>();
    std::unique_ptr<SessionManager> manager_;
    Device device_;
    LaunchRecipe recipe_;
    Game game_;
};

}  // namespace

// The whole road up to the push, once with the file RetroArch 1.14 writes by itself and once with
// the one its package ships.
TEST_F(Preflight, ReadsRealRetroArchConfigurationsAndPushesAByteExactOverride) {
    if (!testsupport::retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    // Their folders as RetroArch on a handheld writes them: the desktop build's "~" folders would be
    // unknown there, and the reader refuses unknown save and override folders.
    for (const std::string& text : {testsupport::withHandheldFolders(testsupport::retroArchWrittenConfig()),
                                    testsupport::withHandheldFolders(shippedConfig())}) {
        SCOPED_TRACE(text.substr(0, 60));
        put(configPath, text);
        adbCommands();
        const auto before = observations().size();
        const auto boundBefore = manager_->adapter();

        const auto result = manager_->preflight(game_);
        EXPECT_EQ(result.game, game_);
        EXPECT_EQ(result.device, device_);
        EXPECT_EQ(result.client->serial(), simSerial);
        EXPECT_EQ(result.recipe, recipe_);
        EXPECT_EQ(result.configPath, configPath);
        ASSERT_TRUE(result.config);
        // Every save setting the file states is recorded, with the value the file gives.
        const RetroArchConfig asWritten(text);
        std::size_t stated = 0;
        const auto recorded = observations();
        for (const auto& key : RetroArchConfig::observedKeys()) {
            EXPECT_EQ(result.config->value(key), asWritten.value(key)) << key;
            if (const auto value = asWritten.value(key)) {
                ++stated;
                EXPECT_EQ(recorded.at("retroarch.cfg." + key), *value) << key;
            }
        }
        EXPECT_EQ(database_->configObservations(*device_.id).size(), before + stated);
        // Preflight only read: no phase, no field of the manager, nothing written on the handheld.
        EXPECT_TRUE(manager_->states().drain().empty());
        EXPECT_EQ(manager_->adapter(), boundBefore);
        EXPECT_FALSE(manager_->hasArmedSession());
        const std::string sent = sentCommands();
        for (const char* writing : {"\"push\"", "am start", "force-stop", "rm ", "mv ", "> "}) {
            EXPECT_EQ(sent.find(writing), std::string::npos) << writing << " in\n" << sent;
        }
        EXPECT_EQ(readFile(local(configPath)), text);

        // The launch binds the recipe's adapter, then writes and pushes the override.
        manager_->bindAdapter(result.recipe);
        const auto bound = std::dynamic_pointer_cast<RetroArchAdapter>(manager_->adapter());
        ASSERT_TRUE(bound);
        EXPECT_EQ(bound->packageName(), retroArchPackage);
        EXPECT_EQ(bound->selectedCoreFileName(), "nestopia_libretro_android.so");
        EXPECT_EQ(manager_->context().activeRecipe, result.recipe);
        const std::string override =
            manager_->sessionConfigText(result.configPath, SessionManager::gameAspectRatio(result.game.system));
        EXPECT_EQ(override,
                  "network_cmd_enable = \"true\"\n"
                  "quit_press_twice = \"false\"\n"
                  "config_save_on_exit = \"false\"\n"
                  "pause_nonactive = \"true\"\n"
                  "menu_pause_libretro = \"true\"\n"
                  "input_menu_toggle_gamepad_combo = \"2\"\n"
                  "input_autodetect_enable = \"true\"\n"
                  "menu_show_load_content_animation = \"false\"\n"
                  "aspect_ratio_index = \"20\"\n"
                  "video_aspect_ratio = \"1.3333333333333333\"\n"
                  "video_scale_integer = \"false\"\n"
                  "#include \"/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg\"\n");
        const fs::path file = manager_->sessionConfigFile(override);
        client_->push(file.string(), *bound->sessionConfigPath());
        fs::remove(file);
        EXPECT_EQ(*bound->sessionConfigPath(), sessionPath);
        EXPECT_EQ(readFile(local(sessionPath)), override);
        manager_->bindAdapter(LaunchRecipe{.name = "Standalone", .packageName = "org.ppsspp.ppsspp"});
    }
}

// RetroArch 1.14 itself takes the override: its network commands answer on the port that only the
// included file names, and it runs with the game's picture shape although the included file, as any
// configuration RetroArch wrote, sets the same keys to the handheld's own.
TEST(OverrideInRetroArch, RealRetroArchRunsWithTheOverridesSettingsAndItsInclude) {
    if (!testsupport::retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    ManualClock clock;
    TempDir dir;
    auto manager = makeManager(std::make_shared<ADB>(std::optional<std::string>("/nonexistent/adb"),
                                                     std::make_shared<ProcessRunner>()),
                               std::make_shared<ScriptedStream>(), memoryStore(clock),
                               std::make_shared<RetroArchAdapter>(), dir / "Backups", clock);
    const int port = testsupport::freeUDPPort();
    std::string base = testsupport::seedConfig(port);
    const std::string enable = "network_cmd_enable = \"true\"\n";
    base.erase(base.find(enable), enable.size());  // only the override turns network commands on
    base += "aspect_ratio_index = \"22\"\nvideo_aspect_ratio = \"-1.000000\"\nvideo_scale_integer = \"true\"\n";
    writeFile(dir / "it's a base.cfg", base);
    std::string override = manager->sessionConfigText((dir / "it's a base.cfg").string(), 4.0 / 3.0);
    // So that RetroArch writes, as it quits, the settings it ran with into the override's file.
    const std::string keep = "config_save_on_exit = \"false\"";
    ASSERT_NE(override.find(keep), std::string::npos);
    override.replace(override.find(keep), keep.size(), "config_save_on_exit = \"true\"");
    writeFile(dir / "override.cfg", override);
    testsupport::RetroArchProcess retroArch(dir / "override.cfg", port, dir / "home");
    EXPECT_TRUE(retroArch.command("GET_STATUS"));
    ASSERT_TRUE(retroArch.quit());

    const RetroArchConfig ranWith(readFile(dir / "override.cfg"));
    EXPECT_EQ(ranWith.value("aspect_ratio_index"), "20");
    EXPECT_EQ(ranWith.value("video_scale_integer"), "false");
    const auto ratio = ranWith.value("video_aspect_ratio");
    ASSERT_TRUE(ratio);
    EXPECT_NEAR(std::stod(*ratio), 4.0 / 3.0, 1e-5) << *ratio;
}

TEST_F(Preflight, RefusesWhatCouldHarmTheHandheldsSaves) {
    // No configuration on the handheld: the reader's error stops the launch.
    try {
        manager_->preflight(game_);
        ADD_FAILURE() << "a missing configuration passed";
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Case::pullFailed) << error.what();
    }
    EXPECT_TRUE(observations().empty());
    put(configPath, "savestate_auto_save = \"true\"\n");

    // A package name that would change the handheld command: nothing runs with it.
    changeRecipe([](LaunchRecipe& r) { r.packageName = "com.retroarch.aarch64;reboot"; });
    adbCommands();
    EXPECT_EQ(refusal<ADBError>().kind(), ADBError::Case::unsafeValue);
    EXPECT_EQ(sentCommands().find("pm path"), std::string::npos);
    changeRecipe([](LaunchRecipe& r) {
        r.packageName = retroArchPackage;
        r.activityComponent = "com.retroarch.aarch64/.Retro$(reboot)";
    });
    EXPECT_EQ(refusal<ADBError>().kind(), ADBError::Case::unsafeValue);
    changeRecipe([](LaunchRecipe& r) {
        r.activityComponent = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
    });

    // A configuration path that would break out of the override's include line: never read.
    changeRecipe([](LaunchRecipe& r) { r.configPath = "/storage/emulated/0/RetroArch/a\".cfg"; });
    adbCommands();
    EXPECT_EQ(refusal<SessionError>(),
              SessionError::preflightFailed("The emulator configuration path holds a character that can't be "
                                            "passed to the emulator safely. Launch was stopped to preserve the "
                                            "handheld's save settings."));
    EXPECT_EQ(sentCommands().find("\"pull\""), std::string::npos);
    changeRecipe([](LaunchRecipe& r) { r.configPath.reset(); });

    // With an adapter of no known kind and no configuration path, RetroArch is not run on defaults.
    manager_ = makeManager(adb_, stream_, store_, std::make_shared<OtherAdapter>(retroArchPackage), backups_.path(),
                           clock_);
    EXPECT_EQ(refusal<SessionError>(), SessionError::preflightFailed(SessionError::unreadableConfiguration));
    // The same adapter with a path of its own reads it with a plain pull.
    manager_ = makeManager(adb_, stream_, store_, std::make_shared<OtherAdapter>(retroArchPackage, configPath),
                           backups_.path(), clock_);
    EXPECT_EQ(manager_->preflight(game_).config->value("savestate_auto_save"), "true");
    fs::remove(local(configPath));
    EXPECT_EQ(refusal<SessionError>(), SessionError::preflightFailed(SessionError::unreadableConfiguration));
}

TEST_F(Preflight, RefusesWhatIsNotThere) {
    put(configPath, "savestate_auto_load = \"true\"\n");
    Game elsewhere = game_;
    elsewhere.id.reset();
    elsewhere.deviceID = 999;
    try {
        manager_->preflight(elsewhere);
        ADD_FAILURE() << "a game of no stored handheld passed";
    } catch (const SessionError& error) {
        EXPECT_EQ(error, SessionError::noDeviceForGame());
    }

    // The core: a missing one is refused (a core folder ending in "/" doubles the slash).
    changeRecipe([](LaunchRecipe& r) { r.coreFileName = "fceumm_libretro_android.so"; });
    EXPECT_EQ(refusal<LaunchError>(),
              LaunchError::missingCore("/data/data/com.retroarch.aarch64/cores/fceumm_libretro_android.so"));
    changeRecipe([](LaunchRecipe& r) { r.coreDirectory = "/data/data/com.retroarch.aarch64/cores/"; });
    EXPECT_EQ(refusal<LaunchError>(),
              LaunchError::missingCore("/data/data/com.retroarch.aarch64/cores//fceumm_libretro_android.so"));
    changeRecipe([](LaunchRecipe& r) { r.coreFileName = "nestopia_libretro_android.so"; });
    EXPECT_NO_THROW(manager_->preflight(game_)) << "the doubled slash finds the core that is there";
    changeRecipe([](LaunchRecipe& r) { r.coreDirectory = "/data/data/com.retroarch.aarch64/cores"; });

    changeRecipe([](LaunchRecipe& r) { r.packageName = "org.example.missing"; });
    EXPECT_EQ(refusal<ADBError>(), ADBError::packageNotFound("org.example.missing"));
    changeRecipe([](LaunchRecipe& r) { r.packageName = retroArchPackage; });

    fs::remove(local(romPath));
    EXPECT_EQ(refusal<ADBError>(), ADBError::pathNotFound(romPath));
    // A member of an archive is looked up as its archive.
    put("/storage/emulated/0/ROMs/NES/Pack.zip", "PK");
    game_.romPathOrURI = "/storage/emulated/0/ROMs/NES/Pack.zip#Demo.nes";
    game_ = database_->upsertGames({game_}).front();
    EXPECT_NO_THROW(manager_->preflight(game_));

    // A recipe the handheld does not confirm and the user did not choose.
    changeRecipe([](LaunchRecipe& r) { r.provenance = Provenance::inferred; });
    EXPECT_EQ(refusal<HandheldLaunchError>().message(),
              "Vantle couldn't verify this game's handheld player. Open it on the handheld first, or import a "
              "playlist with an explicit core selection. Installed emulators won't be substituted.");
    changeRecipe([](LaunchRecipe& r) { r.provenance = Provenance::userProvided; });

    set("/state", "\"offline\"");
    EXPECT_EQ(refusal<SessionError>(), SessionError::deviceUnreachable(simSerial));
}

// On a busy PC adb may answer after a probe's limit: preflight asks again before it refuses, and a
// handheld that never answered in time is not called unreachable.
TEST_F(Preflight, AHandheldSlowToAnswerIsAskedAgainAndNeverCalledUnreachable) {
    struct Case {
        const char* scenario;
        int lateAnswers;  // get-state answers that come after the probe's limit of 5 s
        std::optional<std::string> refusal;
    };
    const std::vector<Case> cases = {
        {"the first probe answers late", 1, std::nullopt},
        {"every probe answers late", ADBClientProtocol::reachabilityProbes,
         "Retroid Pocket 5 didn't answer in time. Nothing was launched \u2014 try Play again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        set("/faults/lateGetState", R"({"delayMs": 6500, "times": )" + std::to_string(c.lateAnswers) + "}");
        adbCommands();
        const auto begun = std::chrono::steady_clock::now();
        if (c.refusal) {
            const auto error = refusal<SessionError>();
            EXPECT_EQ(error, SessionError::deviceNotAnswering(simSerial));
            EXPECT_EQ(std::string(error.what()), *c.refusal);
        } else {
            // The handheld answered: preflight goes on to its other checks.
            try {
                manager_->preflight(game_);
            } catch (const SessionError& error) {
                ADD_FAILURE() << "refused: " << error.what();
            } catch (const std::exception&) {
            }
        }
        std::cout << "[ figure ] preflight, " << c.scenario << ": "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun).count()
                  << " ms\n";
        int probes = 0;
        for (const auto& command : adbCommands()) {
            if (command.dump().find("\"get-state\"") != std::string::npos) ++probes;
        }
        EXPECT_GE(probes, c.lateAnswers + (c.refusal ? 0 : 1));
        set("/faults", "{}");
    }
}

TEST_F(Preflight, StandaloneEmulatorsHaveNoConfigurationAndAMissingMarkIsCleared) {
    control({"install", simDevice, "org.ppsspp.ppsspp", "--activity", ".PpssppActivity"});
    changeRecipe([](LaunchRecipe& r) {
        r.name = "PPSSPP";
        r.packageName = "org.ppsspp.ppsspp";
        r.activityComponent = "org.ppsspp.ppsspp/.PpssppActivity";
        r.coreFileName.clear();
        r.coreDirectory.clear();
    });
    game_.missingSince = clock_.now();
    game_ = database_->upsertGames({game_}).front();
    database_->markMissing(*device_.id, "/storage/emulated/0/ROMs", {}, clock_.now());
    ASSERT_TRUE(database_->game(*game_.id)->missingSince);

    const auto result = manager_->preflight(game_);
    EXPECT_FALSE(result.config);
    EXPECT_FALSE(result.configPath);
    EXPECT_TRUE(observations().empty());
    EXPECT_FALSE(database_->game(*game_.id)->missingSince);
    manager_->bindAdapter(result.recipe);
    const auto bound = std::dynamic_pointer_cast<IntentLaunchAdapter>(manager_->adapter());
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound->packageName(), "org.ppsspp.ppsspp");
}

TEST_F(Preflight, PreparingADeviceRecordsItsPlainConfiguration) {
    put(configPath, "#include \"/sdcard/other.cfg\"\nsavestate_auto_save = \"true\"\nautosave_interval = \"10\"\n");
    manager_->prepareDevice(device_);
    EXPECT_EQ(observations(), (std::map<std::string, std::string>{{"retroarch.cfg.autosave_interval", "10"},
                                                                  {"retroarch.cfg.savestate_auto_save", "true"}}));
    Device unknown = device_;
    unknown.id.reset();
    manager_->prepareDevice(unknown);
    EXPECT_EQ(observations().size(), 2u) << "a handheld without an id records nothing";
    set("/state", "\"offline\"");
    EXPECT_EQ(([&] {
                  try {
                      manager_->prepareDevice(device_);
                  } catch (const SessionError& error) {
                      return error;
                  }
                  return SessionError::noDeviceForGame();
              }()),
              SessionError::deviceUnreachable(simSerial));
}

TEST_F(Preflight, ConfigurationPullsLeaveNothingBehind) {
    TempDir tmp;
    ::setenv("TMPDIR", tmp.path().c_str(), 1);
    put(configPath, "savestate_auto_load = \"false\"\n");
    put("/sdcard/latin1.cfg", "savefile_directory = \"/sdcard/\xE9t\xE9\"\n");
    const auto read = manager_->pullConfig(*client_, configPath);
    const auto missing = manager_->pullConfig(*client_, "/sdcard/missing.cfg");
    const auto binary = manager_->pullConfig(*client_, "/sdcard/latin1.cfg");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->value("savestate_auto_load"), "false");
    EXPECT_FALSE(missing);
    EXPECT_FALSE(binary) << "text that is not UTF-8 is not a configuration";
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The checks' questions to the handheld travel in one shell call; each check still fails in its
// own order, with its own error, also when only its own command of the call failed.
TEST_F(Preflight, AsksTheHandheldItsQuestionsInOneShellCall) {
    put(configPath, "savestate_auto_load = \"true\"\n");
    adbCommands();
    EXPECT_NO_THROW(manager_->preflight(game_));
    std::vector<std::string> shells;
    for (const auto& command : adbCommands()) {
        if (command.size() > 3 && command[2] == "shell") shells.push_back(command[3].get<std::string>());
    }
    ASSERT_FALSE(shells.empty());
    const std::string& batch = shells.front();
    for (const std::string& part : std::vector<std::string>{"stat -c '%s %Y' '/storage/emulated/0/ROMs/NES/Demo (USA)",
                                                            "pm list packages", "pm path 'com.retroarch.aarch64'",
                                                            std::string("stat -c '%s %Y' '") + corePath + "'"}) {
        EXPECT_NE(batch.find(part), std::string::npos) << part;
    }
    EXPECT_EQ(std::count_if(shells.begin(), shells.end(),
                            [](const std::string& line) { return line.find("pm path") != std::string::npos; }),
              1)
        << "the package is asked once";

    struct Case {
        std::string name;
        std::string fault;  // a failing command of the call
        std::function<void()> change;
        std::function<void()> check;
    };
    const std::vector<Case> cases{
        {"the package is not installed",
         R"([{"program": "pm", "match": "path", "exitCode": 1}])", [] {},
         [&] { EXPECT_EQ(refusal<ADBError>(), ADBError::packageNotFound(retroArchPackage)); }},
        {"the package manager broke while asked the path",
         R"([{"program": "pm", "match": "path", "stderr": "cmd: Can't find service: package\n", "exitCode": 20}])",
         [] {},
         [&] {
             const auto error = refusal<ADBError>();
             EXPECT_EQ(error.kind(), ADBError::Case::commandFailed);
             EXPECT_EQ(error.exitCode(), 20);
         }},
        {"the package list cannot be read",
         R"([{"program": "pm", "match": "list", "stderr": "Failure calling service package\n", "exitCode": 255}])",
         [] {},
         [&] {
             const auto error = refusal<ADBError>();
             EXPECT_EQ(error.kind(), ADBError::Case::commandFailed);
             EXPECT_EQ(error.command(), "pm list packages");
             EXPECT_EQ(error.exitCode(), 255);
         }},
        {"a missing ROM is told before a missing package",
         R"([{"program": "pm", "match": "path", "exitCode": 1}])", [&] { fs::remove(local(romPath)); },
         [&] { EXPECT_EQ(refusal<ADBError>(), ADBError::pathNotFound(romPath)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put(romPath, "NES\x1a");
        set("/faults/failService", c.fault);
        c.change();
        c.check();
        control({"unset", simDevice, "/faults/failService"});
    }
    put(romPath, "NES\x1a");
    EXPECT_NO_THROW(manager_->preflight(game_));
}

}  // namespace preflight_tests
