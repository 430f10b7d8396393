/*
 * Builds an ordered list of paths where a program might be and picks the first one a caller's test
 * accepts. The list is made from strings alone, without touching the disk; the file check is a
 * separate function that can serve as that test.
 */
#include "VantleSupport/ProgramSearch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "VantleSupport/Text.hpp"

namespace vantle::programs {

std::vector<std::string> candidates(const std::string& program, const std::optional<std::string>& chosen,
                                    const std::optional<std::string>& searchPath,
                                    const std::vector<std::string>& thenFolders) {
    std::vector<std::string> paths;
    auto add = [&](const std::string& path) {
        // A repeated path keeps its first, higher-priority place.
        if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
    };
    if (chosen && !chosen->empty()) add(*chosen);
    if (searchPath) {
        for (const std::string& folder : text::split(*searchPath, ':')) {
            // An empty or relative entry would depend on the current directory, so "/usr/bin::bin"
            // contributes just /usr/bin.
            if (folder.empty() || folder.front() != '/') continue;
            add(inFolder(folder, program));
        }
    }
    for (const auto& folder : thenFolders) add(inFolder(folder, program));
    return paths;
}

std::optional<std::string> firstOf(const std::vector<std::string>& paths,
                                   const std::function<bool(const std::string&)>& usable) {
    for (const auto& path : paths)
        if (usable(path)) return path;
    return std::nullopt;
}

std::string inFolder(const std::string& folder, const std::string& name) {
    // "/usr/bin" and "/usr/bin/" give the same path, which lets candidates spot the duplicate.
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool isExecutableFile(const std::string& path) {
    // Directories can carry execute permission too, hence the regular-file test.
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> environmentVariable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

}  // namespace vantle::programs
