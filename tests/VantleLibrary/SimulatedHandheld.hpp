/*
 * Gives each test its own simulated handheld, wired to a real client and database. SetUp drives
 * the simulator's control program to create the device, asks where its files live on the host,
 * then opens the client and the store and saves the device row that tests hand to a sync. Tests
 * place files straight in the host folder, without adb, so preparing them adds nothing to the log
 * of adb calls. The simulator's state and the database share one temporary folder that goes with
 * the fixture.
 */
#pragma once

// One simulated handheld with its own state folder, a real adb client for it and a library
// database file, for the library tests that read a handheld's storage.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "../support/SimLog.hpp"

namespace vantle::librarytest {

namespace fs = std::filesystem;

// A fresh folder, removed with the object.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the XXXXXX in place, so it needs a writable string and not a literal.
        std::string pattern = (fs::temp_directory_path() / "vantle-library-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing out of the destructor.
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

class SimulatedHandheld : public ::testing::Test {
protected:
    static constexpr const char* serial = "RP5SIM0001";
    static constexpr const char* deviceName = "rp5";

    void SetUp() override {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        const char* ctl = std::getenv("VANTLE_SIM_CTL");
        // The null tests come first because fs::exists can't build a path from a null string.
        ASSERT_TRUE(adb && ctl && fs::exists(adb) && fs::exists(ctl))
            << "the simulated handheld is not built (target handheld-sim)";
        adbPath_ = adb;
        ctlPath_ = ctl;
        ::setenv("VANTLE_SIM_HOME", (home_.path() / "sim").c_str(), 1);
        fs::create_directories(home_.path() / "sim");
        control({"init"});
        control({"add-device", "--id", deviceName, "--serial", serial});
        std::string root = control({"fs-root", deviceName});
        while (!root.empty() && root.back() == '\n') root.pop_back();
        fsRoot_ = root;
        client_ = std::make_unique<ADBClient>(serial, adbPath_, runner_);
        store_ = std::make_unique<VantleDatabase>(home_.path() / "vantle.sqlite");
        device_ = store_->upsertDevice(Device{.serial = serial, .displayName = "Retroid Pocket 5"});
    }

    std::string control(const std::vector<std::string>& arguments) {
        const auto result = runner_->run(ctlPath_, arguments, 60);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return result.stdoutText;
    }

    // The host file behind a handheld path under /sdcard or /storage.
    fs::path hostPath(const std::string& handheldPath) const {
        std::string p = handheldPath;
        // "/sdcard" is 7 characters, so "/sdcard/roms/A.gba" becomes
        // "/storage/emulated/0/roms/A.gba". The leading slash is then cut, because joining an
        // absolute path would replace fsRoot_ instead of extending it.
        if (p.rfind("/sdcard", 0) == 0) p = "/storage/emulated/0" + p.substr(7);
        return fsRoot_ / p.substr(1);
    }

    void put(const std::string& handheldPath, const std::string& contents = "rom") {
        const fs::path file = hostPath(handheldPath);
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << contents;
    }

    void folder(const std::string& handheldPath) { fs::create_directories(hostPath(handheldPath)); }

    // The adb command lines the handheld received since the last call.
    std::vector<std::string> adbCalls() {
        const std::vector<std::string> lines = testsupport::simLogLines(home_.path() / "sim" / "argv.log");
        // Skips the lines already handed out: with 4 seen and 7 in the log, the last 3 come back.
        // min keeps the start within a log that is shorter than before.
        std::vector<std::string> fresh(lines.begin() + static_cast<std::ptrdiff_t>(std::min(seenCalls_, lines.size())),
                                       lines.end());
        seenCalls_ = lines.size();
        return fresh;
    }

    std::int64_t totalChanges() {
        // SQLite counts the rows changed since the connection opened, so compare two readings, one
        // before and one after the work.
        return store_->dbQueue().read([](auto& db) { return db.int64("SELECT total_changes()").value_or(-1); });
    }

    // Declared first and so destroyed last: the client and the database go before their folder is
    // removed.
    TempFolder home_;
    std::string adbPath_;
    std::string ctlPath_;
    fs::path fsRoot_;
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
    std::unique_ptr<ADBClient> client_;
    std::unique_ptr<VantleDatabase> store_;
    Device device_;
    std::size_t seenCalls_ = 0;
};

}  // namespace vantle::librarytest
