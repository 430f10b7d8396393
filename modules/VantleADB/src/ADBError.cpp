/*
 * Builds ADB errors and the sentence each one shows. The named factories hand their case and a
 * small lambda to make, which creates the object, lets the lambda fill the fields that case uses,
 * and then writes the sentence from them. A field changed later leaves the sentence stale until
 * refreshText runs again, as it does in relabeled. Equality compares the case and the fields, not
 * the sentence.
 */
#include "VantleADB/ADBError.hpp"

#include <charconv>
#include <functional>
#include <cmath>
#include <utility>

namespace vantle {

namespace {
// Reads the fields that belong to the error's case, so it must run after they are filled:
// commandFailed("tcpip 5555", -1, "x") gives "adb tcpip 5555 exited -1: x".
std::string describe(const ADBError& e) {
    using C = ADBError::Case;
    switch (e.kind()) {
        case C::pairingFailed:
            return "Pairing with " + e.host() + ":" + std::to_string(e.port()) + " failed: " + e.reason();
        case C::connectFailed:
            return "Connect to " + e.host() + ":" + std::to_string(e.port()) + " failed: " + e.reason();
        case C::unauthorized: return "Device " + e.serial() + " needs approval on the handheld";
        case C::offline: return "Device " + e.serial() + " is offline \u2014 reconnect";
        case C::unreachable: return "Device " + e.serial() + " is unreachable";
        case C::commandFailed:
            return "adb " + e.command() + " exited " + std::to_string(e.exitCode()) + ": " + e.stderrText();
        case C::pathNotFound: return "Not found on device: " + e.path();
        case C::packageNotFound: return "Package not installed: " + e.packageName();
        case C::timeout: return "adb " + e.command() + " timed out after " + ADBError::formatSeconds(e.seconds()) + "s";
        case C::unexpectedOutput: return "Unexpected output from adb " + e.command() + ": " + e.output();
        case C::pullFailed: return "Pull of " + e.remotePath() + " failed: " + e.reason();
        case C::adbNotFound: return "adb executable not found";
        case C::adbPathUnusable: return "VANTLE_ADB_PATH names " + e.path() + ", which " + e.reason();
        case C::unsafeValue: return "Refused to send an unsafe " + e.path() + " to the handheld: " + e.reason();
    }
    return "adb error";
}
}  // namespace

// The text given here is a placeholder; make replaces it once the fields are set.
ADBError::ADBError(Case c) : Error("adb error"), case_(c) {}

// Calls fill once, before it returns, so the factories' lambdas can capture their parameters by
// reference and move from them.
ADBError ADBError::make(Case c, const std::function<void(ADBError&)>& fill) {
    ADBError e(c);
    fill(e);
    e.refreshText();
    return e;
}

// std::runtime_error has no way to change its text, so the base part of this object is assigned
// from a new one; the fields of ADBError stay as they are.
void ADBError::refreshText() { static_cast<std::runtime_error&>(*this) = std::runtime_error(describe(*this)); }

std::string ADBError::formatSeconds(double seconds) {
    // NaN and the infinities leave early because their text holds neither "." nor "e" and would
    // gain a ".0" below.
    if (std::isnan(seconds)) return "nan";
    if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
    std::string text(buffer, ec == std::errc{} ? end : buffer);
    // to_chars writes the shortest text that reads back as the same number, so 30 gives "30" and
    // becomes "30.0", while "2.5" and "1e+20" stay as written.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

ADBError ADBError::pairingFailed(std::string host, int port, std::string reason) {
    return make(Case::pairingFailed, [&](ADBError& e) {
        e.host_ = std::move(host);
        e.port_ = port;
        e.reason_ = std::move(reason);
    });
}

ADBError ADBError::connectFailed(std::string host, int port, std::string reason) {
    return make(Case::connectFailed, [&](ADBError& e) {
        e.host_ = std::move(host);
        e.port_ = port;
        e.reason_ = std::move(reason);
    });
}

ADBError ADBError::unauthorized(std::string serial) {
    return make(Case::unauthorized, [&](ADBError& e) { e.serial_ = std::move(serial); });
}

ADBError ADBError::offline(std::string serial) {
    return make(Case::offline, [&](ADBError& e) { e.serial_ = std::move(serial); });
}

ADBError ADBError::unreachable(std::string serial) {
    return make(Case::unreachable, [&](ADBError& e) { e.serial_ = std::move(serial); });
}

ADBError ADBError::commandFailed(std::string command, std::int32_t exitCode, std::string stderrText) {
    return make(Case::commandFailed, [&](ADBError& e) {
        e.command_ = std::move(command);
        e.exitCode_ = exitCode;
        e.stderr_ = std::move(stderrText);
    });
}

ADBError ADBError::pathNotFound(std::string path) {
    return make(Case::pathNotFound, [&](ADBError& e) { e.path_ = std::move(path); });
}

ADBError ADBError::packageNotFound(std::string packageName) {
    // The name shares path_ with pathNotFound; the case keeps the two apart in the sentence and in
    // comparison.
    return make(Case::packageNotFound, [&](ADBError& e) { e.path_ = std::move(packageName); });
}

ADBError ADBError::timeout(std::string command, double seconds) {
    return make(Case::timeout, [&](ADBError& e) {
        e.command_ = std::move(command);
        e.seconds_ = seconds;
    });
}

ADBError ADBError::unexpectedOutput(std::string command, std::string output) {
    return make(Case::unexpectedOutput, [&](ADBError& e) {
        e.command_ = std::move(command);
        e.output_ = std::move(output);
    });
}

ADBError ADBError::pullFailed(std::string remotePath, std::string reason) {
    return make(Case::pullFailed, [&](ADBError& e) {
        e.path_ = std::move(remotePath);
        e.reason_ = std::move(reason);
    });
}

ADBError ADBError::adbNotFound() {
    return make(Case::adbNotFound, [](ADBError&) {});
}

ADBError ADBError::adbPathUnusable(std::string path, std::string problem) {
    return make(Case::adbPathUnusable, [&](ADBError& e) {
        e.path_ = std::move(path);
        e.reason_ = std::move(problem);
    });
}

ADBError ADBError::unsafeValue(std::string what, std::string problem) {
    return make(Case::unsafeValue, [&](ADBError& e) {
        // Here path_ holds a description of the refused value, which the sentence places after
        // "unsafe".
        e.path_ = std::move(what);
        e.reason_ = std::move(problem);
    });
}

// Swaps the command in the three cases whose sentence shows one, which lets ADBInvoker::run report
// its caller's label. The copy carries the old sentence until refreshText runs; other cases come
// back as plain copies.
ADBError ADBError::relabeled(const std::string& label) const {
    switch (case_) {
        case Case::commandFailed:
        case Case::timeout:
        case Case::unexpectedOutput: {
            ADBError copy = *this;
            copy.command_ = label;
            copy.refreshText();
            return copy;
        }
        default: return *this;
    }
}

// NaN is unequal to itself, so without the extra test on seconds_ an error holding NaN would not
// equal its own copy.
bool operator==(const ADBError& a, const ADBError& b) {
    return a.case_ == b.case_ && a.host_ == b.host_ && a.port_ == b.port_ && a.reason_ == b.reason_ &&
           a.serial_ == b.serial_ && a.command_ == b.command_ && a.exitCode_ == b.exitCode_ &&
           a.stderr_ == b.stderr_ && a.path_ == b.path_ && a.output_ == b.output_ &&
           (a.seconds_ == b.seconds_ || (std::isnan(a.seconds_) && std::isnan(b.seconds_)));
}

}  // namespace vantle
