#pragma once

#include "VantleSupport/Log.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace vantle {

// The debug line of a failure that is dropped because nothing that follows depends on it:
// "couldn't <what>: <exception text>" on `tag`.
inline void logDropped(std::string_view tag, std::string_view what, const std::exception& error) {
    if (!debugLogging()) return;
    std::string line = "couldn't ";
    line.append(what).append(": ").append(error.what());
    logLine(tag, line);
}

// Runs a step whose failure changes nothing for what follows: a teardown, a restore or a notice.
// `what` says what is being tried ("restore the pause overlay"); a failure is logged with it as a
// debug line, so that a dropped failure can still be traced. Answers whether the step ran through,
// for a caller that tells the person of a failure itself.
template <class Step>
bool attempt(std::string_view what, Step&& step, std::string_view tag = logtag::session) {
    try {
        step();
        return true;
    } catch (const std::exception& error) {
        logDropped(tag, what, error);
        return false;
    }
}

}  // namespace vantle
