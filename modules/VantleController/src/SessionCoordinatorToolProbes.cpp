// The coordinator's checks of the tools on this PC: adb, the stream server file, and the picture,
// sound and download libraries, each raising or clearing its setup issue.

#include "VantleController/SessionCoordinator.hpp"

#include <algorithm>
#include <system_error>

#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleNativeStream/StreamLibraries.hpp"
#include "VantleNativeStream/StreamServerDownload.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/ScrcpyEncoderGate.hpp"
#include "VantleStream/ScrcpyManager.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/HttpClient.hpp"

namespace vantle {

namespace fs = std::filesystem;

// MARK: Tool probes

// The libraries' check is not among them: opening those libraries loads a hundred more, which the
// first window must not wait for (the application runs it once its window is painted; a Play checks
// the picture's libraries again on its own).
void SessionCoordinator::probeTools() {
    probeADB();
    probeStreamServer();
    // What a download of the stream server killed with Vantle left in the data folder goes, off
    // the main thread.
    runInBackground([](std::stop_token) { StreamServerDownload::removeStaleParts(); });
}

void SessionCoordinator::probeLibraries() {
    // Opening them loads a hundred more libraries: off the main thread. They stay open for the
    // stream, the sound and the downloads that need them.
    runInBackground([this, legacy = useLegacyScrcpy()](std::stop_token stop) {
        // The scrcpy program decodes the legacy driver's picture itself.
        const auto picture = legacy ? std::vector<MissingLibrary>() : missingPictureLibraries();
        const auto sound = missingSoundLibraries();
        const auto downloads = HttpClient::missingLibraries();
        if (stop.stop_requested()) return;
        post([this, picture, sound, downloads] {
            const auto report = [this](const std::vector<MissingLibrary>& missing, SetupIssue issue) {
                if (missing.empty()) clearIssue(issue.family());
                else raiseIssue(issue);
            };
            report(picture, SetupIssue::pictureLibraryMissing(picture));
            report(sound, SetupIssue::soundLibraryMissing(sound));
            report(downloads, SetupIssue::downloadLibraryMissing(downloads));
        });
    });
}

void SessionCoordinator::probeADB() {
    try {
        ensureADB();
    } catch (const std::exception&) {
        return;  // ensureADB raised the issue that says why
    }
    runInBackground([adb = adb_](std::stop_token stop) { adb->prewarmServer(stop); });
}

void SessionCoordinator::probeStreamServer() {
    if (useLegacyScrcpy()) {
        // The scrcpy program is asked for its version, off the main thread.
        runInBackground([this, adbPath = adbPath_](std::stop_token stop) {
            std::optional<SetupIssue> issue;
            try {
                ScrcpyManager(ScrcpyPin::expectedVersion, adbPath, std::make_shared<ProcessRunner>()).verifyInstallation();
            } catch (const std::exception& error) {
                issue = SetupIssue::fromError(error).value_or(SetupIssue::streamServerMissing());
            }
            if (stop.stop_requested()) return;
            post([this, issue] { issue ? raiseIssue(*issue) : clearIssue(SetupIssue::Family::streamServer); });
        });
        return;
    }
    const auto server = StreamServerFile::locate(preferences_.get());
    std::error_code ec;
    if (!fs::is_regular_file(server, ec)) {
        raiseIssue(*SetupIssue::fromError(StreamError::scrcpyNotFound()));
        return;
    }
    if (!StreamServerFile::packagingProgram(server) && !StreamServerFile::hasNotedVersions(preferences_.get())) {
        clearIssue(SetupIssue::Family::streamServer);
        return;
    }
    // A server file a scrcpy installation put there says its version through that installation's
    // program; any other file's version is known once a handheld's server named it for the same
    // content. Both are read off the main thread.
    runInBackground([this, server, preferences = preferences_](std::stop_token stop) {
        auto version = StreamServerFile::packagedVersion(server);
        if (!version) version = StreamServerFile::knownVersion(server, preferences.get());
        if (stop.stop_requested()) return;
        post([this, server, version] {
            if (StreamServerFile::locate(preferences_.get()) != server) return;  // a newer check decides
            if (version && *version != ScrcpyPin::expectedVersion) {
                raiseIssue(SetupIssue::streamServerMismatch(*version, server.string()));
            } else {
                clearIssue(SetupIssue::Family::streamServer);
            }
        });
    });
}

StreamServerSource SessionCoordinator::streamServerSource() const {
    return StreamServerSource::fromPreferences(preferences_.get());
}

bool SessionCoordinator::adoptDownloadedStreamServer(const std::string& digest) {
    const bool pinned = StreamServerDownload::pin(*preferences_, digest);
    // A failed play's words of the server file (its notice offered the download) are over.
    if (errorWantsStreamServer()) setErrorMessage(std::nullopt);
    probeStreamServer();
    return pinned;
}

void SessionCoordinator::reprobe(const SetupIssue& issue) {
    switch (issue.kind) {
    case SetupIssue::Kind::adbMissing: probeADB(); break;
    case SetupIssue::Kind::databaseUnavailable:
        try {
            ensureStore();
        } catch (const std::exception&) {
            // A database that still cannot be opened raises its setup issue again, with its words.
        }
        emit libraryRefreshRequested();
        break;
    case SetupIssue::Kind::streamServerMissing:
    case SetupIssue::Kind::streamServerMismatch: probeStreamServer(); break;
    case SetupIssue::Kind::adbWithoutPairing: probeADB(); break;  // the device link checks the version again
    case SetupIssue::Kind::handheldNotAuthorized:
    case SetupIssue::Kind::handheldWithoutUSBPermission: emit discoveryCycleRequested(); break;
    // A library that could not be opened stays so until Vantle starts again: asking again says the same.
    case SetupIssue::Kind::pictureLibraryMissing:
    case SetupIssue::Kind::soundLibraryMissing:
    case SetupIssue::Kind::downloadLibraryMissing: probeLibraries(); break;
    case SetupIssue::Kind::libraryNotRecording: checkLibraryWrites(); break;
    }
}

}  // namespace vantle
