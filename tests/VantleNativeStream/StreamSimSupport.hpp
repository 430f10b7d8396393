#pragma once

// Shared by the stream session's tests: a simulated handheld in a private state folder, and
// helpers to wait for an event without depending on speed.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::testing {

namespace fs = std::filesystem;

inline std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

inline std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeWhole(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Polls `condition` until it holds; the limit only ends a hung test.
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline std::size_t openDescriptorCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
    return count;
}

inline std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
    return count;
}

// A simulated handheld of its own for each test.
class StreamSimTest : public ::testing::Test {
protected:
    static constexpr const char* serial = "RP5SIM0001";

    void SetUp() override {
        simADB_ = environmentValue("VANTLE_SIM_ADB");
        simCtl_ = environmentValue("VANTLE_SIM_CTL");
        if (simADB_.empty() || !fs::exists(simADB_) || !fs::exists(simCtl_))
            GTEST_SKIP() << "the simulated handheld is not built";
        std::string pattern = (fs::temp_directory_path() / "vantle-stream-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        home_ = root_ / "home";
        fs::create_directories(home_);
        ::setenv("VANTLE_SIM_HOME", home_.c_str(), 1);
        ctl({"init"});
        ctl({"add-device", "--id", "rp5", "--serial", serial});
        deviceRoot_ = fs::path(ctl({"fs-root", "rp5"}));
        adb_ = std::make_unique<ADB>(simADB_, runner_);
        client_ = adb_->client(serial);
        // A thread sanitizer starts a helper thread with the first thread of the process; let that
        // happen before a test counts threads.
        std::thread([] {}).join();
    }

    void TearDown() override {
        std::error_code ignored;
        if (!root_.empty()) fs::remove_all(root_, ignored);
        ::unsetenv("VANTLE_SIM_HOME");
    }

    std::string ctl(const std::vector<std::string>& arguments) {
        const auto result = runner_->run(simCtl_, arguments, 60);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return text::trimmed(result.stdoutText);
    }

    nlohmann::json device() { return nlohmann::json::parse(ctl({"get", "rp5"})); }
    nlohmann::json host() { return nlohmann::json::parse(ctl({"host-get"})); }
    nlohmann::json forwards() {
        const auto h = host();
        return h.contains("forwards") ? h["forwards"] : nlohmann::json::array();
    }

    // Every adb argument list the simulator received, oldest first.
    std::vector<std::vector<std::string>> argvLog() {
        std::vector<std::vector<std::string>> calls;
        for (const auto& line : text::split(readWhole(home_ / "argv.log"), '\n')) {
            if (!text::trimmed(line).empty()) calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        }
        return calls;
    }

    // The handheld's /data/local/tmp on this machine.
    fs::path handheldTmp() const { return deviceRoot_ / "data" / "local" / "tmp"; }

    fs::path root_, home_, deviceRoot_;
    std::string simADB_, simCtl_;
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
    std::unique_ptr<ADB> adb_;
    std::shared_ptr<ADBClientProtocol> client_;
};

}  // namespace vantle::testing
