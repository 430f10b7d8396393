// The handheld-facing half of the device link over the simulated handheld: identity across USB,
// Wi-Fi and mDNS serials, the enrichment and its recovery from a handheld that vanishes, vitals
// and boot ids, and the companion exchange; with the pure rules beside them.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include <fstream>
#include <functional>
#include <sstream>

#include "../support/TestThread.hpp"
#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleADB/CompanionSignature.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/HandheldHelperTrust.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/HandheldLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/DeviceVitals.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace handheld_link_tests {
namespace {

namespace fs = std::filesystem;
using controllertest::waitFor;
using sessiontest::ScriptedStream;
using sessiontest::simDevice;
using sessiontest::simSerial;
using sessiontest::SimulatedHandheld;

std::string fixture(const std::string& relative) {
    std::ifstream file(fs::path(VANTLE_SOURCE_DIR) / "tests/fixtures/real" / relative, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// MARK: Pure rules

TEST(DeviceVitals, EveryBatteryCaptureReadsAsAPersonReadsIt) {
    // A tablet charging over USB: 58 %, plugged in.
    const auto charging = DeviceVitals::fromDumpsysBattery(fixture("dumpsys-battery/android13-mtk-tablet-usb-charging.txt"),
                                                           "0123456789ABCDEF");
    EXPECT_EQ(charging, (DeviceVitals{58, true, DeviceVitals::Transport::usb}));
    // An emulator on no power, full, with Android's dock line and the broadcast notes: 100 %, not plugged.
    const auto emulator =
        DeviceVitals::fromDumpsysBattery(fixture("dumpsys-battery/emulator-android17-pixel10-avd.txt"), "192.168.1.20:5555");
    EXPECT_EQ(emulator, (DeviceVitals{100, false, DeviceVitals::Transport::wifi}));
}

TEST(DeviceVitals, LinesAndLayouts) {
    struct Case {
        const char* name;
        std::string report;
        std::optional<int64_t> level;
        bool plugged;
    };
    const Case cases[] = {
        {"aosp lines", "  level: 85\n  status: 2\n  plugged: 0\n", 85, true},
        {"full", "status: 5\nplugged: 0\nlevel: 100", 100, true},
        {"discharging", "status: 3\nplugged: 0", std::nullopt, false},
        {"plugged code", "status: 3\nplugged: 2", std::nullopt, true},
        {"capital key ignored", "Level: 85", std::nullopt, false},
        {"blank before colon", "level : 85", 85, false},
        {"no blank", "level:85", 85, false},
        {"negative", "level: -1", -1, false},
        {"plus sign", "level: +7", 7, false},
        {"two signs", "level: +-5", std::nullopt, false},
        {"two plus signs", "level: ++5", std::nullopt, false},
        {"not a number", "level: 8a", std::nullopt, false},
        {"no value", "level:", std::nullopt, false},
        {"two colons", "level: 1:2", std::nullopt, false},
        {"empty", "", std::nullopt, false},
        {"powered by USB while not charging", "Current Battery Service state:\n  USB powered: true\n  status: 4\n  level: 97\n",
         97, true},
        {"dock line", "Current Battery Service state:\n  AC powered: false\n  Dock powered: true\n  status: 3\n  level: 40\n",
         40, true},
        // A maker's report that appends its battery event log, whose entries repeat "level:".
        {"event log after the state",
         "Current Battery Service state:\n  AC powered: false\n  USB powered: false\n  status: 3\n  level: 64\n"
         "  scale: 100\nBattery Info Log:\n  level: 80\n  level: 81\n  status: 2\n",
         64, false},
        {"repeated key in the state block", "Current Battery Service state:\n  level: 52\n  level: 99\n", 52, false},
    };
    for (const auto& c : cases) {
        const auto vitals = DeviceVitals::fromDumpsysBattery(c.report, "ABCDEF1234");
        EXPECT_EQ(vitals.batteryLevel, c.level) << c.name;
        EXPECT_EQ(vitals.isPluggedIn, c.plugged) << c.name;
        EXPECT_EQ(vitals.transport, DeviceVitals::Transport::usb) << c.name;
    }
    EXPECT_EQ(DeviceVitals::fromDumpsysBattery("", "10.0.0.2:5555").transport, DeviceVitals::Transport::wifi);
}

TEST(HandheldLinkRules, IdentityPropertiesFromAGetpropListing) {
    const auto props = HandheldLink::parseIdentityProps(fixture("getprop/android13-mtk-tablet-from-bugreport.txt"));
    EXPECT_FALSE(props.empty());
    for (const auto& [key, value] : props) {
        EXPECT_TRUE(HandheldLink::identityPropKeys().contains(key)) << key;
        EXPECT_FALSE(value.empty()) << key;
    }
    const auto odd = HandheldLink::parseIdentityProps(
        "[ro.hardware]: [qcom]\n"
        "[ro.product.board]: [kona] trailing\n"   // text after the value's bracket
        "[ro.soc.model] [SM8250]\n"               // no ": ["
        "[ro.product.name]: []\n"                 // empty value
        "[ro.build.fingerprint]: [a] b]\n"        // up to the last "]"
        "[persist.sys.locale]: [en-US]\n"         // not an identity property
        "[ro.product.brand]: [ Retroid ]\n");     // taken as it stands
    EXPECT_EQ(odd, (std::map<std::string, std::string>{
                       {"ro.hardware", "qcom"}, {"ro.build.fingerprint", "a] b"}, {"ro.product.brand", " Retroid "}}));
    EXPECT_EQ(HandheldLink::identityPropKeys().size(), 14u);
}

TEST(HandheldLinkRules, AddressesOfSerials) {
    using A = HandheldLink::Address;
    auto same = [](const A& a, std::optional<std::string> host, std::optional<int64_t> port) {
        return a.host == host && a.port == port;
    };
    EXPECT_TRUE(same(HandheldLink::addressOf("192.168.1.20:5555"), "192.168.1.20", 5555));
    EXPECT_TRUE(same(HandheldLink::addressOf("fe80::1:37000"), "fe80::1", 37000));
    EXPECT_TRUE(same(HandheldLink::addressOf("RP5SIM0001"), std::nullopt, std::nullopt));
    EXPECT_TRUE(same(HandheldLink::addressOf("host:adb"), std::nullopt, std::nullopt));
    EXPECT_TRUE(same(HandheldLink::addressOf("host:"), std::nullopt, std::nullopt));
    // No host: nothing, never an empty host.
    EXPECT_TRUE(same(HandheldLink::addressOf(":5555"), std::nullopt, std::nullopt));
}

TEST(HandheldLinkRules, HardwareIdentitiesAndTheComputerName) {
    EXPECT_EQ(HandheldLink::hardwareIdentities({std::string("RP5SIM0001\n"), std::string("unknown"), std::nullopt,
                                                std::string("RP5SIM0001"), std::string("0123456789ABCDEF"),
                                                std::string("aaaaaaaa"), std::string("f00dfeedbeef")}),
              (std::vector<std::string>{"RP5SIM0001", "f00dfeedbeef"}));
    EXPECT_TRUE(HandheldLink::hardwareIdentities({std::string(""), std::string("null"), std::string("abc")}).empty());

    EXPECT_EQ(HandheldLink::computerName("PRETTY_HOSTNAME=\"Ada's Desk\"\nCHASSIS=desktop\n", "ada-pc"), "Ada's Desk");
    EXPECT_EQ(HandheldLink::computerName("PRETTY_HOSTNAME=Studio\n", "ada-pc"), "Studio");
    EXPECT_EQ(HandheldLink::computerName("CHASSIS=laptop\n", "ada-pc"), "ada-pc");
    EXPECT_EQ(HandheldLink::computerName("PRETTY_HOSTNAME=\"\"\n", ""), "Your PC");
}

// MARK: On the simulated handheld

// A network browse that reports nothing.
ServiceBrowserFactory quietBrowse() {
    return [](const std::string&, ServiceBrowserEvents&) -> std::unique_ptr<ServiceBrowsing> {
        return std::make_unique<ServiceBrowsing>();
    };
}

// A companion package signed with a throwaway key that the test trusts.
struct SignedCompanion {
    testsupport::TempDir folder;
    std::string publicKey;
    SignedCompanion() {
        const std::string package =
            "SIMAPK package=app.vantle.companion versionCode=7 versionName=1.7 activities=.PauseActivity\n";
        const auto keys = crypto::ed25519GenerateKeyPair();
        publicKey = crypto::base64Encode(keys.publicKey);
        const auto manifest = CompanionSignature::Manifest::forPackage(
                                  7, std::vector<std::uint8_t>(package.begin(), package.end()), "00")
                                  .toJson()
                                  .dump();
        testsupport::writeFile(folder.path() / "manifest.json", manifest);
        testsupport::writeFile(folder.path() / "manifest.sig",
                               crypto::base64Encode(crypto::ed25519Sign(crypto::bytesOf(manifest), keys.secretKey)));
        testsupport::writeFile(folder.path() / "vantle-companion.apk", package);
    }
};

class HandheldLinkOnSim : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        if (HasFatalFailure()) return;
        ::setenv("VANTLE_DATA_DIR", (data_.path() / "Vantle").c_str(), 1);
        // The artwork an enrichment asks for stays on this machine: no test here looks at the network.
        ::setenv("VANTLE_ARTWORK_NETWORK", "0", 1);
        preferences_->setText(std::string(HandheldHelperTrust::publicKeyPreference), companion_.publicKey);
        CoordinatorServices services;
        services.locateADB = [path = adbPath_] { return std::optional<std::string>(path); };
        services.clock = &clock_;
        services.sleeper = &clock_;
        services.makeStreamDriver = [](const StreamDriverRequest&) { return std::make_shared<ScriptedStream>(); };
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_, services);
        store_ = coordinator_->ensureStore();
        DeviceLinkOptions options;
        options.clock = &clock_;
        options.waitSleeper = &clock_;
        options.browserFactory = quietBrowse();
        link_ = std::make_unique<DeviceLink>(*coordinator_, options);
        HandheldLinkOptions handheld;
        handheld.clock = &clock_;
        handheld.preferences = preferences_;
        handheld.companionBundle = companion_.folder.path();
        handheld.computerName = [] { return std::string("Test PC"); };
        handheld_ = std::make_shared<HandheldLink>(*coordinator_, *link_, handheld);
        link_->setHandheldServices(handheld_);
        QObject::connect(coordinator_.get(), &SessionCoordinator::artworkRequested,
                         [this](qint64 id) { artworkRequests_.push_back(id); });
        QObject::connect(handheld_.get(), &HandheldLink::enrichmentFinished,
                         [this](qint64 id, bool complete) { enrichments_.emplace_back(id, complete); });
    }

    void TearDown() override {
        link_.reset();
        handheld_.reset();
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
        ::unsetenv("VANTLE_ARTWORK_NETWORK");
    }

    void cycle() {
        bool done = false;
        link_->refreshDiscovery([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        // What the cycle started and does not wait for: reconciles and vitals reads.
        ASSERT_TRUE(waitFor([&] { return !link_->isAdopting() && !handheld_->isReadingVitals(); }));
        ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing(); }));
    }
    // Cycles until `done` holds: a handheld whose shell does not answer who it is (a time-out on
    // a busy machine) is asked again once the retry window has passed. The count only ends a
    // hung test.
    void cycleUntil(const std::function<bool()>& done) {
        for (int i = 0; i < 10 && !done(); ++i) {
            if (i > 0) later(DeviceLink::identityRetrySeconds);
            cycle();
        }
        std::string listed;
        for (const auto& entry : coordinator_->adbStates()) listed += entry.serial + " ";
        ASSERT_TRUE(done()) << "adb lists " << listed;
    }
    // Cycles until the handheld at `serial` is recorded under its identity.
    void adopt(const std::string& serial = simSerial) {
        cycleUntil([&] { return link_->isIdentityResolved(serial); });
    }
    // The adopted handheld's Sync Now, started while each command on the handheld answers only after
    // ten minutes: the sync waits on the handheld until the test sets "/faults/slowMs" back to 0.
    void startAHangingSync(Device& device) {
        installRetroArch();
        adopt();
        device = store_->devices().at(0);
        put("/sdcard/roms/gba/Golden Sun.gba", "rom");
        set("/faults/slowMs", "600000");
        adbCommands();
        coordinator_->syncNow(device);
        ASSERT_TRUE(coordinator_->isSyncing(*device.id));
    }
    void later(double seconds) {
        clock_.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds)));
    }
    void addHandheld(const std::string& id, const std::string& serial, const std::string& json) {
        control({"add-device", "--id", id, "--serial", serial, "--transport", "tcp", "--json", json});
    }
    void setOn(const std::string& id, const std::string& pointer, const std::string& json) {
        control({"set", id, pointer, json});
    }
    std::string sqlite(const std::string& statements) {
        const auto result = runner_->run("/usr/bin/sqlite3", {SessionCoordinator::databaseURL().string(), statements}, 60);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return result.stdoutText;
    }
    Game storeGame(int64_t deviceID, const std::string& path, int64_t seconds) {
        Game game;
        game.deviceID = deviceID;
        game.displayName = fs::path(path).stem().string();
        game.system = GameSystem::gba;
        game.romPathOrURI = path;
        auto stored = store_->upsertGames({game}).at(0);
        store_->updateGamePlayState(*stored.id, std::nullopt, GameStatus::unplayed, seconds);
        return stored;
    }
    int64_t playSeconds(const std::string& folded) {
        for (const auto& game : store_->games()) {
            if (text::lowercased(game.romPathOrURI) == folded) return game.totalPlaySeconds;
        }
        return -1;
    }
    // The extras of the companion's received commands of one action, oldest first.
    std::vector<nlohmann::json> received(const std::string& action) {
        std::vector<nlohmann::json> found;
        const auto all = state("/companion/received");
        for (const auto& entry : all) {
            if (entry.value("action", "") == action) found.push_back(entry["extras"]);
        }
        return found;
    }

    testsupport::TempDir data_;
    ManualClock clock_;
    SignedCompanion companion_;
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::shared_ptr<VantleDatabase> store_;
    std::unique_ptr<DeviceLink> link_;
    std::shared_ptr<HandheldLink> handheld_;
    std::vector<int64_t> artworkRequests_;
    std::vector<std::pair<int64_t, bool>> enrichments_;
};

TEST_F(HandheldLinkOnSim, OneHandheldOverUSBThenWiFiThenMDNSIsOneDevice) {
    adopt();
    auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    const int64_t id = *rows[0].id;
    EXPECT_EQ(rows[0].serial, simSerial);
    EXPECT_EQ(rows[0].hardwareSerial, simSerial);
    EXPECT_EQ(rows[0].displayName, "Retroid Pocket 5");
    EXPECT_EQ(rows[0].androidVersion, "13");
    EXPECT_FALSE(rows[0].lastHost);
    EXPECT_TRUE(handheld_->syncedDeviceIDs().contains(id));
    EXPECT_EQ(artworkRequests_, std::vector<int64_t>{id});
    EXPECT_TRUE(link_->isIdentityResolved(simSerial));

    // An older run stored the Wi-Fi address on its own, with a game the handheld also has (more
    // play time there) and one of its own.
    storeGame(id, "/sdcard/roms/gba/Zelda.gba", 120);
    Device stale;
    stale.serial = "127.0.0.5:5555";
    stale.displayName = "127.0.0.5:5555";
    stale = store_->upsertDevice(stale);
    storeGame(*stale.id, "/sdcard/ROMS/gba/zelda.gba", 300);
    storeGame(*stale.id, "/sdcard/roms/gba/Metroid.gba", 50);

    // Unplugged, then connected over Wi-Fi.
    set("/state", R"("absent")");
    addHandheld("wifi", "127.0.0.5:5555", R"({"hardwareSerial": "RP5SIM0001", "connected": true})");
    adopt("127.0.0.5:5555");
    rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id) << "the oldest record stays";
    EXPECT_EQ(rows[0].serial, "127.0.0.5:5555");
    EXPECT_EQ(rows[0].lastHost, "127.0.0.5");
    EXPECT_EQ(rows[0].lastConnectPort, 5555);
    EXPECT_EQ(rows[0].hardwareSerial, simSerial);
    EXPECT_EQ(playSeconds("/sdcard/roms/gba/zelda.gba"), 300);
    EXPECT_EQ(playSeconds("/sdcard/roms/gba/metroid.gba"), 50);

    // Then by its mDNS name.
    setOn("wifi", "/state", R"("absent")");
    const std::string mdns = "adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp";
    addHandheld("mdns", mdns, R"({"hardwareSerial": "RP5SIM0001", "connected": true})");
    adopt(mdns);
    rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].serial, mdns);
    EXPECT_EQ(rows[0].lastHost, "127.0.0.5") << "a serial without an address keeps the last one";
    EXPECT_EQ(rows[0].lastConnectPort, 5555);
    const auto& mapped = coordinator_->hardwareSerialByADBSerial();
    for (const std::string& serial : {std::string(simSerial), std::string("127.0.0.5:5555"), mdns}) {
        ASSERT_TRUE(mapped.contains(serial)) << serial;
        EXPECT_EQ(mapped.at(serial), simSerial) << serial;
    }
    EXPECT_EQ(playSeconds("/sdcard/roms/gba/zelda.gba"), 300);

    // Back on USB while the mDNS connection lasts: USB takes the record over.
    set("/state", R"("device")");
    cycle();
    rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, simSerial);
    EXPECT_EQ(rows[0].lastHost, "127.0.0.5");

    // Another handheld of the same model is another device.
    control({"add-device", "--id", "twin", "--serial", "RP5SIM0002"});
    adopt("RP5SIM0002");
    rows = store_->devices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].serial, "RP5SIM0002");
    EXPECT_EQ(rows[1].hardwareSerial, "RP5SIM0002");
    EXPECT_EQ(rows[1].displayName, "Retroid Pocket 5");
    EXPECT_EQ(playSeconds("/sdcard/roms/gba/zelda.gba"), 300);
    EXPECT_EQ(sqlite("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
}

TEST_F(HandheldLinkOnSim, AHandheldWithoutAUsableIdentityIsStoredAndAskedAgainLater) {
    set("/properties", R"({"ro.serialno": "unknown", "ro.boot.serialno": ""})");
    set("/settings/secure/android_id", R"("9774d56d682e549c")");
    cycleUntil([&] { return store_->devices().size() == 1; });
    auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, simSerial);
    EXPECT_FALSE(rows[0].hardwareSerial);
    EXPECT_FALSE(link_->isIdentityResolved(simSerial));
    EXPECT_FALSE(coordinator_->hardwareSerialByADBSerial().contains(simSerial));

    // 30 s later the serial is reconciled again; the same record is kept.
    later(30);
    control({"add-device", "--id", "other", "--serial", "OTHER00042"});  // a list change brings an adoption
    cycleUntil([&] { return enrichments_.size() >= 3; });
    rows = store_->devices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].serial, simSerial);
    EXPECT_EQ(enrichments_.size(), 3u) << "the first handheld twice, the new one once";
}

TEST_F(HandheldLinkOnSim, AHandheldThatDoesNotSayWhoItIsIsNotStoredAndIsAskedAgain30SecondsLater) {
    // Every identity read fails as a shell that timed out does, while the handheld stays ready.
    set("/faults/failCommand", R"([{"match": "getprop ro.serialno", "stderr": "timed out", "exitCode": 255},
                                   {"match": "getprop ro.boot.serialno", "stderr": "timed out", "exitCode": 255},
                                   {"match": "android_id", "stderr": "timed out", "exitCode": 255}])");
    adbCommands();
    auto identityReads = [&] {
        int reads = 0;
        for (const auto& line : adbCommands()) reads += line.dump().find("getprop ro.serialno") != std::string::npos;
        return reads;
    };
    cycle();
    EXPECT_TRUE(store_->devices().empty()) << "a handheld that did not answer is no handheld without an identity";
    EXPECT_FALSE(link_->isIdentityResolved(simSerial));
    EXPECT_TRUE(enrichments_.empty());
    EXPECT_EQ(identityReads(), 1);

    // It answers now, but within 30 s of the failure it is not asked again.
    set("/faults/failCommand", "[]");
    for (int i = 0; i < 4; ++i) {
        later(7);
        cycle();
    }
    EXPECT_EQ(identityReads(), 0) << "four more cycles with the same list in 28 s";
    EXPECT_TRUE(store_->devices().empty());

    later(2);
    cycle();
    EXPECT_EQ(identityReads(), 1);
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, simSerial);
    EXPECT_EQ(rows[0].hardwareSerial, simSerial);
    EXPECT_EQ(rows[0].displayName, "Retroid Pocket 5");
    EXPECT_TRUE(link_->isIdentityResolved(simSerial));
    EXPECT_EQ(enrichments_.size(), 1u);
}

// A second handheld whose shell hangs: its identity and vitals reads wait for adb's time limit,
// while the cycles go on and the first handheld's vitals keep coming.
TEST_F(HandheldLinkOnSim, AHandheldWhoseShellHangsDelaysNoOtherHandheld) {
    adopt();
    addHandheld("hung", "127.0.0.9:5555", R"({"connected": true, "faults": {"slowMs": 600000}})");
    set("/battery/level", "41");
    later(DeviceLink::identityRetrySeconds);
    bool done = false;
    link_->refreshDiscovery([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(waitFor([&] { return !handheld_->deviceVitals().empty() &&
                                     handheld_->deviceVitals().at(simSerial).batteryLevel == 41; }));
    EXPECT_TRUE(link_->isAdopting()) << "the hung handheld's identity reads are still waiting";
    EXPECT_FALSE(link_->isIdentityResolved("127.0.0.9:5555"));

    // Another cycle meanwhile: the hung handheld is not asked who it is a second time.
    set("/battery/level", "42");
    later(HandheldLink::vitalsSeconds);
    done = false;
    link_->refreshDiscovery([&] { done = true; });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(waitFor([&] { return handheld_->deviceVitals().at(simSerial).batteryLevel == 42; }));
    int asked = 0;
    for (const auto& line : adbCommands()) {
        const std::string text = line.dump();
        asked += text.find("127.0.0.9") != std::string::npos && text.find("ro.serialno") != std::string::npos;
    }
    EXPECT_EQ(asked, 1);
}

// Forgotten while its Sync Now waits on the handheld: the sync stops, the Sync Now ends at once
// and says nothing afterwards, and no game is imported for the deleted record.
TEST_F(HandheldLinkOnSim, ForgettingAHandheldCancelsItsSyncNow) {
    Device device;
    ASSERT_NO_FATAL_FAILURE(startAHangingSync(device));
    const int64_t id = *device.id;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& line : adbCommands()) {
            if (line.dump().find("shell") != std::string::npos) return true;
        }
        return false;
    })) << "the sync is reading the handheld";

    link_->forget(device);
    EXPECT_FALSE(coordinator_->isSyncing(id));
    EXPECT_FALSE(coordinator_->syncProgress());
    set("/faults/slowMs", "0");
    // The cancelled worker has nothing to hand back; a notice would arrive through the event loop.
    EXPECT_FALSE(waitFor([&] { return coordinator_->syncNotice().has_value(); }, 3000));
    EXPECT_TRUE(store_->games(id).empty());
    EXPECT_TRUE(store_->devices().empty());
}

// Forgotten while its artwork run reads the handheld: the run stops there and pulls nothing more
// for the deleted record.
TEST_F(HandheldLinkOnSim, ForgettingAHandheldStopsItsArtworkRun) {
    adopt();
    const Device device = store_->devices().at(0);
    Game game;
    game.deviceID = *device.id;
    game.displayName = "Sonic the Hedgehog";
    game.romPathOrURI = "/sdcard/Roms/md/Sonic.md";
    game.system = GameSystem::genesis;
    store_->upsertGames({game});
    put("/sdcard/Roms/md/Sonic.md", "rom");
    put("/sdcard/ES-DE/downloaded_media/megadrive/covers/Sonic the Hedgehog (USA).png", "cover");
    auto mentioning = [&](const std::string& word) {
        int found = 0;
        for (const auto& line : adbCommands()) found += line.dump().find(word) != std::string::npos;
        return found;
    };
    // Each call on the handheld takes a while: the run is caught in the middle of its work.
    set("/faults/slowMs", "1500");
    adbCommands();
    coordinator_->pullArtwork(device);
    ASSERT_TRUE(waitFor([&] { return mentioning("shell") > 0; })) << "the run reads the handheld";

    link_->forget(device);
    set("/faults/slowMs", "0");
    adbCommands();
    EXPECT_FALSE(waitFor([&] { return mentioning("pull") > 0; }, 5000)) << "the run went on pulling";
}

// Forgotten while its first connection waits on the handheld at one step (the enrichment's reads,
// the library sync): the step ends, nothing waits on it any more, and once the handheld is
// unplugged and plugged in again it is asked who it is and recorded anew, with its first sync.
class ForgottenDuringTheFirstSync : public HandheldLinkOnSim, public ::testing::WithParamInterface<const char*> {};

TEST_P(ForgottenDuringTheFirstSync, ComesBackAsANewHandheldWhenPluggedInAgain) {
    installRetroArch();
    put("/sdcard/roms/gba/Golden Sun.gba", "rom");
    const std::string step = GetParam();
    set("/faults/holdCommand", nlohmann::json{{"match", step}}.dump());
    adbCommands();
    bool asked = false;
    link_->refreshDiscovery();
    ASSERT_TRUE(waitFor([&] {
        for (const auto& line : adbCommands()) asked = asked || line.dump().find(step) != std::string::npos;
        return asked && store_->devices().size() == 1;
    })) << "the first connection did not reach " << step;
    const Device device = store_->devices().at(0);
    std::vector<int64_t> forgotten;
    QObject::connect(link_.get(), &DeviceLink::deviceForgotten, [&](int64_t gone) { forgotten.push_back(gone); });
    link_->forget(device);
    ASSERT_TRUE(waitFor([&] { return !forgotten.empty(); }));
    control({"unset", simDevice, "/faults/holdCommand"});
    EXPECT_TRUE(waitFor([&] { return !link_->isAdopting(); }, 30000)) << "the first connection still waits";
    EXPECT_TRUE(store_->devices().empty());

    // Unplugged for 8 s, then plugged in again.
    set("/state", R"("absent")");
    later(8);
    cycle();
    set("/state", R"("device")");
    adopt();
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].id, device.id);
    EXPECT_EQ(rows[0].hardwareSerial, simSerial);
    EXPECT_EQ(store_->games(*rows[0].id).size(), 1u) << "the new record had its first sync";
    ASSERT_FALSE(enrichments_.empty());
    EXPECT_EQ(enrichments_.back(), std::make_pair(*rows[0].id, true));
}

INSTANTIATE_TEST_SUITE_P(EachStep, ForgottenDuringTheFirstSync,
                         ::testing::Values("ro.build.version.release", "pm list packages", "ls -lab '/storage"));

// Forgotten while it stays plugged in: cycle after cycle nothing asks it who it is or records it,
// and the coordinator names it as forgotten (the views say so and how it comes back, not that it is
// being read). It comes back as a new handheld when it is plugged in again, however quickly: a
// replug between two cycles shows only as adb's new number for the connection; or when the person
// adds it again.
TEST_F(HandheldLinkOnSim, AForgottenHandheldStillPluggedInComesBackAsANewOne) {
    const struct {
        const char* how;
        std::function<void()> bringBack;
    } ways[] = {
        {"unplugged and plugged in again between two cycles", [this] { set("/transportId", "41"); }},
        {"added again by the person", [this] { link_->addForgottenAgain(simSerial); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        adopt();
        ASSERT_EQ(store_->devices().size(), 1u);
        const Device device = store_->devices().at(0);
        bool forgotten = false;
        const auto connection =
            QObject::connect(link_.get(), &DeviceLink::deviceForgotten, [&](int64_t) { forgotten = true; });
        link_->forget(device);
        ASSERT_TRUE(waitFor([&] { return forgotten; }));
        QObject::disconnect(connection);
        EXPECT_EQ(coordinator_->forgottenSerials(), std::set<std::string>{simSerial});

        // Plugged in all along: not read, not recorded, still named as forgotten.
        adbCommands();
        for (int i = 0; i < 3; ++i) {
            later(DeviceLink::identityRetrySeconds);
            cycle();
        }
        EXPECT_TRUE(store_->devices().empty()) << "adopted again while it stayed plugged in";
        for (const auto& line : adbCommands())
            EXPECT_EQ(line.dump().find("ro.serialno"), std::string::npos) << "asked who it is: " << line.dump();
        EXPECT_EQ(coordinator_->forgottenSerials(), std::set<std::string>{simSerial});

        way.bringBack();
        adopt();
        const auto rows = store_->devices();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NE(rows[0].id, device.id) << "not recorded as a new handheld";
        EXPECT_TRUE(coordinator_->forgottenSerials().empty());
    }
}

// Wi-Fi connections that Vantle makes itself while the handheld is on USB (the automatic connect of
// its announced service, a connect by address): each time the record keeps its USB serial and
// learns the address of that connection at once, for the reconnects to come, also when the same
// address comes back later in the run after another one was used meanwhile.
TEST_F(HandheldLinkOnSim, AWiFiConnectionMadeWhileOnUSBRecordsItsAddress) {
    const struct {
        const char* how;
        const char* address;
        bool announced;
    } ways[] = {{"the automatic connect of the announced service", "127.0.0.5:5555", true},
                {"a connect by address on another network", "127.0.0.6:5555", false},
                {"the first network's service announced again", "127.0.0.5:5555", true}};
    adopt();
    const int64_t id = *store_->devices().at(0).id;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const std::string address = way.address;
        const std::string host = address.substr(0, address.find(':'));
        set("/wifiAddress", nlohmann::json(address).dump());
        const auto recorded = [&] {
            const auto rows = store_->devices();
            return rows.size() == 1 && rows[0].lastHost == host && rows[0].lastConnectPort == 5555;
        };
        if (way.announced) {
            control({"mdns", "add", "adb-RP5SIM0001-Qw3rTy", "_adb-tls-connect._tcp", address});
            // One cycle finds the announcement and connects it; a later one finds the connection.
            cycleUntil([&] { return coordinator_->hardwareSerialByADBSerial().contains(address) && recorded(); });
            control({"mdns", "clear"});
        } else {
            bool answered = false;
            link_->connect(host, 5555, [&](const std::optional<Device>&, std::exception_ptr) { answered = true; });
            ASSERT_TRUE(waitFor([&] { return answered; }));
        }
        const auto rows = store_->devices();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id, id);
        EXPECT_EQ(rows[0].serial, simSerial) << "USB keeps the record";
        EXPECT_EQ(rows[0].lastHost, host);
        EXPECT_EQ(rows[0].lastConnectPort, 5555);
        ASSERT_EQ(runner_->run(adbPath_, {"disconnect", address}, 60).exitCode, 0);
        cycle();
    }
}

// A long import holds the library database: the handheld that comes in meanwhile is read and
// recorded on a worker, while the window (the main thread) goes on running the discovery cycles.
TEST_F(HandheldLinkOnSim, AHandheldIsRecordedOffTheMainThreadWhileAnImportHoldsTheDatabase) {
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false, heldTooLong = false;
    const auto letGo = [&] {
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    };
    testsupport::TestThread importer(
        [&] {
            store_->dbQueue().write([&](auto&) {
                std::unique_lock lock(mutex);
                held = true;
                changed.notify_all();
                // Only a window that waits for the database keeps it from being let go.
                heldTooLong = !changed.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
            });
        },
        letGo);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return held; });
    }
    adbCommands();
    bool first = false, second = false;
    link_->refreshDiscovery([&] { first = true; });
    ASSERT_TRUE(waitFor([&] {
        for (const auto& line : adbCommands()) {
            if (line.dump().find("ro.product.model") != std::string::npos) return true;
        }
        return false;
    })) << "the handheld is asked who it is";
    link_->refreshDiscovery([&] { second = true; });
    const bool cycled = waitFor([&] { return first && second; });
    const bool recordedMeanwhile = link_->isIdentityResolved(simSerial);
    letGo();
    importer.join();
    EXPECT_TRUE(cycled);
    EXPECT_FALSE(heldTooLong) << "the main thread waited for the database behind the import";
    EXPECT_FALSE(recordedMeanwhile);
    ASSERT_TRUE(waitFor([&] { return link_->isIdentityResolved(simSerial); })) << "recorded once the import is done";
    EXPECT_EQ(store_->devices().size(), 1u);
}

TEST_F(HandheldLinkOnSim, AHandheldFirstListedByALibraryRefreshIsStillAdopted) {
    adopt();
    control({"add-device", "--id", "twin", "--serial", "RP5SIM0002"});
    // The library refresh reads adb's list as well and stores it before the next cycle runs.
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] {
        const auto& states = coordinator_->adbStates();
        return std::any_of(states.begin(), states.end(), [](const ADBDeviceState& s) { return s.serial == "RP5SIM0002"; });
    }));
    ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing(); }));
    adopt("RP5SIM0002");
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].hardwareSerial, "RP5SIM0002");
}

TEST_F(HandheldLinkOnSim, EnrichmentRecordsWhatTheHandheldIsAndSyncsItsLibrary) {
    installRetroArch();
    control({"install", simDevice, "com.retroarch.ra32"});
    put("/sdcard/roms/gba/Golden Sun.gba", "rom");
    adopt();
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    const int64_t id = *rows[0].id;
    EXPECT_EQ(coordinator_->retroArchPackage(), "com.retroarch.aarch64");
    bool observed = false;
    for (const auto& observation : store_->configObservations(id)) {
        if (observation.key == "retroarch.package") observed = observation.value == "com.retroarch.aarch64";
    }
    EXPECT_TRUE(observed);
    ASSERT_TRUE(coordinator_->identityProps().contains(id));
    EXPECT_EQ(coordinator_->identityProps().at(id).at("ro.board.platform"), "kona");
    ASSERT_TRUE(coordinator_->identifyDevice(rows[0]));
    const auto games = store_->games(id);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].displayName, "Golden Sun");
    // Asked for by the enrichment (and by the sync that found a game).
    ASSERT_FALSE(artworkRequests_.empty());
    EXPECT_EQ(artworkRequests_.back(), id);
    EXPECT_EQ(enrichments_, (std::vector<std::pair<int64_t, bool>>{{id, true}}));
    const auto requests = artworkRequests_.size();

    // Plugged in again in the same run: the serial is known, so it is not asked again.
    put("/sdcard/roms/gba/Mother 3.gba", "rom");
    set("/state", R"("absent")");
    cycle();
    set("/state", R"("device")");
    cycle();
    EXPECT_EQ(store_->games(id).size(), 1u) << "no second automatic sync";
    EXPECT_EQ(artworkRequests_.size(), requests);
    EXPECT_EQ(enrichments_.size(), 1u);
}

// The handheld vanishes at one step of its first connection; the rows stay consistent and the
// next connection completes the enrichment with its library sync.
struct VanishStep {
    const char* match;
    bool duringPull;  // the cut is made in a pull (the engine's configuration read), not a shell command
};
void PrintTo(const VanishStep& step, std::ostream* out) { *out << step.match; }

class VanishingHandheld : public HandheldLinkOnSim, public ::testing::WithParamInterface<VanishStep> {};

TEST_P(VanishingHandheld, LeavesConsistentRowsAndCompletesOnTheNextConnect) {
    installRetroArch();
    put("/sdcard/roms/gba/Golden Sun.gba", "rom");
    put("/sdcard/Android/data/com.retroarch.aarch64/files/retroarch.cfg",
        "savefile_directory = \"default\"\nsavestate_auto_save = \"false\"\nsavestate_auto_load = \"false\"\n");
    nlohmann::json vanish{{"match", GetParam().match}};
    if (GetParam().duringPull) vanish["afterBytes"] = 8;
    else vanish["afterMs"] = 0;
    set("/faults/vanish", vanish.dump());
    cycle();
    ASSERT_EQ(state("/state"), "absent") << "the fault did not fire";
    cycle();
    EXPECT_EQ(sqlite("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
    // Not complete: nothing or an unfinished enrichment.
    EXPECT_TRUE(enrichments_.empty() || !enrichments_.back().second);
    EXPECT_LE(store_->devices().size(), 1u);

    set("/state", R"("device")");
    cycle();
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    const int64_t id = *rows[0].id;
    EXPECT_EQ(rows[0].hardwareSerial, simSerial);
    EXPECT_EQ(rows[0].displayName, "Retroid Pocket 5");
    ASSERT_FALSE(enrichments_.empty());
    EXPECT_EQ(enrichments_.back(), std::make_pair(id, true));
    ASSERT_FALSE(artworkRequests_.empty());
    EXPECT_EQ(artworkRequests_.back(), id);
    EXPECT_EQ(store_->games(id).size(), 1u) << "the library sync ran on the second connection";
    EXPECT_EQ(coordinator_->retroArchPackage(), "com.retroarch.aarch64");
    EXPECT_EQ(sqlite("PRAGMA integrity_check; PRAGMA foreign_key_check;"), "ok\n");
}

INSTANTIATE_TEST_SUITE_P(EachStep, VanishingHandheld,
                         ::testing::Values(VanishStep{"ro.serialno", false}, VanishStep{"ro.product.model", false},
                                           VanishStep{"ro.build.version.release", false},
                                           VanishStep{"pm list packages", false}, VanishStep{"retroarch.cfg", true},
                                           VanishStep{"/sdcard/roms", false}));

TEST_F(HandheldLinkOnSim, VitalsAndABootIDThatFollowsAReboot) {
    adopt();
    ASSERT_TRUE(handheld_->deviceVitals().contains(simSerial));
    EXPECT_EQ(handheld_->deviceVitals().at(simSerial), (DeviceVitals{80, true, DeviceVitals::Transport::usb}));
    const std::string firstBoot = state("/bootId").get<std::string>();
    ASSERT_TRUE(coordinator_->bootIDs().contains(simSerial));
    EXPECT_EQ(coordinator_->bootIDs().at(simSerial), firstBoot);

    set("/battery/level", "41");
    set("/battery/status", "3");
    set("/battery/usb", "false");
    const auto rebooted = runner_->run(adbPath_, {"-s", simSerial, "reboot"}, 60);
    ASSERT_EQ(rebooted.exitCode, 0) << rebooted.stderrText;
    const std::string secondBoot = state("/bootId").get<std::string>();
    ASSERT_NE(secondBoot, firstBoot);

    later(24);  // too soon: not polled
    cycle();
    EXPECT_EQ(coordinator_->bootIDs().at(simSerial), firstBoot);
    EXPECT_EQ(handheld_->deviceVitals().at(simSerial).batteryLevel, 80);

    later(1);
    cycle();
    EXPECT_EQ(coordinator_->bootIDs().at(simSerial), secondBoot);
    EXPECT_EQ(handheld_->deviceVitals().at(simSerial), (DeviceVitals{41, false, DeviceVitals::Transport::usb}));

    // The stored last-seen time moves once it is more than 60 s old.
    const auto seen = store_->device(simSerial)->lastSeenAt;
    later(61);
    cycle();
    EXPECT_EQ(store_->device(simSerial)->lastSeenAt, clock_.now());
    EXPECT_NE(store_->device(simSerial)->lastSeenAt, seen);

    // Gone: no vitals.
    set("/state", R"("offline")");
    cycle();
    EXPECT_FALSE(handheld_->deviceVitals().contains(simSerial));
}

TEST_F(HandheldLinkOnSim, CompanionInstallPollAcknowledgeAndResults) {
    adopt();
    const Device device = store_->devices().at(0);
    const int64_t id = *device.id;

    // Installed over USB: its status is known at once.
    std::optional<std::exception_ptr> installed;
    handheld_->installCompanion(device, "Home", [&](std::exception_ptr failure) { installed = failure; });
    ASSERT_TRUE(waitFor([&] { return installed.has_value(); }));
    ASSERT_FALSE(*installed);
    ASSERT_TRUE(handheld_->companionStatuses().contains(id));
    EXPECT_TRUE(handheld_->companionStatuses().at(id).enabled);

    auto poll = [&] {
        bool done = false;
        handheld_->pollCompanion(device, [&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    };
    auto results = [&] { return received("RESULT"); };

    // The first POLL says who this PC is and carries the artwork value; the next one does not.
    poll();
    auto polls = received("POLL");
    ASSERT_EQ(polls.size(), 1u);
    EXPECT_EQ(polls[0]["mac"], "Test PC");
    EXPECT_EQ(polls[0]["macID"], coordinator_->companionMacID());
    EXPECT_EQ(polls[0]["transport"], "usb");
    EXPECT_EQ(polls[0]["busy"], "false");
    EXPECT_EQ(polls[0]["token"], "");
    EXPECT_TRUE(polls[0].contains("artwork"));
    poll();  // within 3 s: paced
    EXPECT_EQ(received("POLL").size(), 1u);
    later(3);
    poll();
    polls = received("POLL");
    ASSERT_EQ(polls.size(), 2u);
    EXPECT_FALSE(polls[1].contains("artwork"));

    // A game runs on the handheld's own screen: the token names it.
    const Game game = storeGame(id, "/sdcard/roms/gba/Zelda.gba", 0);
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] { return !coordinator_->games().empty(); }));
    ContinuitySnapshot running;
    running.deviceID = id;
    running.gameID = game.id;
    running.pid = 812;
    running.taskID = 318;
    running.displayID = 0;
    coordinator_->setRunningGameObservations({{id, running}});
    const std::string token = std::to_string(*game.id) + ":812:318";

    // A stale token is refused with the text, and nothing is started.
    int pickups = 0;
    QObject::connect(coordinator_.get(), &SessionCoordinator::pickupStartingChanged, [&] { ++pickups; });
    set("/companion/request", R"("R1")");
    set("/companion/requestToken", R"("9:1:1")");
    later(3);
    poll();
    polls = received("POLL");
    EXPECT_EQ(polls[2]["token"], token);
    EXPECT_TRUE(polls[2].contains("artwork")) << "the game changed the artwork key";
    ASSERT_EQ(polls.size(), 4u) << "the request is acknowledged";
    EXPECT_EQ(polls[3]["ack"], "R1");
    ASSERT_TRUE(waitFor([&] { return results().size() == 1; }));
    EXPECT_EQ(results()[0]["request"], "R1");
    EXPECT_EQ(results()[0]["message"], std::string(HandheldLink::gameChanged));
    EXPECT_EQ(pickups, 0);
    EXPECT_EQ(coordinator_->runningGameObservations().at(id), running);

    // The same request again is not acted on twice.
    set("/companion/request", R"("R1")");
    later(3);
    poll();
    EXPECT_EQ(received("POLL").size(), 5u);
    EXPECT_EQ(results().size(), 1u);

    // A fresh token: the pickup starts, and its outcome is the RESULT's message.
    set("/companion/request", R"("R2")");
    set("/companion/requestToken", nlohmann::json(token).dump());
    later(3);
    poll();
    ASSERT_TRUE(waitFor([&] { return results().size() == 2; }));
    EXPECT_EQ(results()[1]["request"], "R2");
    EXPECT_NE(results()[1]["message"], std::string(HandheldLink::gameChanged));
    EXPECT_GE(pickups, 1) << "the pickup ran";

    // A return while this PC plays nothing of the handheld.
    set("/companion/request", R"("R3")");
    set("/companion/requestKind", R"("return")");
    later(3);
    poll();
    ASSERT_TRUE(waitFor([&] { return results().size() == 3; }));
    EXPECT_EQ(results()[2]["message"], std::string(HandheldLink::noLongerPlaying));

    // A malformed reply is no status, not a crash.
    set("/faults/failCommand",
        R"([{"match": "app.vantle.companion.POLL", "stdout": "Broadcast completed: result=-1, data=\"e30=!!\"", "exitCode": 0}])");
    later(3);
    poll();
    EXPECT_FALSE(handheld_->companionStatuses().contains(id));
    set("/faults/failCommand", "[]");

    // Removed: no status.
    std::optional<std::exception_ptr> removed;
    later(30);
    poll();
    ASSERT_TRUE(handheld_->companionStatuses().contains(id));
    handheld_->removeCompanion(device, [&](std::exception_ptr failure) { removed = failure; });
    ASSERT_TRUE(waitFor([&] { return removed.has_value(); }));
    EXPECT_FALSE(*removed);
    EXPECT_FALSE(handheld_->companionStatuses().contains(id));
}

TEST_F(HandheldLinkOnSim, CompanionSetupNeedsUSB) {
    set("/state", R"("absent")");
    addHandheld("wifi", "127.0.0.5:5555", R"({"hardwareSerial": "RP5SIM0001", "connected": true})");
    adopt("127.0.0.5:5555");
    const Device device = store_->devices().at(0);
    std::optional<std::exception_ptr> installed;
    handheld_->installCompanion(device, "Home", [&](std::exception_ptr failure) { installed = failure; });
    ASSERT_TRUE(installed && *installed);
    try {
        std::rethrow_exception(*installed);
    } catch (const AndroidCompanion::Failure& failure) {
        EXPECT_EQ(failure.kind(), AndroidCompanion::Failure::Case::usbRequired);
        EXPECT_STREQ(failure.what(), "Connect this handheld by USB for companion setup.");
    }
}

TEST_F(HandheldLinkOnSim, ForgettingKeepsTheSaveBackupsListed) {
    adopt();
    const Device device = store_->devices().at(0);
    const Game game = storeGame(*device.id, "/sdcard/roms/gba/Zelda.gba", 60);
    const fs::path file = SessionCoordinator::backupsDirectory() / "zelda-1.srm";
    fs::create_directories(file.parent_path());
    testsupport::writeFile(file, "save");
    SaveBackup backup;
    backup.gameID = *game.id;
    backup.remotePath = "/sdcard/RetroArch/saves/Zelda.srm";
    backup.localPath = file.string();
    backup.createdAt = clock_.now();
    backup.sizeBytes = 4;
    store_->recordBackup(backup);
    coordinator_->refresh();
    ASSERT_TRUE(waitFor([&] { return !coordinator_->refreshing(); }));

    link_->forget(device);
    ASSERT_TRUE(waitFor([&] { return coordinator_->recoveryNotice().has_value(); })) << "the rows go on a worker";
    EXPECT_TRUE(store_->devices().empty());
    EXPECT_TRUE(fs::exists(file));
    const auto list = nlohmann::json::parse(testsupport::readFile(DeviceLink::forgottenBackupsList(*device.id)));
    ASSERT_EQ(list["backups"].size(), 1u);
    EXPECT_EQ(list["backups"][0]["localPath"], file.string());
    EXPECT_EQ(list["backups"][0]["game"], "Zelda");
    ASSERT_TRUE(coordinator_->recoveryNotice());
    EXPECT_NE(coordinator_->recoveryNotice()->find(SessionCoordinator::backupsDirectory().string()), std::string::npos);
}

// A long import holding the library database, from a thread of its own, at most 20 s: only a main
// thread that waits for the database keeps it from being let go in time (the bound ends such a
// wait; it is no measure of speed).
class DatabaseHold {
public:
    explicit DatabaseHold(VantleDatabase& store)
        : importer_([this, &store] {
              store.dbQueue().write([&](auto&) {
                  std::unique_lock lock(mutex_);
                  held_ = true;
                  changed_.notify_all();
                  heldTooLong_ = !changed_.wait_for(lock, std::chrono::seconds(20), [&] { return release_; });
              });
          }) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_; });
    }
    ~DatabaseHold() { release(); }
    // Lets the database go; answers whether it was held until now, not given up for a waiting window.
    bool release() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        changed_.notify_all();
        if (importer_.joinable()) importer_.join();
        return !heldTooLong_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false, release_ = false, heldTooLong_ = false;
    std::jthread importer_;  // last: started once the rest exists, joined first
};

// Whether the main thread's event loop runs a call posted now.
bool eventLoopTurns() {
    bool turned = false;
    QTimer::singleShot(0, [&] { turned = true; });
    return waitFor([&] { return turned; });
}

// A record that has to move to the Wi-Fi serial (the USB cable is pulled) while an import holds
// the database: the cycles go on, and the record moves once the import is done.
TEST_F(HandheldLinkOnSim, ARecordMovesToAnotherSerialOffTheMainThreadWhileAnImportHoldsTheDatabase) {
    adopt();
    addHandheld("wifi", "127.0.0.5:5555", R"({"hardwareSerial": "RP5SIM0001", "connected": true})");
    adopt("127.0.0.5:5555");
    ASSERT_EQ(store_->devices().size(), 1u);
    ASSERT_EQ(store_->devices()[0].serial, simSerial) << "USB keeps the record while it is plugged in";

    set("/state", R"("absent")");
    bool cycled = false, movingMeanwhile = false;
    {
        DatabaseHold hold(*store_);
        bool done = false;
        link_->refreshDiscovery([&] { done = true; });
        cycled = waitFor([&] { return done; }) && eventLoopTurns();
        movingMeanwhile = link_->isAdopting();
        EXPECT_TRUE(hold.release()) << "the main thread waited for the database behind the import";
    }
    EXPECT_TRUE(cycled);
    EXPECT_TRUE(movingMeanwhile) << "the move waits for the database on its worker";
    ASSERT_TRUE(waitFor([&] { return !link_->isAdopting(); }));
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "127.0.0.5:5555");
    EXPECT_EQ(rows[0].lastHost, "127.0.0.5");
}

// Forgetting a handheld while an import holds the database: its Sync Now stops at once, before its
// rows go, and the window goes on; the rows go once the import is done.
TEST_F(HandheldLinkOnSim, ForgettingAHandheldStopsItsSyncFirstAndDeletesOffTheMainThread) {
    Device device;
    ASSERT_NO_FATAL_FAILURE(startAHangingSync(device));
    const int64_t id = *device.id;
    std::vector<int64_t> forgotten;
    QObject::connect(link_.get(), &DeviceLink::deviceForgotten, [&](int64_t gone) { forgotten.push_back(gone); });
    bool stoppedFirst = false, turned = false;
    {
        DatabaseHold hold(*store_);
        link_->forget(device);
        stoppedFirst = !coordinator_->isSyncing(id) && !coordinator_->syncProgress();
        turned = eventLoopTurns();
        EXPECT_TRUE(forgotten.empty()) << "the rows cannot have gone yet";
        EXPECT_TRUE(hold.release()) << "the main thread waited for the database behind the import";
    }
    EXPECT_TRUE(stoppedFirst) << "the sync still ran when the handheld's rows were to go";
    EXPECT_TRUE(turned);
    set("/faults/slowMs", "0");
    ASSERT_TRUE(waitFor([&] { return !forgotten.empty(); }));
    EXPECT_EQ(forgotten, std::vector<int64_t>{id});
    EXPECT_TRUE(store_->devices().empty());
    EXPECT_TRUE(store_->games(id).empty());
}

// A connect by address whose handheld does not say who it is answers the stored record of that
// address; while an import holds the database the record is read on a worker, and the window goes on.
TEST_F(HandheldLinkOnSim, AConnectReadsTheStoredRecordOffTheMainThreadWhileAnImportHoldsTheDatabase) {
    Device stored;
    stored.serial = "127.0.0.5:5555";
    stored.displayName = "Tablet";
    stored = store_->upsertDevice(stored);
    addHandheld("wifi", "127.0.0.5:5555", R"({"hardwareSerial": "WIFI000042", "faults": {"failCommand": [
        {"match": "getprop ro.serialno", "stderr": "timed out", "exitCode": 255},
        {"match": "getprop ro.boot.serialno", "stderr": "timed out", "exitCode": 255},
        {"match": "android_id", "stderr": "timed out", "exitCode": 255}]}})");
    std::optional<Device> answer;
    bool answered = false, answeredMeanwhile = true, turned = false;
    {
        DatabaseHold hold(*store_);
        link_->connect("127.0.0.5", 5555, [&](const std::optional<Device>& device, std::exception_ptr) {
            answer = device;
            answered = true;
        });
        // The handheld was asked who it is and did not say; its stored record is what is left to read.
        const bool asked = waitFor([&] {
            for (const auto& line : adbCommands()) {
                const std::string text = line.dump();
                if (text.find("127.0.0.5") != std::string::npos && text.find("ro.product.model") != std::string::npos)
                    return true;
            }
            return false;
        });
        EXPECT_TRUE(asked);
        turned = waitFor([&] { return !link_->isAdopting(); }) && eventLoopTurns();
        answeredMeanwhile = answered;
        EXPECT_TRUE(hold.release()) << "the main thread waited for the database behind the import";
    }
    EXPECT_TRUE(turned);
    EXPECT_FALSE(answeredMeanwhile);
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->id, stored.id);
}

// A handheld whose shell hangs while adb keeps listing it: its identity reads and the check whether
// it is ready run into adb's time limits (about 20 s). It did not go away: the log says what
// happened, and it is asked again only after the 30 s pause, not on the next cycle.
TEST_F(HandheldLinkOnSim, AHandheldWhoseShellHangsWaitsOutTheRetryPauseAndIsNotCalledGone) {
    std::vector<std::string> logged;
    std::mutex logMutex;
    setLogSink([&](std::string_view line) {
        std::lock_guard lock(logMutex);
        logged.emplace_back(line);
    });
    struct Restore {
        ~Restore() { setLogSink({}); }
    } restore;
    auto identityReads = [&] {
        int reads = 0;
        for (const auto& line : adbCommands()) reads += line.dump().find("getprop ro.serialno") != std::string::npos;
        return reads;
    };
    set("/faults/slowMs", "600000");
    adbCommands();
    cycle();  // returns once the reads have met adb's limits
    EXPECT_EQ(identityReads(), 1);
    EXPECT_FALSE(link_->isIdentityResolved(simSerial));
    EXPECT_TRUE(store_->devices().empty());
    {
        std::lock_guard lock(logMutex);
        const bool saidGone = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find("went away") != std::string::npos;
        });
        const bool saidListed = std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
            return line.find(std::string(simSerial) + " did not answer") != std::string::npos &&
                   line.find("adb still lists it") != std::string::npos;
        });
        EXPECT_FALSE(saidGone);
        EXPECT_TRUE(saidListed);
    }

    // It answers now, but within 30 s it is not asked again, whatever the cycles.
    set("/faults/slowMs", "0");
    for (int i = 0; i < 4; ++i) {
        later(7);
        cycle();
    }
    EXPECT_EQ(identityReads(), 0) << "asked again within the pause";
    later(2);
    cycle();
    EXPECT_EQ(identityReads(), 1);
    EXPECT_TRUE(link_->isIdentityResolved(simSerial));
    EXPECT_EQ(store_->devices().size(), 1u);
}

}  // namespace
}  // namespace handheld_link_tests
}  // namespace vantle
