#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantleSupport/Clock.hpp"

namespace vantle::app {

// One part of the process to stop before it leaves without its exit handlers: its name as the log
// says it, and what stops it and waits for its threads.
struct LeavingPart {
    std::string name;
    std::function<void()> stop;
};

// What stopBeforeLeaving got done.
struct LeavingStop {
    std::vector<std::string> stopped;  // in their order
    // The part still stopping when the time was up; none when every part was stopped.
    std::optional<std::string> unstopped;
    // Parts whose stop threw, each with what it said; they count as stopped.
    std::vector<std::string> failures;
};

// Stops `parts` one after another on a thread of its own, and waits up to `bound` (on `clock` and
// `sleeper`) for them, so that a wedged thread cannot keep the process from leaving: the part
// still stopping then is named, the parts after it are not begun, and the thread is left to the
// process's end. Every part stopped and the time up are said in the log. Needs nothing of the
// caller's thread but the wait.
LeavingStop stopBeforeLeaving(std::vector<LeavingPart> parts, Duration bound, const Clock& clock, Sleeper& sleeper);

}  // namespace vantle::app
