/*
 * Runs the companion's install, removal and status calls against a scripted adb, so that command
 * lines, their order, time limits and errors can be checked without a handheld. The fixture holds
 * that fake and a freshly signed bundle; clients made from it send their commands to the fake, and
 * the tests read its record afterwards. A full install reads the SDK level, pushes a checked copy
 * of the package, installs it, removes the pushed file, grants permissions, sends SETUP and starts
 * the service. The tests either compare this whole chain or break it at one step and look at what
 * still follows. One that needs an empty record replaces the fake before making its next client.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CompanionTestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleADB/CompanionSignature.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/HandheldHelperTrust.hpp"
#include "VantleADB/HelperSignature.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Preferences.hpp"
#include "VantleSupport/Regex.hpp"

using namespace vantle;
using vantle::testing::bytes;
using vantle::testing::ScratchFolder;
using vantle::testing::writeFile;

namespace {

// The length is given because the text contains a zero byte, where a plain C string would end. It
// counts the 30 bytes exactly, so it must change along with the text.
const std::string package{std::string_view("PK\x03\x04 the companion \x00\x01\x02 package", 30)};
const std::string grantPrefix = "pm grant app.vantle.companion android.permission.";
// Ends in the dot before the action's last word, so SETUP or STATUS is appended directly.
const std::string broadcastPrefix =
    "am broadcast --receiver-foreground --include-stopped-packages -n app.vantle.companion/.BridgeReceiver "
    "-a app.vantle.companion.";

// Imitates what am prints for a broadcast: a line about the intent, then the result with its data
// in double quotes. The JSON travels as base64, which keeps its own quotes from ending the data
// early. Only the two flags vary, as the setup check depends on them.
std::string statusReply(bool enabled, bool permission) {
    const std::string json = std::string(R"({"version": 3, "enabled": )") + (enabled ? "true" : "false") +
                             R"(, "permission": )" + (permission ? "true" : "false") +
                             R"(, "network": "Home", "status": "Connected"})";
    return "Broadcasting: Intent { act=app.vantle.companion.SETUP flg=0x10400000 "
           "cmp=app.vantle.companion/.BridgeReceiver (has extras) }\n"
           "Broadcast completed: result=-1, data=\"" +
           crypto::base64Encode(crypto::bytesOf(json)) + "\"\n";
}

// Stands in for adb: answers each command as a USB handheld with Android 13 would, unless the test
// overrides the answer, and records every call.
class ScriptedADB final : public CommandRunning {
public:
    // One recorded call. The arguments are "-s", the serial, then either "shell" and one command
    // line (4 in all) or "push", the local path and the handheld path (5 in all).
    struct Call {
        std::vector<std::string> arguments;
        double timeout = 0;
        // For a shell call the command line, for a push "push " and the handheld path.
        std::string command;
    };

    // Kept as text and not as a number, so a test can make the handheld answer with something that
    // is no SDK level.
    std::string sdk = "33";
    // Consulted first; returning nullopt falls back to the handheld's usual answer.
    std::function<std::optional<CommandResult>(const Call&)> override;
    // Runs at the push, with the local file's path.
    std::function<void(const std::string& localPath)> onPush;

    // The order matters: a call already cancelled throws before it is recorded, while a call that
    // a hook makes fail is recorded first and still shows up in the list. The push hook runs ahead
    // of the override, so it sees the local file even when the push is then made to fail.
    CommandResult run(const std::string&, const std::vector<std::string>& arguments, double timeoutSeconds,
                      const RunOptions& options) override {
        // As the process runner: a cancelled call ends without an answer.
        throwIfCancelled(options.stop);
        Call call{arguments, timeoutSeconds, {}};
        // A call of another shape keeps an empty command and so falls through to the plain success
        // at the end.
        if (arguments.size() == 4 && arguments[2] == "shell") call.command = arguments[3];
        if (arguments.size() == 5 && arguments[2] == "push") call.command = "push " + arguments[4];
        {
            // The lock covers the append alone. The hooks run outside it and may therefore read
            // calls() themselves, which would deadlock on this non-recursive mutex otherwise.
            std::lock_guard lock(mutex_);
            calls_.push_back(call);
        }
        if (arguments.size() == 5 && arguments[2] == "push" && onPush) onPush(arguments[3]);
        if (override) {
            if (auto answer = override(call)) return *answer;
        }
        // Searching backwards from position 0 can match only at the very front, so rfind(text, 0)
        // == 0 is a prefix test that does not scan the whole command.
        const auto& c = call.command;
        if (c == "getprop ro.build.version.sdk") return {sdk + "\n", "", 0};
        if (c.rfind("pm install -r ", 0) == 0 || c.rfind("pm uninstall ", 0) == 0) return {"Success\n", "", 0};
        // Both flags true is the reply that lets an install go on to the service start.
        if (c.rfind(broadcastPrefix + "SETUP", 0) == 0) return {statusReply(true, true), "", 0};
        if (c.rfind("am start-foreground-service", 0) == 0) {
            return {"Starting service: Intent { cmp=app.vantle.companion/.ConnectionService }\n", "", 0};
        }
        // Pushes, grants and rm succeed silently, as does a STATUS broadcast, which then holds no
        // status unless a test overrides it.
        return {"", "", 0};
    }

    // Returns a copy made under the lock, so a caller can walk through it while further calls are
    // being recorded.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        for (const auto& call : calls()) out.push_back(call.command);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Writes a complete signed companion folder: manifest, signature and package. A new key pair is
// made for each bundle, so a signature verifies only with the public key of the same object.
struct SignedBundle {
    ScratchFolder folder;
    crypto::Ed25519KeyPair keys = crypto::ed25519GenerateKeyPair();
    // Built from the key pair, so it has to stay declared after it; members are initialised in the
    // order of declaration.
    std::string publicKey = crypto::base64Encode(keys.publicKey);

    // With no path the files go into the bundle's own scratch folder, which is removed along with
    // the object. With a path they go there, and the folder is created if needed.
    explicit SignedBundle(const std::filesystem::path& at = {}) {
        const auto directory = at.empty() ? folder.path() : at;
        // The dumped text is kept because the signature covers exactly these bytes. Dumping again
        // with another indent would give a manifest that no longer fits its signature.
        const auto manifest = CompanionSignature::Manifest::forPackage(7, bytes(package), "cert").toJson().dump(2);
        std::filesystem::create_directories(directory);
        writeFile(directory / "manifest.json", manifest);
        // The signature file is base64 text with a newline at its end, which the reader has to
        // tolerate.
        writeFile(directory / "manifest.sig",
                  crypto::base64Encode(crypto::ed25519Sign(crypto::bytesOf(manifest), keys.secretKey)) + "\n");
        writeFile(directory / "vantle-companion.apk", package);
    }
};

// GoogleTest builds a new fixture object for each test, so the fake, the keys and the files do not
// carry over, and a test may damage its bundle freely.
class CompanionInstall : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedADB> adb = std::make_shared<ScriptedADB>();
    SignedBundle bundle;

    // The default serial has the plain form that counts as a USB connection; the install refuses
    // network, emulator and mDNS forms.
    ADBClient client(const std::string& serial = "R5CT20ABCDE") { return ADBClient(serial, "/opt/fake/adb", adb); }
    // Passes the folder and key directly, bypassing the preferences and the resources folder. The
    // client is made at the call, so it uses whichever fake is in place then.
    void install(const std::string& network = "Home", const std::string& serial = "R5CT20ABCDE") {
        auto c = client(serial);
        AndroidCompanion::install(c, network, bundle.folder.path(), bundle.publicKey);
    }
    // The staged name is random, so tests read it back from the first push. It drops the 5
    // characters of "push ", and the result is empty when nothing was pushed.
    std::string stagingPath() const {
        for (const auto& command : adb->commands())
            if (command.rfind("push ", 0) == 0) return command.substr(5);
        return {};
    }
    // Shell command lines carry the path in single quotes, while push receives it as a separate
    // argument without them.
    std::string quotedStaging() const { return "'" + stagingPath() + "'"; }
};

// Returns a copy of the expected exception so that its details can be compared. An exception of
// another type passes through and fails the test.
template <typename E, typename F>
E thrown(F&& f) {
    try {
        f();
    } catch (const E& error) {
        return error;
    }
    // Stands outside the try block, so it cannot be caught as E even if E were a base of
    // runtime_error.
    throw std::runtime_error("nothing thrown");
}

}  // namespace

TEST_F(CompanionInstall, RunsTheStepsInOrderAndPushesExactlyTheVerifiedBytes) {
    std::string pushedFrom;
    // The pushed file has to be examined inside the hook, since it is deleted by the time the
    // install returns.
    adb->onPush = [&](const std::string& localPath) {
        pushedFrom = localPath;
        // The bundle changing after the check cannot change what is installed.
        writeFile(bundle.folder.path() / "vantle-companion.apk", std::string("evil"));
        EXPECT_EQ(vantle::testing::readFile(localPath), package);
        // The word struct is needed because the function stat hides the type of the same name.
        struct stat info {};
        // In a lambda a failed ASSERT leaves the lambda only; the install carries on after it.
        ASSERT_EQ(::stat(localPath.c_str(), &info), 0);
        // The mask removes the file type bits. What remains must be read and write for the owner
        // and nothing for others.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_NE(std::filesystem::path(localPath).parent_path(), bundle.folder.path());
    };
    // The quotes in the name test the shell quoting: each one closes the quoted text, adds an
    // escaped quote and opens it again, so 'n' arrives in the command as '\''n'\''.
    install("Home Wi-Fi 'n' more");

    // The name holds a random version 4 UUID in capitals: the third group starts with 4 and the
    // fourth with 8, 9, A or B.
    const Regex staging("/data/local/tmp/vantle-companion-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\.apk");
    ASSERT_TRUE(staging.matches(stagingPath())) << stagingPath();
    // The staged file is removed directly after pm install, before the grants, so it does not stay
    // on the handheld while the remaining steps run.
    const std::vector<std::string> expected = {
        "getprop ro.build.version.sdk",
        "push " + stagingPath(),
        "pm install -r " + quotedStaging(),
        "rm -f " + quotedStaging(),
        grantPrefix + "WRITE_SECURE_SETTINGS",
        grantPrefix + "ACCESS_COARSE_LOCATION",
        grantPrefix + "ACCESS_FINE_LOCATION",
        grantPrefix + "ACCESS_BACKGROUND_LOCATION",
        grantPrefix + "POST_NOTIFICATIONS",
        broadcastPrefix + "SETUP --es 'network' 'Home Wi-Fi '\\''n'\\'' more' --ez wireless false",
        "am start-foreground-service -n app.vantle.companion/.ConnectionService",
    };
    EXPECT_EQ(adb->commands(), expected);

    const auto calls = adb->calls();
    // Seconds, position by position for the expected commands: 30 for the push, 45 for pm install,
    // 15 for the rest. The size check below keeps the loop from reading past this list.
    const std::vector<double> timeouts = {15, 30, 45, 15, 15, 15, 15, 15, 15, 15, 15};
    ASSERT_EQ(calls.size(), timeouts.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].timeout, timeouts[i]) << calls[i].command;
        EXPECT_EQ(calls[i].arguments.at(0), "-s");
        EXPECT_EQ(calls[i].arguments.at(1), "R5CT20ABCDE");
    }
    // Argument 3 of a push is the local file, here the temporary copy that the hook examined.
    EXPECT_EQ(calls[1].arguments.at(3), pushedFrom);
    EXPECT_FALSE(std::filesystem::exists(pushedFrom));

    // A second install (of the restored package) stages under a new name.
    writeFile(bundle.folder.path() / "vantle-companion.apk", package);
    // Read before the fake is replaced, because stagingPath() looks at the current one.
    const auto first = stagingPath();
    auto again = std::make_shared<ScriptedADB>();
    adb = again;
    install();
    EXPECT_NE(stagingPath(), first);
}

// Level 30 is the lowest supported, and 33 adds the notification grant. Spaces and a carriage
// return around the number are ignored and a plus sign is accepted, so " 34 \r" is 34 and "+31" is
// 31. Text that is no number, has a gap inside or is too large for an integer counts as
// unsupported instead of raising a parse error.
TEST_F(CompanionInstall, TheSdkLevelDecidesSupportAndTheNotificationGrant) {
    struct Case {
        const char* reply;
        bool supported;
        bool notifications;
    };
    const Case cases[] = {
        {"29", false, false}, {"30", true, false},  {"32", true, false},   {"33", true, true},  {"+31", true, false},
        {" 34 \r", true, true}, {"", false, false}, {"R", false, false},   {"3 0", false, false},
        {"-30", false, false}, {"99999999999999999999", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        adb = std::make_shared<ScriptedADB>();
        adb->sdk = c.reply;
        if (!c.supported) {
            const auto failure = thrown<AndroidCompanion::Failure>([&] { install(); });
            EXPECT_EQ(failure.kind(), AndroidCompanion::Failure::Case::unsupported);
            // The SDK query is the one command sent; nothing was pushed.
            EXPECT_EQ(adb->commands().size(), 1u);
            continue;
        }
        install();
        const auto commands = adb->commands();
        std::vector<std::string> grants;
        // Keeps the grants alone and strips their common prefix, so a difference in the other
        // steps does not disturb this comparison.
        for (const auto& command : commands)
            if (command.rfind(grantPrefix, 0) == 0) grants.push_back(command.substr(grantPrefix.size()));
        std::vector<std::string> expected = {"WRITE_SECURE_SETTINGS", "ACCESS_COARSE_LOCATION", "ACCESS_FINE_LOCATION",
                                             "ACCESS_BACKGROUND_LOCATION"};
        if (c.notifications) expected.push_back("POST_NOTIFICATIONS");
        EXPECT_EQ(grants, expected);
    }
}

TEST_F(CompanionInstall, ChecksBeforeThePushStopTheInstallWithoutTouchingTheHandheld) {
    // A network address, an emulator and an mDNS name are refused from the serial alone, before
    // even the SDK level is asked for. Setting up recovery has the same rule.
    for (const std::string serial : {"10.0.0.5:5555", "emulator-5554", "adb-R5CT20-x._adb-tls-connect._tcp:1"}) {
        const auto failure = thrown<AndroidCompanion::Failure>([&] { install("Home", serial); });
        EXPECT_EQ(failure.kind(), AndroidCompanion::Failure::Case::usbRequired);
        EXPECT_EQ(failure.message(), "Connect this handheld by USB for companion setup.");
        auto c = client(serial);
        EXPECT_EQ(thrown<AndroidCompanion::Failure>([&] { AndroidCompanion::configureRecovery(c, "Home"); }).kind(),
                  AndroidCompanion::Failure::Case::usbRequired);
    }
    EXPECT_TRUE(adb->calls().empty());

    // The no-break space counts as blank too, so trimming goes beyond the ASCII spaces. Unlike the
    // USB check, this one comes after the SDK query.
    const auto blank = thrown<AndroidCompanion::Failure>([&] { install(" \t\u00a0\n"); });
    EXPECT_EQ(blank.message(), "Enter the Wi-Fi network this handheld should reconnect on.");
    EXPECT_EQ(adb->commands(), std::vector<std::string>{"getprop ro.build.version.sdk"});

    // A network name that cannot travel in the SETUP line is refused before anything is installed.
    adb = std::make_shared<ScriptedADB>();
    EXPECT_EQ(thrown<ADBError>([&] { install("Home\nGuest"); }).kind(), ADBError::Case::unsafeValue);
    EXPECT_EQ(adb->commands(), std::vector<std::string>{"getprop ro.build.version.sdk"});

    // A package changed since it was signed is never pushed.
    adb = std::make_shared<ScriptedADB>();
    writeFile(bundle.folder.path() / "vantle-companion.apk", package + "!");
    // The companion check shares the error type of the helper's signature check, so a changed
    // package is reported with the kind changedScript.
    EXPECT_EQ(thrown<HelperSignature::VerificationError>([&] { install(); }).kind(),
              HelperSignature::VerificationError::Case::changedScript);
    EXPECT_EQ(adb->commands(), std::vector<std::string>{"getprop ro.build.version.sdk"});
}

TEST_F(CompanionInstall, AnApplicationWithoutTheBundleReportsItMissing) {
    ScratchFolder resources;
    const char* previous = std::getenv("VANTLE_RESOURCES_DIR");
    // Copied before setenv, since the pointer from getenv may no longer be valid afterwards. Later
    // the pointer serves only to tell whether the variable was set.
    const std::string previousValue = previous ? previous : "";
    setenv("VANTLE_RESOURCES_DIR", resources.path().c_str(), 1);
    InMemoryPreferences preferences;
    auto c = client();

    // This overload is given no folder or key. It looks in the Companion folder under
    // VANTLE_RESOURCES_DIR and takes the key from the preferences.
    const auto missing =
        thrown<HelperSignature::VerificationError>([&] { AndroidCompanion::install(c, "Home", preferences); });
    EXPECT_EQ(missing.kind(), HelperSignature::VerificationError::Case::missingBundle);
    EXPECT_EQ(missing.message(), "This copy of Vantle does not include the Vantle Companion package.");
    EXPECT_EQ(adb->commands(), std::vector<std::string>{"getprop ro.build.version.sdk"});

    // Bundled and signed with the key the setting names: installed.
    const SignedBundle bundled(resources.path() / "Companion");
    preferences.setText(std::string(HandheldHelperTrust::publicKeyPreference), bundled.publicKey);
    AndroidCompanion::install(c, "Home", preferences);
    // The fake still holds the command of the first attempt, so the last command is what shows a
    // complete install.
    EXPECT_EQ(adb->commands().back(), "am start-foreground-service -n app.vantle.companion/.ConnectionService");

    // Put back as it was, set or unset, because the environment is shared with the tests that run
    // later in this process.
    if (previous) setenv("VANTLE_RESOURCES_DIR", previousValue.c_str(), 1);
    else unsetenv("VANTLE_RESOURCES_DIR");
}

// Whatever step fails after the push, the last command must be a removal of the staged file. When
// pm install itself fails, that is the first removal; in later failures the regular one has
// already run and the file is removed a second time.
TEST_F(CompanionInstall, AFailedStepAfterThePushRemovesTheStagedFileOnceMore) {
    struct Case {
        const char* what;
        std::function<std::optional<CommandResult>(const ScriptedADB::Call&)> answer;
        std::string lastStep;  // the last command before the clean-up
        // Starts the install itself and checks what it throws, so it has to be called after the
        // fake and its override are in place.
        std::function<void()> checkError;
    };
    // Captures the fixture and not a particular fake, so one function serves the whole table
    // although each row installs a new fake.
    std::function<void()> run = [&] { install(); };
    const std::vector<Case> cases = {
        {"package manager refuses, exit 1",
         [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             if (call.command.rfind("pm install", 0) == 0)
                 return CommandResult{"Failure [INSTALL_FAILED_VERSION_DOWNGRADE: Downgrade detected]\n", "", 1};
             return std::nullopt;
         },
         "pm install",
         [&] {
             EXPECT_EQ(thrown<AndroidCompanion::Failure>(run).message(),
                       "Android could not install Vantle Companion: Failure [INSTALL_FAILED_VERSION_DOWNGRADE: "
                       "Downgrade detected]");
         }},
        {"package manager answers something else, exit 0",
         [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             // An output that merely begins with "Success" is a failure even with exit code 0. The
             // message drops the final newline but keeps the spaces before it.
             if (call.command.rfind("pm install", 0) == 0) return CommandResult{"Successful?\n  \n", "", 0};
             return std::nullopt;
         },
         "pm install",
         [&] {
             EXPECT_EQ(thrown<AndroidCompanion::Failure>(run).message(),
                       "Android could not install Vantle Companion: Successful?\n  ");
         }},
        {"package manager fails with only standard error",
         [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             // With nothing on standard output, the message is taken from standard error.
             if (call.command.rfind("pm install", 0) == 0)
                 return CommandResult{"", "Error: Unable to open file: x\n", 255};
             return std::nullopt;
         },
         "pm install",
         [&] {
             EXPECT_EQ(thrown<AndroidCompanion::Failure>(run).message(),
                       "Android could not install Vantle Companion: Error: Unable to open file: x");
         }},
        {"second grant exits 1",
         [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             // Here the output is trimmed at both ends, and the error names the whole grant
             // command. The later grants are not attempted.
             if (call.command == grantPrefix + "ACCESS_COARSE_LOCATION")
                 return CommandResult{"", "\n  Exception occurred while executing 'grant':\n", 1};
             return std::nullopt;
         },
         grantPrefix + "ACCESS_COARSE_LOCATION",
         [&] {
             EXPECT_EQ(thrown<ADBError>(run), ADBError::commandFailed(grantPrefix + "ACCESS_COARSE_LOCATION", 1,
                                                                    "Exception occurred while executing 'grant':"));
         }},
        {"setup not confirmed",
         [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             // Enabled without the permission is not enough: SETUP has to report both.
             if (call.command.rfind(broadcastPrefix + "SETUP", 0) == 0)
                 return CommandResult{statusReply(true, false), "", 0};
             return std::nullopt;
         },
         broadcastPrefix + "SETUP",
         [&] {
             EXPECT_EQ(thrown<AndroidCompanion::Failure>(run).message(), "Android did not finish connection setup.");
         }},
        {"setup gives no status",
         [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             // A broadcast that returns no data is treated like a refused setup, with the same
             // message.
             if (call.command.rfind(broadcastPrefix + "SETUP", 0) == 0)
                 return CommandResult{"Broadcast completed: result=0\n", "", 0};
             return std::nullopt;
         },
         broadcastPrefix + "SETUP",
         [&] {
             EXPECT_EQ(thrown<AndroidCompanion::Failure>(run).message(), "Android did not finish connection setup.");
         }},
        {"handheld gone at the service start; the clean-up fails too",
         [removals = std::make_shared<int>(0)](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
             // The first rm -f, the regular one after pm install, succeeds, and the second fails.
             // The count sits behind a shared pointer because the row's function is copied into
             // the fake, and the copies must count together.
             if (call.command.rfind("am start-foreground-service", 0) == 0 || call.command.rfind("rm -f", 0) == 0) {
                 if (call.command.rfind("rm -f", 0) == 0 && (*removals)++ == 0) return std::nullopt;
                 return CommandResult{"", "error: device 'R5CT20ABCDE' not found\n", 1};
             }
             return std::nullopt;
         },
         "am start-foreground-service",
         [&] { EXPECT_EQ(thrown<ADBError>(run), ADBError::unreachable("R5CT20ABCDE")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        adb = std::make_shared<ScriptedADB>();
        adb->override = c.answer;
        // Runs the install; the commands read below are empty until this has been called.
        c.checkError();
        const auto commands = adb->commands();
        // At least two entries are needed, as size() - 2 on a shorter list would wrap round to a
        // huge index.
        ASSERT_GE(commands.size(), 2u);
        EXPECT_EQ(commands.back(), "rm -f " + quotedStaging());
        EXPECT_EQ(commands[commands.size() - 2].rfind(c.lastStep, 0), 0u) << commands[commands.size() - 2];
    }
}

// The clean-up has to run without the cancelled token. The fake throws for a call whose token is
// stopped before recording it, so seeing rm -f in the list proves that the removal was really
// sent.
TEST_F(CompanionInstall, ACancelledInstallStillRemovesTheStagedFile) {
    std::stop_source cancel;
    adb->override = [&](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
        if (call.command.rfind("pm install", 0) == 0) {
            // Requests the stop and throws during pm install, as a process runner does when its
            // running command is cancelled.
            cancel.request_stop();
            throw CancellationError();
        }
        return std::nullopt;
    };
    auto c = client();
    EXPECT_THROW(AndroidCompanion::install(c, "Home", bundle.folder.path(), bundle.publicKey, cancel.get_token()),
                 CancellationError);
    const auto commands = adb->commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[2], "pm install -r " + quotedStaging());
    EXPECT_EQ(commands[3], "rm -f " + quotedStaging());
}

// A push that failed left nothing the install takes charge of, so no rm follows. The local
// temporary copy is deleted all the same.
TEST_F(CompanionInstall, AFailedPushEndsTheInstallWithoutCleanUp) {
    std::string pushedFrom;
    adb->onPush = [&](const std::string& localPath) { pushedFrom = localPath; };
    adb->override = [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
        if (call.command.rfind("push ", 0) == 0)
            return CommandResult{"", "adb: error: failed to copy: No space left on device\n", 1};
        return std::nullopt;
    };
    const auto error = thrown<ADBError>([&] { install(); });
    EXPECT_EQ(error.kind(), ADBError::Case::commandFailed);
    // The error's command names the handheld path alone and leaves out the temporary local file.
    EXPECT_EQ(error.command(), "push " + stagingPath());
    EXPECT_EQ(adb->commands().size(), 2u);
    // Without this check the next one would prove nothing, since an empty path does not exist
    // either.
    EXPECT_FALSE(pushedFrom.empty());
    EXPECT_FALSE(std::filesystem::exists(pushedFrom));
}

TEST_F(CompanionInstall, RemovalAndStatusReadTheHandheldsAnswers) {
    // Removal accepts a wireless serial, which install and recovery setup refuse.
    auto wireless = client("192.168.1.20:5555");
    AndroidCompanion::remove(wireless);
    EXPECT_EQ(adb->commands(), std::vector<std::string>{"pm uninstall app.vantle.companion"});
    EXPECT_EQ(adb->calls().at(0).timeout, 15);

    adb->override = [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
        if (call.command.rfind("pm uninstall", 0) == 0) return CommandResult{"Failure [DELETE_FAILED_INTERNAL_ERROR]\n", "", 1};
        return std::nullopt;
    };
    EXPECT_EQ(thrown<AndroidCompanion::Failure>([&] { AndroidCompanion::remove(wireless); }).message(),
              "Android could not remove Vantle Companion: Failure [DELETE_FAILED_INTERNAL_ERROR]");

    // STATUS: 4 s, no extras, decoded; no data is no status; a failed shell call is an error.
    adb = std::make_shared<ScriptedADB>();
    auto usb = client();
    adb->override = [](const ScriptedADB::Call& call) -> std::optional<CommandResult> {
        // Compares the whole line. With an extra argument or another flag the fake would answer
        // with empty output, and the check for a status below would fail.
        if (call.command == broadcastPrefix + "STATUS --ez wireless false") return CommandResult{statusReply(true, false), "", 0};
        return std::nullopt;
    };
    const auto status = AndroidCompanion::status(usb);
    // Stops the test here, since the lines after it read through the optional.
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->enabled);
    EXPECT_FALSE(status->permission);
    EXPECT_EQ(status->status, "Connected");
    EXPECT_EQ(adb->calls().at(0).timeout, 4);

    adb->override = [](const ScriptedADB::Call&) -> std::optional<CommandResult> {
        return CommandResult{"Broadcast completed: result=0\n", "", 0};
    };
    EXPECT_FALSE(AndroidCompanion::status(usb).has_value());
    adb->override = [](const ScriptedADB::Call&) -> std::optional<CommandResult> {
        return CommandResult{"", "error: device unauthorized.\n", 1};
    };
    // The text on standard error decides the kind of error, and the serial in it comes from the
    // client, as the output does not name one.
    EXPECT_EQ(thrown<ADBError>([&] { AndroidCompanion::status(usb); }), ADBError::unauthorized("R5CT20ABCDE"));
}
