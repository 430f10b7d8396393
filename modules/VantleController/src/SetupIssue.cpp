/*
 * Turns failures of the tools, libraries and library file Vantle depends on into notices a person
 * can act on. An exception enters through fromError, which picks a kind or says the failure is no
 * setup matter; family then names the slot the issue takes, so that a check can clear whatever its
 * own subject raised. recovery words the notice from the issue's fields and may add one action,
 * while the two refusals word a missing picture library for a game that cannot start or cannot be
 * shown. The tracker hands out what it holds in a fixed order, at most one issue per family.
 */
#include "VantleController/SetupIssue.hpp"

#include <algorithm>

#include "VantleADB/ADBError.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStore/StoreError.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added. The return after it only serves a value outside the enumeration.
std::string SetupIssue::RecoveryAction::title() const {
    switch (kind) {
    case Kind::copyInstallCommand: return "Copy Install Command";
    case Kind::revealDataFolder: return "Reveal Data Folder";
    case Kind::startNewLibrary: return "Start New Library";
    case Kind::getStreamServer: return "Get the Stream Server";
    }
    return "Reveal Data Folder";
}

// Tells the errors apart by their runtime type, since callers catch plain std::exception. An empty
// result means the error has no setup issue of its own, and the caller picks the fallback:
// ensureStore, for one, uses the plain databaseUnavailable.
std::optional<SetupIssue> SetupIssue::fromError(const std::exception& error) {
    if (const auto* adb = dynamic_cast<const ADBError*>(&error)) {
        if (adb->kind() == ADBError::Case::adbNotFound) return adbMissing();
        if (adb->kind() == ADBError::Case::adbPathUnusable) return adbMissing(adb->what());
        return std::nullopt;
    }
    if (const auto* store = dynamic_cast<const StoreError*>(&error)) {
        // The two store errors stay apart because their way out differs: an unusable file may be
        // moved aside for a new library, while an inaccessible one has to be made reachable where
        // it is.
        if (store->kind() == StoreError::Case::unusableFile) return databaseUnavailable(store->text());
        if (store->kind() == StoreError::Case::inaccessibleFile) return databaseInaccessible(store->text());
        return std::nullopt;
    }
    if (const auto* stream = dynamic_cast<const StreamError*>(&error)) {
        switch (stream->errorCase()) {
        // probeStreamServer dereferences the result for this case without testing it, so it must
        // go on returning an issue.
        case StreamError::Case::scrcpyNotFound: return streamServerMissing();
        case StreamError::Case::versionMismatch:
            // The native driver's server file is the one a handheld's server refused.
            if (useLegacyScrcpy()) return streamServerMismatch(stream->found());
            // An error that names no server file gets the path locate finds now. The path matters
            // later: without one, recovery words the mismatch as one of the scrcpy program, not of
            // a server file to replace.
            return streamServerMismatch(stream->found(),
                                        stream->serverFile().empty() ? StreamServerFile::locate().string() : stream->serverFile());
        default: return std::nullopt;
        }
    }
    return std::nullopt;
}

// Kinds that share a family replace each other and are cleared together: one clearIssue for
// streamServer ends a missing file as well as a wrong version. libraryNotRecording is kept out of
// the database family because ensureStore clears that family once the file opens, and the library
// may still refuse writes then.
SetupIssue::Family SetupIssue::family() const {
    switch (kind) {
    case Kind::adbMissing: return Family::adb;
    case Kind::databaseUnavailable: return Family::database;
    case Kind::streamServerMissing:
    case Kind::streamServerMismatch: return Family::streamServer;
    case Kind::adbWithoutPairing: return Family::wifiPairing;
    case Kind::handheldNotAuthorized: return Family::handheldAccess;
    case Kind::handheldWithoutUSBPermission: return Family::usbPermission;
    case Kind::pictureLibraryMissing: return Family::pictureLibrary;
    case Kind::soundLibraryMissing: return Family::soundLibrary;
    case Kind::downloadLibraryMissing: return Family::downloadLibrary;
    case Kind::libraryNotRecording: return Family::libraryWrites;
    }
    return Family::streamServer;
}

namespace {

// "libavcodec.so.59" or "libavcodec.so.59 and libswscale.so.6"; "libavcodec59 libswscale6".
std::string libraryNames(const std::vector<MissingLibrary>& libraries) {
    std::string names;
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        // The last name is joined with "and", the earlier ones with commas. With three names, i =
        // 1 gives ", " (2 is not 3) and i = 2 gives " and ", so the text reads "a, b and c".
        if (i > 0) names += i + 1 == libraries.size() ? " and " : ", ";
        names += libraries[i].soname;
    }
    return names;
}

// Several libraries can come from one package, so each package is listed once, in the order first
// met: packages a, b, a give "a b". The separator is a space because the list also goes straight
// into the apt command.
std::string packageList(const std::vector<MissingLibrary>& libraries) {
    std::vector<std::string> packages;
    for (const auto& library : libraries) {
        if (std::find(packages.begin(), packages.end(), library.package) == packages.end()) packages.push_back(library.package);
    }
    std::string list;
    for (const auto& package : packages) list += (list.empty() ? "" : " ") + package;
    return list;
}

// Where the pinned stream server comes from: the file of the official release and its page (no
// distribution packages this version), and the place a person installs it, the first of the
// shared places the stream looks in.
const std::string serverReleaseFile = std::string("scrcpy-server-v") + ScrcpyPin::expectedVersion;
// Built from the same pin as the file name, so that a new expected version changes both together.
const std::string serverReleasePage = std::string("github.com/Genymobile/scrcpy/releases/tag/v") + ScrcpyPin::expectedVersion;
constexpr const char* serverInstallPath = "/usr/local/share/scrcpy/scrcpy-server";

}  // namespace

std::string SetupIssue::playRefusal() const { return "Can't play: " + missingPicture() + " Nothing was launched."; }

// Used where the game already runs on the handheld, so it says the game goes on, whereas
// playRefusal says nothing was launched.
std::string SetupIssue::streamRefusal() const {
    return "Can't show the game here: " + missingPicture() + " The game goes on on the handheld.";
}

// Needs at least one library, or the sentence has no subject; the stream refusal set in
// ensureSession returns before building an issue when none is missing. One library gives
// "libavcodec.so.59 isn't installed", two give "aren't".
std::string SetupIssue::missingPicture() const {
    return libraryNames(libraries) + (libraries.size() == 1 ? " isn't" : " aren't") +
           " installed, and Vantle shows games with it. Install " + packageList(libraries) + ", then restart Vantle.";
}

// The meaning of found depends on the kind: a finished sentence for the database and the library's
// writes, a bare version for the mismatch and adb pairing, a handheld's name for USB permission.
// The action's second field is the command to copy and stays empty for the other actions. The
// driver is passed in here, while fromError asks for it itself.
SetupIssue::Recovery SetupIssue::recovery(bool legacyScrcpyDriver) const {
    using Action = RecoveryAction;
    const std::string warning = "exclamationmark.triangle";
    const std::string pinned = ScrcpyPin::expectedVersion;
    switch (kind) {
    case Kind::adbMissing:
        // The user named an adb that is not there: installing one would not help.
        if (!found.empty()) return {warning, found + " — correct or unset it, then Retry.", std::nullopt};
        // For this kind path is no file but the places searched, worded to follow "Looked"; when
        // it is empty that sentence is left out.
        return {warning,
                "adb not found — install Android platform-tools, then Retry." +
                    (path.empty() ? std::string() : " Looked " + path + "."),
                Action{Action::Kind::copyInstallCommand, "sudo apt install adb"}};
    // fileSound is tested first because such an issue fills found too: the other order would offer
    // to move a sound file aside.
    case Kind::databaseUnavailable:
        // The file is sound but out of reach: it is made reachable where it is (the text says how).
        if (fileSound) return {"externaldrive.badge.exclamationmark", found, Action{Action::Kind::revealDataFolder, {}}};
        // The file is there but cannot be used: it stays as it is until the user moves it aside.
        if (!found.empty())
            return {"externaldrive.badge.exclamationmark",
                    found + " Start a new library to move it aside, kept whole under a dated name; the games "
                            "stay on the handheld and its next sync lists them again.",
                    Action{Action::Kind::startNewLibrary, {}}};
        // Reached when nothing is known of the cause, as with ensureStore's fallback, so no new
        // library is offered.
        return {"externaldrive.badge.exclamationmark",
                "The library database couldn't be opened — games and saves stay on the handheld.",
                Action{Action::Kind::revealDataFolder, {}}};
    case Kind::streamServerMissing:
        if (!legacyScrcpyDriver)
            return {warning,
                    "The stream server isn't installed: Vantle needs " + serverReleaseFile +
                        ", the server file of the official scrcpy " + pinned + " release (" + serverReleasePage +
                        ") — a distribution's older server won't do. Check its SHA-256 against the one the release "
                        "page publishes and save it as " + serverInstallPath + "; Vantle looks in " +
                        StreamServerFile::searchedPlaces + ". The library works meanwhile.",
                    Action{Action::Kind::getStreamServer, {}}};
        // No distribution packages this version: an install command would bring an older one.
        return {warning,
                "scrcpy not found — the legacy driver needs scrcpy " + pinned + " installed, from " +
                    serverReleasePage + " (Debian's package is older).",
                std::nullopt};
    // The first text needs a file to name, so a mismatch without a path takes the second even with
    // the native driver.
    case Kind::streamServerMismatch:
        if (!legacyScrcpyDriver && !path.empty())
            return {warning,
                    "The stream server at " + path + " is scrcpy " + found + ", but Vantle needs scrcpy-server " +
                        pinned + " — download " + serverReleaseFile + " from " + serverReleasePage +
                        ", check its SHA-256 against the one published there, and save it as " + serverInstallPath +
                        " or name it in VANTLE_SCRCPY_SERVER. The library works meanwhile.",
                    Action{Action::Kind::getStreamServer, {}}};
        return {warning,
                "scrcpy " + found + " found, but the pinned " + pinned +
                    " is required — the wire protocol is version-matched. It comes from " + serverReleasePage +
                    " (Debian's package is older).",
                std::nullopt};
    // A restart is asked for because a running process does not see a variable set elsewhere, and
    // ensureADB keeps the adb it made first.
    case Kind::adbWithoutPairing:
        return {warning,
                "adb " + found +
                    " can't pair over Wi-Fi — pairing needs adb 30 or newer: get Android SDK Platform-Tools from "
                    "developer.android.com/tools/releases/platform-tools and set VANTLE_ADB_PATH to its adb (or put "
                    "its folder first on PATH), then restart Vantle. Until then USB works, and so does Wi-Fi started over "
                    "USB: Switch to Wi-Fi in Add Device.",
                std::nullopt};
    case Kind::handheldNotAuthorized:
        return {warning,
                "A handheld is waiting for permission — unlock it and allow USB debugging for this PC "
                "(tick “Always allow from this computer”).",
                std::nullopt};
    // The braces are required: without them the later case labels would jump past the
    // initialization of wayOut. The copied command covers only the package; the group and the
    // replugging are left to the text.
    case Kind::handheldWithoutUSBPermission: {
        const std::string wayOut =
            "install android-sdk-platform-tools-common (Android's USB rules), add yourself to the plugdev group "
            "(sudo usermod -aG plugdev $USER, then log out and in), and replug the cable.";
        // A handheld the library holds keeps its games and saves there; only what is new waits.
        if (!found.empty())
            return {warning,
                    found + " is plugged in, but this PC doesn't let Vantle open it over USB — " + wayOut + " " + found +
                        " stays in the library with what was already read from it; nothing more is read from it "
                        "until then.",
                    Action{Action::Kind::copyInstallCommand, "sudo apt install android-sdk-platform-tools-common"}};
        return {warning,
                "A handheld is plugged in, but this PC doesn't let Vantle open it over USB — " + wayOut +
                    " Nothing was read from it or added to the library.",
                Action{Action::Kind::copyInstallCommand, "sudo apt install android-sdk-platform-tools-common"}};
    }
    // Two libraries of one package are both named in the text, but the package appears once in the
    // command.
    case Kind::pictureLibraryMissing:
        return {warning,
                libraryNames(libraries) + " can't be opened, and Vantle shows games with it — install " +
                    packageList(libraries) + ", then restart Vantle. Play stays off until then; the library works meanwhile.",
                Action{Action::Kind::copyInstallCommand, "sudo apt install " + packageList(libraries)}};
    case Kind::soundLibraryMissing:
        return {warning,
                libraryNames(libraries) + " can't be opened — games play without sound and this PC's game "
                    "controllers can't be used. Install " + packageList(libraries) + ", then restart Vantle.",
                Action{Action::Kind::copyInstallCommand, "sudo apt install " + packageList(libraries)}};
    case Kind::downloadLibraryMissing:
        return {warning,
                libraryNames(libraries) + " can't be opened — box art and the game catalogue can't be downloaded. "
                    "Install " + packageList(libraries) + ", then restart Vantle.",
                Action{Action::Kind::copyInstallCommand, "sudo apt install " + packageList(libraries)}};
    // libraryWritesText has already written the whole notice, advice and Retry included, so
    // nothing is added.
    case Kind::libraryNotRecording:
        return {"externaldrive.badge.exclamationmark", found, Action{Action::Kind::revealDataFolder, {}}};
    }
    return {};
}

// The order comes from this list, not from the map: adb stands before the database whichever was
// raised first. A family left out of the list could be held in slots_ and still never be returned,
// so a new one must be added here too.
std::vector<SetupIssue> SetupIssueTracker::issues() const {
    std::vector<SetupIssue> out;
    for (const auto family : {SetupIssue::Family::adb, SetupIssue::Family::database, SetupIssue::Family::libraryWrites,
                              SetupIssue::Family::streamServer,
                              SetupIssue::Family::wifiPairing, SetupIssue::Family::handheldAccess,
                              SetupIssue::Family::usbPermission,
                              SetupIssue::Family::pictureLibrary, SetupIssue::Family::soundLibrary,
                              SetupIssue::Family::downloadLibrary}) {
        if (auto it = slots_.find(family); it != slots_.end()) out.push_back(it->second);
    }
    return out;
}

}  // namespace vantle
