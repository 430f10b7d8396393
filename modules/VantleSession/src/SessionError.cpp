#include "VantleSession/SessionError.hpp"

namespace vantle {

SessionError SessionError::deviceUnreachable(const std::string& serial) {
    return SessionError(Case::deviceUnreachable, serial, "Handheld " + serial + " is unreachable");
}

SessionError SessionError::deviceNotAnswering(const std::string& serial) {
    return SessionError(Case::deviceNotAnswering, serial, notAnsweringText(serial));
}

std::string SessionError::notAnsweringText(const std::string& serial) {
    return "Handheld " + serial + " didn't answer in time. Nothing was launched \u2014 try Play again.";
}

SessionError SessionError::preflightFailed(const std::string& message) {
    return SessionError(Case::preflightFailed, message, "Preflight failed: " + message);
}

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
