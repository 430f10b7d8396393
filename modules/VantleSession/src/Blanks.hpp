#pragma once

#include <string_view>

namespace vantle {

// s without its leading and trailing spaces and tabs (a configuration line's blanks).
inline std::string_view trimmedBlanks(std::string_view s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace vantle
