// What the coordinator's suites share: a scoped environment variable, a counter of one change
// signal, and the adb locator of a machine where adb comes only from VANTLE_ADB_PATH.
#pragma once

#include <QObject>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "../support/ScopedEnv.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::controllertest {

using testsupport::ScopedEnv;

// Counts the emissions of one change signal.
template <class Signal>
std::shared_ptr<int> count(SessionCoordinator& coordinator, Signal signal) {
    auto n = std::make_shared<int>(0);
    QObject::connect(&coordinator, signal, &coordinator, [n] { ++*n; });
    return n;
}

// A machine where adb can come only from VANTLE_ADB_PATH: the usual install places are left out.
inline std::optional<std::string> adbFromOverrideOnly() {
    const char* path = std::getenv("VANTLE_ADB_PATH");
    if (!path || !*path || !ADBLocator::isExecutableRegularFile(path)) return std::nullopt;
    return std::string(path);
}

}  // namespace vantle::controllertest
