/*
 * Checks the one-line texts that shortError gives for the errors of the adb, session, stream,
 * launch and library modules, compared word for word. The first test runs a table of error and
 * expected sentence with the stream driver setting held fixed. The second changes that setting,
 * because the text for a missing scrcpy depends on it, and checks useLegacyScrcpy alongside. Both
 * set VANTLE_STREAM_DRIVER through ScopedEnv before any error is built, so a value in the
 * developer's own environment does not decide the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "CoordinatorTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleLibrary/LibraryError.hpp"
#include "VantleSession/SessionError.hpp"
#include "VantleStore/StoreError.hpp"
#include "VantleStream/StreamError.hpp"

namespace vantle {
namespace {

using controllertest::ScopedEnv;

// An added or reworded error needs its row here changed too: the comparison is exact, down to the
// closing full stop and the dash in the scrcpy text.
TEST(ShortError, EachKnownErrorHasItsOneLineText) {
    // Must come before the rows run. The scrcpyNotFound row expects the text for the driver that
    // is not "scrcpy"; with the variable set to "scrcpy" that row would get the legacy sentence
    // instead.
    ScopedEnv driver("VANTLE_STREAM_DRIVER", std::nullopt);
    // Held in a local because its row expects the error's own what(), so the same object gives
    // both sides. The row's lambda captures it by reference, so it has to outlive the table.
    const ADBError unauthorized = ADBError::unauthorized("RP5");
    // The text is a function, not a finished string, so each error is built and worded when the
    // loop below reaches its row and not while the table is being filled.
    struct Case {
        std::function<std::string()> text;
        std::string expected;
    };
    // Rows with a detail show how it is framed: "no ROM" becomes "Preflight failed: no ROM.",
    // while a refusal that already ends in "." or "!" gets no second mark. Some details are left
    // out on purpose: "secret tail" and "/sdcard/roms" must not show up in their sentences.
    const std::vector<Case> cases{
        {[&] { return shortError(unauthorized); }, unauthorized.what()},
        {[] { return shortError(SessionError::deviceUnreachable("RP5")); }, "Handheld RP5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
        // adb's own word names the handheld by its serial: it is said without it.
        {[] { return shortError(ADBError::unreachable("RP5SIM0001")); },
         "The handheld can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
        {[] { return shortError(SessionError::deviceNotAnswering("RP5")); }, "Handheld RP5 didn't answer in time."},
        {[] { return shortError(SessionError::deviceUnreachable("RP5", "Retroid Pocket 5")); },
         "Retroid Pocket 5 can't be reached. Plug it in again or check its Wi-Fi connection, then try again."},
        {[] { return shortError(SessionError::deviceNotAnswering("RP5", "Retroid Pocket 5")); },
         "Retroid Pocket 5 didn't answer in time."},
        {[] { return shortError(SessionError::preflightFailed("no ROM")); }, "Preflight failed: no ROM."},
        {[] { return shortError(SessionError::preflightRefused("Couldn't store a save copy on this PC.")); },
         "Couldn't store a save copy on this PC."},
        {[] { return shortError(SessionError::streamFailed("gone")); }, "Stream failed: gone."},
        {[] { return shortError(SessionError::noDeviceForGame()); }, "No handheld found for this game."},
        {[] { return shortError(SessionError::emulatorRunning()); }, "Close RetroArch on the handheld first."},
        {[] { return shortError(SessionError::sessionAlreadyActive()); }, "A session is already running."},
        {[] { return shortError(StreamError::versionMismatch("3.0", "4.1")); }, "scrcpy 3.0 found, but 4.1 is required."},
        {[] { return shortError(StreamError::exitedUnexpectedly(-9, "secret tail")); },
         "The stream ended unexpectedly (exit -9)."},
        {[] { return shortError(StreamError::serverStartFailed("no socket")); },
         "The stream server didn't start on the handheld (no socket)."},
        {[] { return shortError(StreamError::serverSilent(10)); },
         "The handheld's stream server did not answer within 10 s. Wake and unlock the handheld, then press Play "
         "again; if it still doesn't answer, restart the handheld."},
        {[] { return shortError(StreamError::serverFileMismatch("4.0", "4.1", "/opt/s")); },
         "The stream server file /opt/s is from scrcpy 4.0, but Vantle needs the one from scrcpy 4.1. Download "
         "scrcpy-server-v4.1 from github.com/Genymobile/scrcpy/releases/tag/v4.1, check its SHA-256 against the one "
         "published there, and save it as /usr/local/share/scrcpy/scrcpy-server (or name it in VANTLE_SCRCPY_SERVER); "
         "then press Play again."},
        {[] { return shortError(StreamError::scrcpyNotFound()); },
         "scrcpy-server 4.1 isn't installed — Vantle looks in resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file)."},
        {[] { return shortError(LaunchError::noRecipe(GameSystem::snes)); }, "No launch recipe for SNES."},
        {[] { return shortError(LaunchError::missingCore("/cores/x.so")); }, "Core missing on the handheld: /cores/x.so."},
        {[] { return shortError(LaunchError::packageNotInstalled("org.x")); }, "Not installed on the handheld: org.x."},
        {[] { return shortError(LibraryError::scanFailed("/sdcard/roms", "permission denied")); },
         "Scan failed: permission denied."},
        {[] { return shortError(LibraryError::playlistParseFailed("line 3")); }, "Playlist unreadable: line 3."},
        {[] { return shortError(LibraryError::noDeviceSelected()); }, "No handheld selected."},
        // A failure this system doesn't know is said in its own words, as it came.
        {[] { return shortError(std::runtime_error("disk full")); }, "disk full"},
        {[] { return shortError(SessionError::preflightRefused("Couldn't copy the save. Free space, then try again!")); },
         "Couldn't copy the save. Free space, then try again!"},
    };
    // EXPECT and not ASSERT, so one wrong sentence does not hide the rows after it. A failure
    // prints both strings, which is enough to find the row.
    for (const auto& c : cases) EXPECT_EQ(c.text(), c.expected);
}

TEST(ShortError, TheLegacyDriverIsChosenOnlyByTheExactWord) {
    // Near misses matter here: another case, an empty value and a different word all have to
    // select the same driver as an unset variable.
    for (const char* value : {"scrcpy", "Scrcpy", "SCRCPY", "", "native"}) {
        // Built inside the loop, so each value has its own object, destroyed before the next one
        // is made. The result has to follow the variable at each pass; an answer remembered from
        // the first value, "scrcpy", would fail from "Scrcpy" on.
        ScopedEnv driver("VANTLE_STREAM_DRIVER", value);
        // The conversion to std::string makes this compare characters; two const char pointers
        // would be compared by address.
        const bool legacy = std::string(value) == "scrcpy";
        EXPECT_EQ(useLegacyScrcpy(), legacy) << value;
        // The wording has to agree with the driver choice just checked: only "scrcpy" asks for the
        // scrcpy program, the other four values ask for the scrcpy-server file.
        EXPECT_EQ(shortError(StreamError::scrcpyNotFound()),
                  legacy ? "scrcpy not found — install scrcpy 4.1 from github.com/Genymobile/scrcpy/releases/tag/v4.1 "
                           "(Debian's package is older)."
                         : "scrcpy-server 4.1 isn't installed — Vantle looks in resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file).")
            << value;
    }
}

}  // namespace
}  // namespace vantle
