#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// Finds the adb executable: $VANTLE_ADB_PATH first (when set and not empty, taken as it stands),
// then the usual install places.
struct ADBLocator {
    using ExecutableTest = std::function<bool(const std::string& path)>;

    // Read afresh from the environment on every call.
    static std::vector<std::string> candidatePaths();
    // The first candidate that is an executable file; nothing when none is.
    static std::optional<std::string> locate(const ExecutableTest& isExecutableFile = isExecutableRegularFile);
    // A regular file (after following links) that the current user may execute.
    static bool isExecutableRegularFile(const std::string& path);
};

}  // namespace vantle
