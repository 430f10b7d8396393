#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "VantleLaunch/ActivityDumpRead.hpp"
#include "VantleModels/ContinuityServices.hpp"

namespace vantle {

// Observes one package's running task in the handheld's "dumpsys activity activities" text.
// Pure: no command is run here, nothing fails.
class RunningActivityParser final : public RunningActivityParsing {
public:
    static constexpr std::size_t excerptByteLimit = 2048;

    // The package's observation; nothing when the dump lists no record of it; an ambiguous one
    // when it lists several (the pid query is then not used).
    std::optional<RunningTaskObservation> parse(const std::string& dumpsysActivity, const std::string& packageName,
                                                const std::optional<std::string>& pidofOutput) const override;

    // The observation of the foreground activity of any package, without pid reconciliation.
    static std::optional<RunningTaskObservation> foreground(const std::string& dumpsysActivity);

    static ActivityDumpRead readDump(std::string_view dumpsysActivity) { return ActivityDumpRead::read(dumpsysActivity); }

    // Keeps the record's pid only where the dump and the pid query do not contradict each other.
    static ParsedActivity apply(const std::optional<std::string>& pidofOutput, ParsedActivity record);
};

// Cuts text to at most `maxBytes` UTF-8 bytes without splitting a character.
struct AdoptionExcerpt {
    static std::string truncate(std::string_view text, std::size_t maxBytes);
};

}  // namespace vantle
