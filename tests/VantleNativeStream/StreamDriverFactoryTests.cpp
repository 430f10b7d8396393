// The one place that turns the coordinator's choice into a stream driver: the scrcpy program only
// when asked for and adb's path is known, the built-in driver otherwise.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "RecordingPlayerSurface.hpp"
#include "VantleADB/ADB.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleNativeStream/StreamDriverFactory.hpp"
#include "VantleStream/ScrcpyManager.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

class StreamDriverFactoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X's in place, so the pattern must be a writable string.
        // Afterwards the same string holds the real path.
        std::string pattern = (fs::temp_directory_path() / "vantle-driver-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        // A scrcpy program that says its version, and a stream server file.
        scrcpy_ = root_ / "scrcpy";
        // The temporary stream closes at the end of the statement, so the script is fully written
        // before a test runs it.
        std::ofstream(scrcpy_) << "#!/bin/sh\necho 'scrcpy 4.1 <https://example.invalid>'\n";
        // The execute bit is needed because the script is started as a program.
        fs::permissions(scrcpy_, fs::perms::owner_all);
        serverFile_ = root_ / "scrcpy-server";
        std::ofstream(serverFile_) << "server\n";
        // The old value is copied before setenv, which may invalidate the pointer from getenv. An
        // unset variable stays nullopt, which TearDown turns back into unsetenv.
        const char* old = std::getenv("VANTLE_SCRCPY_PATH");
        if (old) oldScrcpyPath_ = old;
        ::setenv("VANTLE_SCRCPY_PATH", scrcpy_.c_str(), 1);
        services_.preferences = &preferences_;
        services_.surfaces = std::make_shared<testing::RecordingSurfaceFactory>();
        services_.runner = runner_;
    }
    void TearDown() override {
        oldScrcpyPath_ ? ::setenv("VANTLE_SCRCPY_PATH", oldScrcpyPath_->c_str(), 1) : ::unsetenv("VANTLE_SCRCPY_PATH");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    fs::path root_, scrcpy_, serverFile_;
    std::optional<std::string> oldScrcpyPath_;
    // Must stay declared before adb_, whose initializer uses it.
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
    std::shared_ptr<ADBServing> adb_ = std::make_shared<ADB>("/usr/bin/adb", runner_);
    InMemoryPreferences preferences_;
    StreamDriverServices services_;
};

TEST_F(StreamDriverFactoryTest, TheScrcpyProgramDrivesOnlyWhenAskedForAndAdbIsKnown) {
    const auto legacy = makeStreamDriver({true, std::string("/usr/bin/adb"), nullptr, std::nullopt}, services_);
    ASSERT_NE(std::dynamic_pointer_cast<ScrcpyManager>(legacy), nullptr);
    // The script prints "scrcpy 4.1 <...>", and only the "4.1" is expected back.
    EXPECT_EQ(legacy->verifyInstallation(), "4.1");  // the program found through the locator, run for real
    EXPECT_FALSE(legacy->supportsPhysicalDisconnectRecovery());

    // Without adb's path the built-in driver takes over, with the server file it was given.
    for (const StreamDriverSelection& selection :
         {StreamDriverSelection{true, std::nullopt, adb_, serverFile_.string()},
          StreamDriverSelection{false, std::string("/usr/bin/adb"), adb_, serverFile_.string()}}) {
        // Each selection lacks one of the two conditions: the first asks for scrcpy without a
        // path, the second has a path but does not ask.
        const auto native = makeStreamDriver(selection, services_);
        ASSERT_NE(std::dynamic_pointer_cast<NativeStreamManager>(native), nullptr);
        EXPECT_EQ(native->verifyInstallation(), "4.1");
    }
    // A missing server file does not stop the driver from being made; the error comes only at
    // verification.
    const auto missing = makeStreamDriver({false, std::nullopt, adb_, (root_ / "missing").string()}, services_);
    EXPECT_THROW(missing->verifyInstallation(), StreamError);
}

TEST_F(StreamDriverFactoryTest, ADriverWithoutWhatItNeedsIsNotMade) {
    // Changing a copy leaves the fixture's services complete for the checks below.
    auto noRunner = services_;
    noRunner.runner = nullptr;
    EXPECT_THROW(makeStreamDriver({true, std::string("/usr/bin/adb"), nullptr, std::nullopt}, noRunner),
                 std::invalid_argument);
    EXPECT_THROW(makeStreamDriver({false, std::nullopt, nullptr, std::nullopt}, services_), std::invalid_argument);
    auto noSurfaces = services_;
    noSurfaces.surfaces = nullptr;
    EXPECT_THROW(makeStreamDriver({false, std::nullopt, adb_, std::nullopt}, noSurfaces), std::invalid_argument);
}

}  // namespace
}  // namespace vantle
