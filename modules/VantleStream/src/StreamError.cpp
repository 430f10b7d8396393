/*
 * Builds the stream errors: each factory writes the message and stores the raw values beside it,
 * so callers can act on the case and payload without reading the text. The first string field is
 * shared: it holds the found version, the error output or the reason, depending on the case, so a
 * getter only makes sense for its own case.
 */
#include "VantleStream/StreamError.hpp"

#include "VantleStream/ScrcpyEncoderGate.hpp"

namespace vantle {

StreamError::StreamError(Case errorCase, std::string message, std::string first, std::string second,
                         std::int32_t exitCode)
    : Error(message), case_(errorCase), first_(std::move(first)), second_(std::move(second)), exitCode_(exitCode) {}

StreamError StreamError::versionMismatch(std::string found, std::string expected) {
    std::string message = "scrcpy " + found + " found, but " + expected + " is required";
    // The message has to be finished before this line, because found and expected are moved away
    // here.
    return StreamError(Case::versionMismatch, std::move(message), std::move(found), std::move(expected), 0);
}

StreamError StreamError::serverFileMismatch(std::string found, std::string expected, const std::string& path) {
    std::string message = "The stream server file " + path + " is from scrcpy " + found + ", but Vantle needs the one from scrcpy " +
                          expected + ". Download scrcpy-server-v" + expected + " from github.com/Genymobile/scrcpy/releases/tag/v" +
                          expected + ", check its SHA-256 against the one published there, and save it as "
                          "/usr/local/share/scrcpy/scrcpy-server (or name it in VANTLE_SCRCPY_SERVER); then press Play again.";
    // Shares its case with versionMismatch(), so code that switches on the case handles both
    // alike; a non-empty serverFile() tells them apart.
    StreamError error(Case::versionMismatch, std::move(message), std::move(found), std::move(expected), 0);
    error.serverFile_ = path;
    return error;
}

StreamError StreamError::exitedUnexpectedly(std::int32_t exitCode, std::string stderrTail) {
    std::string message = "The stream ended unexpectedly (exit " + std::to_string(exitCode) + ")";
    return StreamError(Case::exitedUnexpectedly, std::move(message), std::move(stderrTail), {}, exitCode);
}

StreamError StreamError::serverStartFailed(std::string reason) {
    std::string message = "The stream server didn't start on the handheld (" + reason + ")";
    return StreamError(Case::serverStartFailed, std::move(message), std::move(reason), {}, 0);
}

StreamError StreamError::serverSilent(int seconds) {
    const std::string within = "within " + std::to_string(seconds) + " s";
    // With 10 seconds the message ends in "did not answer within 10 s." and the reason is "no
    // answer within 10 s". The constructor is used directly because serverStartFailed() would wrap
    // the reason in its own sentence.
    StreamError error(Case::serverStartFailed, "The handheld's stream server did not answer " + within + ".",
                      "no answer " + within, {}, 0);
    error.silentSeconds_ = seconds;
    return error;
}

StreamError StreamError::scrcpyNotFound() {
    return StreamError(Case::scrcpyNotFound, "scrcpy not found", {}, {}, 0);
}

StreamError StreamError::serverFileMissing(const std::string& searchedPlaces) {
    // Carries no payload: the searched places appear only in the message.
    return StreamError(Case::scrcpyNotFound,
                       std::string("scrcpy-server ") + ScrcpyPin::expectedVersion + " isn't installed — Vantle looks in " +
                           searchedPlaces + ".",
                       {}, {}, 0);
}

// The message is not compared, so scrcpyNotFound() equals any serverFileMissing().
// serverSilent(10) still differs from a serverStartFailed() with the same reason, through
// silentSeconds_.
bool StreamError::operator==(const StreamError& other) const {
    return case_ == other.case_ && first_ == other.first_ && second_ == other.second_ && exitCode_ == other.exitCode_ &&
           silentSeconds_ == other.silentSeconds_ && serverFile_ == other.serverFile_;
}

}  // namespace vantle
