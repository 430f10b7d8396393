#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/ContinuityServices.hpp"

namespace vantle {

// The RetroArch packages adoption accepts.
namespace RetroArchPackages {
const std::set<std::string>& all();
}

// The packages of the built-in standalone-emulator recipes.
namespace StandaloneEmulators {
const std::set<std::string>& packages();
}

// Decides from one snapshot of evidence (activity dump, launch log, content history, RetroArch's
// status reply) whether exactly one library game runs in RetroArch on the handheld. Pure.
class GameAdopter final : public GameAdopting {
public:
    GameAdoptionVerdict adopt(const AdoptionInput& input) const override;

    // The content paths RetroArch logged as auto-started by the process `pid` after its last
    // start, distinct and sorted. Reads the log's thread-time and time formats and both wordings of
    // RetroArch's launch line ("[ENV]: auto-start game [path]" and "[ENV] Auto-start game "path".").
    static std::vector<std::string> launchPaths(const std::optional<std::string>& log, std::optional<int64_t> pid);
};

}  // namespace vantle
