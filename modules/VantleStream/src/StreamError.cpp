#include "VantleStream/StreamError.hpp"

namespace vantle {

StreamError::StreamError(Case errorCase, std::string message, std::string first, std::string second,
                         std::int32_t exitCode)
    : Error(message), case_(errorCase), first_(std::move(first)), second_(std::move(second)), exitCode_(exitCode) {}

StreamError StreamError::versionMismatch(std::string found, std::string expected) {
    std::string message = "scrcpy " + found + " found, but " + expected + " is required";
    return StreamError(Case::versionMismatch, std::move(message), std::move(found), std::move(expected), 0);
}

StreamError StreamError::exitedUnexpectedly(std::int32_t exitCode, std::string stderrTail) {
    std::string message = "The stream ended unexpectedly (exit " + std::to_string(exitCode) + ")";
    return StreamError(Case::exitedUnexpectedly, std::move(message), std::move(stderrTail), {}, exitCode);
}

StreamError StreamError::serverStartFailed(std::string reason) {
    std::string message = "The stream server didn't start on the handheld (" + reason + ")";
    return StreamError(Case::serverStartFailed, std::move(message), std::move(reason), {}, 0);
}

StreamError StreamError::scrcpyNotFound() {
    return StreamError(Case::scrcpyNotFound, "scrcpy not found", {}, {}, 0);
}

bool StreamError::operator==(const StreamError& other) const {
    return case_ == other.case_ && first_ == other.first_ && second_ == other.second_ && exitCode_ == other.exitCode_;
}

}  // namespace vantle
