/*
 * Turns a caught exception into the one sentence shown for it. shortError hands the error to
 * wording, which tests it against one family of errors after another and builds a text from that
 * error's own fields. A text found there goes through ended for its full stop; without one, the
 * error's what() is returned untouched. useLegacyScrcpy reads the environment and decides which of
 * two explanations a missing scrcpy gets.
 */
#include "VantleController/ShortError.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "VantleADB/ADBError.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleLibrary/LibraryError.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleSession/SessionError.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {

namespace {

// A notice is read as sentences: a text this system words ends with a full stop, once.
std::string ended(std::string text) {
    // The empty check comes first because back() on an empty string is undefined; an empty text
    // stays empty. "A session is already running" gains a full stop, while a text ending in
    // "restart the handheld." keeps its single one.
    if (!text.empty() && text.back() != '.' && text.back() != '!' && text.back() != '?') text += '.';
    return text;
}

// The wording of the failures this system knows, before it is ended as a sentence; none for the rest.
std::optional<std::string> wording(const std::exception& error) {
    // A pointer dynamic_cast gives null on a mismatch instead of throwing, so an error of another
    // family simply moves on to the next test.
    if (const auto* adb = dynamic_cast<const ADBError*>(&error)) {
        // adb names the handheld by its serial and in its own words.
        if (adb->kind() == ADBError::Case::unreachable) return SessionError::unreachableText("The handheld");
        // Other adb failures leave here without a wording, so shortError passes adb's text on with
        // no full stop added.
        return std::nullopt;
    }
    if (const auto* session = dynamic_cast<const SessionError*>(&error)) {
        switch (session->errorCase()) {
        case SessionError::Case::deviceUnreachable:
            return session->inOwnWords() ? std::string(session->what()) : SessionError::unreachableText(session->handheld());
        case SessionError::Case::deviceNotAnswering: return session->handheld() + " didn't answer in time";
        case SessionError::Case::preflightFailed:
            // A payload in its own words is already a full message, so only the other kind gets
            // the prefix.
            return session->inOwnWords() ? session->payload() : "Preflight failed: " + session->payload();
        case SessionError::Case::streamFailed: return "Stream failed: " + session->payload();
        case SessionError::Case::noDeviceForGame: return "No handheld found for this game";
        case SessionError::Case::emulatorRunning: return "Close RetroArch on the handheld first";
        case SessionError::Case::sessionAlreadyActive: return "A session is already running";
        }
    }
    if (const auto* stream = dynamic_cast<const StreamError*>(&error)) {
        switch (stream->errorCase()) {
        case StreamError::Case::versionMismatch:
            // A server file's own message says which file and the way out.
            if (!stream->serverFile().empty()) return stream->what();
            return "scrcpy " + stream->found() + " found, but " + stream->expected() + " is required";
        case StreamError::Case::exitedUnexpectedly:
            // Exit code 1 gives "(exit 1)", and as the closing bracket is no end mark, ended turns
            // it into "(exit 1).".
            return "The stream ended unexpectedly (exit " + std::to_string(stream->exitCode()) + ")";
        case StreamError::Case::serverStartFailed:
            // Having a value at all selects the timeout message; without one the server's reason
            // is quoted instead.
            if (const auto seconds = stream->silentSeconds())
                return "The handheld's stream server did not answer within " + std::to_string(*seconds) +
                       " s. Wake and unlock the handheld, then press Play again; if it still doesn't answer, restart "
                       "the handheld.";
            return "The stream server didn't start on the handheld (" + stream->reason() + ")";
        case StreamError::Case::scrcpyNotFound:
            // The same case means a different missing piece per driver: the scrcpy program here,
            // the stream server file below.
            if (useLegacyScrcpy())
                // No distribution's package is this version: an install command would bring an older one.
                return std::string("scrcpy not found — install scrcpy ") + ScrcpyPin::expectedVersion +
                       " from github.com/Genymobile/scrcpy/releases/tag/v" + ScrcpyPin::expectedVersion +
                       " (Debian's package is older)";
            // The error built here is temporary, but its text is copied into the result before it
            // is destroyed.
            return StreamError::serverFileMissing(StreamServerFile::searchedPlaces).what();
        }
    }
    if (const auto* library = dynamic_cast<const LibraryError*>(&error)) {
        switch (library->kind()) {
        case LibraryError::Case::scanFailed: return "Scan failed: " + library->reason();
        case LibraryError::Case::playlistParseFailed: return "Playlist unreadable: " + library->reason();
        // Returned as a wording rather than left to the fallback, so that what() still gets its
        // full stop.
        case LibraryError::Case::noDeviceSelected: return std::string(error.what());
        }
    }
    if (const auto* launch = dynamic_cast<const LaunchError*>(&error)) {
        switch (launch->errorCase()) {
        case LaunchError::Case::noRecipe: return "No launch recipe for " + std::string(displayName(launch->system()));
        case LaunchError::Case::missingCore: return "Core missing on the handheld: " + launch->payload();
        case LaunchError::Case::packageNotInstalled: return "Not installed on the handheld: " + launch->payload();
        }
    }
    // Reached by errors of no family above, and by a case value that its switch has no branch for.
    return std::nullopt;
}

}  // namespace

std::string shortError(const std::exception& error) {
    // Anything else is said in its own words, as it came.
    if (auto text = wording(error)) return ended(std::move(*text));
    return error.what();
}

// getenv gives null for an unset variable, so that is tested before the string_view is built. The
// match is exact: "Scrcpy" or an empty value does not count. Nothing is cached, so each call reads
// the variable again.
bool useLegacyScrcpy() {
    const char* driver = std::getenv("VANTLE_STREAM_DRIVER");
    return driver && std::string_view(driver) == "scrcpy";
}

}  // namespace vantle
