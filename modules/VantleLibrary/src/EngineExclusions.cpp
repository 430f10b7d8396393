/*
 * Keeps the systems excluded per device in memory and writes changes to the store on a separate
 * thread. set applies a change at once under a new revision; writeFailed can undo it later, and
 * replaceFromStore takes over stored values only if nothing changed since they were read.
 */
#include "VantleLibrary/EngineExclusions.hpp"

#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

void EngineExclusions::apply(std::int64_t deviceID, GameSystem system, bool excluded) {
    auto& systems = map_[deviceID];
    if (excluded) {
        systems.insert(system);
    } else {
        systems.erase(system);
    }
    // Devices without exclusions have no entry, so empty sets do not upset the map comparison in
    // replaceFromStore.
    if (systems.empty()) map_.erase(deviceID);
}

EngineExclusions::Change EngineExclusions::set(std::int64_t deviceID, GameSystem system, bool included) {
    const auto found = map_.find(deviceID);
    const bool previously = found != map_.end() && found->second.contains(system);
    apply(deviceID, system, !included);
    ++revision_;
    lastChange_[{deviceID, system}] = revision_;
    return Change{revision_, deviceID, system, !included, previously};
}

bool EngineExclusions::writeFailed(const Change& change) {
    const auto last = lastChange_.find({change.deviceID, change.system});
    // Only the latest change to this device and system may be undone; an older failure must not
    // overwrite a newer choice.
    if (last == lastChange_.end() || last->second != change.revision) return false;
    apply(change.deviceID, change.system, change.previouslyExcluded);
    ++revision_;
    last->second = revision_;
    return true;
}

bool EngineExclusions::replaceFromStore(const DeviceEngineFilter::Exclusions& stored, std::uint64_t readRevision) {
    // A read started at revision 4 is dropped once a change has made it 5.
    if (readRevision != revision_) return false;
    if (stored == map_) return false;
    map_ = stored;
    return true;
}

ExclusionWriter::ExclusionWriter(VantleDatabase& store) : store_(store), thread_([this] { run(); }) {}

ExclusionWriter::~ExclusionWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void ExclusionWriter::submit(const EngineExclusions::Change& change, Done done) {
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(change, std::move(done));
    }
    wake_.notify_all();
}

void ExclusionWriter::run() {
    for (;;) {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // Tests the queue, not stopping_, so writes already submitted are finished before the
        // destructor's join returns.
        if (queue_.empty()) return;
        auto [change, done] = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::exception_ptr failure;
        try {
            store_.setEngineExcluded(change.deviceID, change.system, change.excluded);
        } catch (...) {
            failure = std::current_exception();
        }
        // Runs on the writer thread with the mutex released, so the callback may submit again.
        if (done) done(change, failure);
    }
}

}  // namespace vantle
