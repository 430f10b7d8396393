#pragma once

#include <exception>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantle {

// A fault of this PC's own setup that stops the main work: no adb, no library database, or no
// usable stream server. At most one issue per family is shown at a time.
struct SetupIssue {
    enum class Kind { adbMissing, databaseUnavailable, streamServerMissing, streamServerMismatch, adbWithoutPairing,
                      handheldNotAuthorized };
    enum class Family { adb, database, streamServer, wifiPairing, handheldAccess };

    // What the notice offers besides Retry.
    struct RecoveryAction {
        enum class Kind { copyInstallCommand, revealDataFolder };
        Kind kind = Kind::copyInstallCommand;
        std::string command;  // the text copyInstallCommand puts on the clipboard

        // "Copy Install Command" or "Reveal Data Folder".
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
    std::string found;  // the scrcpy version of streamServerMismatch, the adb version of adbWithoutPairing
    std::string path{};  // the server file of another version (streamServerMismatch with the native driver)

    static SetupIssue adbMissing() { return {Kind::adbMissing, {}}; }
    static SetupIssue databaseUnavailable() { return {Kind::databaseUnavailable, {}}; }
    static SetupIssue streamServerMissing() { return {Kind::streamServerMissing, {}}; }
    static SetupIssue streamServerMismatch(std::string found, std::string path = {}) {
        return {Kind::streamServerMismatch, std::move(found), std::move(path)};
    }
    // The adb found (version `found`) predates wireless-debugging pairing and mDNS (adb 30).
    static SetupIssue adbWithoutPairing(std::string found) { return {Kind::adbWithoutPairing, std::move(found)}; }
    // adb lists a handheld that has not yet allowed debugging by this PC.
    static SetupIssue handheldNotAuthorized() { return {Kind::handheldNotAuthorized, {}}; }

    // The issue an error stands for: adb not found, the stream server or scrcpy not found, a
    // scrcpy of another version. None for every other error.
    static std::optional<SetupIssue> fromError(const std::exception& error);

    Family family() const;
    // The notice's content; `legacyScrcpyDriver` when the scrcpy program drives the stream.
    Recovery recovery(bool legacyScrcpyDriver) const;

    bool operator==(const SetupIssue&) const = default;
};

// The current setup issues, one slot per family.
class SetupIssueTracker {
public:
    // Puts the issue in its family's slot, replacing what was there.
    void raise(const SetupIssue& issue) { slots_[issue.family()] = issue; }
    // A check of the family passed: its slot is emptied.
    void probeSucceeded(SetupIssue::Family family) { slots_.erase(family); }
    // In family order: adb, database, stream server, Wi-Fi pairing, handheld access.
    std::vector<SetupIssue> issues() const;

    bool operator==(const SetupIssueTracker&) const = default;

private:
    std::map<SetupIssue::Family, SetupIssue> slots_;
};

}  // namespace vantle
