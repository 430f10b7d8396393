/*
 * Resolves a game's references to a recipe name and to the serial and boot ID of its device, with
 * a fixed fallback when nothing matches.
 */
#include "VantleLibrary/LibraryLookups.hpp"

namespace vantle::LibraryLookups {

std::string recipeName(const Game& game, const std::vector<LaunchRecipe>& recipes) {
    if (game.launchRecipeID) {
        for (const auto& recipe : recipes) {
            if (recipe.id != game.launchRecipeID) continue;
            // An inferred recipe gets the unchecked label, as if none were set.
            if (recipe.provenance != Provenance::inferred) return recipe.name;
            break;
        }
    }
    return uncheckedPlayer;
}

std::pair<std::string, std::string> artworkScope(const std::optional<Game>& game, const std::vector<Device>& devices,
                                                 const std::map<std::string, std::string>& bootIDs) {
    if (!game) return {"", ""};
    for (const auto& device : devices) {
        if (device.id != game->deviceID) continue;
        const auto boot = bootIDs.find(device.serial);
        // A device without a known boot ID still gives its serial.
        return {device.serial, boot == bootIDs.end() ? "" : boot->second};
    }
    return {"", ""};
}

}  // namespace vantle::LibraryLookups
