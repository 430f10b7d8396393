#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantleController/SetupIssue.hpp"

namespace vantle::app {

// One notice of the library window's notice pill.
struct LibraryNotice {
    // In declaration order; the list's priority order is another (see LibraryNotices::build).
    enum class Kind { session, launch, quit, error, setup, connect, sync, syncIssue, recovery, armed };
    struct SyncIssue {
        int64_t deviceID = 0;
        bool failed = false;
        std::string message;
        bool operator==(const SyncIssue&) const = default;
    };

    // A game left running on a handheld, which the notice offers to play here or quit there.
    struct RunningGame {
        int64_t deviceID = 0;
        std::string handheldName;
        bool operator==(const RunningGame&) const = default;
    };

    Kind kind = Kind::error;
    std::string text;                 // the payload of the text kinds; the message of syncIssue
    std::optional<SetupIssue> setup;  // for `setup`
    std::optional<SyncIssue> syncIssue;
    std::optional<RunningGame> runningGame;  // error: a failed play's game runs on its handheld
    bool offersStreamServer = false;         // error: the stream server file caused it; its download is offered

    // Identity: the case name, "setup|<issue>" for a setup issue.
    std::string id() const;
    // Identity plus content ("launch|Launching …", "setup|streamServerMismatch 2.0", "armed"): two
    // notices with one key are the same pill; a new key restarts the pill's timer.
    std::string key() const;
    // How long the pill stays before it clears its own source: 3 s for a launch, 5 s for a quit;
    // none for every other kind (they stay until their source clears).
    std::optional<std::chrono::milliseconds> lifetime() const;

    bool operator==(const LibraryNotice&) const = default;
};

// The textual form of a setup issue inside notice keys: the case name, with the version found.
std::string describe(const SetupIssue& issue);

namespace LibraryNotices {

// Everything the notice list is made from, read from the coordinator and the window.
struct Inputs {
    bool hasArmedSession = false;
    bool sessionActive = false;  // preflighting, launching, streaming, exiting or backing up
    // A quit goes on: its stream ends, then its saves settle and are backed up. The session is not over.
    bool quitUnderWay = false;
    std::optional<std::string> quitNotice;
    std::optional<std::string> launchFlash;
    std::optional<std::string> sessionPillText;
    std::optional<std::string> errorMessage;
    // Where a failed play's game is, said after its failure (errorMessage), and the handheld it
    // runs on when it does.
    std::optional<std::string> errorWhereabouts;
    std::optional<LibraryNotice::RunningGame> errorRunningGame;
    // The failure is the stream server file's (missing, or of another version).
    bool errorWantsStreamServer = false;
    std::vector<SetupIssue> issues;  // in the tracker's order
    std::optional<std::string> connectNotice;
    std::optional<std::string> syncProgressMessage;
    std::optional<LibraryNotice::SyncIssue> syncNotice;
    std::optional<std::string> recoveryNotice;
    // What a quit waiting for a silent handheld says (the session armed, no phase active).
    std::optional<std::string> quitWaitingText;
};

// The current notices in priority order: armed (armed while no phase is active), quit, launch,
// session, error, one per setup issue, connect, sync, sync result, recovery; while backing up, the
// session before the quit; while a quit waits for a silent handheld, the error before the armed
// notice, which then carries the quit's words. Only the first is shown.
std::vector<LibraryNotice> build(const Inputs& inputs);

}  // namespace LibraryNotices
}  // namespace vantle::app
