/*
 * Pins down what callers of the streaming interface rely on: the profile texts and limits, the
 * wording and equality of its errors, and the behaviour a driver inherits. MinimalDriver
 * implements the required operations by recording their arguments or doing nothing. The last test
 * calls inherited operations on it and reads those records, which shows how the defaults are built
 * on the required ones.
 */
#include <gtest/gtest.h>

#include <vector>

#include "VantleStream/StreamManaging.hpp"

using namespace vantle;

TEST(StreamProfile, AcceptsExactlyTheTwoRawValues) {
    EXPECT_EQ(streamProfileFromRawValue("720p60"), StreamProfile::p720);
    EXPECT_EQ(streamProfileFromRawValue("1080p60"), StreamProfile::p1080);
    // Matching is exact: letter case, a missing frame rate and a leading space each give nullopt
    // rather than a nearest profile.
    for (const char* text : {"720P60", "1080P60", "720p", "1080", "", " 720p60"}) {
        EXPECT_EQ(streamProfileFromRawValue(text), std::nullopt) << text;
    }
    // The size limit is the long side of the picture: 1280 for a 720p profile, not the 720 in its
    // raw value.
    EXPECT_EQ(maxSize(StreamProfile::p720), 1280);
    EXPECT_EQ(maxSize(StreamProfile::p1080), 1920);
    EXPECT_EQ(videoBitRate(StreamProfile::p720), "8M");
    EXPECT_EQ(videoBitRate(StreamProfile::p1080), "16M");
    EXPECT_EQ(maxFPS(StreamProfile::p1080), 60);
    EXPECT_EQ(allStreamProfiles[0], StreamProfile::p720);
}

TEST(StreamError, MessagesAndEquality) {
    const auto exited = StreamError::exitedUnexpectedly(2, "ERROR: device gone");
    EXPECT_STREQ(exited.what(), "The stream ended unexpectedly (exit 2)");
    EXPECT_EQ(exited.stderrTail(), "ERROR: device gone");
    EXPECT_STREQ(StreamError::versionMismatch("(timed out)", "4.1").what(),
                 "scrcpy (timed out) found, but 4.1 is required");
    EXPECT_STREQ(StreamError::serverStartFailed("no device").what(),
                 "The stream server didn't start on the handheld (no device)");
    EXPECT_STREQ(StreamError::scrcpyNotFound().what(), "scrcpy not found");

    // Equality looks past the message: what() shows just the exit code, yet a different stderr
    // tail makes two errors unequal. The kind counts too, so two errors both carrying "x" still
    // differ.
    EXPECT_EQ(exited, StreamError::exitedUnexpectedly(2, "ERROR: device gone"));
    EXPECT_FALSE(exited == StreamError::exitedUnexpectedly(2, "other"));
    EXPECT_FALSE(exited == StreamError::exitedUnexpectedly(3, "ERROR: device gone"));
    EXPECT_FALSE(StreamError::serverStartFailed("x") == StreamError::versionMismatch("x", ""));
}

namespace {

// A driver that supplies only the required operations.
class MinimalDriver : public StreamManaging {
public:
    using StreamManaging::start;

    std::string verifyInstallation() override { return "4.1"; }
    std::optional<std::int64_t> start(const std::string& serial, StreamProfile, InputMode,
                                      const std::optional<std::string>& windowTitle,
                                      const std::optional<std::string>& displaySize,
                                      const std::optional<std::string>& resumeComponent,
                                      const std::optional<IntentExtras>& resumeExtras, bool turnScreenOff,
                                      std::stop_token) override {
        startedSerial = serial;
        startedTurnScreenOff = turnScreenOff;
        // True when the four optional arguments all arrived empty, so one flag tells whether a
        // shorter call filled them with nothing.
        startedWithNoExtras = !windowTitle && !displaySize && !resumeComponent && !resumeExtras;
        return std::nullopt;
    }
    void stop() override {}
    void setUnexpectedExitHandler(UnexpectedExitHandler) override {}
    bool isRunning() override { return false; }
    void togglePauseMenu() override {}
    void setGamePaused(bool paused) override { pauseCalls.push_back(paused); }
    void setPauseMenuHandler(PauseMenuHandler) override {}

    std::string startedSerial;
    bool startedTurnScreenOff = false;
    bool startedWithNoExtras = false;
    std::vector<bool> pauseCalls;
};

}  // namespace

TEST(StreamManaging, DefaultsOfADriverWithOnlyTheRequiredOperations) {
    MinimalDriver driver;
    EXPECT_FALSE(driver.isGamePaused());
    EXPECT_FALSE(driver.sendEscapeForGracefulExit());
    EXPECT_FALSE(driver.preservesContentOnTeardown());
    EXPECT_FALSE(driver.supportsPhysicalDisconnectRecovery());
    EXPECT_EQ(driver.lastFramePNG(), std::nullopt);
    EXPECT_TRUE(driver.frontCoreForCommand());
    EXPECT_NO_THROW(driver.armPhysicalDisconnectRecovery("a/b", 1, 2));

    // Neither call is overridden here. Between them the inherited versions call
    // setGamePaused(true) and then setGamePaused(false), which is what pauseCalls holds
    // afterwards.
    EXPECT_TRUE(driver.prepareForHandheldReturn());
    driver.prepareForGracefulExit();
    EXPECT_EQ(driver.pauseCalls, (std::vector<bool>{true, false}));

    // Overriding one start hides the base class's other overloads, so this three-argument call
    // depends on the using declaration in MinimalDriver. It reaches the override with
    // turnScreenOff true and no optional values.
    driver.start("ABC123", StreamProfile::p720, InputMode::handheldControls);
    EXPECT_EQ(driver.startedSerial, "ABC123");
    EXPECT_TRUE(driver.startedTurnScreenOff);
    EXPECT_TRUE(driver.startedWithNoExtras);
}
