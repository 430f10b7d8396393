#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// The facts the player shows about the session.
struct PlayerSessionInfo {
    std::string gameTitle;
    std::string systemName;
    std::string coreName;
    std::string engineName;
    std::string deviceName;
    std::optional<std::vector<std::uint8_t>> artworkPNG;
    // Whether the running emulator takes live commands (save and load state, reset, fast-forward,
    // screenshot).
    bool supportsLiveCommands = false;

    bool operator==(const PlayerSessionInfo&) const = default;
};

}  // namespace vantle
