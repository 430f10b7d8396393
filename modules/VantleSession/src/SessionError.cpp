/*
 * Builds the session errors, each pairing a case with the sentence a person reads. Errors about a
 * handheld first settle what to call it, then use that name in the text and keep it with the
 * error. Some factories prefix the failed stage, while others pass the message through and mark it
 * as worded already.
 */
#include "VantleSession/SessionError.hpp"

namespace vantle {

// Falls back to the serial when the name is empty or merely repeats it: serial "A1" with name ""
// or "A1" gives "Handheld A1", while name "Den" gives "Den".
std::string SessionError::handheldCalled(const std::string& serial, const std::string& name) {
    if (name.empty() || name == serial) return "Handheld " + serial;
    return name;
}

SessionError SessionError::deviceUnreachable(const std::string& serial, const std::string& name) {
    const std::string called = handheldCalled(serial, name);
    return SessionError(Case::deviceUnreachable, serial, unreachableText(called), called);
}

std::string SessionError::unreachableText(const std::string& called) {
    return called + " can't be reached. Plug it in again or check its Wi-Fi connection, then try again.";
}

// Shares its case with deviceUnreachable, so callers can't tell the two apart by case alone.
SessionError SessionError::deviceUnreachableAfterStart(const std::string& serial, const std::string& name,
                                                       const std::string& gameTitle) {
    const std::string called = handheldCalled(serial, name);
    SessionError error(Case::deviceUnreachable, serial, unreachableText(called) + " " + whereaboutsUnknownText(gameTitle, called),
                       called);
    // The launch rewords an unreachable error after the game's start was sent only if it isn't in
    // its own words; this mark keeps the longer text from being replaced.
    error.ownWords_ = true;
    return error;
}

std::string SessionError::whereaboutsUnknownText(const std::string& gameTitle, const std::string& handheld) {
    return "Vantle couldn't tell whether " + gameTitle + " is still running on " + handheld + ".";
}

SessionError SessionError::deviceNotAnswering(const std::string& serial, const std::string& name) {
    return SessionError(Case::deviceNotAnswering, serial, notAnsweringText(serial, name), handheldCalled(serial, name));
}

// Promises that nothing was launched, so it fits only failures before the game's start is sent.
std::string SessionError::notAnsweringText(const std::string& serial, const std::string& name) {
    return handheldCalled(serial, name) + " didn't answer in time. Nothing was launched \u2014 try Play again.";
}

SessionError SessionError::preflightFailed(const std::string& message) {
    return SessionError(Case::preflightFailed, message, "Preflight failed: " + message);
}

// Same case as preflightFailed, so code that branches on the case treats both alike; only the
// "Preflight failed: " prefix is dropped.
SessionError SessionError::preflightRefused(const std::string& message) {
    SessionError error(Case::preflightFailed, message, message);
    error.ownWords_ = true;
    return error;
}

// The prefix is added here, so pass the bare reason: "x" becomes "Stream failed: x".
SessionError SessionError::streamFailed(const std::string& message) {
    return SessionError(Case::streamFailed, message, "Stream failed: " + message);
}

SessionError SessionError::noDeviceForGame() {
    return SessionError(Case::noDeviceForGame, {}, "No handheld found for this game");
}

SessionError SessionError::emulatorRunning() {
    return SessionError(Case::emulatorRunning, {},
                        "A game is already running on the handheld. Leave it running or quit it on the device "
                        "before starting another game.");
}

SessionError SessionError::sessionAlreadyActive() {
    return SessionError(Case::sessionAlreadyActive, {}, "A session is already running");
}

}  // namespace vantle
