#include "VantleLaunch/RetroArchConfigurationReader.hpp"

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>

#include "VantleADB/ADBClientProtocol.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

std::string randomIdentifier() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 32; ++i) out += digits[generator() % 16];
    return out;
}

// Pulls one handheld file into a private temporary file, reads it and removes the copy.
std::string fetch(ADBClientProtocol& client, const std::string& remotePath) {
    const fs::path local = fs::temp_directory_path() / ("vantle-config-" + randomIdentifier());
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{local};
    client.pull(remotePath, local.string());
    std::ifstream in(local, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string contents = text.str();
    if (!text::isValidUTF8(contents)) throw RetroArchConfigurationReader::DecodingError(remotePath);
    return contents;
}

struct Fetcher {
    ADBClientProtocol& client;
    std::set<std::string> fetched;
    std::map<std::string, std::string> files;

    void closure(const std::string& start) {
        std::vector<std::string> pending = {start};
        while (!pending.empty()) {
            const std::string path = pending.back();
            pending.pop_back();
            if (fetched.count(path)) continue;
            fetched.insert(path);
            if (fetched.size() > RetroArchConfigurationReader::maxFiles) {
                throw HandheldLaunchError::unresolved("Too many inherited emulator configurations to verify safely.");
            }
            std::string text = fetch(client, path);
            const auto included = RetroArchConfigurationSnapshot::includes(text, path);
            files[path] = std::move(text);
            pending.insert(pending.end(), included.begin(), included.end());
        }
    }
};

std::string lastComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

RetroArchConfigurationSnapshot RetroArchConfigurationReader::read(const std::string& basePath,
                                                                  const std::string& coreFileName,
                                                                  const std::string& romPath,
                                                                  ADBClientProtocol& client) const {
    Fetcher fetcher{client, {}, {}};
    fetcher.closure(basePath);
    const RetroArchConfigurationSnapshot base(basePath, {}, fetcher.files);
    if (!base.isComplete()) {
        throw HandheldLaunchError::unresolved("The emulator's inherited configuration couldn't be verified.");
    }
    const RetroArchConfig baseConfig = base.config();
    std::vector<std::string> overrides;
    const auto coreFolders = CoreMatrix::saveSubdirectoryNames(coreFileName);
    if (baseConfig.value("auto_overrides_enable") != "false" && !coreFolders.empty()) {
        const std::string& coreFolder = coreFolders.front();
        std::string directory = "/storage/emulated/0/RetroArch/config";
        if (auto configured = baseConfig.value("rgui_config_directory"); configured && text::startsWith(*configured, "/")) {
            directory = *configured;
        }
        const std::string content = romPath.substr(0, romPath.find('#'));
        const auto slash = content.rfind('/');
        const std::string contentFolder = slash == std::string::npos ? std::string() : lastComponent(content.substr(0, slash));
        std::string gameName = lastComponent(content);
        if (const auto dot = gameName.rfind('.'); dot != std::string::npos && dot > 0) gameName = gameName.substr(0, dot);

        std::set<std::string> probed;
        for (const auto& name : {coreFolder, contentFolder, gameName}) {
            if (name.empty()) continue;
            const std::string candidate = directory + "/" + coreFolder + "/" + name + ".cfg";
            // Each candidate is asked about once, also when two names are the same.
            if (!probed.insert(candidate).second) continue;
            if (!client.stat(candidate).exists) continue;
            overrides.push_back(candidate);
            fetcher.closure(candidate);
        }
    }
    RetroArchConfigurationSnapshot snapshot(basePath, overrides, fetcher.files);
    if (!snapshot.isComplete()) {
        throw HandheldLaunchError::unresolved("The game's emulator overrides couldn't be verified.");
    }
    return snapshot;
}

}  // namespace vantle
