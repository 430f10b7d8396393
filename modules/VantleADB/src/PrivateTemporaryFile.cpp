/*
 * Creates a uniquely named file, fills it with the given bytes and deletes it with the object. The
 * constructor either leaves a complete file or removes it and throws.
 */
#include "PrivateTemporaryFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "VantleSupport/Error.hpp"

namespace vantle {

namespace {

Error stagingError(int error) {
    return Error(std::string("Could not write a temporary copy of the package: ") + std::strerror(error));
}

}  // namespace

PrivateTemporaryFile::PrivateTemporaryFile(const std::string& prefix, const std::string& suffix,
                                           std::span<const std::uint8_t> contents) {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) folder = "/tmp";
    std::string pattern = (folder / (prefix + "XXXXXX" + suffix)).string();
    // mkstemps replaces the six X's in place and needs the suffix length to find them; pattern
    // holds the real name only afterwards.
    const int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
    if (fd < 0) throw stagingError(errno);
    path_ = pattern;

    // Holds the first errno, which later calls such as close could overwrite.
    int failure = 0;
    if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) failure = errno;
    std::size_t written = 0;
    while (failure == 0 && written < contents.size()) {
        // write may accept only part of the data, so the loop continues from what was taken.
        const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            failure = errno;
        } else {
            written += static_cast<std::size_t>(n);
        }
    }
    if (::close(fd) != 0 && failure == 0) failure = errno;
    // The destructor does not run when a constructor throws, so the file must be removed here.
    if (failure != 0) {
        ::unlink(path_.c_str());
        throw stagingError(failure);
    }
}

PrivateTemporaryFile::~PrivateTemporaryFile() { ::unlink(path_.c_str()); }

}  // namespace vantle
