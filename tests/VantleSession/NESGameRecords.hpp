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
// Where the game the play road is tried with, Demo Quest, and the recipe's core lie on the handheld.
inline constexpr const char* demoQuestROM = "/storage/emulated/0/ROMs/NES/Demo Quest.nes";
inline constexpr const char* nestopiaCore = "/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so";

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

// The library records of Demo Quest on a handheld.
struct DemoQuestRecords {
    Device device;
    LaunchRecipe recipe;
    Game game;
};

// Stores the handheld (`serial`, shown as `name`), the recipe with RetroArch's base configuration
// at `configPath`, and Demo Quest with its ROM at demoQuestROM; answers them as stored.
inline DemoQuestRecords storeDemoQuest(VantleDatabase& database, const std::string& serial, const std::string& name,
                                       const std::optional<std::string>& configPath = retroArchNESConfig) {
    DemoQuestRecords records;
    records.device = database.upsertDevice(Device{.serial = serial, .displayName = name});
    records.recipe = storeNestopiaRecipe(database, configPath);
    records.game = storeNESGame(database, records.device, records.recipe, "Demo Quest", demoQuestROM);
    return records;
}

}  // namespace vantle::sessiontest
