/*
 * Finds the adb program to run and words the explanation when it cannot be used. A non-empty
 * VANTLE_ADB_PATH decides alone: that path is returned or an error is thrown. Otherwise the
 * candidate paths and the executable test go to programs::firstOf. The overloads without an
 * environment reader use the process's own environment.
 */
#include "VantleADB/ADBLocator.hpp"

#include <algorithm>
#include <filesystem>

#include "VantleADB/ADBError.hpp"
#include "VantleSupport/ProgramSearch.hpp"

namespace vantle {

namespace {

using programs::inFolder;

// The folders looked in after PATH, in order, each once: the Android SDK's platform-tools, then
// where Debian's package and a hand install put adb.
std::vector<std::string> fixedFolders(const ADBLocator::EnvironmentReader& environment) {
    std::vector<std::string> folders;
    auto add = [&](const std::string& folder) {
        // ANDROID_HOME and ANDROID_SDK_ROOT can name the same folder, which would otherwise be
        // listed twice.
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
    };
    for (const char* sdk : {"ANDROID_HOME", "ANDROID_SDK_ROOT"}) {
        // A relative root is passed over, since it would mean a different folder in each working
        // directory.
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
    return programs::environmentVariable(name);
}

std::vector<std::string> ADBLocator::candidatePaths(const EnvironmentReader& environment) {
    return programs::candidates("adb", environment("VANTLE_ADB_PATH"), environment("PATH"), fixedFolders(environment));
}

std::vector<std::string> ADBLocator::candidatePaths() { return candidatePaths(processEnvironment); }

std::optional<std::string> ADBLocator::locate(const EnvironmentReader& environment, const ExecutableTest& isExecutableFile) {
    if (auto named = environment("VANTLE_ADB_PATH"); named && !named->empty()) {
        // The user chose this adb: another one found elsewhere would be a silent surprise.
        if (isExecutableFile(*named)) return *named;
        throw ADBError::adbPathUnusable(*named, problemWith(*named));
    }
    // Reached only when VANTLE_ADB_PATH is unset or empty.
    return programs::firstOf(candidatePaths(environment), isExecutableFile);
}

std::optional<std::string> ADBLocator::locate(const ExecutableTest& isExecutableFile) {
    return locate(processEnvironment, isExecutableFile);
}

std::string ADBLocator::searchedPlaces(const EnvironmentReader& environment) {
    const auto folders = fixedFolders(environment);
    std::string places = "on PATH, in ";
    for (std::size_t i = 0; i < folders.size(); ++i) {
        // Commas join the folders except before the last: with no SDK or home variable set, the
        // result is "on PATH, in /usr/local/bin and /usr/bin".
        if (i > 0) places += i + 1 == folders.size() ? " and " : ", ";
        places += folders[i];
    }
    return places;
}

std::string ADBLocator::searchedPlaces() { return searchedPlaces(processEnvironment); }

std::string ADBLocator::problemWith(const std::string& path) {
    std::error_code ec;
    // The error_code form does not throw on a failed look-up, so locate still raises
    // adbPathUnusable.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status)) return "does not exist";
    if (std::filesystem::is_directory(status)) return "is a folder, not the adb program";
    // Left for what exists and is no folder, such as a file without execute permission; locate
    // asks only after the executable test has failed.
    return "is not an executable file";
}

bool ADBLocator::isExecutableRegularFile(const std::string& path) { return programs::isExecutableFile(path); }

}  // namespace vantle
