#pragma once

// Shared pieces of the session engine's tests: a stream driver double, a launch adapter of no
// known kind, and the simulated handheld with the real adb service over it.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "TestSupport.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleSession/DatabaseSessionStore.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleStream/StreamManaging.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle::sessiontest {

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

// A stream driver that answers as scripted and records what it was asked, in order.
class ScriptedStream final : public StreamManaging {
public:
    bool physicalRecovery = true;
    bool paused = false;
    std::optional<std::vector<std::uint8_t>> lastFrame;

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    std::string verifyInstallation() override { return record("verifyInstallation"), "4.1"; }
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile, InputMode,
                                      const std::optional<std::string>&, const std::optional<std::string>&,
                                      const std::optional<std::string>&, const std::optional<IntentExtras>&,
                                      bool, std::stop_token) override {
        record("start " + serial);
        return std::nullopt;
    }
    void stop() override { record("stop"); }
    void setUnexpectedExitHandler(UnexpectedExitHandler) override { record("setUnexpectedExitHandler"); }
    bool isRunning() override { return false; }
    void togglePauseMenu() override { record("togglePauseMenu"); }
    void setGamePaused(bool value) override { record(value ? "pause" : "unpause"); }
    void setPauseMenuHandler(PauseMenuHandler) override { record("setPauseMenuHandler"); }
    bool supportsPhysicalDisconnectRecovery() override { return physicalRecovery; }
    bool isGamePaused() override { return paused; }
    std::optional<std::vector<std::uint8_t>> lastFramePNG() override { return record("lastFramePNG"), lastFrame; }

private:
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// A launch adapter of a kind the binding does not know: it stays bound whatever the recipe.
class OtherAdapter final : public LaunchAdapting {
public:
    explicit OtherAdapter(std::string package, std::optional<std::string> config = std::nullopt,
                          std::vector<std::pair<std::string, std::string>> patch = {})
        : package_(std::move(package)), config_(std::move(config)), patch_(std::move(patch)) {}
    const std::string& packageName() const override { return package_; }
    std::optional<std::string> configPath() const override { return config_; }
    LaunchCommand command(const Game&, const LaunchRecipe&) const override { return {}; }
    std::vector<std::string> gracefulExitKeyEvents() const override { return {}; }
    bool isRunning(ADBClientProtocol&) const override { return false; }
    void requestGracefulExit(ADBClientProtocol&, const std::optional<std::string>&) override {}
    std::vector<std::string> savePathCandidates(const Game&, const RetroArchConfig*) const override { return {}; }
    std::vector<std::pair<std::string, std::string>> managedConfigPatch() const override { return patch_; }

private:
    std::string package_;
    std::optional<std::string> config_;
    std::vector<std::pair<std::string, std::string>> patch_;
};

// The library over a private in-memory database, through the adapter the application uses.
std::shared_ptr<DatabaseSessionStore> memoryStore(const Clock& clock);

// A manager over the given pieces with the product's timings on `clock`.
std::unique_ptr<SessionManager> makeManager(std::shared_ptr<ADBServing> adb, std::shared_ptr<StreamManaging> stream,
                                            std::shared_ptr<SessionPersisting> store,
                                            std::shared_ptr<LaunchAdapting> adapter,
                                            const std::filesystem::path& backups, ManualClock& clock);

inline constexpr const char* simSerial = "RP5SIM0001";
inline constexpr const char* simDevice = "rp5";
inline constexpr const char* retroArchPackage = "com.retroarch.aarch64";

// One simulated handheld, its state folder private to the test, and the real adb service and
// client over the simulator's adb.
class SimulatedHandheld : public ::testing::Test {
protected:
    void SetUp() override;

    std::string control(const std::vector<std::string>& arguments);
    nlohmann::json state(const std::string& pointer);
    void set(const std::string& pointer, const std::string& json);
    std::filesystem::path fsRoot();
    // Places a file on the handheld at an absolute handheld path (/sdcard/… or /storage/… or /data/…).
    void put(const std::string& handheldPath, const std::string& contents);
    std::filesystem::path local(const std::string& handheldPath);
    void installRetroArch();
    // RetroArch installed with the Nestopia core, Demo Quest's ROM (NESGameRecords.hpp) and
    // RetroArch's configuration `config` where the recipe names it.
    void putDemoQuest(const std::string& config);
    // Every adb command line received since the last call, one JSON array each.
    std::vector<nlohmann::json> adbCommands();

    TempDir home_;
    std::string adbPath_;
    std::string ctlPath_;
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
    std::shared_ptr<ADB> adb_;
    std::shared_ptr<ADBClientProtocol> client_;

private:
    std::optional<std::filesystem::path> fsRoot_;
};

}  // namespace vantle::sessiontest
