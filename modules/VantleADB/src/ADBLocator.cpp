#include "VantleADB/ADBLocator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace vantle {

std::vector<std::string> ADBLocator::candidatePaths() {
    std::vector<std::string> paths;
    if (const char* fromEnvironment = std::getenv("VANTLE_ADB_PATH"); fromEnvironment && *fromEnvironment)
        paths.emplace_back(fromEnvironment);
    // The Homebrew and /usr/local places are kept for adb installed by hand from Google's
    // platform tools; Debian's package installs /usr/bin/adb.
    paths.insert(paths.end(), {"/opt/homebrew/bin/adb", "/usr/local/bin/adb", "/usr/bin/adb"});
    return paths;
}

std::optional<std::string> ADBLocator::locate(const ExecutableTest& isExecutableFile) {
    for (const auto& path : candidatePaths())
        if (isExecutableFile(path)) return path;
    return std::nullopt;
}

bool ADBLocator::isExecutableRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace vantle
