#pragma once

// The simulated handheld for a benchmark: the simulator's programs in this build tree, and a private
// folder that holds the simulator's state (its "sim" folder, named by VANTLE_SIM_HOME) with one
// handheld "rp5", and whatever else the benchmark keeps there. The folder is removed at the end.

#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "VantleADB/ProcessRunner.hpp"

namespace vantle::bench {

class BenchHandheld {
public:
    static constexpr const char* id = "rp5";

    // Skips the benchmark with its reason, and stays not ready, when the simulator is not built or
    // no private folder can be made.
    explicit BenchHandheld(benchmark::State& state, const std::string& serial = "RP5SIM0001") {
        const std::filesystem::path sim = std::filesystem::path(VANTLE_BINARY_DIR) / "handheld-sim";
        adbPath = (sim / "bin" / "adb").string();
        ctlPath = (sim / "bin" / "handheld-sim-ctl").string();
        serverPath = (sim / "scrcpy-server").string();
        if (!std::filesystem::exists(adbPath) || !std::filesystem::exists(serverPath)) {
            state.SkipWithError("the simulated handheld is not built");
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            state.SkipWithError("no temporary folder");
            return;
        }
        folder = pattern;
        std::filesystem::create_directories(stateFolder());
        ::setenv("VANTLE_SIM_HOME", stateFolder().c_str(), 1);
        // The product's resources (the scripts it pushes to the handheld) live in the source tree; a
        // benchmark in build/bench/bench finds none beside itself.
        ::setenv("VANTLE_RESOURCES_DIR", VANTLE_SOURCE_DIR "/resources", 0);
        control({"init"});
        control({"add-device", "--id", id, "--serial", serial});
        ready_ = true;
    }
    ~BenchHandheld() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    BenchHandheld(const BenchHandheld&) = delete;
    BenchHandheld& operator=(const BenchHandheld&) = delete;

    bool ready() const { return ready_; }
    // Runs the control tool and answers what it printed.
    std::string control(const std::vector<std::string>& arguments) {
        return runner->run(ctlPath, arguments, 60).stdoutText;
    }
    // The simulator's state folder; the handheld's own files are below "devices/rp5".
    std::filesystem::path stateFolder() const { return folder / "sim"; }

    std::shared_ptr<ProcessRunner> runner = std::make_shared<ProcessRunner>();
    std::string adbPath, ctlPath, serverPath;
    std::filesystem::path folder;  // private to this benchmark

private:
    bool ready_ = false;
};

}  // namespace vantle::bench
