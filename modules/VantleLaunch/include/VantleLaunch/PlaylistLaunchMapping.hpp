#pragma once

#include <optional>
#include <string_view>

#include "VantleModels/GameSystem.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {

// A RetroArch playlist entry that names its core gets a recipe for exactly that core.
namespace PlaylistLaunchMapping {

// The RetroArch packages a playlist's core path may belong to, in the order they are tried.
inline constexpr std::string_view recognisedPackages[] = {"com.retroarch.aarch64", "com.retroarch",
                                                          "com.retroarch.ra32"};

// A recipe for the core at `corePath` ("/data/data/<package>/cores/<core>" or
// "/data/user/0/<package>/cores/<core>" of a RetroArch package), or nothing for any other path.
// The core path comes from a playlist file: its core file name must be a plain file name of
// letters, digits, "_", "." and "-" ending in "_libretro_android.so".
std::optional<LaunchRecipe> recipe(std::string_view corePath, GameSystem system);

}  // namespace PlaylistLaunchMapping

}  // namespace vantle
