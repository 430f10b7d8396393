/*
 * Downloads the stream server into the data folder and puts it in place only once its SHA-256
 * matches the expected one. The bytes go to a temporary file beside the target, are read back and
 * hashed, then sealed, checked again and renamed over the target. A shared folder lock marks a
 * running download, so that cleaning, which needs the exclusive lock, leaves its temporary file
 * alone. Failures are turned into StreamServerDownloadError, with a sentence for the person and a
 * technical detail, and PartFile's destructor removes what was written.
 */
#include "VantleNativeStream/StreamServerDownload.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamRefusedOnPC.hpp"
#include "VantleSupport/DiskTrouble.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Paths.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace fs = std::filesystem;

namespace {

// The official file is about 90 KB: an answer far larger is not it.
constexpr std::size_t largestServerFile = 16 * 1024 * 1024;

// Starts with a space because it follows a full stop. Messages that already say the file was
// deleted leave it out.
constexpr const char* nothingKept = " Nothing was kept.";

// What a person can do instead of the download: the road by hand, as the setup notice tells it.
std::string byHand() {
    // Lower case and without a full stop, because callers set it inside a sentence, as in "Try
    // again later, or ...".
    return std::string("download scrcpy-server-v") + ScrcpyPin::expectedVersion +
           " from github.com/Genymobile/scrcpy/releases/tag/v" + ScrcpyPin::expectedVersion +
           ", check its SHA-256 against the one published there and save it as /usr/local/share/scrcpy/scrcpy-server";
}

using Case = StreamServerDownloadError::Case;

// The disk trouble behind `error` in the data folder, said with its way out.
StreamServerDownloadError diskError(int error, const fs::path& folder, const std::string& step) {
    // A recognised trouble brings its own reason and advice; any other error falls back to the
    // system's text and the steps by hand.
    const auto trouble = disk::troubleFor(error, folder);
    const std::string detail = step + " in " + folder.string() + ": " + std::strerror(error);
    if (!trouble) {
        return {Case::disk,
                "Vantle couldn't write the stream server into its data folder " + folder.string() + " (" +
                    std::strerror(error) + "). Try again; if it fails again, " + byHand() + "." + nothingKept,
                detail};
    }
    std::string reason = trouble->reason;
    // The reason opens the sentence here, so it gets a capital. The cast matters: toupper() is
    // undefined for a negative char.
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    return {Case::disk, reason + ". " + trouble->advice + ", then try again." + nothingKept, detail};
}

// The temporary files' names: this prefix and mkstemp's six letters or digits.
constexpr std::string_view partPrefix = ".scrcpy-server.part-";

// The prefix has 20 characters, so a match has exactly 26, as in ".scrcpy-server.part-aB3x9Z". The
// installed "scrcpy-server" has no leading dot and cannot match, so cleaning passes it by.
bool isPartName(std::string_view name) {
    if (!name.starts_with(partPrefix) || name.size() != partPrefix.size() + 6) return false;
    for (const char c : name.substr(partPrefix.size())) {
        if (!std::isalnum(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// The data folder, opened and locked: shared by each running download for as long as it runs,
// taken exclusively to delete the temporary files no running download holds. The lock goes with
// the process that holds it, a killed one included.
class FolderLock {
public:
    // If the folder cannot be opened, fd_ is negative: tryExclusive() then answers false and
    // share() does nothing.
    explicit FolderLock(const fs::path& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // and the lock with it
    }
    // LOCK_NB makes this answer at once instead of waiting for a running download. A flock lock
    // belongs to the opened descriptor, so two downloads inside one process exclude each other
    // too.
    bool tryExclusive() { return fd_ >= 0 && lock(LOCK_EX | LOCK_NB); }
    // On a descriptor that already holds the exclusive lock, this turns it into a shared one.
    // Otherwise it may wait until another process or thread has finished cleaning.
    void share() {
        if (fd_ >= 0) lock(LOCK_SH);
    }
    int fd() const { return fd_; }

private:
    bool lock(int operation) {
        // A signal can interrupt the wait, which is then resumed; with LOCK_NB, a lock held
        // elsewhere ends the loop with false. Callers check fd_ first.
        while (::flock(fd_, operation) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    int fd_;
};

// Deletes the temporary files in the folder whose lock `lock` holds exclusively.
int removePartsUnder(const FolderLock& lock) {
    int removed = 0;
    // fdopendir() takes over the descriptor it is given and closedir() closes it, so it gets a
    // duplicate. Closing the duplicate keeps the lock, which lasts until the original is closed
    // too.
    const int dirFd = ::dup(lock.fd());
    if (dirFd < 0) return 0;
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return 0;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!isPartName(name)) continue;
        struct stat info {};
        // Only this user's regular files: never a link, a folder or another user's file.
        if (::fstatat(lock.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) continue;
        // Names are resolved against the locked folder's descriptor, not its path. A file that
        // cannot be deleted is left uncounted and the loop goes on.
        if (::unlinkat(lock.fd(), entry->d_name, 0) == 0) {
            ++removed;
            logLine(logtag::stream, "deleted " + std::string(name) + ", left by a download that did not end");
        }
    }
    ::closedir(dir);
    return removed;
}

// The temporary file of one download: deleted unless it was renamed into place.
class PartFile {
public:
    // Made in the target's own folder, so the later rename stays on one file system. mkostemp()
    // replaces the X's inside the string, hence the mutable data(). If it fails, the constructor
    // throws and there is no file to remove.
    explicit PartFile(const fs::path& folder) : folder_(folder) {
        std::string pattern = (folder / (std::string(partPrefix) + "XXXXXX")).string();
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) throw diskError(errno, folder_, "creating the temporary file");
        path_ = pattern;
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;
    // seal() sets fd_ to -1 and renameTo() empties path_, so after a finished install neither step
    // runs. After any earlier exit the file is deleted.
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) ::unlink(path_.c_str());
    }

    // write() may take fewer bytes than offered: if 40000 of 65536 are taken, the loop goes on
    // with the remaining 25536.
    void write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw diskError(errno, folder_, "writing the download");
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // The bytes on the disk, read back.
    std::vector<std::uint8_t> readBack() const {
        std::vector<std::uint8_t> bytes;
        std::uint8_t chunk[65536];
        // pread() carries its own offset, so reading starts at 0 without moving the position that
        // write() appends at. A result of 0 is the end of the file.
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, chunk, sizeof chunk, at);
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                throw diskError(errno, folder_, "reading the download back");
            }
            bytes.insert(bytes.end(), chunk, chunk + n);
            at += n;
        }
        return bytes;
    }

    const fs::path& path() const { return path_; }

    // Readable by everyone, writable by its owner only, and on the disk.
    void seal() {
        // mkostemp() creates the file with mode 0600. Unlike a mode given at creation, fchmod() is
        // not narrowed by the umask.
        if (::fchmod(fd_, 0644) != 0) throw diskError(errno, folder_, "setting the file's mode");
        // The contents must reach the disk before the rename, or a power cut could leave the final
        // name on an incomplete file.
        if (::fsync(fd_) != 0) throw diskError(errno, folder_, "flushing the download");
        const int closing = ::close(fd_);
        // Cleared before the result is checked: the destructor must not close the number again, as
        // another thread may have been given it meanwhile. write() and readBack() cannot be used
        // from here on.
        fd_ = -1;
        if (closing != 0) throw diskError(errno, folder_, "closing the download");
    }

    // Under `target`'s name, in place of any file there.
    void renameTo(const fs::path& target) {
        // rename() swaps the name in one step, so anyone opening the target gets the old file or
        // the whole new one. If it fails, path_ stays set and the destructor deletes the temporary
        // file.
        if (::rename(path_.c_str(), target.c_str()) != 0) throw diskError(errno, folder_, "renaming the download");
        path_.clear();
        // The rename itself reaches the disk with its folder.
        if (const int dir = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

private:
    fs::path folder_;
    fs::path path_;
    int fd_ = -1;
};

// Completes the words "it answered" in run()'s message: 404 gives “not found”, 503 gives "that it
// has a problem of its own (503)" and 418 gives "with code 418".
std::string statusWords(long status) {
    switch (status) {
    case 401:
    case 403: return "“access denied”";
    case 404:
    case 410: return "“not found”";
    case 429: return "“too many requests”";
    default: break;
    }
    if (status >= 500) return "that it has a problem of its own (" + std::to_string(status) + ")";
    return "with code " + std::to_string(status);
}

// Sorts transport failures by what the person can do about them, and keeps the original text as
// the detail. HTTP status codes are not handled here but in run().
StreamServerDownloadError fromHttp(const HttpError& error, const StreamServerSource& source) {
    const std::string host = source.host();
    switch (error.kind()) {
    case HttpError::Case::cancelled: return {Case::cancelled, std::string("Cancelled.") + nothingKept, error.what()};
    case HttpError::Case::unreachable:
        return {Case::offline,
                "Vantle couldn't reach " + host + ": this PC seems to be offline. Connect it to the network, then try "
                "again." + nothingKept,
                error.what()};
    case HttpError::Case::refused:
    case HttpError::Case::insecureURL:
        return {Case::refused,
                "The connection to " + host + " was refused: its security couldn't be checked, or a proxy or "
                "firewall stands in the way. Try again on another network, or " + byHand() + "." + nothingKept,
                error.what()};
    case HttpError::Case::cut:
    case HttpError::Case::timedOut:
        return {Case::cut,
                "The download stopped before the whole file came. Check the network, then try again." + std::string(nothingKept),
                error.what()};
    case HttpError::Case::tooLarge:
        return {Case::notOfficial,
                "What " + host + " sent is not the official file: it is far larger. It was deleted and won't be used. "
                "Try again later, or " + byHand() + ".",
                error.what()};
    // These have no advice of their own and take the general message below the switch.
    case HttpError::Case::invalidURL:
    case HttpError::Case::tooManyRedirects:
    case HttpError::Case::connection: break;
    }
    return {Case::offline,
            "Vantle couldn't download from " + host + ". Check the network, then try again, or " + byHand() + "." +
                nothingKept,
            error.what()};
}

}  // namespace

// Missing or blank settings leave the built-in url or digest in place, each independently of the
// other. The digest is lowercased because run() compares it as plain text.
StreamServerSource StreamServerSource::fromPreferences(const Preferences* preferences) {
    StreamServerSource source;
    if (!preferences) return source;
    if (const auto url = preferences->text(urlPreference); url && !text::trimmed(*url).empty())
        source.url = text::trimmed(*url);
    if (const auto digest = preferences->text(digestPreference); digest && !text::trimmed(*digest).empty())
        source.digest = text::lowercased(text::trimmed(*digest));
    return source;
}

std::string StreamServerSource::host() const {
    auto start = url.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    const auto end = url.find_first_of(":/?#", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

fs::path StreamServerDownload::installedPath() { return paths::dataFolder() / "scrcpy-server"; }

// Returns the digest of the installed file. The target is untouched until the rename at the end,
// so a failure before it leaves an earlier server file in place.
std::string StreamServerDownload::run(const StreamServerSource& source, const std::function<void(const Progress&)>& progress,
                                      std::stop_token stop) {
    if (const auto missing = HttpClient::missingLibraries(); !missing.empty()) {
        const auto& library = missing.front();
        throw StreamServerDownloadError(
            Case::noDownloadLibrary,
            "Vantle can't download: " + library.soname + ", which it downloads with, can't be opened. Install " +
                library.package + " (sudo apt install " + library.package + ") and restart Vantle, or " + byHand() + ".",
            "libcurl: " + library.error);
    }
    const fs::path target = installedPath();
    const fs::path folder = target.parent_path();
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, ec);
    if (ec) throw diskError(ec.value(), folder, "making the data folder");

    // Temporary files a killed download left are deleted first, unless another download runs; this
    // one then holds the folder's shared lock until it ends.
    FolderLock lock(folder);
    // Order matters: clean under the exclusive lock, go over to the shared one, and only then
    // create this download's own file, so that another download's cleaning does not take it.
    if (lock.tryExclusive()) removePartsUnder(lock);
    lock.share();
    // Declared after the lock and so destroyed before it: on failure the temporary file is gone
    // before the folder is released.
    PartFile part(folder);
    HttpRequest request;
    request.url = source.url;
    request.timeout = std::chrono::minutes(10);  // a slow line; Cancel ends it sooner
    request.maxBytes = largestServerFile;
    request.environmentProxy = true;  // a network that needs one still gets the file
    // The callbacks hold references to part and progress, which both outlive the get() call below.
    request.bodySink = [&part](std::string_view bytes) { part.write(bytes); };
    request.onProgress = [&progress](std::uint64_t received, std::uint64_t total) {
        if (progress) progress(Progress{received, total});
    };
    HttpResponse response;
    try {
        // Plain HTTP only to this PC itself (a local server standing in for the release's): the
        // digest, not the connection, is what vouches for the file.
        response = HttpClient(true).get(request, stop);
    } catch (const HttpError& error) {
        throw fromHttp(error, source);
    }
    // A cancel can also arrive just as the transfer completes, when get() returns normally.
    if (stop.stop_requested()) throw StreamServerDownloadError(Case::cancelled, std::string("Cancelled.") + nothingKept, "cancelled");
    // Handled before the general status check because the proxy answered, not the host, and the
    // message must say so.
    if (response.status == 407) {
        throw StreamServerDownloadError(Case::refused,
                                        "A proxy between this PC and " + source.host() +
                                            " refused the download. Try again on another network, or " + byHand() + "." +
                                            nothingKept,
                                        "status 407 from " + response.finalURL);
    }
    // Checked before the digest, so that an error page is reported as the host's refusal and not
    // as a false server file.
    if (response.status < 200 || response.status >= 300) {
        throw StreamServerDownloadError(Case::unavailable,
                                        source.host() + " didn't hand the file over: it answered " +
                                            statusWords(response.status) + ". Try again later, or " + byHand() + "." +
                                            nothingKept,
                                        "status " + std::to_string(response.status) + " from " + response.finalURL);
    }
    // Hashes what the file holds rather than what was received, so bytes damaged on their way to
    // the disk are noticed too.
    const auto bytes = part.readBack();
    const std::string digest = crypto::sha256Hex(bytes);
    if (digest != source.digest) {
        throw StreamServerDownloadError(
            Case::notOfficial,
            "What " + source.host() + " sent is not the official file: its SHA-256 isn't the one the scrcpy " +
                ScrcpyPin::expectedVersion + " release publishes. It was deleted and won't be used. Try again later, or " +
                byHand() + ".",
            std::to_string(bytes.size()) + " bytes with sha256=" + digest + " from " + response.finalURL);
    }
    // The last point at which a cancel is honoured; after it the install runs to its end or fails.
    if (stop.stop_requested()) throw StreamServerDownloadError(Case::cancelled, std::string("Cancelled.") + nothingKept, "cancelled");
    // Sealed first, so that the check by path meets the file with its final mode and contents.
    part.seal();
    // The same checks a stream makes before it pushes the file, before it takes the place of one.
    try {
        StreamServerFile::checkedDigest(part.path(), nullptr);
    } catch (const StreamRefusedOnPC& refused) {
        // Leaving by this exception also deletes the temporary file, so a refused file does not
        // replace the installed one.
        throw StreamServerDownloadError(Case::disk, std::string(refused.what()) + nothingKept, refused.detail());
    }
    part.renameTo(target);
    logLine(logtag::stream, "installed the stream server from " + response.finalURL + " as " + target.string() +
                                " (sha256=" + digest + ")");
    return digest;
}

// Returns how many files were deleted: 0 when a download is running, and also when the folder
// cannot be opened, as this does not create it.
int StreamServerDownload::removeStaleParts() {
    FolderLock lock(installedPath().parent_path());
    return lock.tryExclusive() ? removePartsUnder(lock) : 0;
}

// A pin that is already set is not overwritten: the answer is whether it equals the digest, so "
// AB12 " matches "ab12". The digest itself must come in lower case. A missing or blank pin is set
// and gives true.
bool StreamServerDownload::pin(Preferences& preferences, const std::string& digest) {
    const auto pinned = preferences.text(StreamServerFile::digestPreference);
    if (pinned && !text::trimmed(*pinned).empty()) return text::lowercased(text::trimmed(*pinned)) == digest;
    preferences.setText(StreamServerFile::digestPreference, digest);
    return true;
}

}  // namespace vantle
