#pragma once

// Service boundaries of live continuity. Each is implemented once: snapshot storage by the library
// store, activity-dump parsing and game adoption by the launch module.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

// Storage of continuity snapshots, one per handheld. Every operation may throw the store's error.
class ContinuityPersisting {
public:
    virtual ~ContinuityPersisting() = default;
    // Stores the snapshot as the one of its deviceID, replacing any earlier one.
    virtual void upsertContinuity(const ContinuitySnapshot& snapshot) = 0;
    // The handheld's stored snapshot, or nothing when none is stored (not a failure).
    virtual std::optional<ContinuitySnapshot> continuity(int64_t deviceID) = 0;
    virtual std::vector<ContinuitySnapshot> continuitySnapshots() = 0;
    virtual void deleteContinuity(int64_t deviceID) = 0;
};

// Reads one package's task out of the handheld's activity dump. Never fails.
class RunningActivityParsing {
public:
    virtual ~RunningActivityParsing() = default;
    // The observation of the package's task, or nothing when the dump holds no record of it; a dump
    // with several records of the package gives an observation with `ambiguous` true.
    virtual std::optional<RunningTaskObservation> parse(const std::string& dumpsysActivity,
                                                        const std::string& packageName,
                                                        const std::optional<std::string>& pidofOutput) const = 0;
};

// Decides which library game, if any, already runs on the handheld: a pure decision over its input
// that issues no command and changes nothing.
class GameAdopting {
public:
    virtual ~GameAdopting() = default;
    virtual GameAdoptionVerdict adopt(const AdoptionInput& input) const = 0;
};

}  // namespace vantle
