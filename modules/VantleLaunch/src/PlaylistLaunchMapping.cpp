/*
 * Turns a core path named by a playlist into a RetroArch recipe, or gives nullopt when the path is
 * not one it recognises. The path is split to find the package and core file, then rebuilt from
 * them and compared with the original, so only exact layouts are accepted.
 */
#include "VantleLaunch/PlaylistLaunchMapping.hpp"

#include <string>
#include <vector>

#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "HandheldInput.hpp"

namespace vantle::PlaylistLaunchMapping {
namespace {

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<LaunchRecipe> recipe(std::string_view corePath, GameSystem system) {
    if (!corePath.starts_with("/data/") || !endsWith(corePath, "_libretro_android.so")) return std::nullopt;
    // Refuses ".." anywhere, even inside a file name such as "a..b", which is stricter than a
    // check by component.
    if (corePath.find("..") != std::string_view::npos || corePath.find('\n') != std::string_view::npos ||
        corePath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }

    std::vector<std::string_view> components;
    for (std::size_t start = 0; start <= corePath.size();) {
        auto end = corePath.find('/', start);
        if (end == std::string_view::npos) end = corePath.size();
        if (end > start) components.push_back(corePath.substr(start, end - start));
        start = end + 1;
    }
    std::optional<std::string_view> packageName;
    // Whole components are compared, so a longer name that merely begins with a recognised package
    // does not match. The first match from the left wins.
    for (std::string_view component : components) {
        for (std::string_view known : recognisedPackages) {
            if (component == known) {
                packageName = known;
                break;
            }
        }
        if (packageName) break;
    }
    if (!packageName || components.empty()) return std::nullopt;
    const std::string package(*packageName);
    const std::string coreFile(components.back());
    if (!handheld_input::isSafeCoreFileName(coreFile)) return std::nullopt;

    const std::string path(corePath);
    std::string coreDirectory;
    for (const std::string root : {"/data/data/", "/data/user/0/"}) {
        // Splitting skipped empty components, so this comparison is what refuses doubled slashes
        // and extra folders: "/data/data/com.retroarch/cores/sub/x_libretro_android.so" leaves
        // coreDirectory empty.
        if (path == root + package + "/cores/" + coreFile) coreDirectory = root + package + "/cores";
    }
    if (coreDirectory.empty()) return std::nullopt;

    LaunchRecipe out;
    out.name = "RetroArch \u00B7 " + CoreMatrix::coreDisplayName(coreFile);
    out.version = 1;
    out.system = system;
    out.packageName = package;
    out.activityComponent = RetroArchAdapter::activityComponent(package);
    out.coreFileName = coreFile;
    out.coreDirectory = coreDirectory;
    // Derived from the package alone, as the core path says nothing about the config file.
    out.configPath = "/storage/emulated/0/Android/data/" + package + "/files/retroarch.cfg";
    out.provenance = Provenance::userProvided;
    out.notes = "playlist:explicit-core";
    return out;
}

}  // namespace vantle::PlaylistLaunchMapping
