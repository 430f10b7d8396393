/*
 * Checks the small value types and pure decisions of the adb layer: error texts and equality,
 * stored status texts, names read out of mDNS services, the search for the adb executable, and
 * when mDNS is asked again. The larger tests are tables of inputs and expected results, run in a
 * loop that names the failing row. The locator tests pass in the environment and the executable
 * check as functions, then repeat a few calls against the process's own VANTLE_ADB_PATH, which
 * they set and must unset before the next test runs. Those last calls also need Debian's adb
 * installed at /usr/bin/adb.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "TestSupport.hpp"

#include <map>
#include <set>

#include "VantleADB/ADB.hpp"
#include "VantleADB/ADBDeviceState.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleADB/DiscoveryCoalesce.hpp"
#include "VantleADB/ProcessRunner.hpp"

using namespace vantle;

// Texts are compared whole, so a reworded message has to be changed here too. The errors about a
// command put "adb" in front themselves, which is why the label passed in is "devices" and not
// "adb devices". Seconds are shown with one decimal: 15 becomes 15.0s, 0.3 stays 0.3s.
TEST(ADBError, UserTexts) {
    struct Case {
        ADBError error;
        std::string text;
    };
    const std::vector<Case> cases{
        {ADBError::pairingFailed("192.0.2.20", 37099, "timed out after 20.0s"),
         "Pairing with 192.0.2.20:37099 failed: timed out after 20.0s"},
        {ADBError::connectFailed("192.0.2.20", 5555, "Connection refused"), "Connect to 192.0.2.20:5555 failed: Connection refused"},
        {ADBError::unauthorized("R5CT"), "Device R5CT needs approval on the handheld"},
        {ADBError::offline("R5CT"), "Device R5CT is offline \u2014 reconnect"},
        {ADBError::unreachable("R5CT"), "Device R5CT is unreachable"},
        {ADBError::commandFailed("shell pm list packages", -1, "boom"), "adb shell pm list packages exited -1: boom"},
        {ADBError::pathNotFound("/sdcard/x"), "Not found on device: /sdcard/x"},
        {ADBError::packageNotFound("com.x"), "Package not installed: com.x"},
        {ADBError::timeout("devices", 15), "adb devices timed out after 15.0s"},
        {ADBError::timeout("devices", 0.3), "adb devices timed out after 0.3s"},
        {ADBError::unexpectedOutput("forward tcp:0", "?"), "Unexpected output from adb forward tcp:0: ?"},
        {ADBError::pullFailed("/sdcard/a", "exit code 1"), "Pull of /sdcard/a failed: exit code 1"},
        {ADBError::adbNotFound(), "adb executable not found"},
        {ADBError::adbPathUnusable("/opt/sdk/adb", "does not exist"), "VANTLE_ADB_PATH names /opt/sdk/adb, which does not exist"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}

// Equality covers the case and its values together: two timeouts differing only in seconds are
// unequal, and so are two cases holding the same serial.
TEST(ADBError, EqualityAndRelabeling) {
    EXPECT_EQ(ADBError::timeout("devices", 15), ADBError::timeout("devices", 15));
    EXPECT_FALSE(ADBError::timeout("devices", 15) == ADBError::timeout("devices", 20));
    EXPECT_FALSE(ADBError::offline("A") == ADBError::unreachable("A"));

    // Relabeling swaps the command text and keeps the rest, here the 15 seconds, so a full path
    // with its serial option can be shown as the short "shell ls".
    const auto relabeled = ADBError::timeout("/usr/bin/adb -s X shell ls", 15).relabeled("shell ls");
    EXPECT_EQ(relabeled, ADBError::timeout("shell ls", 15));
    EXPECT_EQ(relabeled.message(), "adb shell ls timed out after 15.0s");
    EXPECT_EQ(ADBError::commandFailed("/usr/bin/adb devices", -1, "x").relabeled("devices"),
              ADBError::commandFailed("devices", -1, "x"));
    // Errors that hold no command come back unchanged, so a caller can relabel without first
    // looking at the kind.
    EXPECT_EQ(ADBError::adbNotFound().relabeled("devices"), ADBError::adbNotFound());
    EXPECT_EQ(ADBError::offline("A").relabeled("devices"), ADBError::offline("A"));
}

// The match is on the whole text and its letter case. Anything else, the empty text included,
// gives no status rather than some default one.
TEST(ADBDeviceStatus, StoredTextsMatchExactly) {
    EXPECT_EQ(adbDeviceStatusFromStoredText("device"), ADBDeviceStatus::device);
    EXPECT_EQ(adbDeviceStatusFromStoredText("unauthorized"), ADBDeviceStatus::unauthorized);
    EXPECT_EQ(adbDeviceStatusFromStoredText("offline"), ADBDeviceStatus::offline);
    for (const char* other : {"Device", "OFFLINE", "recovery", "", "authorizing"})
        EXPECT_FALSE(adbDeviceStatusFromStoredText(other).has_value()) << other;
    EXPECT_EQ(toStoredText(ADBDeviceStatus::unauthorized), "unauthorized");
}

// The instance name loses a leading dot and ends before the service type. For the serial, "adb-"
// is removed and then the part after the last hyphen: "adb-AB-CD-EF-xyz12" leaves "AB-CD-EF". With
// no further hyphen the whole rest counts, so "adb-R5CT" gives "R5CT". An empty rest, as in
// "adb--xyz", or another prefix gives no serial.
TEST(ADBServiceEndpoint, InstanceNameAndAdvertisedSerial) {
    struct Case {
        std::string serviceName, instance;
        std::optional<std::string> serial;
    };
    const std::vector<Case> cases{
        {"adb-R5CT-Ab12cd._adb-tls-connect._tcp", "adb-R5CT-Ab12cd", "R5CT"},
        {"adb-R5CT-Ab12cd", "adb-R5CT-Ab12cd", "R5CT"},
        {"adb-AB-CD-EF-xyz12", "adb-AB-CD-EF-xyz12", "AB-CD-EF"},
        {"adb-R5CT", "adb-R5CT", "R5CT"},
        {"adb--xyz", "adb--xyz", std::nullopt},
        {"studio-Ab12Cd34", "studio-Ab12Cd34", std::nullopt},
        {".adb-R5CT-x._tcp", "adb-R5CT-x", "R5CT"},
        {"", "", std::nullopt},
        // Real: an mDNS instance renamed after a clash carries a space.
        {"adb-4c753791-lL2him (2)._adb-tls-connect._tcp", "adb-4c753791-lL2him (2)", "4c753791"},
    };
    for (const auto& c : cases) {
        // The other fields stay the same for each row, so the results can come from the service
        // name alone.
        const ADBServiceEndpoint e{c.serviceName, "connect", "h", 1};
        EXPECT_EQ(e.instanceName(), c.instance) << c.serviceName;
        EXPECT_EQ(e.advertisedHardwareSerial(), c.serial) << c.serviceName;
    }
}

// Where adb is looked for, in order, from the environment the application was started with.
TEST(ADBLocator, NamedThenPathThenTheAndroidSDKThenTheFixedFolders) {
    using Env = std::map<std::string, std::string>;
    // In the PATH row the relative and empty entries are dropped and "/bin/" loses its slash. A
    // folder met twice keeps its first position: /usr/bin/adb comes from PATH, so only
    // /usr/local/bin/adb is added at the end. The SDK folders follow in the order ANDROID_HOME,
    // ANDROID_SDK_ROOT, then Android/Sdk under HOME.
    const struct {
        const char* what;
        Env environment;
        std::vector<std::string> candidates;
        // The places text names PATH as a whole and still lists the SDK and fixed folders that
        // PATH already holds, so it can name more than the candidates add. A named adb is not
        // mentioned in it.
        std::string places;
    } cases[] = {
        {"nothing set", {}, {"/usr/local/bin/adb", "/usr/bin/adb"}, "on PATH, in /usr/local/bin and /usr/bin"},
        {"the platform-tools archive on PATH, the home folder known",
         {{"PATH", "/home/ada/Android/Sdk/platform-tools:/usr/bin:relative::/bin/"}, {"HOME", "/home/ada"}},
         {"/home/ada/Android/Sdk/platform-tools/adb", "/usr/bin/adb", "/bin/adb", "/usr/local/bin/adb"},
         "on PATH, in /home/ada/Android/Sdk/platform-tools, /usr/local/bin and /usr/bin"},
        {"the SDK's variables",
         {{"ANDROID_HOME", "/opt/android-sdk"}, {"ANDROID_SDK_ROOT", "/srv/sdk/"}, {"HOME", "/home/ada"}},
         {"/opt/android-sdk/platform-tools/adb", "/srv/sdk/platform-tools/adb", "/home/ada/Android/Sdk/platform-tools/adb",
          "/usr/local/bin/adb", "/usr/bin/adb"},
         "on PATH, in /opt/android-sdk/platform-tools, /srv/sdk/platform-tools, /home/ada/Android/Sdk/platform-tools, "
         "/usr/local/bin and /usr/bin"},
        {"relative SDK folders are not looked in", {{"ANDROID_HOME", "sdk"}, {"HOME", ""}},
         {"/usr/local/bin/adb", "/usr/bin/adb"}, "on PATH, in /usr/local/bin and /usr/bin"},
        {"the named adb first, taken as it stands", {{"VANTLE_ADB_PATH", " ~/adb "}, {"PATH", "/usr/bin"}},
         {" ~/adb ", "/usr/bin/adb", "/usr/local/bin/adb"}, "on PATH, in /usr/local/bin and /usr/bin"},
        {"an empty name is no name", {{"VANTLE_ADB_PATH", ""}}, {"/usr/local/bin/adb", "/usr/bin/adb"},
         "on PATH, in /usr/local/bin and /usr/bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An unset variable gives nullopt while a set but empty one gives an empty string. The
        // rows with an empty HOME and an empty VANTLE_ADB_PATH depend on that difference.
        const auto environment = [&](const std::string& name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            if (found == c.environment.end()) return std::nullopt;
            return found->second;
        };
        EXPECT_EQ(ADBLocator::candidatePaths(environment), c.candidates);
        EXPECT_EQ(ADBLocator::searchedPlaces(environment), c.places);
        for (const auto& path : c.candidates) {
            EXPECT_EQ(path.find("homebrew"), std::string::npos) << "a macOS folder on Linux";
        }
    }

    // The first executable candidate wins: PATH before the SDK, the SDK before the fixed folders.
    const auto only = [](std::set<std::string> executable) {
        // The set is captured by copy because the parameter no longer exists when the returned
        // check is called.
        return [executable](const std::string& p) { return executable.contains(p); };
    };
    // Two different SDK folders, one on PATH and one in ANDROID_HOME, let the result show which
    // source won. The candidates are the home SDK, /usr/bin, /opt/android-sdk/platform-tools and
    // /usr/local/bin, in that order.
    const Env sdkUser{{"PATH", "/home/ada/Android/Sdk/platform-tools:/usr/bin"}, {"HOME", "/home/ada"},
                      {"ANDROID_HOME", "/opt/android-sdk"}};
    const auto sdkEnvironment = [&](const std::string& name) -> std::optional<std::string> {
        const auto found = sdkUser.find(name);
        if (found == sdkUser.end()) return std::nullopt;
        return found->second;
    };
    EXPECT_EQ(ADBLocator::locate(sdkEnvironment, only({"/home/ada/Android/Sdk/platform-tools/adb", "/usr/bin/adb"})),
              "/home/ada/Android/Sdk/platform-tools/adb");
    EXPECT_EQ(ADBLocator::locate(sdkEnvironment, only({"/opt/android-sdk/platform-tools/adb", "/usr/local/bin/adb"})),
              "/opt/android-sdk/platform-tools/adb");
    EXPECT_EQ(ADBLocator::locate(sdkEnvironment, only({"/usr/local/bin/adb"})), "/usr/local/bin/adb");
    // Finding no adb is an empty result and not an exception, unlike a named adb that cannot run.
    EXPECT_EQ(ADBLocator::locate(sdkEnvironment, only({})), std::nullopt);

    // The application's own environment, read afresh on each call.
    ::setenv("VANTLE_ADB_PATH", " ~/adb ", 1);
    EXPECT_EQ(ADBLocator::candidatePaths().front(), " ~/adb ");
    EXPECT_EQ(ADBLocator::locate(only({" ~/adb ", "/usr/bin/adb"})), " ~/adb ");
    ::unsetenv("VANTLE_ADB_PATH");
    // The same process now gets another answer, so the named path was not kept from the earlier
    // call.
    EXPECT_EQ(ADBLocator::locate(only({"/usr/bin/adb"})), "/usr/bin/adb");

    // The real test: a folder is not an executable file, Debian's adb is.
    EXPECT_FALSE(ADBLocator::isExecutableRegularFile("/usr/bin"));
    // A path that does not exist gives false and must not throw.
    EXPECT_FALSE(ADBLocator::isExecutableRegularFile("/nonexistent/adb"));
    EXPECT_TRUE(ADBLocator::isExecutableRegularFile("/usr/bin/adb"));
}

// An adb the user named that is not there is an error that says so; Debian's adb in its usual place
// is not taken instead.
TEST(ADBLocator, ANamedAdbThatCannotRunIsAnErrorNotAFallback) {
    vantle::testing::ScratchFolder dir;
    // The file gets mode 0644, with no execute bit for anybody. Even root may not run such a file,
    // so the third row holds whichever user runs the tests.
    const auto plain = dir.path() / "adb";
    vantle::testing::writeFile(plain, "#!/bin/sh\n");
    ::chmod(plain.c_str(), 0644);
    const struct {
        std::string named;
        std::string text;
    } cases[] = {
        {(dir.path() / "missing" / "adb").string(),
         "VANTLE_ADB_PATH names " + (dir.path() / "missing" / "adb").string() + ", which does not exist"},
        {dir.path().string(), "VANTLE_ADB_PATH names " + dir.path().string() + ", which is a folder, not the adb program"},
        {plain.string(), "VANTLE_ADB_PATH names " + plain.string() + ", which is not an executable file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        ::setenv("VANTLE_ADB_PATH", c.named.c_str(), 1);
        // A plain try block is used because the error's kind, path and text are all examined.
        // Returning normally is the failure, and the message then shows which adb was taken
        // instead.
        try {
            const auto found = ADBLocator::locate();
            ADD_FAILURE() << "found " << found.value_or("nothing");
        } catch (const ADBError& error) {
            EXPECT_EQ(error.kind(), ADBError::Case::adbPathUnusable);
            EXPECT_EQ(error.path(), c.named);
            EXPECT_EQ(std::string(error.what()), c.text);
        }
        // The host service made without a path meets the same error.
        EXPECT_THROW(ADB(std::nullopt, std::make_shared<ProcessRunner>()), ADBError);
    }
    ::unsetenv("VANTLE_ADB_PATH");
    // With the name gone the usual search applies again. PATH is searched first, so an adb in an
    // earlier PATH folder on the test machine would change this result.
    EXPECT_EQ(ADBLocator::locate(), "/usr/bin/adb");
}

// A change of devices asks at once, whatever the time. Otherwise the wait is inclusive: exactly 12
// s is enough, 11.9 s is not.
TEST(DiscoveryCoalesce, QueriesWhenDevicesChangedOrTwelveSecondsPassed) {
    using namespace std::chrono;
    // A fixed moment keeps the boundary cases exact, which two readings of a real clock could not.
    const auto now = system_clock::time_point(seconds(1'700'000'000));
    EXPECT_TRUE(DiscoveryCoalesce::shouldQueryMDNS(true, now - seconds(1), now));
    EXPECT_TRUE(DiscoveryCoalesce::shouldQueryMDNS(false, now - seconds(12), now));
    EXPECT_FALSE(DiscoveryCoalesce::shouldQueryMDNS(false, now - milliseconds(11'900), now));
    // A default time point is the clock's epoch, so a last query that was never set counts as long
    // ago.
    EXPECT_TRUE(DiscoveryCoalesce::shouldQueryMDNS(false, system_clock::time_point{}, now));
    // A last query in the future, as after the clock was set back, gives -5 s elapsed and
    // therefore waits, unless the devices changed.
    EXPECT_FALSE(DiscoveryCoalesce::shouldQueryMDNS(false, now + seconds(5), now));
    EXPECT_TRUE(DiscoveryCoalesce::shouldQueryMDNS(true, now + seconds(5), now));
    // The most distant past a clock can hold counts as long past, with no overflow on the way.
    EXPECT_TRUE(DiscoveryCoalesce::shouldQueryMDNS(false, system_clock::time_point::min(), now));
    // The steady clock is tried too, as the function accepts time points of either clock.
    EXPECT_TRUE(DiscoveryCoalesce::shouldQueryMDNS(false, steady_clock::time_point::min(), steady_clock::now()));
    EXPECT_FALSE(DiscoveryCoalesce::shouldQueryMDNS(false, system_clock::time_point::max(), now));
}
