/*
 * Finds the scrcpy program: the environment and two fixed directories give a list of candidate
 * paths, and the first that is an executable file wins.
 */
#include "VantleStream/ScrcpyLocator.hpp"

#include "VantleSupport/ProgramSearch.hpp"

namespace vantle {

std::optional<std::string> ScrcpyLocator::processEnvironment(const std::string& name) {
    return programs::environmentVariable(name);
}

std::vector<std::string> ScrcpyLocator::candidatePaths(const EnvironmentReader& environment) {
    return programs::candidates("scrcpy", environment("VANTLE_SCRCPY_PATH"), environment("PATH"),
                                {"/usr/local/bin", "/usr/bin"});
}

std::optional<std::string> ScrcpyLocator::locate(const EnvironmentReader& environment) {
    // None when no candidate qualifies; the caller decides whether that is an error.
    return programs::firstOf(candidatePaths(environment), programs::isExecutableFile);
}

std::optional<std::string> ScrcpyLocator::locate() { return locate(processEnvironment); }

}  // namespace vantle
