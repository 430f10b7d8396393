/*
 * Builds launch errors, each pairing a case and its subject with a readable message.
 */
#include "VantleLaunch/LaunchError.hpp"

namespace vantle {

LaunchError LaunchError::noRecipe(GameSystem system) {
    return LaunchError(Case::noRecipe, system, {}, "No launch recipe for " + std::string(displayName(system)));
}

// The system is GameSystem::gb whichever system the core belongs to; only the core name says what
// is missing.
LaunchError LaunchError::missingCore(const std::string& core) {
    return LaunchError(Case::missingCore, GameSystem::gb, core, "Core missing on the handheld: " + core);
}

LaunchError LaunchError::packageNotInstalled(const std::string& packageName) {
    return LaunchError(Case::packageNotInstalled, GameSystem::gb, packageName,
                       "Not installed on the handheld: " + packageName);
}

}  // namespace vantle
