#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// The session engine's own refusals. The message is the text the coordinator shows. Two errors
// are equal when their cases and payloads are.
class SessionError : public Error {
public:
    enum class Case { deviceUnreachable, deviceNotAnswering, preflightFailed, streamFailed, noDeviceForGame,
                      emulatorRunning, sessionAlreadyActive };

    // "Handheld <serial> is unreachable": adb says it is gone (not listed, offline, unauthorized).
    static SessionError deviceUnreachable(const std::string& serial);
    // "Handheld <serial> didn't answer in time …": every probe ran out of time, which says nothing
    // about the handheld (a busy PC or adb server).
    static SessionError deviceNotAnswering(const std::string& serial);
    // "Preflight failed: <message>"
    static SessionError preflightFailed(const std::string& message);
    // "Stream failed: <message>"
    static SessionError streamFailed(const std::string& message);
    // "No handheld found for this game"
    static SessionError noDeviceForGame();
    // "A game is already running on the handheld. …"
    static SessionError emulatorRunning();
    // "A session is already running"
    static SessionError sessionAlreadyActive();

    // The message of deviceNotAnswering.
    static std::string notAnsweringText(const std::string& serial);

    Case errorCase() const { return case_; }
    // The serial of deviceUnreachable and deviceNotAnswering, the message of preflightFailed and streamFailed; empty otherwise.
    const std::string& payload() const { return payload_; }

    bool operator==(const SessionError& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }

    // The message preflight carries when the emulator's configuration cannot be read.
    static constexpr const char* unreadableConfiguration =
        "Couldn't read the selected emulator configuration. Launch was stopped to preserve the handheld's save "
        "settings.";
    // The message when the handheld's display size or density cannot be read.
    static constexpr const char* unreadableDisplay = "could not read the handheld display configuration";

private:
    SessionError(Case c, std::string payload, const std::string& message)
        : Error(message), case_(c), payload_(std::move(payload)) {}

    Case case_;
    std::string payload_;
};

}  // namespace vantle
