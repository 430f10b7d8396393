#pragma once

#include <string>
#include <string_view>

namespace vantle {

// What follows the last "/" of a handheld path, as written (the whole path when it has none).
inline std::string lastPathComponent(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace vantle
