#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle {

// The built-in launch recipes: one RetroArch recipe per system with a core, then the standalone
// emulators, and the plan that seeds them into a library database.
namespace DefaultRecipes {

struct SeedPlan {
    std::vector<LaunchRecipe> insert;
    std::vector<LaunchRecipe> update;  // always empty: seeding never changes a stored recipe
};

// The 25 RetroArch recipes for the package (core directory: the given one, else the default one
// moved to the package) followed by the 29 standalone recipes.
std::vector<LaunchRecipe> recipes(const std::string& packageName,
                                  const std::optional<std::string>& coreDirectory = std::nullopt);
// The 29 standalone-emulator recipes.
std::vector<LaunchRecipe> nativeRecipes();
// Built-in recipes missing from `existing`: one is present when a stored inferred recipe has the
// same system and exactly the same name.
SeedPlan seedPlan(const std::string& packageName, const std::vector<LaunchRecipe>& existing);

}  // namespace DefaultRecipes

}  // namespace vantle
