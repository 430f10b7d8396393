// A PC for a test of the whole application, in a folder of the test's own: Vantle's data and
// settings there, and the simulated handheld's adb as the PC's adb, with no handheld plugged in.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <string>

#include "ScopedEnv.hpp"
#include "VantleADB/ProcessRunner.hpp"

namespace vantle::testsupport {

// Sets the environment (undone when `env` ends) and starts the simulator afresh under `root`.
// Fails when the simulator is not built or does not start.
inline ::testing::AssertionResult simulatedPC(const std::string& root, std::list<ScopedEnv>& env) {
    const char* adb = std::getenv("VANTLE_SIM_ADB");
    const char* ctl = std::getenv("VANTLE_SIM_CTL");
    if (!adb || !ctl) return ::testing::AssertionFailure() << "the simulated handheld is not built";
    env.emplace_back("VANTLE_SIM_HOME", root + "/sim");
    env.emplace_back("VANTLE_DATA_DIR", root + "/data");
    env.emplace_back("XDG_CONFIG_HOME", root + "/config");
    env.emplace_back("VANTLE_ADB_PATH", std::string(adb));
    const auto result = ProcessRunner().run(ctl, {"init"}, 60);
    if (result.exitCode != 0) return ::testing::AssertionFailure() << "handheld-sim-ctl init: " << result.stderrText;
    return ::testing::AssertionSuccess();
}

}  // namespace vantle::testsupport
