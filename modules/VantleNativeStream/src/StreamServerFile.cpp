/*
 * Chooses the stream server file on this PC, refuses one that others could change, and works out
 * which version it is. The path from locate() goes to checkedDigest(), the gate behind verify(),
 * knownVersion() and the pin comparison, which either returns the SHA-256 or throws
 * StreamRefusedOnPC. Versions come by two routes: a note stored under the file's digest, or the
 * answer of the scrcpy program installed beside a packaged file. Notes live in a process-wide map
 * under a mutex and, when preferences are given, in those too, so they can outlast the process.
 */
#include "VantleNativeStream/StreamServerFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "VantleADB/Crypto.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleStream/StreamRefusedOnPC.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace fs = std::filesystem;
namespace {

// SHA-256 of a server file → the version a handheld's server named for it.
std::mutex notedVersionsMutex;
// Guarded by notedVersionsMutex. The key is the content's digest and not the path, so a file
// replaced in place doesn't inherit the old file's version.
std::map<std::string, std::string> notedVersions;

}  // namespace

void StreamServerFile::noteVersion(const fs::path& path, const std::string& digest, const std::string& version,
                                   Preferences* preferences) {
    logLine(logtag::stream, "server file " + path.string() + " is version " + version + " (sha256=" + digest + ")");
    // Written before the lock is taken: the mutex covers the map alone. With null preferences the
    // note lasts only as long as the process.
    if (preferences) preferences->setText(notedVersionKeyPrefix + digest, version);
    std::lock_guard lock(notedVersionsMutex);
    notedVersions[digest] = version;
}

bool StreamServerFile::hasNotedVersions(const Preferences* preferences) {
    if (preferences) {
        // A note for any file counts here; whether one matches a given digest is left to
        // knownVersion().
        for (const auto& key : preferences->keys())
            if (text::startsWith(key, notedVersionKeyPrefix)) return true;
    }
    std::lock_guard lock(notedVersionsMutex);
    return !notedVersions.empty();
}

std::optional<std::string> StreamServerFile::knownVersion(const fs::path& path, const Preferences* preferences) {
    // With no notes at all nothing could match, so reading and hashing the whole file is skipped.
    if (!hasNotedVersions(preferences)) return std::nullopt;
    std::string digest;
    try {
        // Null preferences leave out the pinned-digest comparison, so a file that differs from the
        // pin can still have its version looked up. The owner and mode checks still run, and a
        // refusal simply becomes "unknown".
        digest = checkedDigest(path, nullptr);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(notedVersionsMutex);
        const auto found = notedVersions.find(digest);
        if (found != notedVersions.end()) return found->second;
    }
    // Reached when the map has no entry, as for a note an earlier run left in the preferences.
    if (preferences) return preferences->text(notedVersionKeyPrefix + digest);
    return std::nullopt;
}

fs::path StreamServerFile::locate(const Preferences* preferences) {
    // The variable wins whenever it is set, without a look at the disk. Set but empty, it gives an
    // empty path, which checkedDigest() refuses with a message of its own.
    if (const char* override = std::getenv("VANTLE_SCRCPY_SERVER")) return override;
    std::error_code ec;
    const fs::path resource = paths::resourcesFolder() / "scrcpy-server";
    // The error_code overload doesn't throw on a file system error; such a place counts as absent
    // and the search goes on.
    if (fs::exists(resource, ec)) return resource;
    const fs::path installed[] = {"/usr/local/share/scrcpy/scrcpy-server", "/usr/share/scrcpy/scrcpy-server"};
    const fs::path* system = nullptr;
    for (const auto& path : installed) {
        // The first hit is kept, so /usr/local comes before /usr.
        if (!system && fs::exists(path, ec)) system = &path;
    }
    const fs::path downloaded = paths::dataFolder() / "scrcpy-server";
    if (fs::exists(downloaded, ec)) {
        // A digest the person pinned for a file of the system's places keeps that file in use.
        const auto pinned = preferences ? preferences->text(digestPreference) : std::nullopt;
        // Trimmed and lower-cased just as checkedDigest() treats it, so a pin typed in capitals or
        // with spaces around it matches in both places.
        const std::string pin = pinned ? text::lowercased(text::trimmed(*pinned)) : std::string();
        // A pin matters here only when there is a system file to fall back on. Without one the
        // download is returned unchecked, and verify() with the same preferences reports a
        // mismatch.
        if (pin.empty() || !system) return downloaded;
        try {
            // Null preferences again: a mismatch should lead on to the system file, not throw.
            if (checkedDigest(downloaded, nullptr) == pin) return downloaded;
        } catch (const std::exception& error) {
            logDropped(logtag::stream, "check the downloaded stream server against the pinned digest", error);
        }
    }
    // With nothing found this names a path that was not there, so the later open fails and the
    // refusal tells the person where to install the file.
    return system ? *system : installed[0];
}

std::string StreamServerFile::verify(const fs::path& path, const Preferences* preferences) {
    const std::string digest = checkedDigest(path, preferences);
    logLine(logtag::stream, "server file " + path.string() + " sha256=" + digest);
    return digest;
}

namespace {

// Where the settings are kept, as the person finds the file: Qt's place for "Vantle/Vantle.conf".
std::string settingsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is ignored, as if unset. With HOME=/home/u the result is
    // /home/u/.config/Vantle/Vantle.conf; with no HOME a literal "~" stands in, which is enough
    // because the path is only shown in a message.
    if (config && config[0] == '/') return (fs::path(config) / "Vantle" / "Vantle.conf").string();
    const char* home = std::getenv("HOME");
    return (fs::path(home && *home ? home : "~") / ".config" / "Vantle" / "Vantle.conf").string();
}

constexpr const char* installAdvice =
    "Install the scrcpy 4.1 server file as /usr/local/share/scrcpy/scrcpy-server, or name another file in "
    "VANTLE_SCRCPY_SERVER, then try again.";

}  // namespace

// Opens the file once and does every check and read through that descriptor, so the bytes hashed
// belong to the file whose owner and mode were checked, even if the path is replaced meanwhile.
std::string StreamServerFile::checkedDigest(const fs::path& path, const Preferences* preferences) {
    // Every refusal here is this PC's own: nothing has gone to the handheld yet.
    const auto refuse = [&](const std::string& detail, const std::string& why, const std::string& wayOut) {
        return StreamRefusedOnPC("This PC refused the stream server file " + path.string() + ": " + why +
                                     ". Nothing was sent to the handheld. " + wayOut,
                                 "server file " + path.string() + " " + detail);
    };
    const auto unreadable = [&](int error) {
        const std::string reason = std::strerror(error);
        return refuse("cannot be read: " + reason, "it can't be read (" + reason + ")", installAdvice);
    };
    const std::string ownerOnly =
        "Make it writable by its owner only (chmod go-w " + path.string() + "), then try again.";
    if (path.empty()) {
        throw StreamRefusedOnPC(std::string("This PC has no stream server file to send: VANTLE_SCRCPY_SERVER is "
                                            "set but empty. Nothing was sent to the handheld. ") +
                                    installAdvice,
                                "no server file given");
    }
    // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both kinds then reach the regular-file test
    // below and are refused there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) throw unreadable(errno);
    struct Closer {
        int fd;
        // Closes the descriptor on every way out, the throws below included.
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) throw unreadable(errno);
    if (!S_ISREG(info.st_mode)) throw refuse("is not a regular file", "it is not a regular file", installAdvice);
    // Accepted owners are root and the effective user of this process.
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) {
        throw refuse("belongs to another user", "it belongs to another user, who could change it",
                     "Install a copy owned by root (sudo install -m 644 " + path.string() +
                         " /usr/local/share/scrcpy/scrcpy-server), then try again.");
    }
    if ((info.st_mode & S_IWOTH) != 0)
        throw refuse("is writable by every user", "every user of this PC can change it", ownerOnly);
    // Group write is allowed for the process's own effective group: mode 0664 passes when the
    // group matches and is refused otherwise.
    if ((info.st_mode & S_IWGRP) != 0 && info.st_gid != ::getegid())
        throw refuse("is writable by its group", "its group can change it", ownerOnly);

    std::vector<std::uint8_t> bytes;
    // The size is only a hint for the allocation; the loop reads until end of file, whatever fstat
    // said.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw unreadable(errno);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const std::string digest = crypto::sha256Hex(bytes);
    if (preferences) {
        const auto expected = preferences->text(digestPreference);
        // A pin that is empty or all spaces counts as no pin.
        if (expected && !text::trimmed(*expected).empty() && text::lowercased(text::trimmed(*expected)) != digest) {
            const std::string settings = settingsFile();
            // The digest itself, one unbreakable word too long for a notice's line, is kept for the log.
            throw refuse("does not have the SHA-256 set in " + std::string(digestPreference) + " (its SHA-256 is " +
                             digest + ")",
                         "its SHA-256 is not the one recorded as " + std::string(digestPreference) + " in " + settings,
                         "If this is the file you checked against the checksum its release publishes, record its "
                         "SHA-256 there (sha256sum " + path.string() +
                             " shows it) while Vantle is not running; otherwise install the file you checked.");
        }
    }
    return digest;
}

std::optional<fs::path> StreamServerFile::packagingProgram(const fs::path& path) {
    // Works on the names in the path alone: /usr/local/share/scrcpy/scrcpy-server leads to
    // /usr/local/bin/scrcpy. Any other layout gives no program, so a file kept elsewhere isn't
    // matched with an unrelated scrcpy.
    if (path.filename() != "scrcpy-server") return std::nullopt;
    const fs::path folder = path.parent_path();
    if (folder.filename() != "scrcpy" || folder.parent_path().filename() != "share") return std::nullopt;
    fs::path program = folder.parent_path().parent_path() / "bin" / "scrcpy";
    std::error_code ec;
    if (!fs::is_regular_file(program, ec)) return std::nullopt;
    return program;
}

std::optional<std::string> StreamServerFile::packagedVersion(const fs::path& path) {
    const auto program = packagingProgram(path);
    if (!program) return std::nullopt;
    CommandResult result;
    try {
        result = ProcessRunner().run(program->string(), {"--version"}, 5);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The first line: "scrcpy <version> <https://…>".
    const std::string first = result.stdoutText.substr(0, result.stdoutText.find('\n'));
    constexpr std::string_view name = "scrcpy ";
    // rfind with position 0 tests the prefix only, without searching the rest of the line.
    if (first.rfind(name, 0) != 0) return std::nullopt;
    std::string version = first.substr(name.size());
    version = version.substr(0, version.find(' '));
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return std::nullopt;
    return version;
}

}  // namespace vantle
