#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// Where the external scrcpy program is.
class ScrcpyLocator {
public:
    ScrcpyLocator() = delete;

    // Reads one environment variable; nothing when it is not set.
    using EnvironmentReader = std::function<std::optional<std::string>(const std::string& name)>;

    // In order, each path once: VANTLE_SCRCPY_PATH when set and not empty; "scrcpy" in each absolute folder of PATH
    // (empty and relative entries, which name the working folder, are skipped); /usr/local/bin/scrcpy;
    // /usr/bin/scrcpy.
    static std::vector<std::string> candidatePaths(const EnvironmentReader& environment);
    // The first candidate that is an executable file; looked up anew on every call.
    static std::optional<std::string> locate(const EnvironmentReader& environment);
    static std::optional<std::string> locate();

    // Reads the application's own environment.
    static std::optional<std::string> processEnvironment(const std::string& name);
};

}  // namespace vantle
