#include "VantleSupport/DiskTrouble.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace vantle::disk {

namespace fs = std::filesystem;

namespace {

std::string userName(uid_t uid) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "user " + std::to_string(uid);
}

// "-rw-r--r--", as ls -l writes it.
std::string modeText(mode_t mode) {
    std::string text = S_ISDIR(mode) ? "d" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit) text += (mode & (0400 >> bit)) ? letters[bit] : '-';
    return text;
}

// The path in single quotes as a shell reads it back.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// "it belongs to root (-rw-------)"; empty when it cannot be looked at.
struct Ownership {
    bool known = false;
    uid_t owner = 0;
    std::string ownerName;
    std::string mode;
};

Ownership ownershipOf(const fs::path& path) {
    struct stat info{};
    if (::stat(path.c_str(), &info) != 0) return {};
    return {true, info.st_uid, userName(info.st_uid), modeText(info.st_mode)};
}

// What to do about a file or folder this user may not write or read: give it back when it belongs
// to someone else, else add the permission.
std::string permissionAdvice(const fs::path& path, const Ownership& owner, const char* permission) {
    const std::string user = currentUser();
    if (owner.known && owner.owner != ::geteuid())
        return "Give it back to " + user + " with sudo chown " + user + ": " + quoted(path) +
               " (ls -l shows who owns it)";
    return std::string("Allow it with chmod u+") + permission + " " + quoted(path) + " (ls -l shows its permissions)";
}

std::string belongs(const Ownership& owner) {
    if (!owner.known) return "";
    return " (it belongs to " + owner.ownerName + ", " + owner.mode + ", and Vantle runs as " + currentUser() + ")";
}

Trouble fullDisk(const fs::path& folder) {
    struct statvfs info{};
    std::string free;
    if (::statvfs(folder.c_str(), &info) == 0)
        free = " (" + sizeText(static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize) + " free)";
    return {Trouble::Kind::full, "the disk holding " + folder.string() + " is full" + free,
            "Free some space on that disk"};
}

Trouble readOnlyFileSystem(const fs::path& folder) {
    return {Trouble::Kind::readOnlyFileSystem, "the file system holding " + folder.string() + " is mounted read-only",
            "Mount it read-write again"};
}

Trouble readOnlyFile(const fs::path& file) {
    const auto owner = ownershipOf(file);
    return {Trouble::Kind::readOnlyFile, file.string() + " may not be written" + belongs(owner),
            permissionAdvice(file, owner, "w")};
}

Trouble folderNotWritable(const fs::path& folder) {
    const auto owner = ownershipOf(folder);
    return {Trouble::Kind::folderNotWritable, "nothing may be written in " + folder.string() + belongs(owner),
            permissionAdvice(folder, owner, "w")};
}

// Whether this process may open the file so, by the kernel's own check of its effective ids and
// capabilities; errno says why not. The file is never opened: it may be the live library, and
// closing any descriptor of it would drop the locks SQLite holds on it in this process.
bool mayOpen(const fs::path& file, int mode) { return ::faccessat(AT_FDCWD, file.c_str(), mode, AT_EACCESS) == 0; }

// Creates and removes a small file in the folder: the answer of the file system itself.
int folderWriteError(const fs::path& folder) {
    std::string pattern = (folder / ".vantle-write-check-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    ::close(fd);
    ::unlink(pattern.c_str());
    return 0;
}

}  // namespace

std::string currentUser() { return userName(::geteuid()); }

std::string sizeText(std::uintmax_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000.0;
    int unit = 0;
    while (value >= 999.5 && unit < 3) {  // 999.6 KB reads as 1.0 MB, not 1000 KB
        value /= 1000.0;
        ++unit;
    }
    char text[32];
    if (value < 10.0) std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    return text;
}

std::optional<Trouble> troubleFor(int errorNumber, const fs::path& folder, const std::optional<fs::path>& file) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT: return fullDisk(folder);
    case EROFS: return readOnlyFileSystem(folder);
    case EACCES:
    case EPERM: {
        if (file && !mayOpen(*file, W_OK) && (errno == EACCES || errno == EPERM)) return readOnlyFile(*file);
        return folderNotWritable(folder);
    }
    default: return std::nullopt;
    }
}

std::optional<Trouble> writeTrouble(const fs::path& folder, const std::optional<fs::path>& file, std::uintmax_t room) {
    struct statvfs info{};
    if (::statvfs(folder.c_str(), &info) == 0) {
        if (info.f_flag & ST_RDONLY) return readOnlyFileSystem(folder);
        if (static_cast<std::uintmax_t>(info.f_bavail) * info.f_frsize < room) return fullDisk(folder);
    }
    if (file && !mayOpen(*file, W_OK) && errno != ENOENT) {
        if (auto trouble = troubleFor(errno, folder, file)) return trouble;
    }
    if (const int error = folderWriteError(folder)) return troubleFor(error, folder);
    return std::nullopt;
}

std::optional<Trouble> readTrouble(const fs::path& file) {
    if (mayOpen(file, R_OK)) return std::nullopt;
    if (errno != EACCES && errno != EPERM) return std::nullopt;
    struct stat info{};
    if (::stat(file.c_str(), &info) == 0) {
        const auto owner = ownershipOf(file);
        return Trouble{Trouble::Kind::readOnlyFile, file.string() + " can't be read: permission denied" + belongs(owner),
                       permissionAdvice(file, owner, "rw")};
    }
    // A folder above it may not be entered: the lowest one that can be looked at while what it holds
    // cannot.
    for (fs::path child = file; child.has_parent_path() && child.parent_path() != child; child = child.parent_path()) {
        const fs::path above = child.parent_path();
        if (::stat(child.c_str(), &info) != 0 && ::stat(above.c_str(), &info) == 0) {
            const auto owner = ownershipOf(above);
            return Trouble{Trouble::Kind::folderNotWritable,
                           file.string() + " can't be read: permission denied on the folder " + above.string() +
                               belongs(owner),
                           permissionAdvice(above, owner, "rwx")};
        }
    }
    return Trouble{Trouble::Kind::folderNotWritable, file.string() + " can't be read: permission denied",
                   "Check who may read it with ls -l " + quoted(file)};
}

}  // namespace vantle::disk
