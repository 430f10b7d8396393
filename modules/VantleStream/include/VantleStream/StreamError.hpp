#pragma once

#include <cstdint>
#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// What both stream drivers throw, and what a stream that ended on its own reports to its handler.
class StreamError : public Error {
public:
    enum class Case { versionMismatch, exitedUnexpectedly, serverStartFailed, scrcpyNotFound };

    static StreamError versionMismatch(std::string found, std::string expected);
    // `stderr` is the tail of the program's error output; the message leaves it out.
    static StreamError exitedUnexpectedly(std::int32_t exitCode, std::string stderrTail);
    static StreamError serverStartFailed(std::string reason);
    static StreamError scrcpyNotFound();

    Case errorCase() const { return case_; }
    const std::string& found() const { return first_; }
    const std::string& expected() const { return second_; }
    std::int32_t exitCode() const { return exitCode_; }
    const std::string& stderrTail() const { return first_; }
    const std::string& reason() const { return first_; }

    // Case and every payload field.
    bool operator==(const StreamError& other) const;

private:
    StreamError(Case errorCase, std::string message, std::string first, std::string second, std::int32_t exitCode);

    Case case_;
    std::string first_;
    std::string second_;
    std::int32_t exitCode_ = 0;
};

}  // namespace vantle
