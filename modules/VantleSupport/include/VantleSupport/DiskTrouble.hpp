#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace vantle::disk {

// Why this PC cannot write a file or in a folder, found by looking at them as they are now, and
// said in a person's words: what stands in the way and what to do about it.
struct Trouble {
    enum class Kind {
        full,                // the disk has no room left
        readOnlyFileSystem,  // the file system is mounted read-only
        readOnlyFile,        // the file itself may not be written by this user
        folderNotWritable,   // the folder may not be written by this user
    };
    Kind kind = Kind::full;
    // "the disk holding /home/ann/.local/share/Vantle is full (12 KB free)"; no full stop.
    std::string reason;
    // "Free some space on that disk"; no full stop.
    std::string advice;

    bool operator==(const Trouble&) const = default;
};

// The trouble that keeps this process from writing `room` more bytes into `folder` (and into
// `file`, a file in it, when given): a read-only file system, less than `room` bytes free, the file
// or the folder not writable by this process's user. None when writing looks possible.
std::optional<Trouble> writeTrouble(const std::filesystem::path& folder,
                                    const std::optional<std::filesystem::path>& file = std::nullopt,
                                    std::uintmax_t room = 0);

// The trouble an error number of a failed write or create stands for (ENOSPC and EDQUOT, EROFS,
// EACCES and EPERM), told about `folder` (and `file`); none for any other number.
std::optional<Trouble> troubleFor(int errorNumber, const std::filesystem::path& folder,
                                  const std::optional<std::filesystem::path>& file = std::nullopt);

// Why this process cannot read `file` (permission denied on it or on a folder above it), with who
// may read it and how to give it back; none when it can be read or does not exist.
std::optional<Trouble> readTrouble(const std::filesystem::path& file);

// "12 KB", "3.4 MB", "0 bytes".
std::string sizeText(std::uintmax_t bytes);
// The name of the user this process runs as (its user id when it has no name).
std::string currentUser();

}  // namespace vantle::disk
