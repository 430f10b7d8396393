#pragma once

// Helpers of the companion, pairing and signature tests, beside the adb tests' own (TestSupport.hpp).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "TestSupport.hpp"

namespace vantle::testing {

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

inline std::vector<std::uint8_t> fromHex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A word for /bin/sh, single-quoted.
inline std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted.push_back(c);
    }
    return quoted + "'";
}

// Runs a command line with /bin/sh; true when it exits 0.
inline bool run(const std::string& commandLine) { return std::system(commandLine.c_str()) == 0; }

}  // namespace vantle::testing
