#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/GameSystem.hpp"

namespace vantle {

// Which RetroArch core plays which system, the cores to try instead, and the save sub-folders a
// core writes into. A constant table.
namespace CoreMatrix {

inline constexpr std::string_view defaultCoreDirectory = "/data/data/com.retroarch.aarch64/cores";
inline constexpr std::string_view defaultConfigPath =
    "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
// Every core file is its stem followed by this.
inline constexpr std::string_view coreFileSuffix = "_libretro_android.so";

// The preferred core file of the system, or nothing for systems without a RetroArch core.
std::optional<std::string> coreFileName(GameSystem system);
// Alternative core files, in the order to try them.
std::vector<std::string> alternateCoreFileNames(GameSystem system);
// The save sub-folder names a core file writes into (display form, then stem); empty for an
// unknown file name. Exact match on the full file name.
std::vector<std::string> saveSubdirectoryNames(std::string_view coreFileName);
// Every save sub-folder name of the system's core and alternates, first occurrence kept.
std::vector<std::string> saveSubdirectoryNames(GameSystem system);
// "mGBA" for "mgba_libretro_android.so"; a core without sub-folder names loses its
// "_libretro_android.so", "_libretro.so" or ".so" suffix (the first that matches).
std::string coreDisplayName(std::string_view coreFileName);

}  // namespace CoreMatrix

}  // namespace vantle
