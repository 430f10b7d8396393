/*
 * Keeps one record for the whole process of the handheld serial that holds the encoder, with a
 * count beside it. Every access goes through the record's mutex, so callers on different threads
 * see count and serial change together.
 */
#include "VantleStream/ScrcpyEncoderGate.hpp"

#include <mutex>

namespace vantle {
namespace {

struct GateRecord {
    std::mutex mutex;
    std::int64_t count = 0;
    std::optional<std::string> serial;
};

GateRecord& record() {
    static GateRecord gate;
    return gate;
}

}  // namespace

void ScrcpyEncoderGate::claim(const std::string& serial) {
    auto& gate = record();
    std::lock_guard lock(gate.mutex);
    // Set, not incremented: a second claim replaces the first, and the count stays 0 or 1.
    gate.count = 1;
    gate.serial = serial;
}

void ScrcpyEncoderGate::release(const std::optional<std::string>& serial) {
    auto& gate = record();
    std::lock_guard lock(gate.mutex);
    // A late release for "A" after "B" has claimed changes nothing.
    if (serial && gate.serial && *gate.serial == *serial) {
        gate.count = 0;
        gate.serial.reset();
    }
}

void ScrcpyEncoderGate::reset() {
    auto& gate = record();
    std::lock_guard lock(gate.mutex);
    gate.count = 0;
    gate.serial.reset();
}

std::int64_t ScrcpyEncoderGate::liveCount() {
    auto& gate = record();
    std::lock_guard lock(gate.mutex);
    return gate.count;
}

std::optional<std::string> ScrcpyEncoderGate::liveSerial() {
    auto& gate = record();
    std::lock_guard lock(gate.mutex);
    return gate.serial;
}

}  // namespace vantle
