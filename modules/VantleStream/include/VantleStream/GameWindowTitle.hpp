#pragma once

#include <string>

namespace vantle {

// The game window's title, one form from the stream's start to its end and for a picked-up game
// alike: the game's title and, when known, its system in parentheses ("Star Hopper (NES)"). The
// window adds its phase after it ("— Paused").
inline std::string gameWindowTitle(const std::string& gameTitle, const std::string& systemName) {
    return systemName.empty() ? gameTitle : gameTitle + " (" + systemName + ")";
}

}  // namespace vantle
