#pragma once

#include <filesystem>
#include <string>

namespace vantle {

// A folder only this user can enter (mode 0700, made with mkdtemp under the temporary folder), for
// copies of handheld files; removed with everything in it when the object goes (a failed removal is
// ignored). Throws vantle::Error when it cannot be made.
class PrivateTemporaryFolder {
public:
    explicit PrivateTemporaryFolder(const std::string& prefix);
    ~PrivateTemporaryFolder();
    PrivateTemporaryFolder(const PrivateTemporaryFolder&) = delete;
    PrivateTemporaryFolder& operator=(const PrivateTemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace vantle
