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

    // "<name> can't be reached. …" with what to try: adb says it is gone (not listed, offline,
    // unauthorized). `name` is the handheld's name as the person knows it; without one (or when it
    // is only the serial) the text says "Handheld <serial>".
    static SessionError deviceUnreachable(const std::string& serial, const std::string& name = {});
    // The text of deviceUnreachable for a handheld called `called`.
    static std::string unreachableText(const std::string& called);
    // deviceUnreachable once the game was sent to the handheld (`am start` went out): its game may
    // be running there, which nobody could ask, and the text says so after what to try.
    static SessionError deviceUnreachableAfterStart(const std::string& serial, const std::string& name,
                                                    const std::string& gameTitle);
    // "Vantle couldn't tell whether <game> is still running on <handheld>."
    static std::string whereaboutsUnknownText(const std::string& gameTitle, const std::string& handheld);
    // "<name> didn't answer in time …": every probe ran out of time, which says nothing about the
    // handheld (a busy PC or adb server). Named as deviceUnreachable is.
    static SessionError deviceNotAnswering(const std::string& serial, const std::string& name = {});
    // "Preflight failed: <message>"
    static SessionError preflightFailed(const std::string& message);
    // A preflight refusal whose message is already the person's own words (the save copy before a
    // launch that this PC or the handheld kept out): said as it is, without the prefix.
    static SessionError preflightRefused(const std::string& message);
    // "Stream failed: <message>"
    static SessionError streamFailed(const std::string& message);
    // The message of streamFailed for a stream that ended while the game was being launched, two
    // whole sentences.
    static constexpr const char* streamEndedDuringLaunch = "the stream ended while the game was starting. Try Play again.";
    // "No handheld found for this game"
    static SessionError noDeviceForGame();
    // "A game is already running on the handheld. …"
    static SessionError emulatorRunning();
    // "A session is already running"
    static SessionError sessionAlreadyActive();

    // The message of deviceNotAnswering.
    static std::string notAnsweringText(const std::string& serial, const std::string& name = {});
    // How the two texts above name the handheld: its name, else "Handheld <serial>".
    static std::string handheldCalled(const std::string& serial, const std::string& name);

    Case errorCase() const { return case_; }
    // The serial of deviceUnreachable and deviceNotAnswering, the message of preflightFailed and streamFailed; empty otherwise.
    const std::string& payload() const { return payload_; }
    // Whether the message is said as it is: preflightRefused (not after "Preflight failed: ") and
    // deviceUnreachableAfterStart (with where its game may be).
    bool inOwnWords() const { return ownWords_; }
    // The handheld as deviceUnreachable and deviceNotAnswering name it ("Retroid Pocket 5", or
    // "Handheld <serial>"); empty otherwise.
    const std::string& handheld() const { return handheld_; }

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
    SessionError(Case c, std::string payload, const std::string& message, std::string handheld = {})
        : Error(message), case_(c), payload_(std::move(payload)), handheld_(std::move(handheld)) {}

    Case case_;
    std::string payload_;
    std::string handheld_;
    bool ownWords_ = false;
};

}  // namespace vantle
