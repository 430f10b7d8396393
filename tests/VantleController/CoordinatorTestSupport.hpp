// What the coordinator's suites share: a scoped environment variable, a counter of one change
// signal, and the adb locator of a machine where adb comes only from VANTLE_ADB_PATH.
#pragma once

#include <QObject>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "VantleADB/ADBLocator.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::controllertest {

// Sets (or, with no value, removes) one environment variable for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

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
