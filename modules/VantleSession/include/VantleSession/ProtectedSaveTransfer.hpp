#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "VantleSupport/Clock.hpp"

namespace vantle {

class ADBClientProtocol;

// The rules of every copy of a save file from the handheld to this PC. A copy only ever reads the
// handheld and only ever creates new files here: it pulls into a private staging folder, accepts
// the file only when its size matches what the handheld reported, and moves it into place without
// ever replacing anything. Two saves that map to one local name both survive; two copy runs in the
// same second get folders of their own. All functions are stateless and may run on any thread.
class ProtectedSaveTransfer {
public:
    ProtectedSaveTransfer() = delete;

    // The local name of a handheld save: "<folder>_<file>" (saves/Game.srm becomes
    // saves_Game.srm); the file part is "save" when the file name is not usable and the folder
    // part is left out when the folder name is not usable. A usable name is not empty, not "." or
    // "..", and holds neither "/" nor NUL.
    static std::string localFileName(std::string_view remotePath);

    // Whether a handheld path lies on the handheld's live storage: it is "/sdcard", "/storage",
    // "/data", "/mnt" or "/dev", or below one of them ("file://" texts are read as their path).
    // Meant for handheld paths only: a folder of this PC under /mnt or /data is an ordinary folder.
    static bool isLiveHandheldPath(std::string_view path);

    // The size of the file at a path of this PC; none when nothing is there or it cannot be read.
    static std::optional<int64_t> byteCount(const std::filesystem::path& path);
    // True only when the item at the path is a symbolic link.
    static bool isSymbolicLink(const std::filesystem::path& path);
    // Deletes the item only when its name ends in ".partial"; a failure is ignored.
    static void removePartial(const std::filesystem::path& path);

    // Moves a file to `to` only when nothing exists there (renameat2 with RENAME_NOREPLACE, or a
    // hard link and an unlink where the file system lacks it); false, with both paths unchanged,
    // otherwise.
    static bool moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

    // Creates a new folder `name` inside `parent` (creating `parent` and its parents when missing);
    // when `name` is taken, "<name>-2", "<name>-3" … instead. Never reuses an existing folder.
    // None when no folder could be made.
    static std::optional<std::filesystem::path> createCopyFolder(const std::filesystem::path& parent,
                                                                 const std::string& name);
    // The folder name of a backup started at `time`: "yyyyMMdd-HHmmss" in local time.
    static std::string backupStamp(WallTime time);

    // A name inside `folder` that nothing uses yet: `name`, else "<stem> (2)<extension>", (3) …
    // (`name` itself when no free one is found, which the no-replace move then refuses).
    static std::string unusedName(const std::filesystem::path& folder, const std::string& name);

    // The outcome of copying one handheld file.
    struct Copy {
        enum class Result {
            stored,          // the file is in place under `localPath`
            unsafeTarget,    // the name would leave the copy folder
            pullFailed,      // adb could not copy it (also when the staging folder could not be made)
            sizeMismatch,    // the copy's size differs from the handheld's (or could not be measured)
            targetTaken,     // something appeared under the chosen name before the move
            targetIsLink,    // a symbolic link sits under the chosen name
            moveFailed,      // the move into place failed
        };
        Result result = Result::pullFailed;
        std::string localName;                 // the name chosen in the copy folder
        std::filesystem::path localPath;       // copy folder / localName
        std::optional<int64_t> localBytes;     // size of the staged copy, when measured
        int64_t handheldBytes = 0;
        std::string detail;                    // the adb error of a failed pull
    };

    // Copies one handheld file into `copyFolder` (which the caller made for this run): pulls it to
    // "<name>.partial" inside a private staging folder made with mkdtemp in the copy folder,
    // accepts it only when its size equals `handheldBytes` (not negative), and moves it under a
    // name no file uses yet. Whatever the outcome, the staging folder is gone afterwards and no
    // file other than the accepted copy has been created or changed.
    static Copy copyFile(ADBClientProtocol& client, const std::string& remotePath, int64_t handheldBytes,
                         const std::filesystem::path& copyFolder);
};

}  // namespace vantle
