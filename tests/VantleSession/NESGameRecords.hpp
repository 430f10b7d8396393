#pragma once

// The library records a game played through RetroArch starts from: the user's recipe for NES games
// on RetroArch's Nestopia core, and an NES game of a handheld that plays with it. Shared by the
// session engine's tests, the coordinator's and the play benchmark (no test framework needed).

#include <optional>
#include <string>

#include "VantleStore/VantleDatabase.hpp"

namespace vantle::sessiontest {

inline constexpr const char* retroArchNESActivity =
    "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
inline constexpr const char* retroArchNESConfig =
    "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";

// Stores the recipe, with RetroArch's base configuration at `configPath` (none: the recipe names
// none), and answers it as stored.
inline LaunchRecipe storeNestopiaRecipe(VantleDatabase& database,
                                        const std::optional<std::string>& configPath = retroArchNESConfig) {
    LaunchRecipe recipe;
    recipe.name = "RetroArch NES (Nestopia)";
    recipe.version = 1;
    recipe.system = GameSystem::nes;
    recipe.packageName = "com.retroarch.aarch64";
    recipe.activityComponent = retroArchNESActivity;
    recipe.coreFileName = "nestopia_libretro_android.so";
    recipe.coreDirectory = "/data/data/com.retroarch.aarch64/cores";
    recipe.configPath = configPath;
    recipe.provenance = Provenance::userProvided;
    return database.upsertRecipe(recipe);
}

// Stores an NES game of `device` whose ROM lies at `romPath` on it, played with `recipe`, and
// answers it as stored.
inline Game storeNESGame(VantleDatabase& database, const Device& device, const LaunchRecipe& recipe,
                         const std::string& title, const std::string& romPath) {
    Game game;
    game.deviceID = *device.id;
    game.displayName = title;
    game.system = GameSystem::nes;
    game.romPathOrURI = romPath;
    game.launchRecipeID = recipe.id;
    return database.upsertGames({game}).front();
}

}  // namespace vantle::sessiontest
