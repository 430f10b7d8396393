/*
 * Replaces a file as a whole by filling a temporary one in the same folder and renaming it over
 * the target, so readers see either the old contents or the new.
 */
#include "ReplaceFile.hpp"

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vantle {

namespace fs = std::filesystem;

bool replaceFile(const fs::path& file, std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    std::string name = ".";
    name.append(file.filename().string()).append(".part-XXXXXX");
    std::string pattern = (file.parent_path() / name).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
        const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    if (::fchmod(fd, 0644) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && std::rename(pattern.c_str(), file.c_str()) != 0) ok = false;
    // Once mkstemp has succeeded, failures are gathered in ok and end here, after the descriptor
    // is closed, so the temporary file is removed in one place.
    if (!ok) ::unlink(pattern.c_str());
    return ok;
}

}  // namespace vantle
