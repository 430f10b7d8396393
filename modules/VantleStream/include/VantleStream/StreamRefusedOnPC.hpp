#pragma once

#include <string>

#include "VantleSupport/Error.hpp"

namespace vantle {

// A stream start that this PC refused before anything went to the handheld: the stream server file
// it would push failed its checks. The message says so in the person's words, with the way out;
// `detail` is the short reason kept for the log ("server file … is writable by every user").
class StreamRefusedOnPC : public Error {
public:
    StreamRefusedOnPC(const std::string& message, std::string detail) : Error(message), detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

}  // namespace vantle
