#pragma once

#include <string>

#include "VantleModels/GameSystem.hpp"
#include "VantleSupport/Error.hpp"

namespace vantle {

// Launch-level failures with their user texts.
class LaunchError : public Error {
public:
    enum class Case { noRecipe, missingCore, packageNotInstalled };

    // "No launch recipe for " and the system's display name.
    static LaunchError noRecipe(GameSystem system);
    // "Core missing on the handheld: " and the core.
    static LaunchError missingCore(const std::string& core);
    // "Not installed on the handheld: " and the package.
    static LaunchError packageNotInstalled(const std::string& packageName);

    Case errorCase() const { return case_; }
    // The system of noRecipe; gb for the other cases.
    GameSystem system() const { return system_; }
    // The core or package of missingCore and packageNotInstalled; empty for noRecipe.
    const std::string& payload() const { return payload_; }

    bool operator==(const LaunchError& other) const {
        return case_ == other.case_ && system_ == other.system_ && payload_ == other.payload_;
    }

private:
    LaunchError(Case errorCase, GameSystem system, std::string payload, const std::string& message)
        : Error(message), case_(errorCase), system_(system), payload_(std::move(payload)) {}

    Case case_;
    GameSystem system_;
    std::string payload_;
};

}  // namespace vantle
