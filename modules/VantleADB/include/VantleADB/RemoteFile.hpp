#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace vantle {

// A file or folder on a handheld, as a folder listing shows it.
struct RemoteFile {
    std::string name;  // the entry's name without its folder
    std::string path;  // full path on the handheld
    bool isDirectory = false;
    std::int64_t sizeBytes = 0;
    std::optional<std::chrono::system_clock::time_point> modifiedAt;

    friend bool operator==(const RemoteFile&, const RemoteFile&) = default;
};

// Size and age of one path on a handheld; `exists` false for a missing path.
struct RemoteFileStat {
    bool exists = false;
    std::int64_t sizeBytes = 0;
    std::optional<std::chrono::system_clock::time_point> modifiedAt;

    friend bool operator==(const RemoteFileStat&, const RemoteFileStat&) = default;
};

}  // namespace vantle
