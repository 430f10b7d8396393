#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle::LibraryLookups {

// What the library shows as a game's player: its launch recipe's name, unless the game has none
// or the recipe was only inferred.
inline constexpr const char* uncheckedPlayer = "Handheld player · checked on launch";
std::string recipeName(const Game& game, const std::vector<LaunchRecipe>& recipes);

// The scope a game's artwork images are cached under: its handheld's adb serial and the boot id
// read for that serial in this run ("" where unknown); ("", "") without a game or a stored handheld.
std::pair<std::string, std::string> artworkScope(const std::optional<Game>& game, const std::vector<Device>& devices,
                                                 const std::map<std::string, std::string>& bootIDs);

}  // namespace vantle::LibraryLookups
