#pragma once

// Shared by the stream session's tests: a simulated handheld in a private state folder, and
// helpers to wait for an event without depending on speed.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleNativeStream/NativeStreamSession.hpp"
#include "VantleNativeStream/ScrcpyWire.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"
#include "../support/SimLog.hpp"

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
inline bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = std::chrono::seconds(180)) {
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

// The process's threads, by id.
inline std::set<std::string> threadIDs() {
    std::set<std::string> ids;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) ids.insert(entry.path().filename().string());
    return ids;
}

// The threads started since `before` that are still there, each named ("" when none is): a thread
// of the set-up that ends meanwhile is no concern, a new one left running is.
inline std::string threadsLeftSince(const std::set<std::string>& before) {
    std::string left;
    for (const auto& id : threadIDs()) {
        if (before.count(id)) continue;
        std::ifstream comm("/proc/self/task/" + id + "/comm");
        std::string name;
        std::getline(comm, name);
        left += (left.empty() ? "" : ", ") + id + " (" + name + ")";
    }
    return left;
}

// Every gamepad report in a control log (the bytes the stream server received), in order.
inline std::vector<ScrcpyWire::GamepadReport> gamepadReportsIn(const std::vector<std::uint8_t>& bytes) {
    const std::vector<std::uint8_t> prefix = {0x0D, 0x00, 0x01, 0x00, 0x0F};
    std::vector<ScrcpyWire::GamepadReport> reports;
    for (std::size_t i = 0; i + prefix.size() + 15 <= bytes.size(); ++i) {
        if (!std::equal(prefix.begin(), prefix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(i))) continue;
        const auto* d = bytes.data() + i + prefix.size();
        auto u16 = [&](int at) { return static_cast<std::uint16_t>(d[at] | d[at + 1] << 8); };
        ScrcpyWire::GamepadReport r;
        r.lx = u16(0);
        r.ly = u16(2);
        r.rx = u16(4);
        r.ry = u16(6);
        r.lt = u16(8);
        r.rt = u16(10);
        r.buttons = u16(12);
        r.hat = d[14];
        reports.push_back(r);
        i += prefix.size() + 14;
    }
    return reports;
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
        std::string pattern = ((within_.empty() ? fs::temp_directory_path() : within_) / "vantle-stream-XXXXXX").string();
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
        for (const auto& line : testsupport::simLogLines(home_ / "argv.log")) {
            if (!text::trimmed(line).empty()) calls.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
        }
        return calls;
    }

    // The handheld's /data/local/tmp on this machine.
    fs::path handheldTmp() const { return deviceRoot_ / "data" / "local" / "tmp"; }

    fs::path root_, home_, deviceRoot_;
    // Where the handheld's folder is made (the system's temporary folder when empty): a death test's
    // parent names it, so that it can remove what a child that died left behind.
    fs::path within_;
    std::string simADB_, simCtl_;
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
    std::unique_ptr<ADB> adb_;
    std::shared_ptr<ADBClientProtocol> client_;
};

// A simulated handheld with the simulator's stream server file at hand, and every log line the
// code under test writes kept for the test to look at.
class StreamServerSimTest : public StreamSimTest {
protected:
    void SetUp() override {
        StreamSimTest::SetUp();
        if (IsSkipped()) return;
        serverFile_ = environmentValue("VANTLE_SIM_SCRCPY_SERVER");
        ASSERT_TRUE(fs::exists(serverFile_)) << serverFile_;
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            log_.emplace_back(line);
        });
    }
    void TearDown() override {
        setLogSink({});
        StreamSimTest::TearDown();
    }

    // A stream session's options for the simulator's server. Its start-up time is the machine's: a
    // busy one gets as long as it needs, which a working server never notices.
    NativeStreamSession::Options sessionOptions() const {
        NativeStreamSession::Options o;
        o.serverPath = serverFile_;
        o.timings.connectTimeout = std::chrono::seconds(10);
        o.timings.firstBytesTimeout = std::chrono::seconds(10);
        o.timings.connectAttempts = 120;
        return o;
    }
    // Everything the stream server received on its control socket.
    std::vector<std::uint8_t> controlBytes() {
        const auto text = readWhole(home_ / "devices" / "rp5" / "control.bin");
        return std::vector<std::uint8_t>(text.begin(), text.end());
    }
    std::vector<ScrcpyWire::GamepadReport> gamepadReports() { return gamepadReportsIn(controlBytes()); }
    std::size_t logLinesStartingWith(const std::string& prefix) {
        std::lock_guard lock(logMutex_);
        return static_cast<std::size_t>(std::count_if(log_.begin(), log_.end(),
                                                      [&](const std::string& l) { return text::startsWith(l, prefix); }));
    }

    std::string serverFile_;
    std::mutex logMutex_;
    std::vector<std::string> log_;
};

}  // namespace vantle::testing
