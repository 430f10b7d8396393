#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace vantle {

// A file only this user can read (mode 0600, made with mkstemps under the temporary folder),
// holding the given bytes; removed when the object goes. Throws vantle::Error when it cannot be
// made or written.
class PrivateTemporaryFile {
public:
    PrivateTemporaryFile(const std::string& prefix, const std::string& suffix, std::span<const std::uint8_t> contents);
    ~PrivateTemporaryFile();
    PrivateTemporaryFile(const PrivateTemporaryFile&) = delete;
    PrivateTemporaryFile& operator=(const PrivateTemporaryFile&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantle
