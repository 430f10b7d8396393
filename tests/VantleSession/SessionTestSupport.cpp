/*
 * Builds the pieces the session tests share: an in-memory store, a manager on a manual clock, and
 * a fixture that drives a simulated handheld through its control program. The fixture's helpers
 * reach the handheld either by running a control command or by writing straight into the folder
 * that backs its file system. SetUp must have run first, since it fills in the program paths and
 * the adb client.
 */
#include "SessionTestSupport.hpp"

#include "NESGameRecords.hpp"
#include "../support/SimLog.hpp"

#include <cstdlib>
#include <sstream>

namespace vantle::sessiontest {

namespace fs = std::filesystem;

std::shared_ptr<DatabaseSessionStore> memoryStore(const Clock& clock) {
    return std::make_shared<DatabaseSessionStore>(std::shared_ptr<VantleDatabase>(VantleDatabase::inMemory(clock)));
}

std::unique_ptr<SessionManager> makeManager(std::shared_ptr<ADBServing> adb, std::shared_ptr<StreamManaging> stream,
                                            std::shared_ptr<SessionPersisting> store,
                                            std::shared_ptr<LaunchAdapting> adapter, const fs::path& backups,
                                            ManualClock& clock) {
    // The one manual clock fills both of the last two parameters, so moving it in a test moves
    // both together.
    return std::make_unique<SessionManager>(std::move(adb), std::move(stream), std::move(store), std::move(adapter),
                                            backups, SessionTimings{}, clock, clock);
}

void SimulatedHandheld::SetUp() {
    const char* adb = std::getenv("VANTLE_SIM_ADB");
    const char* ctl = std::getenv("VANTLE_SIM_CTL");
    // A fatal assertion only leaves this function, so a derived SetUp has to check HasFatalFailure
    // before going on.
    ASSERT_TRUE(adb && ctl && fs::exists(adb) && fs::exists(ctl)) << "the simulated handheld is not built";
    adbPath_ = adb;
    ctlPath_ = ctl;
    ::setenv("VANTLE_SIM_HOME", home_.path().c_str(), 1);
    control({"init"});
    control({"add-device", "--id", simDevice, "--serial", simSerial});
    adb_ = std::make_shared<ADB>(std::optional<std::string>(adbPath_), runner_);
    client_ = adb_->client(simSerial);
}

std::string SimulatedHandheld::control(const std::vector<std::string>& arguments) {
    const auto result = runner_->run(ctlPath_, arguments, 60);
    // A failed command marks the test failed but does not stop it; the caller still gets whatever
    // was printed.
    EXPECT_EQ(result.exitCode, 0) << result.stderrText;
    return result.stdoutText;
}

nlohmann::json SimulatedHandheld::state(const std::string& pointer) {
    return nlohmann::json::parse(control({"get", simDevice, pointer}));
}

void SimulatedHandheld::set(const std::string& pointer, const std::string& json) {
    control({"set", simDevice, pointer, json});
}

fs::path SimulatedHandheld::fsRoot() {
    // The folder stays where it is for the handheld's life: asked once, not once a file.
    if (!fsRoot_) {
        std::string root = control({"fs-root", simDevice});
        while (!root.empty() && root.back() == '\n') root.pop_back();
        // An empty answer is not kept, so the next call asks again.
        if (root.empty()) return {};
        fsRoot_ = root;
    }
    return *fsRoot_;
}

fs::path SimulatedHandheld::local(const std::string& handheldPath) {
    std::string path = handheldPath;
    if (path.starts_with("/sdcard/")) path = "/storage/emulated/0/" + path.substr(8);
    // The leading slash goes because joining an absolute path would discard the root:
    // /sdcard/a.nes becomes storage/emulated/0/a.nes below it.
    return fsRoot() / path.substr(1);
}

void SimulatedHandheld::put(const std::string& handheldPath, const std::string& contents) {
    const fs::path file = local(handheldPath);
    fs::create_directories(file.parent_path());
    writeFile(file, contents);
}

void SimulatedHandheld::installRetroArch() {
    control({"install", simDevice, retroArchPackage, "--activity",
             "com.retroarch.browser.retroactivity.RetroActivityFuture"});
}

void SimulatedHandheld::putDemoQuest(const std::string& config) {
    installRetroArch();
    put(demoQuestROM, "NES\x1a" + std::string(4096, '\x11'));
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // escape.
    put(nestopiaCore, "\x7f" "ELF");
    put(retroArchNESConfig, config);
}

std::vector<nlohmann::json> SimulatedHandheld::adbCommands() {
    std::vector<nlohmann::json> out;
    for (const auto& line : testsupport::takeSimLogLines(home_.path() / "argv.log")) out.push_back(nlohmann::json::parse(line));
    return out;
}

}  // namespace vantle::sessiontest
