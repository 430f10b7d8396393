#pragma once

#include <filesystem>

#include "VantleModels/Records.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle::apptest {

// A real library file with one handheld and one game (Star Hopper), for the tests of what becomes
// of a library file on this PC.
inline void writeSmallLibrary(const std::filesystem::path& file) {
    VantleDatabase database(file);
    Device device;
    device.serial = "RP5SIM0001";
    device.displayName = "Retroid Pocket 5";
    device = database.upsertDevice(device);
    Game game;
    game.deviceID = *device.id;
    game.displayName = "Star Hopper";
    game.system = GameSystem::nes;
    game.romPathOrURI = "/storage/emulated/0/roms/nes/Star Hopper.nes";
    database.upsertGames({game});
}

}  // namespace vantle::apptest
