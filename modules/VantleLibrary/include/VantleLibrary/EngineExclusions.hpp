#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "VantleModels/DeviceEngineFilter.hpp"
#include "VantleModels/GameSystem.hpp"

namespace vantle {

class VantleDatabase;

// The in-memory picture of which systems each handheld hides, changed at once by the user and
// stored afterwards. Owned and used by one thread (the coordinator's main thread); not locked.
//
// Every change and every rollback advances `revision`, so a view computed for an older revision
// is known to be stale. A change whose write fails is undone for its own (handheld, system) pair
// only, and only when no later change has set that pair since: later changes of other pairs stay.
class EngineExclusions {
public:
    struct Change {
        std::uint64_t revision = 0;
        std::int64_t deviceID = 0;
        GameSystem system = GameSystem::unknown;
        bool excluded = false;          // what this change stores
        bool previouslyExcluded = false;
        bool operator==(const Change&) const = default;
    };

    const DeviceEngineFilter::Exclusions& current() const { return map_; }
    std::uint64_t revision() const { return revision_; }

    // Includes or excludes one system for one handheld; a handheld left with no exclusion has no
    // entry. Returns the change to hand to the writer.
    Change set(std::int64_t deviceID, GameSystem system, bool included);
    // The store failed to write `change`: undoes it when no later change set the same pair.
    // True when the map changed (the caller republishes and shows the error).
    bool writeFailed(const Change& change);
    // The map as read from the store, for a refresh that started at `readRevision`; ignored (false)
    // when changes were made since, whose writes may not be in what was read.
    bool replaceFromStore(const DeviceEngineFilter::Exclusions& stored, std::uint64_t readRevision);

private:
    void apply(std::int64_t deviceID, GameSystem system, bool excluded);

    DeviceEngineFilter::Exclusions map_;
    std::uint64_t revision_ = 0;
    // The revision of the newest change of each pair.
    std::map<std::pair<std::int64_t, GameSystem>, std::uint64_t> lastChange_;
};

// Writes exclusion changes to the store one at a time, in the order they were made, on its own
// thread, so a later change's write never lands before an earlier one's. `done` runs on the
// writer's thread after each write with the failure, if any. The destructor finishes the writes
// already handed in.
class ExclusionWriter {
public:
    using Done = std::function<void(const EngineExclusions::Change&, std::exception_ptr failure)>;

    explicit ExclusionWriter(VantleDatabase& store);
    ~ExclusionWriter();
    ExclusionWriter(const ExclusionWriter&) = delete;
    ExclusionWriter& operator=(const ExclusionWriter&) = delete;

    void submit(const EngineExclusions::Change& change, Done done);

private:
    void run();

    VantleDatabase& store_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<EngineExclusions::Change, Done>> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace vantle
