/*
 * Turns an exception from a session step into one message that names the game, the cause and what
 * to do next. The exception's type and details first choose a cause and a piece of advice; the
 * road then chooses the sentence they are set into. An error with no wording here yields no text
 * at all, so callers must handle an empty result.
 */
#include "VantleSession/StepFailureText.hpp"

#include "VantleADB/ADBError.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {

std::optional<std::string> stepFailureText(const std::exception& error, SessionRoad road,
                                           const std::string& gameTitle) {
    // A cause is a clause without capital or full stop, because it lands after a colon; advice is
    // made of whole sentences and closes the message.
    std::string cause;
    std::string advice;
    // Casting pointers gives null on a type mismatch instead of throwing, so an unrelated
    // exception simply reaches the final else.
    const auto* adb = dynamic_cast<const ADBError*>(&error);
    const auto* stream = dynamic_cast<const StreamError*>(&error);
    // A stream error that carries no silent time has no wording here and also ends in nullopt.
    if (stream && stream->silentSeconds()) {
        cause = "the handheld's stream server did not answer within " + std::to_string(*stream->silentSeconds()) + " s";
        advice = "Wake and unlock the handheld, then try again; if it keeps failing, restart the handheld.";
    } else if (adb) {
        using C = ADBError::Case;
        switch (adb->kind()) {
        case C::timeout:
            cause = "the handheld didn't answer in time";
            advice = "Check the handheld's cable or Wi-Fi connection, then try again.";
            break;
        case C::commandFailed:
            // Tested before the command text, so an "am start" that ended with 255 is reported as
            // a lost connection, not as an emulator problem.
            if (adb->exitCode() == 255) {
                // adb's own failure, not the command's: the handheld went away while it ran.
                cause = "the connection to the handheld broke off";
                advice = "Check the handheld's cable or Wi-Fi connection, then try again.";
            } else if (adb->command().rfind("am start", 0) == 0) {
                // Searching backwards from position 0 matches only at the very beginning: "am
                // start -n x" lands here, "shell am start" does not.
                cause = "the handheld couldn't start the emulator";
                advice = "Check that the emulator is installed and opens on the handheld, then try again.";
            } else {
                cause = "the handheld refused one of the steps";
                advice = "Try again; if it keeps failing, restart the handheld.";
            }
            break;
        case C::unexpectedOutput:
            cause = "the handheld gave an answer Vantle doesn't understand";
            advice = "Try again; if it keeps failing, restart the handheld.";
            break;
        case C::pullFailed:
            cause = "a file couldn't be copied from the handheld to this PC";
            advice = "Check the handheld's connection and the free space on this PC, then try again.";
            break;
        case C::unsafeValue:
            cause = "a name in the game's files can't be sent safely to the handheld";
            advice = "Rename the game's file on the handheld without line breaks or unusual characters, then try again.";
            break;
        default:
            // Connection, approval and missing-adb errors already say what happened in a person's words.
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    // An empty title still reads well: "Couldn't start the game on the PC: ...".
    const std::string title = gameTitle.empty() ? std::string("the game") : gameTitle;
    switch (road) {
    case SessionRoad::play:
        return "Couldn't start " + title + " on the PC: " + cause +
               ". Vantle left the handheld and the game as they are. " + advice;
    case SessionRoad::pickup:
        return "Couldn't bring " + title + " to the PC: " + cause + ". The game goes on on the handheld as it was. " +
               advice;
    case SessionRoad::quitOnHandheld:
        return "Couldn't quit " + title + " on the handheld: " + cause + ". The game goes on there as it was. " + advice;
    }
    // Reached only when the road equals none of the cases above.
    return std::nullopt;
}

}  // namespace vantle
