/*
 * Works out where the program keeps its data and finds its resources, with environment variables
 * taking precedence over built-in locations. Each call reads the environment again.
 */
#include "VantleSupport/Paths.hpp"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace vantle::paths {
namespace {
const char* nonEmptyEnv(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty string counts as unset.
    return (v && *v) ? v : nullptr;
}
}  // namespace

std::filesystem::path dataFolder() {
    if (const char* dir = nonEmptyEnv("VANTLE_DATA_DIR")) return dir;
    // A relative XDG_DATA_HOME is ignored and the HOME rule applies instead.
    if (const char* xdg = nonEmptyEnv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "Vantle";
    const char* home = nonEmptyEnv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / ".local" / "share" / "Vantle";
}

std::filesystem::path ensureDataFolder() {
    auto folder = dataFolder();
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path executableFolder() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::filesystem::path resourcesFolder() {
    if (const char* dir = nonEmptyEnv("VANTLE_RESOURCES_DIR")) return dir;
    const auto exeDir = executableFolder();
    for (const auto& candidate : {exeDir / "resources", exeDir.parent_path() / "resources",
                                  exeDir.parent_path() / "share" / "vantle" / "resources"}) {
        std::error_code ec;
        // With the error code, a folder that cannot be examined is passed over instead of
        // throwing.
        if (std::filesystem::is_directory(candidate, ec)) return candidate;
    }
    // Nothing was found, so the returned folder may not exist.
    return exeDir / "resources";
}

}  // namespace vantle::paths
