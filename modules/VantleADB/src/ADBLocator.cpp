#include "VantleADB/ADBLocator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "VantleADB/ADBError.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

std::string inFolder(const std::string& folder, const std::string& name) {
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The folders looked in after PATH, in order, each once: the Android SDK's platform-tools, then
// where Debian's package and a hand install put adb.
std::vector<std::string> fixedFolders(const ADBLocator::EnvironmentReader& environment) {
    std::vector<std::string> folders;
    auto add = [&](const std::string& folder) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    };
    for (const char* sdk : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        if (auto root = environment(sdk); root && !root->empty() && root->front() == '/')
            add(inFolder(*root, "platform-tools"));
    }
    if (auto home = environment("HOME"); home && !home->empty() && home->front() == '/')
        add(inFolder(*home, "Android/Sdk/platform-tools"));
    add("/usr/local/bin");
    add("/usr/bin");
    return folders;
}

}  // namespace

std::optional<std::string> ADBLocator::processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> ADBLocator::candidatePaths(const EnvironmentReader& environment) {
    std::vector<std::string> paths;
    auto add = [&](const std::string& path) {
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    };
    if (auto named = environment("VANTLE_ADB_PATH"); named && !named->empty()) add(*named);
    if (auto searchPath = environment("PATH")) {
        for (const std::string& folder : text::split(*searchPath, ':')) {
            if (folder.empty() || folder.front() != '/') continue;
            add(inFolder(folder, "adb"));
        }
    }
    for (const auto& folder : fixedFolders(environment)) add(inFolder(folder, "adb"));
    return paths;
}

std::vector<std::string> ADBLocator::candidatePaths() { return candidatePaths(processEnvironment); }

std::optional<std::string> ADBLocator::locate(const EnvironmentReader& environment, const ExecutableTest& isExecutableFile) {
    if (auto named = environment("VANTLE_ADB_PATH"); named && !named->empty()) {
        // The user chose this adb: another one found elsewhere would be a silent surprise.
        if (isExecutableFile(*named)) return *named;
        throw ADBError::adbPathUnusable(*named, problemWith(*named));
    }
    for (const auto& path : candidatePaths(environment))
        if (isExecutableFile(path)) return path;
    return std::nullopt;
}

std::optional<std::string> ADBLocator::locate(const ExecutableTest& isExecutableFile) {
    return locate(processEnvironment, isExecutableFile);
}

std::string ADBLocator::searchedPlaces(const EnvironmentReader& environment) {
    const auto folders = fixedFolders(environment);
    std::string places = "on PATH, in ";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        if (i > 0) places += i + 1 == folders.size() ? " and " : ", ";
        places += folders[i];
    }
    return places;
}

std::string ADBLocator::searchedPlaces() { return searchedPlaces(processEnvironment); }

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
