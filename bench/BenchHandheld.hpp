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

#include "BenchFigures.hpp"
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
            failSetUp(state, "the simulated handheld is not built");
            return;
        }
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            failSetUp(state, "no temporary folder");
            return;
        }
        folder = pattern;
        std::filesystem::create_directories(stateFolder());
        ::setenv("VANTLE_SIM_HOME", stateFolder().c_str(), 1);
        // The product's resources (the scripts it pushes to the handheld, the icon rasters rendered
        // at build time) are those the build put beside the application; a benchmark in
        // build/bench/bench finds none beside itself. Without the application built, the source
        // tree's (it has the scripts, not the rasters).
        const std::filesystem::path built = std::filesystem::path(VANTLE_BINARY_DIR) / "bin" / "resources";
        ::setenv("VANTLE_RESOURCES_DIR",
                 (std::filesystem::is_directory(built) ? built : std::filesystem::path(VANTLE_SOURCE_DIR "/resources")).c_str(),
                 0);
        try {
            control({"init"});
            control({"add-device", "--id", id, "--serial", serial});
        } catch (const std::exception& error) {
            failSetUp(state, std::string("the simulated handheld: ") + error.what());
            return;
        }
        ready_ = true;
    }
    ~BenchHandheld() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
    BenchHandheld(const BenchHandheld&) = delete;
    BenchHandheld& operator=(const BenchHandheld&) = delete;

    bool ready() const { return ready_; }
    // Runs the control tool and answers what it printed; throws when it cannot be run or does not
    // end within a minute.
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
