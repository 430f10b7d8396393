#pragma once

#include <cstdint>

namespace vantle {

// Newest request wins: each request claims a number; a result is applied only while its number is
// still the latest. A plain value used on its owner's thread.
struct ClaimGate {
    std::uint64_t latest = 0;

    std::uint64_t claim() { return ++latest; }  // wraps
    bool isCurrent(std::uint64_t token) const { return token == latest; }

    bool operator==(const ClaimGate&) const = default;
};

}  // namespace vantle
