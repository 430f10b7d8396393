// Save protection: the protective copy before a launch or pickup, the wait until the saves stop
// changing after a quit, the backup that follows it, and the clean-up after a copy run that was
// killed. Every copy only reads the handheld and only creates new files here (ProtectedSaveTransfer).

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "VantleADB/Crypto.hpp"
#include "VantleSession/ProtectedSaveTransfer.hpp"
#include "VantleSession/SessionManager.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/Log.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using Transfer = ProtectedSaveTransfer;
using Result = Transfer::Copy::Result;

// Lies in a copy folder while its run is under way; a folder that still has it after a start
// belongs to a run that never finished.
constexpr const char* runMarker = ".copy-in-progress";
// The prefix of the private staging folders of ProtectedSaveTransfer::copyFile.
constexpr std::string_view stagingPrefix = ".pull-";

void placeMarker(const fs::path& folder) {
    const int fd = ::open((folder / runMarker).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void removeMarker(const fs::path& folder) {
    std::error_code ignored;
    fs::remove(folder / runMarker, ignored);
}

// One copy run in its folder: marked while it is under way; at its end, however it ends, the mark is
// taken away and a folder that received nothing is removed (and the game's folder, when that was its
// only one), so that a failed copy leaves no empty folder among the backups. The session engine makes
// one copy run at a time.
class CopyRun {
public:
    explicit CopyRun(fs::path folder) : folder_(std::move(folder)) { placeMarker(folder_); }
    ~CopyRun() {
        removeMarker(folder_);
        // rmdir takes only an empty folder.
        if (::rmdir(folder_.c_str()) == 0) ::rmdir(folder_.parent_path().c_str());
    }
    CopyRun(const CopyRun&) = delete;
    CopyRun& operator=(const CopyRun&) = delete;

private:
    fs::path folder_;
};

bool endsWithPNG(std::string_view path) {
    if (path.size() < 4) return false;
    std::string tail(path.substr(path.size() - 4));
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
    return tail == ".png";
}

std::string copyFailureText(const Transfer::Copy& copy, const std::string& name) {
    const std::string unchanged = " The handheld file was not changed.";
    switch (copy.result) {
        case Result::sizeMismatch:
            return "The save copy of " + name + " is " +
                   (copy.localBytes ? std::to_string(*copy.localBytes) : std::string("unreadable")) +
                   " bytes; the handheld file is " + std::to_string(copy.handheldBytes) + " bytes." + unchanged;
        case Result::targetTaken:
            return "A different copy of " + name +
                   " is already stored. The existing copy and the handheld file were both left unchanged.";
        case Result::unsafeTarget:
        case Result::targetIsLink:
            return "Refused to store a save copy of " + name + "." + unchanged;
        case Result::moveFailed:
            return "Couldn't store the save copy of " + name + "." + unchanged;
        case Result::pullFailed:
        case Result::stored:
            break;
    }
    return "Couldn't copy " + name + " off the handheld." + unchanged;
}

// What keeps a copy of `bytes` bytes out of the backups folder `folder` on this PC's disk, looked at
// where the folder is or, while it is not made yet, at the nearest folder above it that is. A disk
// without room says how much the copy needs beside what it has.
std::optional<disk::Trouble> localTrouble(fs::path folder, std::uintmax_t bytes) {
    std::error_code error;
    while (!fs::is_directory(folder, error) && folder.has_parent_path() && folder.parent_path() != folder)
        folder = folder.parent_path();
    auto trouble = disk::writeTrouble(folder, std::nullopt, bytes);
    if (trouble && trouble->kind == disk::Trouble::Kind::full && bytes > 0)
        trouble->reason += ", and the copy needs " + disk::sizeText(bytes);
    return trouble;
}

// The save's file name as the handheld shows it ("Cave Runner (World) (Homebrew).srm").
std::string handheldFileName(const std::string& remotePath) {
    const std::string name = fs::path(remotePath).filename().string();
    return name.empty() ? remotePath : name;
}

// A launch refused because this PC's disk keeps the protective copy out.
SessionError copyRefusal(const disk::Trouble& trouble) {
    return SessionError::preflightRefused("Couldn't store a save copy on this PC: " + trouble.reason +
                                          ". Nothing was launched. " + trouble.advice + ", then play again.");
}

}  // namespace

void SessionManager::requireRoomForThePlay() const {
    // A game without a save yet makes its first one while it is played: the backups folder must
    // take it as it would take the copy of a save there is.
    if (auto trouble = localTrouble(backupsDirectory_, 0)) {
        logLine(logtag::session, "play refused: the backups folder can't be written: " + trouble->reason);
        throw copyRefusal(*trouble);
    }
    std::optional<disk::Trouble> library;
    try {
        library = store_->writeTrouble();
    } catch (const std::exception& error) {
        logLine(logtag::session, std::string("the library's disk could not be looked at: ") + error.what());
    }
    if (library) {
        logLine(logtag::session, "play refused: the library can't be written: " + library->reason);
        throw SessionError::preflightRefused("Couldn't record the play in the library on this PC: " + library->reason +
                                             ". Nothing was launched. " + library->advice + ", then play again.");
    }
}

std::string SessionManager::BackupReport::nothingStoredNotice(const std::string& name) const {
    // The copies are on this PC but not in the library: where they are is said, as they are not
    // listed with the game.
    if (unrecorded > 0 && folder)
        return name + " closed. Its saves were copied to " + folder->string() +
               ", but the library could not record the backup, so it is not listed with the game. The saves stay on "
               "the handheld too.";
    if (!trouble) return name + " closed. Saves could not be backed up to this PC.";
    return name + " closed. Saves could not be backed up to this PC: " + trouble->reason +
           ". They stay on the handheld as they are. " + trouble->advice + " so that the next quit backs them up.";
}

std::string SessionManager::BackupReport::mendedNotice(const std::string& name) const {
    if (stored > 0)
        return "The last backup of " + name + " on this PC is incomplete: " + std::to_string(stored) + " of " +
               std::to_string(expected) + " file(s) copied, as this PC's disk could not take the others then. They "
               "are still on the handheld; the next quit backs them up.";
    return "The saves of " + name + " were not backed up to this PC when it last closed, as this PC's disk could "
           "not take them then. They stay on the handheld as they were; the next quit backs them up.";
}

std::string SessionManager::BackupReport::incompleteNotice(const std::string& name) const {
    std::string text = "Save backup for " + name + " on this PC is incomplete: " + std::to_string(stored) + " of " +
                       std::to_string(expected) + " file(s) copied";
    if (trouble) text += " — " + trouble->reason;
    text += ". The others are still on the handheld.";
    if (trouble) text += " " + trouble->advice + ".";
    return text;
}

std::vector<SessionManager::SaveEntry> SessionManager::settledSaveFiles(
    ADBClientProtocol& client, const Game& game, const std::optional<std::vector<std::string>>& candidates) {
    std::vector<std::string> paths;
    if (candidates) {
        paths = *candidates;
    } else {
        const auto config = snapshot().observedConfig;
        paths = adapter()->savePathCandidates(game, config ? &*config : nullptr);
    }
    if (paths.empty()) return {};

    // The saves have settled once two answered looks in a row find the same files, at least one of
    // them there, with the same sizes and times. Looks that find nothing never settle: an emulator
    // may still be writing a game's first save after its task has gone, so such a list is looked at
    // until the deadline. A look the handheld does not answer agrees with nothing, and the files the
    // last answered look found are the result.
    const MonotonicTime deadline = monotonicNow() + timings_.saveSettleTimeout;
    std::optional<std::vector<RemoteFileStat>> previous;
    std::vector<RemoteFileStat> lastAnswer(paths.size());
    const auto anyExists = [](const std::vector<RemoteFileStat>& stats) {
        return std::any_of(stats.begin(), stats.end(), [](const RemoteFileStat& stat) { return stat.exists; });
    };
    while (true) {
        std::optional<std::vector<RemoteFileStat>> current;
        try {
            const auto answer = client.stats(paths);
            current.emplace();
            for (const auto& path : paths) {
                const auto found = answer.find(path);
                current->push_back(found == answer.end() ? RemoteFileStat{} : found->second);
            }
            lastAnswer = *current;
        } catch (const std::exception&) {
            // A look the handheld does not answer agrees with nothing (see above); the deadline ends the looks.
        }
        if (current && previous && anyExists(*current) && *current == *previous) break;
        if (monotonicNow() >= deadline) break;
        pause(timings_.saveSettleInterval);
        previous = std::move(current);
    }
    std::vector<SaveEntry> out;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (lastAnswer[i].exists) out.push_back(SaveEntry{paths[i], lastAnswer[i]});
    }
    return out;
}

void SessionManager::copyProtectedSaves(ADBClientProtocol& client, const Game& game, const RetroArchConfig* config,
                                        const Device& device, std::stop_token stop) {
    const auto candidates = adapter()->savePathCandidates(game, config);
    if (candidates.empty()) return;
    // The handheld must answer. Its answer to the stat of the saves shows it does; only when that
    // read fails is it asked on its own, which tells a handheld gone from a read that failed.
    std::map<std::string, RemoteFileStat> stats;
    try {
        stats = client.stats(candidates, stop);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        if (!client.isReachablePatiently(stop)) throw SessionError::deviceUnreachable(device.serial, handheldName(device));
        throw SessionError::preflightRefused(
            "Couldn't look at the game's saves on the handheld before the launch. Nothing was launched \u2014 try Play "
            "again.");
    }
    std::vector<SaveEntry> existing;
    for (const auto& path : candidates) {
        const auto found = stats.find(path);
        if (found != stats.end() && found->second.exists) existing.push_back(SaveEntry{path, found->second});
    }
    if (existing.empty()) return;
    if (!game.id) {
        throw SessionError::preflightRefused(
            "This game has no library id, so its save could not be copied. Nothing was launched.");
    }
    const fs::path gameFolder = backupsDirectory_ / std::to_string(*game.id);
    const auto folder = Transfer::createCopyFolder(gameFolder, "before-launch-" + crypto::randomUUID());
    if (!folder) {
        // Looked at from the game's own folder, which may refuse what the Backups folder takes.
        if (auto trouble = localTrouble(gameFolder, 0)) throw copyRefusal(*trouble);
        throw SessionError::preflightRefused("Couldn't store a save copy on this PC. Nothing was launched.");
    }
    const CopyRun run(*folder);
    for (const auto& save : existing) {
        throwIfCancelled(stop);
        // A handheld that went away fails the pull, and is then found unreachable below.
        const auto copy = Transfer::copyFile(client, save.path, save.stat.sizeBytes, *folder);
        throwIfCancelled(stop);
        if (copy.result != Result::stored) {
            if (copy.result == Result::pullFailed && !client.isReachablePatiently(stop)) {
                throw SessionError::deviceUnreachable(device.serial, handheldName(device));
            }
            // A copy this PC's disk kept out is not the handheld's doing: the disk is named.
            if (copy.result == Result::pullFailed || copy.result == Result::moveFailed) {
                const auto bytes = static_cast<std::uintmax_t>(std::max<int64_t>(save.stat.sizeBytes, 1));
                if (auto trouble = localTrouble(backupsDirectory_, bytes)) {
                    throw SessionError::preflightRefused(
                        "Couldn't store the save copy of " + handheldFileName(save.path) + " on this PC: " +
                        trouble->reason + ". Nothing was launched; the handheld file was not changed. " +
                        trouble->advice + ", then play again.");
                }
            }
            throw SessionError::preflightRefused(copyFailureText(copy, handheldFileName(save.path)) +
                                                 " Nothing was launched.");
        }
        try {
            store_->recordBackup(SaveBackup{std::nullopt, *game.id, std::nullopt, save.path, copy.localPath.string(),
                                            clock_.now(), *copy.localBytes});
        } catch (const std::exception& error) {
            logLine(logtag::session, std::string("protective copy not recorded: ") + error.what());
        }
    }
}

void SessionManager::requestBackupAbortLocked() {
    backupAbortRequested_ = true;
    context_.backupAborted = true;
    backupStop_.request_stop();
}

void SessionManager::clearBackupAbortLocked() {
    backupAbortRequested_ = false;
    // Only a stopped source is replaced: a backup still running holds the token of the one in use,
    // and a later request must reach it.
    if (backupStop_.stop_requested()) backupStop_ = std::stop_source();
}

SessionManager::BackupReport SessionManager::pullBackups(ADBClientProtocol& client, int64_t gameID,
                                                         std::optional<int64_t> sessionID,
                                                         const std::vector<SaveEntry>& saves) {
    BackupReport report;
    for (const auto& save : saves) {
        if (save.stat.exists && !endsWithPNG(save.path)) ++report.expected;
    }
    const fs::path gameFolder = backupsDirectory_ / std::to_string(gameID);
    report.folder = Transfer::createCopyFolder(gameFolder, Transfer::backupStamp(clock_.now()));
    if (!report.folder) {
        report.trouble = localTrouble(gameFolder, 0);
        logLine(logtag::session, "backup folder not made" + (report.trouble ? ": " + report.trouble->reason : std::string()));
        return report;
    }
    std::optional<CopyRun> run(std::in_place, *report.folder);
    const MonotonicTime deadline = monotonicNow() + timings_.backupTimeLimit;
    for (const auto& save : saves) {
        if (!save.stat.exists) continue;
        std::stop_token aborted;
        {
            std::lock_guard lock(mutex_);
            if (backupAbortRequested_ || context_.backupAborted) break;
            aborted = backupStop_.get_token();
        }
        if (monotonicNow() >= deadline) break;
        // A handheld slow to answer is waited for, but no longer than the backup is wanted: the
        // wait ends with the backup's deadline and with its abort.
        if (!client.isReachablePatiently(aborted, ADBClientProtocol::ProbeDeadline{clock_, deadline})) break;
        if (endsWithPNG(save.path)) continue;
        const auto copy = Transfer::copyFile(client, save.path, save.stat.sizeBytes, *report.folder);
        if (copy.result != Result::stored) {
            // A copy this PC's disk kept out is logged as the disk's doing, not the handheld's.
            std::optional<disk::Trouble> trouble;
            if (copy.result == Result::pullFailed || copy.result == Result::moveFailed)
                trouble = localTrouble(backupsDirectory_, static_cast<std::uintmax_t>(std::max<int64_t>(save.stat.sizeBytes, 1)));
            logLine(logtag::session, "backup skipped " + save.path + ": " +
                                         (trouble ? "this PC's disk kept the copy out: " + trouble->reason
                                                  : copyFailureText(copy, copy.localName)));
            if (!report.trouble) report.trouble = trouble;
            continue;
        }
        try {
            const auto recorded = store_->recordBackup(SaveBackup{std::nullopt, gameID, sessionID, save.path,
                                                                  copy.localPath.string(), clock_.now(),
                                                                  *copy.localBytes});
            ++report.stored;
            if (!report.firstBackupID) report.firstBackupID = recorded.id;
        } catch (const std::exception& error) {
            ++report.unrecorded;
            logLine(logtag::session, std::string("backup not recorded: ") + error.what());
        }
    }
    if (report.stored > 0) {
        try {
            store_->recordPlayEvent(PlayEvent{std::nullopt, gameID, sessionID, PlayEventKind::backedUp, clock_.now(),
                                              std::to_string(report.stored) + " file(s)"});
        } catch (const std::exception& error) {
            logDropped(logtag::session, "record the backup's play event", error);
        }
    }
    run.reset();
    // A backup that kept nothing has no folder left to name.
    std::error_code error;
    if (!fs::exists(*report.folder, error)) report.folder.reset();
    return report;
}

std::vector<fs::path> SessionManager::recoverInterruptedCopies() { return recoverInterruptedCopies(backupsDirectory_); }

std::vector<fs::path> SessionManager::recoverInterruptedCopies(const fs::path& backupsDirectory) {
    std::vector<fs::path> interrupted;
    std::error_code error;
    for (const auto& game : fs::directory_iterator(backupsDirectory, error)) {
        if (!game.is_directory() || game.is_symlink()) continue;
        std::error_code inner;
        bool cutShort = false;
        for (const auto& run : fs::directory_iterator(game.path(), inner)) {
            if (!run.is_directory() || run.is_symlink()) continue;
            std::error_code each;
            std::vector<fs::path> staging;
            for (const auto& item : fs::directory_iterator(run.path(), each)) {
                const std::string name = item.path().filename().string();
                if (name.starts_with(stagingPrefix) && item.is_directory() && !item.is_symlink()) {
                    staging.push_back(item.path());
                }
            }
            for (const auto& folder : staging) {
                // Only staged copies are removed; a folder holding anything else is left alone.
                std::error_code listing;
                for (const auto& file : fs::directory_iterator(folder, listing)) Transfer::removePartial(file.path());
                ::rmdir(folder.c_str());
            }
            if (fs::exists(run.path() / runMarker, each)) {
                interrupted.push_back(run.path());
                cutShort = true;
                removeMarker(run.path());
                ::rmdir(run.path().c_str());  // a run cut short before it copied anything leaves no empty folder
            }
        }
        // Nor the game's folder, when that run was its only one (rmdir takes only an empty folder).
        if (cutShort) ::rmdir(game.path().c_str());
    }
    std::sort(interrupted.begin(), interrupted.end());
    for (const auto& run : interrupted) logLine(logtag::session, "copy run interrupted: " + run.string());
    return interrupted;
}

}  // namespace vantle
