#include "VantleADB/ADBLocator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "VantleADB/ADBError.hpp"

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
    const char* named = std::getenv("VANTLE_ADB_PATH");
    if (named && *named) {
        // The user chose this adb: another one found elsewhere would be a silent surprise.
        const std::string path = named;
        if (isExecutableFile(path)) return path;
        throw ADBError::adbPathUnusable(path, problemWith(path));
    }
    for (const auto& path : candidatePaths())
        if (isExecutableFile(path)) return path;
    return std::nullopt;
}

std::string ADBLocator::problemWith(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return "does not exist";
    if (std::filesystem::is_directory(status)) return "is a folder, not the adb program";
    return "is not an executable file";
}

bool ADBLocator::isExecutableRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace vantle
