/*
 * Pins down how setup problems become user-facing guidance, using three independent GoogleTest
 * cases. The first compares complete recovery notices, wording included, so an edit to a message
 * has to be matched here. The second feeds exceptions from the adb and stream layers, plus a plain
 * standard one, through the conversion that yields either an issue or nothing. The third drives
 * one tracker through a sequence of raises and successful probes, where each expectation depends
 * on the state left by the calls before it.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "VantleADB/ADBError.hpp"
#include "VantleController/SetupIssue.hpp"
#include "VantleNativeStream/StreamServerFile.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {
namespace {

using Action = SetupIssue::RecoveryAction;

TEST(SetupIssue, EachIssueTellsWhatToDoOnThisPC) {
    struct Case {
        SetupIssue issue;
        // Passed to recovery(), so the same issue can be answered differently per driver. A
        // missing adb gives an identical notice for both values, while a missing stream server
        // changes its text and loses its action when this is true.
        bool legacy;
        // Compared as a whole: icon name, message and optional action. A row ending in
        // std::nullopt therefore also asserts that the notice offers no action, which differs from
        // an action whose payload is an empty string.
        SetupIssue::Recovery expected;
    };
    // Icon name shared by the adb, stream server and USB rows; the database row spells out its
    // own.
    const std::string warning = "exclamationmark.triangle";
    const std::vector<Case> cases{
        {SetupIssue::adbMissing(), false,
         {warning, "adb not found — install Android platform-tools, then Retry.",
          Action{Action::Kind::copyInstallCommand, "sudo apt install adb"}}},
        {SetupIssue::adbMissing(), true,
         {warning, "adb not found — install Android platform-tools, then Retry.",
          Action{Action::Kind::copyInstallCommand, "sudo apt install adb"}}},
        {SetupIssue::adbNotFoundIn("on PATH, in /home/ada/Android/Sdk/platform-tools, /usr/local/bin and /usr/bin"), false,
         {warning,
          "adb not found — install Android platform-tools, then Retry. Looked on PATH, in "
          "/home/ada/Android/Sdk/platform-tools, /usr/local/bin and /usr/bin.",
          Action{Action::Kind::copyInstallCommand, "sudo apt install adb"}}},
        {SetupIssue::databaseUnavailable(), false,
         {"externaldrive.badge.exclamationmark",
          "The library database couldn't be opened — games and saves stay on the handheld.",
          Action{Action::Kind::revealDataFolder, ""}}},
        {SetupIssue::streamServerMissing(), false,
         {warning, "The stream server isn't installed: Vantle needs scrcpy-server-v4.1, the server file of the official scrcpy 4.1 "
                  "release (github.com/Genymobile/scrcpy/releases/tag/v4.1) — a distribution's older server won't do. "
                  "Check its SHA-256 against the one the release page publishes and save it as "
                  "/usr/local/share/scrcpy/scrcpy-server; Vantle looks in resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ "
                  "and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file). The library works meanwhile.",
          Action{Action::Kind::getStreamServer, ""}}},
        {SetupIssue::streamServerMissing(), true,
         {warning, "scrcpy not found — the legacy driver needs scrcpy 4.1 installed, from "
                   "github.com/Genymobile/scrcpy/releases/tag/v4.1 (Debian's package is older).",
          std::nullopt}},
        {SetupIssue::streamServerMismatch("2.4"), false,
         {warning, "scrcpy 2.4 found, but the pinned 4.1 is required — the wire protocol is version-matched. It comes "
                   "from github.com/Genymobile/scrcpy/releases/tag/v4.1 (Debian's package is older).",
          std::nullopt}},
        {SetupIssue::streamServerMismatch("1.25", "/usr/share/scrcpy/scrcpy-server"), false,
         {warning,
          "The stream server at /usr/share/scrcpy/scrcpy-server is scrcpy 1.25, but Vantle needs scrcpy-server 4.1 — "
          "download scrcpy-server-v4.1 from github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 against "
          "the one published there, and save it as /usr/local/share/scrcpy/scrcpy-server or name it in "
          "VANTLE_SCRCPY_SERVER. The library works meanwhile.",
          Action{Action::Kind::getStreamServer, ""}}},
        {SetupIssue::adbWithoutPairing("29.0.6-debian"), false,
         {warning,
          "adb 29.0.6-debian can't pair over Wi-Fi — pairing needs adb 30 or newer: get Android SDK Platform-Tools from "
          "developer.android.com/tools/releases/platform-tools and set VANTLE_ADB_PATH to its adb (or put its folder "
          "first on PATH), then restart Vantle. Until then USB works, and so does Wi-Fi started over USB: Switch to "
          "Wi-Fi in Add Device.",
          std::nullopt}},
        // A handheld never opened is said to be untouched; one the library holds, to stay there.
        {SetupIssue::handheldWithoutUSBPermission(), false,
         {warning,
          "A handheld is plugged in, but this PC doesn't let Vantle open it over USB — install "
          "android-sdk-platform-tools-common (Android's USB rules), add yourself to the plugdev group (sudo usermod "
          "-aG plugdev $USER, then log out and in), and replug the cable. Nothing was read from it or added to the "
          "library.",
          Action{Action::Kind::copyInstallCommand, "sudo apt install android-sdk-platform-tools-common"}}},
        {SetupIssue::handheldWithoutUSBPermission("Retroid Pocket 5"), false,
         {warning,
          "Retroid Pocket 5 is plugged in, but this PC doesn't let Vantle open it over USB — install "
          "android-sdk-platform-tools-common (Android's USB rules), add yourself to the plugdev group (sudo usermod "
          "-aG plugdev $USER, then log out and in), and replug the cable. Retroid Pocket 5 stays in the library with "
          "what was already read from it; nothing more is read from it until then.",
          Action{Action::Kind::copyInstallCommand, "sudo apt install android-sdk-platform-tools-common"}}},
    };
    // EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a mismatch, and the
    // streamed message shows which row failed, since the rows carry no names.
    for (const auto& c : cases) {
        EXPECT_EQ(c.issue.recovery(c.legacy), c.expected) << c.expected.message;
    }
    // The outer parentheses are required: the preprocessor does not treat braces as grouping, so
    // the comma inside Action{...} would otherwise split the macro's arguments. The payload "x" is
    // arbitrary, as the title follows from the kind.
    EXPECT_EQ((Action{Action::Kind::copyInstallCommand, "x"}).title(), "Copy Install Command");
    EXPECT_EQ((Action{Action::Kind::revealDataFolder, ""}).title(), "Reveal Data Folder");
    EXPECT_EQ((Action{Action::Kind::getStreamServer, ""}).title(), "Get the Stream Server");
}

// Equality here covers an issue's details as well as its family. The version mismatch expectation
// asks StreamServerFile::locate() for the path at run time, so it does not depend on where a given
// machine keeps the server file.
TEST(SetupIssue, OnlyTheSetupFaultsMapToAnIssue) {
    EXPECT_EQ(SetupIssue::fromError(ADBError::adbNotFound()), SetupIssue::adbMissing());
    EXPECT_EQ(SetupIssue::fromError(StreamError::scrcpyNotFound()), SetupIssue::streamServerMissing());
    // A server that refused the native driver's file names that file's version: the notice names the file.
    EXPECT_EQ(SetupIssue::fromError(StreamError::versionMismatch("3.0", "4.1")),
              SetupIssue::streamServerMismatch("3.0", StreamServerFile::locate().string()));
    // From here on the errors yield no issue, though they use the same ADBError and StreamError
    // types as those above. The conversion must therefore look at the specific error, not just its
    // type: a timed-out command or an unauthorized device is not reported as a missing adb.
    EXPECT_EQ(SetupIssue::fromError(ADBError::timeout("adb devices", 15)), std::nullopt);
    EXPECT_EQ(SetupIssue::fromError(ADBError::commandFailed("ls", 1, "")), std::nullopt);
    EXPECT_EQ(SetupIssue::fromError(ADBError::unauthorized("X")), std::nullopt);
    EXPECT_EQ(SetupIssue::fromError(StreamError::serverStartFailed("no")), std::nullopt);
    // An exception from outside both error types is accepted too and gives an empty result.
    EXPECT_EQ(SetupIssue::fromError(std::runtime_error("disk full")), std::nullopt);
}

TEST(SetupIssueTracker, OneIssuePerFamilyListedInFamilyOrder) {
    SetupIssueTracker tracker;
    // Raised before the adb issue on purpose of the order check: the list below starts with adb,
    // so it does not follow the order of raising.
    tracker.raise(SetupIssue::streamServerMismatch("2.0"));
    tracker.raise(SetupIssue::adbMissing());
    // Raising an equal issue again leaves a single entry.
    tracker.raise(SetupIssue::adbMissing());
    EXPECT_EQ(tracker.issues(), (std::vector<SetupIssue>{SetupIssue::adbMissing(), SetupIssue::streamServerMismatch("2.0")}));
    // Same family as the 2.0 mismatch, so it takes that entry's place: the next list holds the
    // missing server and no mismatch. The database issue, raised last, still lands between adb and
    // the stream server.
    tracker.raise(SetupIssue::streamServerMissing());
    tracker.raise(SetupIssue::databaseUnavailable());
    EXPECT_EQ(tracker.issues(), (std::vector<SetupIssue>{SetupIssue::adbMissing(), SetupIssue::databaseUnavailable(),
                                                         SetupIssue::streamServerMissing()}));
    // Clearing goes by family, so the caller need not know which issue is current. The repeated
    // call finds nothing left to remove and must be harmless, and the database issue survives
    // because its family was not probed.
    tracker.probeSucceeded(SetupIssue::Family::streamServer);
    tracker.probeSucceeded(SetupIssue::Family::streamServer);
    tracker.probeSucceeded(SetupIssue::Family::adb);
    EXPECT_EQ(tracker.issues(), (std::vector<SetupIssue>{SetupIssue::databaseUnavailable()}));
}

}  // namespace
}  // namespace vantle
