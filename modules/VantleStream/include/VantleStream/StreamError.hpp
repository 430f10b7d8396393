#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// What both stream drivers throw, and what a stream that ended on its own reports to its handler.
class StreamError : public Error {
public:
    enum class Case { versionMismatch, exitedUnexpectedly, serverStartFailed, scrcpyNotFound };

    static StreamError versionMismatch(std::string found, std::string expected);
    // The same for the stream server file at `path`, a handheld's server having named its version:
    // the message says which file it is and what to put in its place.
    static StreamError serverFileMismatch(std::string found, std::string expected, const std::string& path);
    // `stderr` is the tail of the program's error output; the message leaves it out.
    static StreamError exitedUnexpectedly(std::int32_t exitCode, std::string stderrTail);
    static StreamError serverStartFailed(std::string reason);
    // The server was launched but never answered on its socket in the `seconds` the start gave it
    // (a serverStartFailed whose reason says so).
    static StreamError serverSilent(int seconds);
    static StreamError scrcpyNotFound();
    // The native driver's scrcpyNotFound: no stream server file of the pinned version in any of
    // `searchedPlaces`; the message names the file and where it was looked for, as a sentence.
    static StreamError serverFileMissing(const std::string& searchedPlaces);

    Case errorCase() const { return case_; }
    const std::string& found() const { return first_; }
    const std::string& expected() const { return second_; }
    std::int32_t exitCode() const { return exitCode_; }
    const std::string& stderrTail() const { return first_; }
    const std::string& reason() const { return first_; }
    // For serverFileMismatch: the file, whose message says the way out.
    const std::string& serverFile() const { return serverFile_; }
    // For serverSilent: how long the server was given; none for any other error.
    std::optional<int> silentSeconds() const { return silentSeconds_; }

    // Case and every payload field.
    bool operator==(const StreamError& other) const;

private:
    StreamError(Case errorCase, std::string message, std::string first, std::string second, std::int32_t exitCode);

    Case case_;
    std::string first_;
    std::string second_;
    std::int32_t exitCode_ = 0;
    std::optional<int> silentSeconds_;
    std::string serverFile_;
};

}  // namespace vantle
