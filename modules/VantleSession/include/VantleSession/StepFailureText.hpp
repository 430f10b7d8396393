#pragma once

#include <exception>
#include <optional>
#include <string>

namespace vantle {

// What the person was doing when a step on the handheld failed.
enum class SessionRoad {
    play,    // starting a game on the PC (Play, or a switch to another game)
    pickup,  // taking a game already running on the handheld into a stream
    quitOnHandheld,  // closing a game running on the handheld, without a stream
};

// The person's words for a step of a play or a pickup that failed with one of adb's raw errors (a
// command that timed out, exited with an error or answered what nobody expected, a file that could
// not be copied, a value that could not be sent): what was being done, that Vantle left the handheld
// and the game as they were, and what to try. None for any other error, whose own text is already
// said for a person. The engine publishes it as the session's failure and the coordinator shows it;
// the raw text belongs in the log.
std::optional<std::string> stepFailureText(const std::exception& error, SessionRoad road, const std::string& gameTitle);

}  // namespace vantle
