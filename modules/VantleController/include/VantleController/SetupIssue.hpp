#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VantleSupport/OnDemandLibrary.hpp"

namespace vantle {

// A fault of this PC's own setup that stops the main work: no adb, no library database, no usable
// stream server, or a system library that cannot be opened. At most one issue per family is shown
// at a time.
struct SetupIssue {
    enum class Kind { adbMissing, databaseUnavailable, streamServerMissing, streamServerMismatch, adbWithoutPairing,
                      handheldNotAuthorized, handheldWithoutUSBPermission, pictureLibraryMissing, soundLibraryMissing,
                      downloadLibraryMissing, libraryNotRecording };
    // libraryWrites: the library is open, but nothing new reaches its file.
    enum class Family { adb, database, streamServer, wifiPairing, handheldAccess, usbPermission, pictureLibrary,
                        soundLibrary, downloadLibrary, libraryWrites };

    // What the notice offers besides Retry.
    struct RecoveryAction {
        // startNewLibrary: the unusable library file is renamed aside, kept whole, and a new one is made.
        // getStreamServer: the official stream server file is downloaded, checked and installed.
        enum class Kind { copyInstallCommand, revealDataFolder, startNewLibrary, getStreamServer };
        Kind kind = Kind::copyInstallCommand;
        std::string command;  // the text copyInstallCommand puts on the clipboard

        // "Copy Install Command", "Reveal Data Folder", "Start New Library" or "Get the Stream Server".
        std::string title() const;
        bool operator==(const RecoveryAction&) const = default;
    };

    // What the notice shows: an icon name, one line of text and at most one action.
    struct Recovery {
        std::string icon;
        std::string message;
        std::optional<RecoveryAction> action;
        bool operator==(const Recovery&) const = default;
    };

    Kind kind = Kind::adbMissing;
    // The scrcpy version of streamServerMismatch, the adb version of adbWithoutPairing, the name of
    // the stored handheld of handheldWithoutUSBPermission; for
    // adbMissing, the error's text when VANTLE_ADB_PATH names no usable adb; for databaseUnavailable,
    // the store's text when the library file itself cannot be used (damaged, not a Vantle library, or
    // from a newer Vantle) or this PC keeps it from being opened, which names the file and the
    // reason; for libraryNotRecording, why nothing can be written and what to do. Empty otherwise.
    std::string found;
    // The server file of another version (streamServerMismatch with the native driver); for
    // adbMissing, where adb was looked for (ADBLocator::searchedPlaces), when known.
    std::string path{};
    // The libraries that cannot be opened, with their packages (the *LibraryMissing kinds).
    std::vector<MissingLibrary> libraries{};
    // databaseUnavailable: the file is sound but this PC keeps it from being opened (permission
    // denied, a full or read-only disk): it is to be made reachable, not moved aside.
    bool fileSound = false;

    static SetupIssue adbMissing(std::string unusableOverride = {}) {
        return {Kind::adbMissing, std::move(unusableOverride)};
    }
    // adb was looked for in these places and is in none of them.
    static SetupIssue adbNotFoundIn(std::string searchedPlaces) { return {Kind::adbMissing, {}, std::move(searchedPlaces)}; }
    static SetupIssue databaseUnavailable(std::string unusableFile = {}) {
        return {Kind::databaseUnavailable, std::move(unusableFile)};
    }
    // The library file cannot be reached (`why` names it, the reason and what to do); it stays as it is.
    static SetupIssue databaseInaccessible(std::string why) {
        return {Kind::databaseUnavailable, std::move(why), {}, {}, true};
    }
    // The library is open but its writes fail: `why` says what keeps them out and what to do.
    static SetupIssue libraryNotRecording(std::string why) { return {Kind::libraryNotRecording, std::move(why)}; }
    static SetupIssue streamServerMissing() { return {Kind::streamServerMissing, {}}; }
    static SetupIssue streamServerMismatch(std::string found, std::string path = {}) {
        return {Kind::streamServerMismatch, std::move(found), std::move(path)};
    }
    // The adb found (version `found`) predates wireless-debugging pairing and mDNS (adb 30).
    static SetupIssue adbWithoutPairing(std::string found) { return {Kind::adbWithoutPairing, std::move(found)}; }
    // adb lists a handheld that has not yet allowed debugging by this PC.
    static SetupIssue handheldNotAuthorized() { return {Kind::handheldNotAuthorized, {}}; }
    // adb lists a USB handheld that this PC does not let it open ("no permissions"): Android's udev
    // rules are missing, or the person is not in the plugdev group yet. `storedName` names it when it
    // is a handheld the library already holds (its permission went after it was added).
    static SetupIssue handheldWithoutUSBPermission(std::string storedName = {}) {
        return {Kind::handheldWithoutUSBPermission, std::move(storedName)};
    }
    // The decoding libraries (libavcodec, libavutil, libswscale): no game can be shown, so Play is
    // refused until they are installed and Vantle restarted.
    static SetupIssue pictureLibraryMissing(std::vector<MissingLibrary> libraries) {
        return {Kind::pictureLibraryMissing, {}, {}, std::move(libraries)};
    }
    // SDL 2: games play without sound, and this PC's game controllers are not used.
    static SetupIssue soundLibraryMissing(std::vector<MissingLibrary> libraries) {
        return {Kind::soundLibraryMissing, {}, {}, std::move(libraries)};
    }
    // libcurl: box art and the game catalogue cannot be downloaded.
    static SetupIssue downloadLibraryMissing(std::vector<MissingLibrary> libraries) {
        return {Kind::downloadLibraryMissing, {}, {}, std::move(libraries)};
    }

    // The issue an error stands for: adb not found (or VANTLE_ADB_PATH naming no usable adb), an
    // unusable library file, the stream server or scrcpy not found, a scrcpy of another version. None
    // for every other error.
    static std::optional<SetupIssue> fromError(const std::exception& error);

    Family family() const;
    // The notice's content; `legacyScrcpyDriver` when the scrcpy program drives the stream.
    Recovery recovery(bool legacyScrcpyDriver) const;
    // For pictureLibraryMissing: what a refused Play says, and what a refused stream of a game
    // already running on the handheld says (a pickup, a resume, a reattach).
    std::string playRefusal() const;
    std::string streamRefusal() const;
    // For pictureLibraryMissing: why every Play stays off meanwhile (a disabled Play's help).
    std::string playOffReason() const { return missingPicture(); }

    bool operator==(const SetupIssue&) const = default;

private:
    // The libraries that are not there and what to install: the middle of both refusals.
    std::string missingPicture() const;
};

// The current setup issues, one slot per family.
class SetupIssueTracker {
public:
    // Puts the issue in its family's slot, replacing what was there.
    void raise(const SetupIssue& issue) { slots_[issue.family()] = issue; }
    // A check of the family passed: its slot is emptied.
    void probeSucceeded(SetupIssue::Family family) { slots_.erase(family); }
    // In family order: adb, database, the library's writes, stream server, Wi-Fi pairing, handheld
    // access, USB permission, then the picture, sound and download libraries.
    std::vector<SetupIssue> issues() const;

    bool operator==(const SetupIssueTracker&) const = default;

private:
    std::map<SetupIssue::Family, SetupIssue> slots_;
};

}  // namespace vantle
