// Game adoption and RetroArch's configuration read through a real adb client against the
// simulated handheld: Android's shell and userland (mksh, toybox), its activity manager, log and
// RetroArch's status responder; the configuration file is the one RetroArch 1.14 itself wrote.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "RealRetroArch.hpp"
#include "SimulatedHandheldTest.hpp"
#include "TestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/RetroArchConfigurationReader.hpp"
#include "VantleLaunch/RetroArchResumePlan.hpp"
#include "VantleLaunch/RetroArchResumeTransaction.hpp"

using namespace vantle;
using namespace vantle::testsupport;
namespace fs = std::filesystem;

namespace {

constexpr const char* serial = "RP5SIM0002";
constexpr const char* deviceID = "rp5";
constexpr const char* ra = "com.retroarch.aarch64";
const std::string activity = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
// Paths are written as the handheld sees them. To reach the same file on this machine, the tests
// drop the leading slash and append the rest to root_, because joining a std::filesystem path with
// an absolute one discards the left side.
const std::string baseConfig = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
// The folder carries the core's name, and the override files in it are named after the core, the
// ROM's folder or the ROM itself.
const std::string overrides = "/storage/emulated/0/RetroArch/config/Nestopia";
const std::string smb3 = "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";
const std::string core = "nestopia_libretro_android.so";

// Gives the tests a simulated handheld with RetroArch and one standalone emulator installed. Tests
// act on it from two sides: client_ sends what the program would send, while control changes or
// reads the simulator directly.
class SimulatedAdoption : public SimulatedHandheldTest {
protected:
    void SetUp() override {
        startHandheld(serial, deviceID, {}, true);
        // A skip or a fatal failure inside startHandheld only leaves that function, so without
        // this check the installs would run against a handheld that never started.
        if (IsSkipped() || HasFatalFailure()) return;
        control({"install", deviceID, ra, "--activity", "com.retroarch.browser.retroactivity.RetroActivityFuture"});
        control({"install", deviceID, "org.ppsspp.ppsspp", "--activity", ".PpssppActivity"});
        root_ = handheldRoot(deviceID);
    }

    // The configuration RetroArch writes, with its folders where RetroArch on a handheld keeps them.
    static std::string handheldWrittenConfig() { return withHandheldFolders(retroArchWrittenConfig()); }

    // RetroArch's own configuration with network commands turned on, on the default port.
    std::string retroArchConfig() {
        // The port set here is the one the detector must use for its status query; the adoption
        // test compares the command with port 55355.
        RetroArchConfig config(handheldWrittenConfig());
        config.set("network_cmd_enable", "true");
        config.set("network_cmd_port", "55355");
        return config.text();
    }

    void startRetroArch(const std::string& rom) {
        // The ROM path is passed on as given, so a test can start the game under a different
        // spelling than the library uses.
        client_->startActivity(activity, {{"ROM", rom}, {"LIBRETRO", "/data/data/com.retroarch.aarch64/cores/" + core}},
                               std::nullopt, true);
    }

    void retroArchAnswers(const std::string& status) {
        // The status is given without the leading "GET_STATUS ", which is part of the reply the
        // detector reports. Building the JSON with dump keeps quotes or backslashes in a status
        // valid.
        control({"set", deviceID, "/retroarch", nlohmann::json{{"status", status}}.dump()});
    }

    // The shell command lines the handheld received, in order.
    std::vector<std::string> shellCommands() {
        std::vector<std::string> out;
        std::istringstream lines(readFile(home_ / "argv.log"));
        std::string line;
        while (std::getline(lines, line)) {
            const auto argv = nlohmann::json::parse(line);
            // Comparing i + 1 with the size skips a "shell" that has no command after it, and an
            // empty array too, where size() - 1 would wrap around. For ["-s", "X", "shell", "pidof
            // a"] the match is at index 2 and "pidof a" is taken.
            for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
                if (argv[i] == "shell") {
                    out.push_back(argv.back().get<std::string>());
                    break;
                }
            }
        }
        return out;
    }

    // Call this after the set-up steps, since installs and starts may leave command lines of their
    // own that a check of the detector's commands must not see.
    void clearCommandLog() { control({"argv", "--clear"}); }
};

}  // namespace

TEST_F(SimulatedAdoption, AdoptsTheGameWhenDumpLogAndStatusAgree) {
    // The configuration under test is written by a real RetroArch on this machine, so without one
    // there is nothing to test with. GTEST_SKIP also returns from the test body.
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    put(baseConfig, retroArchConfig());
    // RetroArch reports the content by its name without the extension; the dots inside stay.
    retroArchAnswers("PLAYING Nestopia,Super Mario Bros. 3 (USA),crc32=b30b6ae0");
    // Started through /sdcard while the library holds /storage/emulated/0. The verdict has to
    // carry the library's spelling.
    startRetroArch("/sdcard/ROMs/nes/Super Mario Bros. 3 (USA).nes");
    clearCommandLog();

    // The second game makes adoption a choice: with one entry, a detector that took whatever the
    // library holds would pass too.
    const std::vector<Game> library = {libraryGame(7, smb3), libraryGame(8, "/storage/emulated/0/ROMs/nes/Metroid.nes")};
    const auto result = GameAdoptionDetector().detect(*client_, library);
    EXPECT_EQ(result.verdict, GameAdoptionVerdict::adopted(7, GameSystem::nes, smb3));
    EXPECT_EQ(result.retroArchStatus, "GET_STATUS PLAYING Nestopia,Super Mario Bros. 3 (USA),crc32=b30b6ae0");
    ASSERT_TRUE(result.task);
    EXPECT_EQ(result.task->displayID, 0);
    EXPECT_TRUE(result.task->taskID);
    EXPECT_TRUE(result.task->pid);
    EXPECT_EQ(result.task->activityState, "RESUMED");
    ASSERT_TRUE(result.foreground);
    EXPECT_EQ(result.foreground->packageName, ra);

    // Only read-only observations were sent, the status query to the handheld's own loopback.
    const auto commands = shellCommands();
    // An assertion that ends the test, because front() on an empty vector is undefined.
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "dumpsys activity activities");
    for (const auto& command : commands) EXPECT_TRUE(GameAdoptionDetector::commandIsReadOnlyObservation(command)) << command;
    // The query must carry the port from the configuration file, and the simulator's own log below
    // then shows that it arrived and was not merely sent.
    EXPECT_NE(std::find(commands.begin(), commands.end(), GameAdoptionDetector::getStatusShellCommand(55355)), commands.end());
    EXPECT_NE(readFile(home_ / "devices" / deviceID / "network-commands.log").find("GET_STATUS"), std::string::npos);
    // The task is still there and untouched.
    const auto tasks = nlohmann::json::parse(control({"get", deviceID, "/tasks"}));
    EXPECT_EQ(tasks.size(), 1u);
}

// Goes through the verdicts other than adoption on one handheld. The steps build on each other:
// RetroArch stays running from its start until the other emulator covers it, and the vanishing
// comes last because nothing can be asked afterwards.
TEST_F(SimulatedAdoption, RefusesWhatTheEvidenceDoesNotProve) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    put(baseConfig, retroArchConfig());
    const std::vector<Game> library = {libraryGame(7, smb3), libraryGame(8, "/storage/emulated/0/ROMs/nes/Metroid.nes")};
    const GameAdoptionDetector detector;

    // Nothing runs: one command, no verdict beyond that.
    clearCommandLog();
    EXPECT_EQ(detector.detect(*client_, library).verdict, GameAdoptionVerdict::notRunning());
    // The whole list is compared, so reading the configuration or asking for a status after an
    // empty dump would fail here.
    EXPECT_EQ(shellCommands(), std::vector<std::string>{"dumpsys activity activities"});

    startRetroArch(smb3);
    retroArchAnswers("PLAYING Nestopia,Metroid,crc32=12345678");
    // The intent points to game 7 and the status to game 8, so both ids are reported and neither
    // is preferred.
    EXPECT_EQ(detector.detect(*client_, library).verdict,
              GameAdoptionVerdict::ambiguous({7, 8}, "GET_STATUS names different content than the ROM extra"));
    retroArchAnswers("CONTENTLESS");
    // Only the intent names a game this time, which leaves 7 as the single candidate.
    EXPECT_EQ(detector.detect(*client_, library).verdict,
              GameAdoptionVerdict::ambiguous({7}, "GET_STATUS is CONTENTLESS but the launch intent names a ROM"));
    retroArchAnswers("PLAYING Nestopia,Super Mario Bros. 3 (USA),crc32=b30b6ae0");
    // Intent and status agree again, but the library passed here lacks that ROM, so there is no
    // game to adopt.
    EXPECT_EQ(detector.detect(*client_, {libraryGame(8, "/storage/emulated/0/ROMs/nes/Metroid.nes")}).verdict,
              GameAdoptionVerdict::unknown("ROM path is not in the scanned library"));
    // Each status query reached RetroArch as one whole datagram, so each of them was answered.
    EXPECT_EQ(readFile(home_ / "devices" / deviceID / "network-commands.log"), "GET_STATUS\nGET_STATUS\nGET_STATUS\n");

    // A standalone emulator started over it is in front.
    client_->startActivity("org.ppsspp.ppsspp/.PpssppActivity", {}, std::nullopt, false);
    EXPECT_EQ(detector.detect(*client_, library).verdict,
              GameAdoptionVerdict::unsupported("org.ppsspp.ppsspp", "org.ppsspp.ppsspp is a standalone emulator, not RetroArch"));

    // The handheld vanishes while it prints its activities.
    control({"set", deviceID, "/faults/vanish", R"({"afterMs": 0, "match": "dumpsys"})"});
    // The lost connection must come back as a verdict, not as an exception, and without a task
    // that might be mistaken for an observation.
    const auto gone = detector.detect(*client_, library);
    EXPECT_EQ(gone.verdict, GameAdoptionVerdict::unknown("dumpsys activity activities failed"));
    EXPECT_FALSE(gone.task);
}

// Follows three keys through the layers to show which file wins, and that the snapshot remembers
// the file and line a value came from.
TEST_F(SimulatedAdoption, ReadsTheConfigurationRetroArchWroteWithItsOverrides) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    const std::string written = handheldWrittenConfig();
    put(baseConfig, written);
    // autosave_interval is set to 30 for the core, 20 for the ROM's folder and 15 in the file
    // which that one includes. The expected result is 15: the folder's file beats the core's, and
    // an included value beats the including file's own line even though that line comes later.
    put(overrides + "/Nestopia.cfg", "savestate_auto_save = \"true\"\nautosave_interval = \"30\"\n");
    put(overrides + "/nes.cfg", "#include \"../shared/common.cfg\"\nautosave_interval = \"20\"\n");
    // The include is resolved against the folder of the file that names it, so ../shared from
    // config/Nestopia leads to config/shared.
    put("/storage/emulated/0/RetroArch/config/shared/common.cfg", "autosave_interval = \"15\"\n");
    put(overrides + "/Super Mario Bros. 3 (USA).cfg", "# game\nsavestate_auto_load = \"true\"\n");

    const auto snapshot = RetroArchConfigurationReader().read(baseConfig, core, smb3, *client_);
    EXPECT_TRUE(snapshot.isComplete());
    const RetroArchConfig base(written);
    // Equal sizes mean that the merged configuration holds one line per key, with overridden
    // settings replaced and not listed twice.
    EXPECT_EQ(snapshot.values().size(), snapshot.config().lines().size());
    // A key only the base file sets keeps its value and the line RetroArch wrote it on.
    const auto& driver = snapshot.values().at("video_driver");
    // This is the driver name RetroArch wrote, the text "null", not a missing value.
    EXPECT_EQ(driver.text, "null");
    EXPECT_EQ(driver.path, baseConfig);
    // Line numbers in the snapshot start at 1 and the vector's at 0. Using at() turns a line
    // number of 0 into an exception, since the index would wrap to a huge value.
    EXPECT_EQ(base.lines().at(static_cast<std::size_t>(driver.line - 1)), "video_driver = \"null\"");
    using Value = RetroArchConfigurationSnapshot::Value;
    EXPECT_EQ(snapshot.values().at("savestate_auto_save"), (Value{"true", overrides + "/Nestopia.cfg", 1}));
    EXPECT_EQ(snapshot.values().at("autosave_interval"), (Value{"15", "/storage/emulated/0/RetroArch/config/shared/common.cfg", 1}));
    EXPECT_EQ(snapshot.values().at("savestate_auto_load"), (Value{"true", overrides + "/Super Mario Bros. 3 (USA).cfg", 2}));

    // With automatic overrides off only the base file counts.
    RetroArchConfig off(written);
    // The override files stay in place, so getting the base file's "false" for savestate_auto_save
    // proves that they no longer take part.
    off.set("auto_overrides_enable", "false");
    put(baseConfig, off.text());
    const auto baseOnly = RetroArchConfigurationReader().read(baseConfig, core, smb3, *client_);
    EXPECT_EQ(baseOnly.values().at("savestate_auto_save").text, "false");
    EXPECT_EQ(baseOnly.values().at("savestate_auto_save").path, baseConfig);
}

TEST_F(SimulatedAdoption, ConfigurationsThatCannotBeVerifiedAreRefused) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    // Answers the refusal's text, or "read" when the configuration was accepted. Other exception
    // types, such as ADBError, pass through and fail the test, so a transport fault cannot pass
    // for a refusal.
    auto refusal = [&] {
        try {
            RetroArchConfigurationReader().read(baseConfig, core, smb3, *client_);
        } catch (const HandheldLaunchError& error) {
            return std::string(error.what());
        }
        return std::string("read");
    };
    const std::string written = handheldWrittenConfig();
    const std::string dir = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/";

    // Folders in RetroArch's home folder, as the desktop build writes them, are somewhere unknown on
    // a handheld: the override folder among them makes the overrides unverifiable ...
    const std::string desktopWritten = retroArchWrittenConfig();
    // Guards the premise of the next check: if RetroArch wrote an absolute folder or left the key
    // out, the refusal below would have nothing to do with the home folder.
    ASSERT_TRUE(RetroArchConfig::isHomeRelative(RetroArchConfig(desktopWritten).value("rgui_config_directory").value_or("")));
    put(baseConfig, desktopWritten);
    EXPECT_EQ(refusal(), "The game's emulator overrides couldn't be verified.");
    // ... and a save folder there makes the base unverifiable, unless an override sets it again.
    RetroArchConfig homeSaves(written);
    homeSaves.set("savefile_directory", "~/saves");
    put(baseConfig, homeSaves.text());
    EXPECT_EQ(refusal(), "The emulator's inherited configuration couldn't be verified.");
    // The override now supplies the value that counts, and it is still relative to the home
    // folder, so the error names the overrides and no longer the base.
    put(overrides + "/Nestopia.cfg", "savefile_directory = \"~/nestopia\"\n");
    EXPECT_EQ(refusal(), "The game's emulator overrides couldn't be verified.");
    // An absolute folder in the override replaces the unusable one from the base, so the same base
    // file becomes acceptable.
    put(overrides + "/Nestopia.cfg", "savefile_directory = \"/storage/emulated/0/RetroArch/saves\"\n");
    EXPECT_EQ(refusal(), "read");
    // Removed so that the next case has no override in play and its refusal can come from the base
    // file alone.
    fs::remove(root_ / (overrides + "/Nestopia.cfg").substr(1));

    // Builds a loop of two files: retroarch.cfg includes a.cfg, which includes retroarch.cfg
    // again. The reader must end with a refusal instead of following it forever.
    put(baseConfig, "#include \"a.cfg\"\n" + written);
    put(dir + "a.cfg", "#include \"retroarch.cfg\"\n");
    EXPECT_EQ(refusal(), "The emulator's inherited configuration couldn't be verified.");

    // The sound base is put back first, so the file that includes itself below is the sole cause
    // and the error has to name the overrides.
    put(baseConfig, written);
    put(overrides + "/Nestopia.cfg", "#include \"Nestopia.cfg\"\n");
    EXPECT_EQ(refusal(), "The game's emulator overrides couldn't be verified.");

    // A file that cannot be fetched is the transport's own error.
    put(overrides + "/Nestopia.cfg", "#include \"missing.cfg\"\n");
    EXPECT_THROW(RetroArchConfigurationReader().read(baseConfig, core, smb3, *client_), ADBError);
}

// The resume transaction as the apply step runs it: the plan's texts pushed to /data/local/tmp,
// the script in one shell call, the outcome read from its last line.
TEST_F(SimulatedAdoption, ResumeTransactionOnTheHandheld) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    const RetroArchResumePlan plan(retroArchWrittenConfig());
    // The handheld's file must match the plan's original text, because the script refuses to
    // replace a file that has changed since the plan was made.
    put(baseConfig, plan.original);
    TempDir local;
    writeFile(local / "original.cfg", plan.original);
    writeFile(local / "updated.cfg", plan.updated);
    client_->push((local / "original.cfg").string(), "/data/local/tmp/vantle-original.cfg");
    client_->push((local / "updated.cfg").string(), "/data/local/tmp/vantle-updated.cfg");
    // Runs the script once and answers its outcome as a marker. The id goes into the names of the
    // new and the backup file, so the files of one run can be told from those of another.
    auto run = [&](const std::string& id) {
        const std::string script = RetroArchResumeTransaction::script(
            ra, baseConfig, "/data/local/tmp/vantle-original.cfg", "/data/local/tmp/vantle-updated.cfg",
            baseConfig + ".vantle-new-" + id, baseConfig + ".vantle-backup-" + id);
        try {
            // checkResult throws for a failed outcome, so reaching the next line is what stands
            // for success.
            RetroArchResumeTransaction::checkResult(client_->shell(script));
            return std::string("VANTLE_UPDATED");
        } catch (const RetroArchResumeTransaction::Failure& failure) {
            return std::string(RetroArchResumeTransaction::Failure::marker(failure.failureCase()));
        }
    };

    startRetroArch(smb3);
    // With RetroArch running, the script must stop before it touches the configuration, which the
    // unchanged text confirms.
    EXPECT_EQ(run("1"), "VANTLE_RUNNING");
    EXPECT_EQ(readFile(root_ / baseConfig.substr(1)), plan.original);
    client_->shell("am force-stop com.retroarch.aarch64");

    EXPECT_EQ(run("2"), "VANTLE_UPDATED");
    // After success the updated text is in place, the old one is kept as the backup and the
    // intermediate new file is gone.
    EXPECT_EQ(readFile(root_ / baseConfig.substr(1)), plan.updated);
    EXPECT_EQ(readFile(root_ / (baseConfig + ".vantle-backup-2").substr(1)), plan.original);
    EXPECT_FALSE(fs::exists(root_ / (baseConfig + ".vantle-new-2").substr(1)));
    // The file now differs from the text the plan was made from.
    EXPECT_EQ(run("3"), "VANTLE_CHANGED");
}

// The whole transaction in one call: pushed copies, the script, the verdict and the clean-up.
TEST_F(SimulatedAdoption, ResumeTransactionAppliedInOneCall) {
    if (!retroArchInstalled()) GTEST_SKIP() << "retroarch is not installed";
    const RetroArchResumePlan plan(retroArchWrittenConfig());
    put(baseConfig, plan.original);
    // Lists working files in the two folders the transaction uses: the pushed copies in
    // data/local/tmp and the new file beside the configuration. The backup is left out on purpose,
    // as it is meant to stay.
    auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& folder : {root_ / "data/local/tmp", (root_ / baseConfig.substr(1)).parent_path()}) {
            for (const auto& entry : fs::directory_iterator(folder)) {
                const std::string name = entry.path().filename().string();
                if (name.find("vantle-original-") != std::string::npos || name.find("vantle-updated-") != std::string::npos ||
                    name.find(".vantle-new-") != std::string::npos)
                    names.push_back(name);
            }
        }
        return names;
    };

    startRetroArch(smb3);
    try {
        RetroArchResumeTransaction::apply(*client_, ra, baseConfig, plan.original, plan.updated);
        // Without this line a call that wrongly succeeded would throw nothing, and the catch block
        // with its check would be passed over in silence.
        ADD_FAILURE() << "applied while RetroArch runs";
    } catch (const RetroArchResumeTransaction::Failure& failure) {
        EXPECT_EQ(failure.failureCase(), RetroArchResumeTransaction::Failure::Case::running);
    }
    EXPECT_EQ(readFile(root_ / baseConfig.substr(1)), plan.original);
    // The clean-up has to happen after a refusal too, not just after success.
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    client_->shell("am force-stop com.retroarch.aarch64");

    const std::string backup = RetroArchResumeTransaction::apply(*client_, ra, baseConfig, plan.original, plan.updated);
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // that the backup's path starts with this prefix.
    EXPECT_EQ(backup.rfind(baseConfig + ".vantle-backup-", 0), 0u);
    EXPECT_EQ(readFile(root_ / baseConfig.substr(1)), plan.updated);
    EXPECT_EQ(readFile(root_ / backup.substr(1)), plan.original);
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // A line break would split the path into a second shell command, so such a path is refused
    // with ADBError and not with one of the transaction's own failures.
    EXPECT_THROW(RetroArchResumeTransaction::apply(*client_, ra, baseConfig + "\nrm -rf /", plan.original, plan.updated),
                 ADBError);
}
