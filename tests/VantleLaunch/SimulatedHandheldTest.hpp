#pragma once

// A fixture for tests against the simulated handheld: its own state folder, the control tool and a
// real adb client for one device.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ProcessRunner.hpp"

namespace vantle::testsupport {

class SimulatedHandheldTest : public ::testing::Test {
protected:
    // Starts a fresh handheld state and adds the device `deviceID` with `serial` and further
    // add-device arguments; client_ speaks to it. When the simulated handheld is not built the test
    // fails, or with `skipWhenMissing` is skipped: the caller's SetUp returns on IsSkipped() or
    // HasFatalFailure().
    void startHandheld(const std::string& serial, const std::string& deviceID,
                       const std::vector<std::string>& addArguments = {}, bool skipWhenMissing = false) {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        const char* ctl = std::getenv("VANTLE_SIM_CTL");
        const bool built = adb && ctl && std::filesystem::exists(adb) && std::filesystem::exists(ctl);
        if (!built && skipWhenMissing) GTEST_SKIP() << "the simulated handheld is not built";
        ASSERT_TRUE(built) << "the simulated handheld is not built (target handheld-sim)";
        adbPath_ = adb;
        ctlPath_ = ctl;
        ::setenv("VANTLE_SIM_HOME", home_.path().c_str(), 1);
        control({"init"});
        std::vector<std::string> add = {"add-device", "--id", deviceID, "--serial", serial};
        add.insert(add.end(), addArguments.begin(), addArguments.end());
        control(add);
        client_ = std::make_unique<ADBClient>(serial, adbPath_, runner_);
    }

    // Runs the control tool; a failing call fails the test. Returns its standard output.
    std::string control(const std::vector<std::string>& arguments) {
        const auto result = runner_->run(ctlPath_, arguments, 30);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return result.stdoutText;
    }

    // The host folder that holds the device's file system.
    std::filesystem::path handheldRoot(const std::string& deviceID) {
        std::string root = control({"fs-root", deviceID});
        while (!root.empty() && root.back() == '\n') root.pop_back();
        return root;
    }

    // Writes a file into the handheld's storage (root_ is its file system's host folder).
    void put(const std::string& handheldPath, const std::string& contents) {
        const std::filesystem::path local = root_ / handheldPath.substr(1);
        std::filesystem::create_directories(local.parent_path());
        writeFile(local, contents);
    }

    TempDir home_;
    std::string adbPath_;
    std::string ctlPath_;
    std::filesystem::path root_;
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
    std::unique_ptr<ADBClient> client_;
};

}  // namespace vantle::testsupport
