#include "VantleLaunch/RetroArchConfigurationReader.hpp"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "PathComponent.hpp"
#include "PrivateTemporaryFolder.hpp"
#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view inheritedUnverified = "The emulator's inherited configuration couldn't be verified.";
constexpr std::string_view overridesUnverified = "The game's emulator overrides couldn't be verified.";

// Fetches handheld files one after another into a private folder of this read; each copy is read
// and removed at once, and the folder goes with the fetcher.
struct Fetcher {
    Fetcher(ADBClientProtocol& c, std::stop_token s) : client(c), stop(std::move(s)) {}

    ADBClientProtocol& client;
    std::stop_token stop;
    PrivateTemporaryFolder folder{"vantle-config-"};
    std::set<std::string> fetched;
    std::map<std::string, std::string> files;

    std::string fetch(const std::string& remotePath) {
        // Named by its place in this read, never by the handheld's name.
        const fs::path local = folder.path() / ("file-" + std::to_string(fetched.size()) + ".cfg");
        struct Remove {
            fs::path path;
            ~Remove() {
                std::error_code ignored;
                fs::remove(path, ignored);
            }
        } remove{local};
        client.pull(remotePath, local.string(), stop);
        std::ifstream in(local, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string contents = text.str();
        if (!text::isValidUTF8(contents)) throw RetroArchConfigurationReader::DecodingError(remotePath);
        return contents;
    }

    void closure(const std::string& start) {
        std::vector<std::string> pending = {start};
        while (!pending.empty()) {
            throwIfCancelled(stop);
            const std::string path = pending.back();
            pending.pop_back();
            if (fetched.count(path)) continue;
            fetched.insert(path);
            if (fetched.size() > RetroArchConfigurationReader::maxFiles) {
                throw HandheldLaunchError::unresolved("Too many inherited emulator configurations to verify safely.");
            }
            std::string text = fetch(path);
            const auto included = RetroArchConfigurationSnapshot::includes(text, path);
            files[path] = std::move(text);
            pending.insert(pending.end(), included.begin(), included.end());
        }
    }
};

// Whether the snapshot has issues beyond unknown save folders.
bool hasFileIssues(const RetroArchConfigurationSnapshot& snapshot) {
    return snapshot.issues().size() > snapshot.unknownFolderKeys().size();
}

}  // namespace

RetroArchConfigurationSnapshot RetroArchConfigurationReader::read(const std::string& basePath,
                                                                  const std::string& coreFileName,
                                                                  const std::string& romPath,
                                                                  ADBClientProtocol& client,
                                                                  std::stop_token stop) const {
    throwIfCancelled(stop);
    Fetcher fetcher(client, stop);
    fetcher.closure(basePath);
    const RetroArchConfigurationSnapshot base(basePath, {}, fetcher.files);
    // A save folder the base leaves unknown may still be set by an override; it is judged at the end.
    if (hasFileIssues(base)) throw HandheldLaunchError::unresolved(inheritedUnverified);
    const RetroArchConfig baseConfig = base.config();
    std::vector<std::string> overrides;
    const auto coreFolders = CoreMatrix::saveSubdirectoryNames(coreFileName);
    if (baseConfig.value("auto_overrides_enable") != "false" && !coreFolders.empty()) {
        const std::string& coreFolder = coreFolders.front();
        std::string directory = "/storage/emulated/0/RetroArch/config";
        if (auto configured = baseConfig.value("rgui_config_directory")) {
            // A folder in RetroArch's home folder is somewhere unknown, not the default one.
            if (RetroArchConfig::isHomeRelative(*configured)) throw HandheldLaunchError::unresolved(overridesUnverified);
            if (text::startsWith(*configured, "/")) directory = *configured;
        }
        const std::string content = romPath.substr(0, romPath.find('#'));
        const auto slash = content.rfind('/');
        const std::string contentFolder = slash == std::string::npos ? std::string() : lastPathComponent(content.substr(0, slash));
        std::string gameName = lastPathComponent(content);
        if (const auto dot = gameName.rfind('.'); dot != std::string::npos && dot > 0) gameName = gameName.substr(0, dot);

        std::vector<std::string> candidates;
        for (const auto& name : {coreFolder, contentFolder, gameName}) {
            if (name.empty()) continue;
            const std::string candidate = directory + "/" + coreFolder + "/" + name + ".cfg";
            // Each candidate is asked about once, also when two names are the same.
            if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
                candidates.push_back(candidate);
            }
        }
        // One question for all of them; the layers are then taken in their order.
        throwIfCancelled(stop);
        const auto found = candidates.empty() ? std::map<std::string, RemoteFileStat>() : client.stats(candidates, stop);
        for (const auto& candidate : candidates) {
            const auto entry = found.find(candidate);
            if (entry == found.end() || !entry->second.exists) continue;
            throwIfCancelled(stop);
            overrides.push_back(candidate);
            fetcher.closure(candidate);
        }
    }
    throwIfCancelled(stop);
    RetroArchConfigurationSnapshot snapshot(basePath, overrides, fetcher.files);
    if (snapshot.isComplete()) return snapshot;
    if (hasFileIssues(snapshot)) throw HandheldLaunchError::unresolved(overridesUnverified);
    // Only save folders are unknown: named after the layer that set them.
    for (const auto& key : snapshot.unknownFolderKeys()) {
        const auto fromBase = base.values().find(key);
        if (fromBase == base.values().end() || !(fromBase->second == snapshot.values().at(key))) {
            throw HandheldLaunchError::unresolved(overridesUnverified);
        }
    }
    throw HandheldLaunchError::unresolved(inheritedUnverified);
}

}  // namespace vantle
