#pragma once

#include <chrono>
#include <string_view>

#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {

namespace logtag {
// The lines of the handheld links and their discovery.
inline constexpr std::string_view devices = "[devices] ";
// The lines of the session coordinator: the library, recovery at start, setup checks.
inline constexpr std::string_view coordinator = "[coordinator] ";
}  // namespace logtag

// A wait or spacing given in (fractional) seconds, as the links' settings give them.
inline Duration durationOfSeconds(double value) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(value));
}

}  // namespace vantle
