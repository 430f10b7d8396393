#include "VantleSession/ProtectedSaveTransfer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <ctime>

#include "TemporaryFolder.hpp"
#include "VantleADB/ADBClientProtocol.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 5> handheldRoots{"/sdcard", "/storage", "/data", "/mnt", "/dev"};

bool usableComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// The last component of a path as a file URL reads it: trailing slashes ignored, "/" for the root.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return path;
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parentOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string percentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool somethingAt(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::string ProtectedSaveTransfer::localFileName(std::string_view remotePath) {
    const std::string_view file = lastComponent(remotePath);
    const std::string_view folder = lastComponent(parentOf(remotePath));
    const std::string name = usableComponent(file) ? std::string(file) : std::string("save");
    return usableComponent(folder) ? std::string(folder) + "_" + name : name;
}

bool ProtectedSaveTransfer::isLiveHandheldPath(std::string_view text) {
    std::string path(text);
    if (text.starts_with("file://")) {
        std::string_view rest = text.substr(7);
        const auto slash = rest.find('/');
        path = slash == std::string_view::npos ? std::string() : percentDecoded(rest.substr(slash));
    }
    for (const auto root : handheldRoots) {
        if (path == root || (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')) {
            return true;
        }
    }
    return false;
}

std::optional<int64_t> ProtectedSaveTransfer::byteCount(const fs::path& path) {
    struct stat info{};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return static_cast<int64_t>(info.st_size);
}

bool ProtectedSaveTransfer::isSymbolicLink(const fs::path& path) {
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

void ProtectedSaveTransfer::removePartial(const fs::path& path) {
    if (!path.filename().string().ends_with(".partial")) return;
    std::error_code ignored;
    fs::remove(path, ignored);
}

bool ProtectedSaveTransfer::moveWithoutReplacing(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
    // A file system without the no-replace rename: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    ::unlink(from.c_str());
    return true;
}

std::optional<fs::path> ProtectedSaveTransfer::createCopyFolder(const fs::path& parent, const std::string& name) {
    if (!usableComponent(name)) return std::nullopt;
    std::error_code error;
    fs::create_directories(parent, error);
    if (error) return std::nullopt;
    for (int n = 1; n <= 10000; ++n) {
        const fs::path candidate = parent / (n == 1 ? name : name + "-" + std::to_string(n));
        if (::mkdir(candidate.c_str(), 0700) == 0) return candidate;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

std::string ProtectedSaveTransfer::backupStamp(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return buffer;
}

std::string ProtectedSaveTransfer::unusedName(const fs::path& folder, const std::string& name) {
    if (!somethingAt(folder / name)) return name;
    const auto dot = name.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > 0;
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    for (int n = 2; n <= 10000; ++n) {
        std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
        if (!somethingAt(folder / candidate)) return candidate;
    }
    return name;  // a folder that answers nothing usable: the move into place will refuse
}

ProtectedSaveTransfer::Copy ProtectedSaveTransfer::copyFile(ADBClientProtocol& client, const std::string& remotePath,
                                                            int64_t handheldBytes, const fs::path& copyFolder) {
    using Result = Copy::Result;
    Copy out;
    out.handheldBytes = handheldBytes;
    const std::string name = localFileName(remotePath);
    out.localName = unusedName(copyFolder, name);
    out.localPath = copyFolder / out.localName;
    if (!usableComponent(out.localName) || out.localPath.parent_path() != copyFolder) {
        out.result = Result::unsafeTarget;
        return out;
    }
    if (!remotePath.starts_with('/')) {
        out.result = Result::pullFailed;
        out.detail = "not an absolute handheld path";
        return out;
    }

    std::optional<TemporaryFolder> staging;
    try {
        staging.emplace(copyFolder, ".pull");
    } catch (const std::exception& error) {
        out.result = Result::pullFailed;
        out.detail = error.what();
        return out;
    }
    const fs::path partial = staging->path() / "copy.partial";
    try {
        client.pull(remotePath, partial.string());
    } catch (const std::exception& error) {
        out.result = Result::pullFailed;
        out.detail = error.what();
        return out;  // the staging folder goes with everything adb left in it
    }

    out.localBytes = byteCount(partial);
    if (handheldBytes < 0 || !out.localBytes || *out.localBytes != handheldBytes) {
        out.result = Result::sizeMismatch;
        return out;
    }
    // The chosen name may have been taken meanwhile: then the next free one, never a replacement.
    for (int attempt = 0; attempt < 16; ++attempt) {
        if (isSymbolicLink(out.localPath)) {
            out.result = Result::targetIsLink;
            return out;
        }
        if (moveWithoutReplacing(partial, out.localPath)) {
            out.result = Result::stored;
            return out;
        }
        if (errno != EEXIST) {
            out.result = Result::moveFailed;
            return out;
        }
        out.localName = unusedName(copyFolder, name);
        out.localPath = copyFolder / out.localName;
    }
    out.result = Result::targetTaken;
    return out;
}

}  // namespace vantle
