// Waiting on the coordinator's results, which arrive through the Qt event loop.
#pragma once

#include "../support/QtWait.hpp"

namespace vantle::controllertest {

// Runs the event loop until `done` holds; the limit only ends a hung test.
using qttest::waitFor;

}  // namespace vantle::controllertest
