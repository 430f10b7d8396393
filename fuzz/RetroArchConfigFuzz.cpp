// RetroArch configuration texts: one file's lines, and the layered picture of a base file with its
// includes and overrides. The input is a set of files separated by NUL bytes: the first is the base
// file, every later one starts with its handheld path on its first line.

#include <map>
#include <string>
#include <vector>

#include "FuzzSupport.hpp"
#include "VantleLaunch/RetroArchConfig.hpp"
#include "VantleLaunch/RetroArchConfigurationSnapshot.hpp"

namespace {

constexpr const char* basePath = "/storage/emulated/0/Android/data/com.retroarch/files/retroarch.cfg";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = vantle::fuzz::text(data, size);
    std::map<std::string, std::string> files;
    std::vector<std::string> overrides;
    std::size_t start = 0;
    for (bool first = true; start <= input.size(); first = false) {
        const auto end = std::min(input.find('\0', start), input.size());
        const auto piece = input.substr(start, end - start);
        if (first) {
            files[basePath] = std::string(piece);
        } else {
            const auto newline = std::min(piece.find('\n'), piece.size());
            const std::string path(piece.substr(0, newline));
            files[path] = std::string(piece.substr(std::min(newline + 1, piece.size())));
            if (path.find("/config/") != std::string::npos) overrides.push_back(path);
        }
        start = end + 1;
    }

    vantle::RetroArchConfig config(files[basePath]);
    (void)config.text();
    (void)config.savingSummary();
    (void)config.savefileDirectory();
    (void)config.savestateDirectory();
    for (const auto& key : vantle::RetroArchConfig::observedKeys()) {
        (void)config.value(key);
        config.set(key, "/storage/emulated/0/RetroArch/saves");
        vantle::fuzz::require(config.value(key) == "/storage/emulated/0/RetroArch/saves",
                              "a value set is the value read");
    }

    for (const auto& [path, text] : files) (void)vantle::RetroArchConfigurationSnapshot::includes(text, path);
    const vantle::RetroArchConfigurationSnapshot snapshot(basePath, overrides, files);
    const auto merged = snapshot.config();
    for (const auto& [key, value] : snapshot.values()) {
        vantle::fuzz::require(files.count(value.path) == 1, "every value comes from a fetched file");
        vantle::fuzz::require(value.line >= 1, "line numbers start at 1");
        (void)key;
    }
    (void)merged.savingSummary();
    return 0;
}
