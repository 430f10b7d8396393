// Runs the simulated handheld's executables as child processes against a private state folder.
#pragma once

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <spawn.h>

#include <filesystem>
#include <string>
#include <vector>

namespace simtest {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs `program args…` with VANTLE_SIM_HOME set, feeding `input` on standard input.
Result run(const std::string& program, const std::vector<std::string>& args, const fs::path& home,
           const std::string& input = "");

// Starts `program args…` with the given file actions and VANTLE_SIM_HOME set to `home`; returns
// posix_spawn's result.
int spawnWithHome(pid_t& pid, const std::string& program, const std::vector<std::string>& args, const fs::path& home,
                  const posix_spawn_file_actions_t& actions);

std::string readText(const fs::path& path);
std::vector<std::string> lines(const std::string& text);
// The lines of a capture in tests/fixtures/real/.
std::vector<std::string> fixtureLines(const std::string& relative);

// A fresh state folder with the adb server running; removed afterwards.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Result adb(const std::vector<std::string>& args, const std::string& input = "") const;
    Result ctl(const std::vector<std::string>& args) const;
    // Adds a device (extra control arguments such as --serial) and returns its id.
    std::string addDevice(const std::vector<std::string>& args);
    Result shell(const std::string& serial, const std::string& command) const;
    nlohmann::json state(const std::string& id) const;
    void set(const std::string& id, const std::string& pointer, const std::string& json) const;
    fs::path fsRoot(const std::string& id) const;

    fs::path home_;
    fs::path scratch_;  // a host folder outside the state folder
    std::string adbPath_;
    std::string ctlPath_;
};

}  // namespace simtest
