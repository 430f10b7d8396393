#pragma once

#include <optional>
#include <string>
#include <vector>

#include "VantleStream/InputMode.hpp"
#include "VantleStream/StreamProfile.hpp"

namespace vantle {

// The scrcpy command line of a legacy stream (after the program's path), as separate arguments.
class ScrcpyArguments {
public:
    ScrcpyArguments() = delete;

    static std::vector<std::string> build(const std::string& serial, StreamProfile profile, InputMode mode,
                                          const std::optional<std::string>& windowTitle);
};

}  // namespace vantle
