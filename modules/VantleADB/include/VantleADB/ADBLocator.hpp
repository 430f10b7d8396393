#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// Finds the adb executable: $VANTLE_ADB_PATH when set and not empty (taken as it stands, and the
// only place looked at), else the usual install places.
struct ADBLocator {
    using ExecutableTest = std::function<bool(const std::string& path)>;

    // Read afresh from the environment on every call.
    static std::vector<std::string> candidatePaths();
    // The first candidate that is an executable file; nothing when none is. Throws
    // ADBError::adbPathUnusable when VANTLE_ADB_PATH names something that is not an executable file.
    static std::optional<std::string> locate(const ExecutableTest& isExecutableFile = isExecutableRegularFile);
    // Why `path` cannot be run: "does not exist", "is a folder, not the adb program" or "is not an
    // executable file".
    static std::string problemWith(const std::string& path);
    // A regular file (after following links) that the current user may execute.
    static bool isExecutableRegularFile(const std::string& path);
};

}  // namespace vantle
