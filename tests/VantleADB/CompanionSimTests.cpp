// The companion install, status and removal against the simulated handheld: real adb processes,
// Android's shell, and a package manager and companion that answer as Android does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CompanionTestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/AndroidCompanion.hpp"
#include "VantleADB/CompanionSignature.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/ProcessRunner.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace companion_sim_tests {

using namespace vantle;
using vantle::testing::ScratchFolder;
using vantle::testing::shellQuoted;

namespace {

const std::string grantPrefix = "pm grant app.vantle.companion android.permission.";

// An unset variable becomes an empty string, because building a std::string from a null pointer is
// undefined.
std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// One simulated handheld in a state folder of its own.
class SimulatedHandheld {
public:
    // The variable is set for the whole test process and the newest handheld overwrites it, so use
    // only one handheld at a time. The state folder has to be initialised before a device can be
    // added, and the id rp5 given here is the one the methods below ask for.
    explicit SimulatedHandheld(int sdk, const std::string& serial = "RP5SIM0001") : serial_(serial) {
        setenv("VANTLE_SIM_HOME", home_.path().c_str(), 1);
        control("init");
        control("add-device --id rp5 --serial " + shellQuoted(serial) + " --sdk " + std::to_string(sdk));
    }

    // Names this handheld's own folder in the command line itself, whatever the process
    // environment says by then. The arguments are pasted in as they are so that they can hold
    // several words; callers must quote any value. Only standard output is returned, and it is
    // empty if the pipe could not be opened.
    std::string control(const std::string& arguments) const {
        const auto command = "VANTLE_SIM_HOME=" + shellQuoted(home_.path().string()) + " " +
                             shellQuoted(environment("VANTLE_SIM_CTL")) + " " + arguments;
        // The deleter closes the pipe on every way out and is not called for a null pointer.
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), &pclose);
        std::string output;
        char buffer[4096];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
        return output;
    }
    // No output becomes a null JSON value, and looping over null runs zero times, so installed()
    // and granted() then report nothing instead of throwing.
    nlohmann::json get(const std::string& pointer) const {
        const auto text = control("get rp5 " + shellQuoted(pointer));
        return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
    }
    // Unlike get(), this throws on empty output, since empty text is not valid JSON.
    nlohmann::json device() const { return nlohmann::json::parse(control("get rp5")); }
    void set(const std::string& pointer, const nlohmann::json& value) const {
        // The value travels as JSON text in one shell word, so a string keeps its double quotes
        // inside the single ones.
        control("set rp5 " + shellQuoted(pointer) + " " + shellQuoted(value.dump()));
    }

    // The files left in the handheld's /data/local/tmp.
    std::vector<std::string> stagedFiles() const {
        std::string root = control("fs-root rp5");
        while (!root.empty() && root.back() == '\n') root.pop_back();
        std::vector<std::string> names;
        std::error_code ignored;
        // With the error code overload a folder that cannot be opened gives an empty list instead
        // of an exception.
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root) / "data/local/tmp", ignored))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // The shell command lines adb was asked to run, in order, and the handheld paths pushed to.
    std::vector<std::string> commands() const {
        std::vector<std::string> out;
        std::ifstream log(home_.path() / "argv.log");
        for (std::string line; std::getline(log, line);) {
            // Each log line is a JSON array holding the arguments of one adb call.
            const auto arguments = nlohmann::json::parse(line).get<std::vector<std::string>>();
            // Written as i + 1 < size because size - 1 would wrap round to a huge number for an
            // empty array.
            for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
                if (arguments[i] == "shell") out.push_back(arguments[i + 1]);
                // The local file follows "push" and the handheld path comes after it, so push,
                // a.apk, /data/local/tmp/x is recorded as "push /data/local/tmp/x".
                if (arguments[i] == "push" && i + 2 < arguments.size()) out.push_back("push " + arguments[i + 2]);
            }
        }
        return out;
    }

    // Every client made here shares the one runner, which the shared pointer keeps alive for as
    // long as it is held.
    ADBClient client() const { return ADBClient(serial_, environment("VANTLE_SIM_ADB"), runner_); }

private:
    ScratchFolder home_;
    std::string serial_;
    std::shared_ptr<ProcessRunner> runner_ = std::make_shared<ProcessRunner>();
};

// A companion bundle signed with a throwaway key, whose package the simulated package manager
// accepts (or, with `installable` false, refuses as not being a package).
struct SignedBundle {
    ScratchFolder folder;
    std::string publicKey;

    // Writes the package, a manifest describing it and a signature over the manifest. The key pair
    // is new for each bundle, so install() has to be given this bundle's publicKey.
    explicit SignedBundle(bool installable = true) {
        // The manifest is made from whichever text is chosen, so the signature matches in both
        // cases and the refusal of the second has to come from the handheld.
        const std::string package =
            installable ? "SIMAPK package=app.vantle.companion versionCode=7 versionName=1.7 activities=.PauseActivity\n"
                        : "PK\x03\x04 not something this handheld can read\n";
        const auto keys = crypto::ed25519GenerateKeyPair();
        publicKey = crypto::base64Encode(keys.publicKey);
        // Kept as one string, because the signature covers exact bytes: what is signed below must
        // be the very text written to manifest.json, not a second serialisation.
        const auto manifest =
            CompanionSignature::Manifest::forPackage(7, vantle::testing::bytes(package), "00").toJson().dump();
        vantle::testing::writeFile(folder.path() / "manifest.json", manifest);
        vantle::testing::writeFile(folder.path() / "manifest.sig",
                                   crypto::base64Encode(crypto::ed25519Sign(crypto::bytesOf(manifest), keys.secretKey)));
        vantle::testing::writeFile(folder.path() / "vantle-companion.apk", package);
    }
};

// An absent package and a package without grants both give an empty list, so use installed() where
// the difference matters.
std::vector<std::string> granted(const nlohmann::json& packages) {
    for (const auto& package : packages)
        if (package.value("name", "") == "app.vantle.companion") return package.value("granted", std::vector<std::string>{});
    return {};
}

bool installed(const nlohmann::json& packages) {
    for (const auto& package : packages)
        if (package.value("name", "") == "app.vantle.companion") return true;
    return false;
}

}  // namespace

TEST(CompanionSim, InstallSetsUpAndStartsTheCompanionAndRemovalUninstallsIt) {
    // Stops here with a clear failure if the path of the adb program to run is not configured.
    ASSERT_FALSE(environment("VANTLE_SIM_ADB").empty());
    SimulatedHandheld handheld(33);
    SignedBundle bundle;
    auto client = handheld.client();

    AndroidCompanion::install(client, "Home Wi-Fi", bundle.folder.path(), bundle.publicKey);

    const auto commands = handheld.commands();
    // Has to be fatal, because the next line indexes the list. The eleven are the version query,
    // the push, the install, the clean-up, five grants, SETUP and the service start.
    ASSERT_EQ(commands.size(), 11u) << nlohmann::json(commands).dump(1);
    // Drops the five characters of "push " to leave the handheld path. It is read from the log so
    // that the install and clean-up commands can be checked against the same path.
    const auto staging = commands[1].substr(5);
    const std::vector<std::string> expected = {
        "getprop ro.build.version.sdk",
        "push " + staging,
        "pm install -r '" + staging + "'",
        "rm -f '" + staging + "'",
        grantPrefix + "WRITE_SECURE_SETTINGS",
        grantPrefix + "ACCESS_COARSE_LOCATION",
        grantPrefix + "ACCESS_FINE_LOCATION",
        grantPrefix + "ACCESS_BACKGROUND_LOCATION",
        grantPrefix + "POST_NOTIFICATIONS",
        AndroidCompanion::command(AndroidCompanion::Action::setup, {{"network", "Home Wi-Fi"}}, false),
        "am start-foreground-service -n app.vantle.companion/.ConnectionService",
    };
    // Compares the order as well as the texts: a permission can only be granted once the package
    // is installed, and SETUP comes after the grants.
    EXPECT_EQ(commands, expected);
    EXPECT_TRUE(handheld.stagedFiles().empty());

    const auto packages = handheld.get("/packages");
    ASSERT_TRUE(installed(packages)) << packages.dump();
    for (const char* permission : {"WRITE_SECURE_SETTINGS", "ACCESS_COARSE_LOCATION", "ACCESS_FINE_LOCATION",
                                   "ACCESS_BACKGROUND_LOCATION", "POST_NOTIFICATIONS"}) {
        const auto all = granted(packages);
        EXPECT_NE(std::find(all.begin(), all.end(), std::string("android.permission.") + permission), all.end())
            << permission << " in " << packages.dump();
    }
    // The start command used the short form .ConnectionService, which Android expands with the
    // package name, so the recorded service has the full class name.
    EXPECT_NE(handheld.get("/services").dump().find("app.vantle.companion/app.vantle.companion.ConnectionService"),
              std::string::npos);

    // Asks the companion itself: the network name given to install() has to come back, which shows
    // that SETUP arrived with its extra.
    const auto status = AndroidCompanion::status(client);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->enabled);
    EXPECT_TRUE(status->permission);
    EXPECT_EQ(status->network, "Home Wi-Fi");
    EXPECT_FALSE(status->request.has_value());

    AndroidCompanion::remove(client);
    EXPECT_FALSE(installed(handheld.get("/packages")));
    // Removing what is not there: the package manager's reason reaches the user.
    try {
        AndroidCompanion::remove(client);
        // FAIL() records the failure and returns from the test; it throws nothing, so the catch
        // below cannot swallow it.
        FAIL() << "removed twice";
    } catch (const AndroidCompanion::Failure& failure) {
        // rfind with position 0 tries only the start of the text, so this is a "starts with"
        // check. The reason after the bracket is left open.
        EXPECT_EQ(failure.message().rfind("Android could not remove Vantle Companion: Failure [", 0), 0u)
            << failure.message();
    }
    // Without the app a STATUS broadcast has no reply data.
    EXPECT_FALSE(AndroidCompanion::status(client).has_value());
}

TEST(CompanionSim, OldAndroidVersionsAreRefusedAndSdk32GetsNoNotificationGrant) {
    SignedBundle bundle;
    {
        // SDK 29 is Android 10, one below the Android 11 (SDK 30) that the companion requires. The
        // inner scope ends this handheld before the next one takes over the environment variable.
        SimulatedHandheld handheld(29);
        auto client = handheld.client();
        try {
            AndroidCompanion::install(client, "Home", bundle.folder.path(), bundle.publicKey);
            FAIL();
        } catch (const AndroidCompanion::Failure& failure) {
            EXPECT_EQ(failure.kind(), AndroidCompanion::Failure::Case::unsupported);
        }
        // Only the version query ran, so the refusal comes before anything is copied to the
        // handheld.
        EXPECT_EQ(handheld.commands(), std::vector<std::string>{"getprop ro.build.version.sdk"});
    }
    // POST_NOTIFICATIONS became a permission in SDK 33, so 32 is the highest version on which
    // granting it has to be skipped.
    SimulatedHandheld handheld(32);
    auto client = handheld.client();
    AndroidCompanion::install(client, "Home", bundle.folder.path(), bundle.publicKey);
    for (const auto& command : handheld.commands()) EXPECT_EQ(command.find("POST_NOTIFICATIONS"), std::string::npos);
    const auto all = granted(handheld.get("/packages"));
    // The five permissions of the SDK 33 test less POST_NOTIFICATIONS.
    EXPECT_EQ(all.size(), 4u) << nlohmann::json(all).dump();
}

TEST(CompanionSim, AFailedGrantStillRemovesTheStagedPackage) {
    SimulatedHandheld handheld(33);
    // The fault picks its command by part of the text, so the grant of WRITE_SECURE_SETTINGS,
    // which comes earlier, still succeeds.
    handheld.set("/faults", {{"failCommand",
                              {{{"match", "ACCESS_COARSE_LOCATION"},
                                {"stdout", ""},
                                {"stderr", "Exception occurred while executing 'grant':\n"
                                           "java.lang.SecurityException: grant denied\n"},
                                {"exitCode", 255}}}}});
    SignedBundle bundle;
    auto client = handheld.client();
    try {
        AndroidCompanion::install(client, "Home", bundle.folder.path(), bundle.publicKey);
        FAIL();
    } catch (const ADBError& error) {
        // The error carries the exact command, its exit code and the error output without the
        // final newline that the fault prints.
        EXPECT_EQ(error, ADBError::commandFailed(grantPrefix + "ACCESS_COARSE_LOCATION", 255,
                                                 "Exception occurred while executing 'grant':\n"
                                                 "java.lang.SecurityException: grant denied"));
    }
    const auto commands = handheld.commands();
    // Guards the index below: with fewer than two entries, size() - 2 would wrap round.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[commands.size() - 2], grantPrefix + "ACCESS_COARSE_LOCATION");
    // The clean-up directly follows the failed grant and ends the run, so no later grant, SETUP or
    // service start was sent. The rest of the file name is left open.
    EXPECT_EQ(commands.back().rfind("rm -f '/data/local/tmp/vantle-companion-", 0), 0u);
    EXPECT_TRUE(handheld.stagedFiles().empty());
    // The companion never heard SETUP.
    EXPECT_FALSE(handheld.device().contains("companion"));
}

TEST(CompanionSim, APackageTheHandheldRefusesIsReportedWithItsReason) {
    SimulatedHandheld handheld(33);
    SignedBundle bundle(false);
    auto client = handheld.client();
    try {
        AndroidCompanion::install(client, "Home", bundle.folder.path(), bundle.publicKey);
        FAIL();
    } catch (const AndroidCompanion::Failure& failure) {
        // A refusal by the package manager arrives as a Failure with the manager's own reason in
        // it, not as the bare command error that the failed grant gives.
        EXPECT_EQ(failure.message().rfind("Android could not install Vantle Companion: Failure [INSTALL_PARSE_FAILED_NOT_APK", 0),
                  0u)
            << failure.message();
    }
    // The push had succeeded here, so an empty folder shows that the file was deleted after the
    // refused install.
    EXPECT_TRUE(handheld.stagedFiles().empty());
    EXPECT_FALSE(installed(handheld.get("/packages")));

    // A full handheld refuses the push itself; nothing runs after it.
    handheld.set("/faults", {{"storageFull", true}});
    // A bundle the handheld would accept, so that the full storage is the only thing left to fail.
    SignedBundle good;
    try {
        AndroidCompanion::install(client, "Home", good.folder.path(), good.publicKey);
        FAIL();
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Case::commandFailed);
        // For a push the error names the handheld path, not the local file.
        EXPECT_EQ(error.command().rfind("push /data/local/tmp/vantle-companion-", 0), 0u) << error.message();
    }
    EXPECT_EQ(handheld.commands().back().rfind("push ", 0), 0u);
}

}  // namespace companion_sim_tests
