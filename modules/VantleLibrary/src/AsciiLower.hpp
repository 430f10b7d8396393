// Lower case for ASCII letters only; every other byte, UTF-8 included, stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace vantle {

inline std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace vantle
