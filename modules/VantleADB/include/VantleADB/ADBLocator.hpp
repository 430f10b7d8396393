#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// Finds the adb executable: $VANTLE_ADB_PATH when set and not empty (taken as it stands, and the
// only place looked at), else where Linux keeps it: each absolute folder of PATH, the Android
// SDK's platform-tools ($ANDROID_HOME, $ANDROID_SDK_ROOT, ~/Android/Sdk), then /usr/local/bin and
// /usr/bin.
struct ADBLocator {
    using ExecutableTest = std::function<bool(const std::string& path)>;
    // Reads one environment variable; nothing when it is not set.
    using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

    // In order, each path once: VANTLE_ADB_PATH when set and not empty; "adb" in each absolute
    // folder of PATH (empty and relative entries, which name the working folder, are skipped);
    // platform-tools/adb under ANDROID_HOME, under ANDROID_SDK_ROOT and under ~/Android/Sdk (each
    // when its variable is set and absolute); /usr/local/bin/adb; /usr/bin/adb.
    static std::vector<std::string> candidatePaths(const EnvironmentReader& environment);
    // The same, read afresh from the application's environment.
    static std::vector<std::string> candidatePaths();
    // The first candidate that is an executable file; nothing when none is. Throws
    // ADBError::adbPathUnusable when VANTLE_ADB_PATH names something that is not an executable file.
    static std::optional<std::string> locate(const EnvironmentReader& environment,
                                             const ExecutableTest& isExecutableFile = isExecutableRegularFile);
    static std::optional<std::string> locate(const ExecutableTest& isExecutableFile = isExecutableRegularFile);
    // Where a search without VANTLE_ADB_PATH looks, for a person: "on PATH, in <folder>, … and
    // <folder>" (the SDK folders and the fixed ones, each once).
    static std::string searchedPlaces(const EnvironmentReader& environment);
    static std::string searchedPlaces();
    // Why `path` cannot be run: "does not exist", "is a folder, not the adb program" or "is not an
    // executable file".
    static std::string problemWith(const std::string& path);
    // A regular file (after following links) that the current user may execute.
    static bool isExecutableRegularFile(const std::string& path);
    // Reads the application's own environment.
    static std::optional<std::string> processEnvironment(const std::string& name);
};

}  // namespace vantle
