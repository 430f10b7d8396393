#pragma once

#include "VantleSupport/Log.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace vantle {

// Runs a step whose failure changes nothing for what follows: a teardown, a restore or a notice.
// `what` says what is being tried ("restore the pause overlay"); a failure is logged with it, so a
// dropped failure can still be traced.
template <class Step>
void attempt(std::string_view what, Step&& step) {
    try {
        step();
    } catch (const std::exception& error) {
        std::string line = "couldn't ";
        line.append(what).append(": ").append(error.what());
        logLine(logtag::session, line);
    }
}

// Unnamed form, being replaced by the named one above.
template <class Step>
void attempt(Step&& step) {
    try {
        step();
    } catch (const std::exception&) {
    }
}

}  // namespace vantle
