// The simulated handheld's logs (argv.log and the like) as a test reads them. The simulator appends
// each line under an exclusive flock(2) on the log file itself; a reader takes the same lock, so it
// never sees half a line, and a take (read, then empty) loses no line appended in between.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace vantle::testsupport {

namespace simlog_detail {

inline std::string readLocked(const std::filesystem::path& log, bool empty) {
    const int fd = ::open(log.c_str(), (empty ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        throw std::runtime_error("cannot open " + log.string());
    }
    while (::flock(fd, empty ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    const bool emptied = !empty || ::ftruncate(fd, 0) == 0;
    ::close(fd);
    if (!emptied) throw std::runtime_error("cannot empty " + log.string());
    return text;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        if (end > start) out.push_back(text.substr(start, end - start));
    }
    return out;
}

}  // namespace simlog_detail

// The log's lines as they stand, oldest first (none when there is no log yet).
inline std::vector<std::string> simLogLines(const std::filesystem::path& log) {
    return simlog_detail::lines(simlog_detail::readLocked(log, false));
}

// The log's lines, and the log emptied in the same hold of its lock.
inline std::vector<std::string> takeSimLogLines(const std::filesystem::path& log) {
    return simlog_detail::lines(simlog_detail::readLocked(log, true));
}

}  // namespace vantle::testsupport
