/*
 * Ties a uniquely named temporary folder to an object's lifetime: the constructor makes it or
 * throws, and the destructor removes it.
 */
#include "PrivateTemporaryFolder.hpp"

#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include "VantleSupport/Error.hpp"

namespace vantle {

PrivateTemporaryFolder::PrivateTemporaryFolder(const std::string& prefix) {
    std::error_code error;
    auto parent = std::filesystem::temp_directory_path(error);
    if (error) parent = "/tmp";
    // mkdtemp overwrites the six X characters in place, so pattern holds the real name afterwards.
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp makes the folder exclusively, readable and writable by this user alone.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw Error(std::string("Could not make a temporary folder for copies of handheld files: ") + std::strerror(errno));
    }
    path_ = pattern;
}

PrivateTemporaryFolder::~PrivateTemporaryFolder() {
    // With an error_code, remove_all reports a filesystem failure here instead of throwing from
    // the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace vantle
