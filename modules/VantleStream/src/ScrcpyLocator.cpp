#include "VantleStream/ScrcpyLocator.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> ScrcpyLocator::processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::vector<std::string> ScrcpyLocator::candidatePaths(const EnvironmentReader& environment) {
    std::vector<std::string> paths;
    if (auto chosen = environment("VANTLE_SCRCPY_PATH"); chosen && !chosen->empty()) paths.push_back(*chosen);
    if (auto searchPath = environment("PATH")) {
        for (const std::string& folder : text::split(*searchPath, ':')) {
            if (folder.empty() || folder.front() != '/') continue;
            paths.push_back(folder.back() == '/' ? folder + "scrcpy" : folder + "/scrcpy");
        }
    }
    paths.emplace_back("/usr/local/bin/scrcpy");
    paths.emplace_back("/usr/bin/scrcpy");
    return paths;
}

std::optional<std::string> ScrcpyLocator::locate(const EnvironmentReader& environment) {
    for (const std::string& path : candidatePaths(environment))
        if (isExecutableFile(path)) return path;
    return std::nullopt;
}

std::optional<std::string> ScrcpyLocator::locate() { return locate(processEnvironment); }

}  // namespace vantle
