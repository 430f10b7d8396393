#pragma once

#include <string>

namespace vantle {

// How the player presents the end of a session: `handed` (the game goes on on the handheld named
// by `text`) or `ended` (`text` is the copy shown).
struct PlayerEndState {
    enum class Kind { handed, ended };

    Kind kind = Kind::ended;
    std::string text;

    static PlayerEndState handed(std::string deviceName) { return {Kind::handed, std::move(deviceName)}; }
    static PlayerEndState ended(std::string copy) { return {Kind::ended, std::move(copy)}; }
    const std::string& deviceName() const { return text; }
    const std::string& copy() const { return text; }

    bool operator==(const PlayerEndState&) const = default;
};

}  // namespace vantle
