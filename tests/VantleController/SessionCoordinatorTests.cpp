/*
 * Exercises SessionCoordinator through its calls, properties and Qt signals, first alone over
 * in-memory preferences, then on a fixture with a real database file, a real session engine and a
 * simulated handheld answering as adb. In the fixture the coordinator gets its services as
 * lambdas: a scripted stream driver, and a recording double of the session roads that publishes
 * phases on the engine. Those phases and notices come back as queued events, so a test must run
 * the event loop, through waitFor or settle, before it reads what depends on them. Scoped
 * environment variables must be in place before the coordinator call that reads them, and they
 * give each fixture test its own data folder and adb.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include "CoordinatorTestSupport.hpp"
#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBLocator.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleStream/StreamError.hpp"
#include "../support/InOwnProcess.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;
using sessiontest::ScriptedStream;
using sessiontest::SimulatedHandheld;
using testsupport::TempDir;

using controllertest::adbFromOverrideOnly;
using controllertest::count;
using controllertest::ScopedEnv;
using controllertest::waitFor;

// Hands queued results to the coordinator until none is waiting.
void settle() {
    // Several passes give a handler that queues further work the chance to have it handled too. No
    // pass waits for another thread, so call this after a waitFor, or to show that nothing more
    // arrives.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(Coordinator, ANewCoordinatorReadsOnlyThePreferences) {
    TempDir home;
    // Names a folder that does not exist yet, so that the check further down can tell that
    // construction created nothing on disk.
    ScopedEnv data("VANTLE_DATA_DIR", (home.path() / "Vantle").string());
    auto preferences = std::make_shared<InMemoryPreferences>();
    preferences->setInteger("vantle.lastHeroID", 7);
    SessionCoordinator coordinator(preferences);
    EXPECT_EQ(coordinator.lastHeroID(), 7);
    EXPECT_EQ(coordinator.state(), SessionState::idle());
    EXPECT_EQ(coordinator.streamProfile(), StreamProfile::p1080);
    EXPECT_EQ(coordinator.lastLivePhase(), SessionContinuityFacts::Phase::idle);
    EXPECT_TRUE(coordinator.issues().empty());
    // One service made too early turns the whole chain true, so this single line covers all four.
    EXPECT_FALSE(coordinator.adb() || coordinator.store() || coordinator.stream() || coordinator.sessionManager());
    EXPECT_FALSE(fs::exists(home.path() / "Vantle"));
    EXPECT_EQ(coordinator.databaseURL(), home.path() / "Vantle" / "vantle.sqlite");
    EXPECT_EQ(coordinator.backupsDirectory(), home.path() / "Vantle" / "Backups");

    // Text that is no number has to read as no hero, neither as 0 nor as an exception. A second
    // coordinator is made to read the changed preference.
    preferences->setText("vantle.lastHeroID", "not a number");
    SessionCoordinator other(preferences);
    EXPECT_EQ(other.lastHeroID(), std::nullopt);
}

TEST(Coordinator, EveryPropertyNotifiesOncePerRealChangeAndNeverForAnEqualValue) {
    SessionCoordinator c(std::make_shared<InMemoryPreferences>());
    Game a;
    a.id = 1;
    a.displayName = "A";
    // Both games keep id 1 and differ in name alone, so the sessionGame case fails if equality is
    // judged by id.
    Game b = a;
    b.displayName = "B";
    ContinuitySnapshot observation;
    observation.deviceID = 3;
    struct Case {
        const char* name;
        // Counts the emissions of the property's signal. It is shared with the connection that
        // increments it.
        std::shared_ptr<int> changes;
        // The first value must differ from the property's initial one, or the count never reaches
        // 1: the profile starts at p1080, so its first value is p720. The second may equal the
        // initial value, as the pending game's nullopt does.
        std::function<void()> first, second;  // two different values
    };
    // Every counter is connected while this list is built, before any setter runs. A setter in an
    // early case that also fired a later case's signal would therefore push that later count past
    // 1.
    const std::vector<Case> cases{
        {"state", count(c, &SessionCoordinator::stateChanged), [&] { c.setState(SessionState::failed("x")); },
         [&] { c.setState(SessionState::failed("y")); }},
        {"sessionGame", count(c, &SessionCoordinator::sessionGameChanged), [&] { c.setSessionGame(a); },
         [&] { c.setSessionGame(b); }},
        {"pendingGame", count(c, &SessionCoordinator::pendingGameChanged), [&] { c.setPendingGame(a); },
         [&] { c.setPendingGame(std::nullopt); }},
        {"confirmEmergencyStop", count(c, &SessionCoordinator::confirmEmergencyStopChanged),
         [&] { c.setConfirmEmergencyStop(true); }, [&] { c.setConfirmEmergencyStop(false); }},
        {"streamProfile", count(c, &SessionCoordinator::streamProfileChanged),
         [&] { c.setStreamProfile(StreamProfile::p720); }, [&] { c.setStreamProfile(StreamProfile::p1080); }},
        {"errorMessage", count(c, &SessionCoordinator::errorMessageChanged), [&] { c.setErrorMessage("one"); },
         [&] { c.setErrorMessage("two"); }},
        {"connectNotice", count(c, &SessionCoordinator::connectNoticeChanged), [&] { c.setConnectNotice("one"); },
         [&] { c.setConnectNotice(std::nullopt); }},
        {"recoveryNotice", count(c, &SessionCoordinator::recoveryNoticeChanged), [&] { c.setRecoveryNotice("one"); },
         [&] { c.setRecoveryNotice("two"); }},
        {"quitNotice", count(c, &SessionCoordinator::quitNoticeChanged), [&] { c.setQuitNotice("one"); },
         [&] { c.setQuitNotice("two"); }},
        {"continuityReceipt", count(c, &SessionCoordinator::continuityReceiptChanged),
         [&] { c.setContinuityReceipt(ContinuityCommandReceipt{ContinuityCommand::pickup, 1, false, "no"}); },
         [&] { c.setContinuityReceipt(ContinuityCommandReceipt{ContinuityCommand::pickup, 1, true, "no"}); }},
        {"games", count(c, &SessionCoordinator::gamesChanged), [&] { c.setGames({a}); }, [&] { c.setGames({a, b}); }},
        {"devices", count(c, &SessionCoordinator::devicesChanged), [&] { c.setDevices({Device{.serial = "S"}}); },
         [&] { c.setDevices({Device{.serial = "T"}}); }},
        {"adbStates", count(c, &SessionCoordinator::adbStatesChanged),
         [&] { c.setADBStates({{"S", ADBDeviceStatus::device}}); },
         [&] { c.setADBStates({{"S", ADBDeviceStatus::offline}}); }},
        {"runningGameObservations", count(c, &SessionCoordinator::runningGameObservationsChanged),
         [&] { c.setRunningGameObservations({{3, observation}}); }, [&] { c.setRunningGameObservations({}); }},
        {"lastHeroID", count(c, &SessionCoordinator::lastHeroIDChanged), [&] { c.setLastHeroID(4); },
         [&] { c.setLastHeroID(5); }},
    };
    // The count goes 0, 1, 1, 2, 2, 3. The last step returns to the first value and must notify
    // again, which shows that a new value is compared with the current one and not with those seen
    // earlier.
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        each.first();
        each.first();
        EXPECT_EQ(*each.changes, 1);
        each.second();
        each.second();
        EXPECT_EQ(*each.changes, 2);
        each.first();
        EXPECT_EQ(*each.changes, 3);
    }
}

TEST(Coordinator, TheHeroIsWrittenOnEveryAssignmentButNeverRemoved) {
    auto preferences = std::make_shared<InMemoryPreferences>();
    SessionCoordinator c(preferences);
    c.setLastHeroID(9);
    // Changes the stored number behind the coordinator's back while its own value stays 9. The
    // next assignment is then an equal one whose write can be seen, as 1 turns back into 9.
    preferences->setInteger("vantle.lastHeroID", 1);
    c.setLastHeroID(9);
    EXPECT_EQ(preferences->integer("vantle.lastHeroID"), 9) << "an equal value is still written";
    // Clearing the hero touches memory alone: the property becomes empty while the preference
    // keeps 9, so a later start can still offer the last hero.
    c.setLastHeroID(std::nullopt);
    EXPECT_EQ(preferences->integer("vantle.lastHeroID"), 9);
    EXPECT_EQ(c.lastHeroID(), std::nullopt);
}

TEST(Coordinator, SetupIssuesNotifyOnEveryChangeOfTheTracker) {
    SessionCoordinator c(std::make_shared<InMemoryPreferences>());
    auto changes = count(c, &SessionCoordinator::issuesChanged);
    c.raiseIssue(SetupIssue::adbMissing());
    // Raising an equal issue again still notifies, unlike the property setters tested above: two
    // raises and one clear make 3.
    c.raiseIssue(SetupIssue::adbMissing());
    c.clearIssue(SetupIssue::Family::adb);
    EXPECT_EQ(*changes, 3);
    EXPECT_TRUE(c.issues().empty());
}

// A handheld's ready connections, as a quit waiting for it and the companion take them: an mDNS
// connection whose name carries the handheld's own serial is its connection as soon as adb lists
// it, before the device link has asked it who it is (a handheld back on Wi-Fi after a silence).
TEST(Coordinator, AHandheldsReadyConnectionsIncludeTheMDNSConnectionCarryingItsSerial) {
    // The handheld's serial, RP5SIM0001, stands between the leading "adb-" and the next dash. The
    // match has to come from that part, as the rest of the name is nowhere in the stored records.
    const std::string announced = "adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp";
    Device storedOverUSB;
    storedOverUSB.serial = "RP5SIM0001";
    Device storedOverWiFi;
    storedOverWiFi.serial = "192.168.1.42:5555";
    storedOverWiFi.hardwareSerial = "RP5SIM0001";
    // Has the same Wi-Fi address as the record above but no hardware serial, so nothing ties it to
    // the announced name and its expected list is empty.
    Device addressOnly;
    addressOnly.serial = "192.168.1.42:5555";
    const struct {
        const char* name;
        Device device;
        // What adb lists, in its own order. The third case lists the announced connection first
        // and expects the USB serial first, so the result is more than a filtered copy of this
        // list.
        std::vector<ADBDeviceState> listed;
        std::vector<std::string> ready;
    } cases[] = {
        {"stored over USB, back over Wi-Fi", storedOverUSB, {{announced, ADBDeviceStatus::device}}, {announced}},
        {"stored over Wi-Fi with its hardware serial", storedOverWiFi, {{announced, ADBDeviceStatus::device}},
         {announced}},
        {"USB first, in adb's order", storedOverUSB,
         {{announced, ADBDeviceStatus::device}, {"RP5SIM0001", ADBDeviceStatus::device}}, {"RP5SIM0001", announced}},
        {"not ready", storedOverUSB, {{announced, ADBDeviceStatus::offline}}, {}},
        {"another handheld's announcement", storedOverUSB,
         {{"adb-OTHER00002-Zx9Yw8._adb-tls-connect._tcp", ADBDeviceStatus::device}}, {}},
        {"a record that knows no serial of the handheld", addressOnly, {{announced, ADBDeviceStatus::device}}, {}},
    };
    // The last argument is empty in every case, so a match can rest only on the stored record and
    // on the names and states adb lists.
    for (const auto& c : cases)
        EXPECT_EQ(SessionCoordinator::readyConnectionsOf(c.device, c.listed, {}), c.ready) << c.name;
}

TEST(Coordinator, SessionPillAndReachability) {
    SessionCoordinator c(std::make_shared<InMemoryPreferences>());
    EXPECT_EQ(c.sessionPillText(), std::nullopt);
    c.setState(SessionState::preflighting());
    // No game is known to the coordinator yet, so the pill falls back to words without a title.
    EXPECT_EQ(c.sessionPillText(), "Preparing game…");
    Game game;
    game.id = 5;
    game.deviceID = 2;
    game.displayName = "Zelda";
    // The pending game alone supplies the title from here on: no session game is set and no
    // database is open.
    c.setPendingGame(game);
    c.setState(SessionState::launching());
    EXPECT_EQ(c.sessionPillText(), "Launching Zelda…");
    c.setState(SessionState::streaming());
    EXPECT_EQ(c.sessionPillText(), "Docked — Zelda");
    c.setState(SessionState::exiting());
    EXPECT_EQ(c.sessionPillText(), "Quitting Zelda…");
    // The pending game is still set during these phases, so an empty pill shows that the phase
    // decides whether there is any text at all.
    for (const auto& quiet : {SessionState::backingUp(), SessionState::finished(), SessionState::failed("x")}) {
        c.setState(quiet);
        EXPECT_EQ(c.sessionPillText(), std::nullopt);
    }

    // Reachability needs three things in turn: a game, a stored handheld with the game's deviceID,
    // and a ready adb state for that handheld's serial. The checks below supply them one at a
    // time.
    EXPECT_FALSE(c.isReachable(std::nullopt));
    EXPECT_FALSE(c.isReachable(game)) << "no stored handheld";
    // The id 2 matches the game's deviceID, and the serial RP5 is then the key into the adb
    // states.
    c.setDevices({Device{.id = 2, .serial = "RP5"}});
    // Two entries for one serial, the ready one second. The first match counts, so the handheld is
    // unauthorized and the game stays out of reach.
    c.setADBStates({{"RP5", ADBDeviceStatus::unauthorized}, {"RP5", ADBDeviceStatus::device}});
    EXPECT_EQ(c.adbStatus(c.devices().front()), ADBDeviceStatus::unauthorized) << "the first entry answers";
    EXPECT_FALSE(c.isReachable(game));
    c.setADBStates({{"RP5", ADBDeviceStatus::offline}});
    EXPECT_FALSE(c.isReachable(game));
    c.setADBStates({{"RP5", ADBDeviceStatus::device}});
    EXPECT_TRUE(c.isReachable(game));
}

// The roads of a session, played on the real engine's phases: a launch claims the session and
// publishes its phases as the engine does; every call is recorded.
class RoadsDouble final : public SessionRoads {
public:
    explicit RoadsDouble(std::shared_ptr<SessionManager> engine) : engine_(std::move(engine)) {}

    // Replaces the default play entirely when set: no phase is published unless the function does
    // it. It may throw, which stands for a road that failed.
    std::function<void(const Game&)> onPlay;
    // Handed back by leaveOnDevice as it stands. Set it while no leave is running, since the mutex
    // guards the recorded calls and not this field.
    SessionManager::LeaveOutcome leaveOutcome{SessionManager::LeaveOutcome::Kind::transferred, {}};

    void play(const Game& game, std::stop_token) override {
        record("play " + game.displayName);
        if (onPlay) return onPlay(game);
        // Each advance names the phase it leaves as well as the one it enters, both under the
        // claim just taken. The steps therefore have to follow one another in this order.
        const auto claim = engine_->claimSession(SessionState::preflighting());
        engine_->advance(claim, SessionState::preflighting(), SessionState::launching());
        engine_->advance(claim, SessionState::launching(), SessionState::streaming());
    }
    // Records the task and process ids next to the title and publishes nothing, so the engine's
    // phase does not move. The next method does the same.
    void pickUp(const Game& game, int64_t taskID, int64_t pid, std::stop_token) override {
        record("pickUp " + game.displayName + " " + std::to_string(taskID) + " " + std::to_string(pid));
    }
    void quitOnHandheld(const Game& game, int64_t taskID, int64_t pid, std::stop_token) override {
        record("quitOnHandheld " + game.displayName + " " + std::to_string(taskID) + " " + std::to_string(pid));
    }
    // Plays a whole quit in one call: exiting, the closing notice, finished, idle. The true in the
    // notice asks for the main window to be brought forward, and the tests count on that.
    void requestQuit() override {
        record("requestQuit");
        engine_->publish(SessionState::exiting());
        engine_->publishNotice({"Demo closed", true});
        engine_->publish(SessionState::finished());
        engine_->publish(SessionState::idle());
    }
    // What the leave publishes before its outcome comes back (nothing when unset).
    std::function<void()> onLeave;

    // Runs the hook before returning, so the phases of a leave are already published when the
    // caller gets the outcome.
    SessionManager::LeaveOutcome leaveOnDevice() override {
        record("leaveOnDevice");
        if (onLeave) onLeave();
        return leaveOutcome;
    }
    void reattachStream() override { record("reattachStream"); }
    void emergencyStop() override { record("emergencyStop"); }

    // Returns a copy taken under the lock, because a command may still be recording on its worker
    // while a test reads the list.
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    // Takes the lock because the coordinator runs its commands on worker threads, and two of them
    // can record at the same moment.
    void record(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::shared_ptr<SessionManager> engine_;
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

// The real coordinator over a real database file in a private data folder and the simulated
// handheld as adb.
class CoordinatorOnSimulator : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A fatal assertion in the base class ends only the base's own function. Without this
        // check the coordinator would be built over a simulator that never came up.
        if (HasFatalFailure()) return;
        // The environment comes before the coordinator, which finds its data folder and adb
        // through these variables.
        dataEnv_.emplace("VANTLE_DATA_DIR", (data_.path() / "Vantle").string());
        adbEnv_.emplace("VANTLE_ADB_PATH", adbPath_);
        // An empty optional unsets the variable, so a value in the developer's own shell cannot
        // choose the driver for these tests.
        driverEnv_.emplace("VANTLE_STREAM_DRIVER", std::nullopt);
        coordinator_ = makeCoordinator(true);
    }

    // Ends the coordinator while the rest of the fixture still stands, since its services hold
    // lambdas that reach back into the fixture through this.
    void TearDown() override { coordinator_.reset(); }

    // Builds a coordinator over the fixture's shared preferences and data folder, so a second one
    // acts like a later start of the application. Without withDriver the driver factory stays
    // unset, which stands for a PC with no usable stream driver.
    std::unique_ptr<SessionCoordinator> makeCoordinator(bool withDriver) {
        CoordinatorServices services;
        // Looks for adb only where VANTLE_ADB_PATH says, so an adb installed on the test machine
        // is never picked up by accident.
        services.locateADB = adbFromOverrideOnly;
        if (withDriver) {
            services.makeStreamDriver = [this](const StreamDriverRequest& request) {
                // One entry per driver made, so the size of the list tells how often the
                // coordinator asked for one.
                requests_.push_back(request);
                return std::make_shared<ScriptedStream>();
            };
        }
        services.makeRoads = [this](const std::shared_ptr<SessionManager>& engine) {
            // Keeps a handle for the test to inspect. The pointer is null until an engine asks for
            // its roads, and when a second coordinator makes an engine it moves on to that
            // engine's double.
            roads_ = std::make_shared<RoadsDouble>(engine);
            return roads_;
        };
        return std::make_unique<SessionCoordinator>(preferences_, services);
    }

    // A stored handheld (the simulator's) and one game on it, known to the coordinator.
    Game storeGame(SessionCoordinator& c) {
        auto database = c.ensureStore();
        // The handheld goes in first because the game refers to it by the id the database hands
        // out.
        const Device device = database->upsertDevice(Device{.serial = sessiontest::simSerial, .displayName = "RP5"});
        Game game;
        game.deviceID = *device.id;
        game.displayName = "Demo";
        game.system = GameSystem::nes;
        game.romPathOrURI = "/storage/emulated/0/ROMs/NES/Demo.nes";
        // The returned row is the one to keep using: it carries the id the database assigned,
        // which the local game lacked.
        game = database->upsertGames({game}).front();
        // These rows were written straight into the database, so both lists are handed to the
        // coordinator here. It looks up a game's handheld among its own devices.
        c.setDevices(database->devices());
        c.setGames(database->games());
        return game;
    }

    TempDir data_;
    // Optional because they can only be made in SetUp, once the simulator's adb path is known.
    // Declared before the coordinator, they are destroyed after it.
    std::optional<ScopedEnv> dataEnv_, adbEnv_, driverEnv_;
    // Shared by every coordinator the fixture makes, so that what one start stores the next one
    // reads.
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    std::vector<StreamDriverRequest> requests_;
    std::shared_ptr<RoadsDouble> roads_;
    std::unique_ptr<SessionCoordinator> coordinator_;
};

TEST_F(CoordinatorOnSimulator, TheDatabaseIsOpenedOnceWithTheDefaultRecipes) {
    auto& c = *coordinator_;
    // Raised by hand before the first opening, so that the empty list below proves a successful
    // opening clears the issue.
    c.raiseIssue(SetupIssue::databaseUnavailable());
    auto database = c.ensureStore();
    EXPECT_TRUE(fs::is_regular_file(data_.path() / "Vantle" / "vantle.sqlite"));
    const auto recipes = database->recipes();
    ASSERT_FALSE(recipes.empty());
    EXPECT_TRUE(std::any_of(recipes.begin(), recipes.end(),
                            [](const LaunchRecipe& r) { return r.packageName == "com.retroarch.aarch64"; }));
    EXPECT_TRUE(c.issues().empty());
    // The same database object comes back, not a second connection to the same file.
    EXPECT_EQ(c.ensureStore(), database);

    // Seeding again for the same package adds nothing.
    auto second = makeCoordinator(true);
    EXPECT_EQ(second->ensureStore()->recipes().size(), recipes.size());
}

TEST_F(CoordinatorOnSimulator, TheDefaultRecipesAreStoredInOneTransaction) {
    // SQLite counts each committed write transaction in the database file's header.
    const auto commits = [](const fs::path& file) {
        // The counter is a big-endian 32-bit number in bytes 24 to 27, so 28 bytes are enough: 0,
        // 0, 1, 2 there make 258. A file that cannot be opened leaves the buffer at zero and
        // yields 0. SQLite need not advance this counter in WAL mode, so the check relies on a
        // rollback journal.
        std::ifstream in(file, std::ios::binary);
        unsigned char header[28] = {};
        in.read(reinterpret_cast<char*>(header), sizeof header);
        return (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) | (std::uint32_t{header[26]} << 8) |
               std::uint32_t{header[27]};
    };
    const fs::path file = data_.path() / "seeded.sqlite";
    VantleDatabase database(file);
    // Read after the database is open, because creating a new file may commit writes of its own
    // that must not be counted.
    const auto before = commits(file);
    coordinator_->seedLaunchRecipes(database);
    // More than one recipe is needed for the next check to mean anything: with a single recipe,
    // one commit in total and one commit per recipe would look the same.
    EXPECT_GT(database.recipes().size(), 1u);
    EXPECT_EQ(commits(file), before + 1);
    // Nothing to add: nothing written.
    coordinator_->seedLaunchRecipes(database);
    EXPECT_EQ(commits(file), before + 1);
}

TEST_F(CoordinatorOnSimulator, AFolderThatCannotHoldTheDatabaseRaisesItsIssueUntilItCan) {
    // A plain file at the folder's path stops the folder from being made whatever the user's
    // rights are, so the test fails the opening even when run as root.
    testsupport::writeFile(data_.path() / "Vantle", "a file where the folder belongs");
    auto& c = *coordinator_;
    EXPECT_ANY_THROW(c.ensureStore());
    ASSERT_EQ(c.issues(), std::vector<SetupIssue>{SetupIssue::databaseUnavailable()});
    EXPECT_EQ(c.issues().front().recovery(false).message,
              "The library database couldn't be opened — games and saves stay on the handheld.");
    // A failed opening leaves no half-made store behind.
    EXPECT_EQ(c.store(), nullptr);
    // The same coordinator is asked again once the obstacle is gone, so a failure must not be
    // remembered as final.
    fs::remove(data_.path() / "Vantle");
    EXPECT_NO_THROW(c.ensureStore());
    EXPECT_TRUE(c.issues().empty());
}

TEST_F(CoordinatorOnSimulator, NoUsableAdbRaisesTheAdbIssue) {
    const fs::path notExecutable = data_.path() / "adb";
    testsupport::writeFile(notExecutable, "#!/bin/sh\n");
    ::chmod(notExecutable.c_str(), 0644);
    // Two ways to have no usable adb: the variable unset, and the variable naming a file that
    // exists but has no execute permission. Both have to end in the same issue and the same words.
    for (const std::optional<std::string>& override : {std::optional<std::string>(), std::optional(notExecutable.string())}) {
        SCOPED_TRACE(override.value_or("VANTLE_ADB_PATH unset"));
        // Hides the fixture's own setting for one pass of the loop. That setting is back
        // afterwards, and the last part of the test depends on it.
        ScopedEnv adb("VANTLE_ADB_PATH", override);
        auto c = makeCoordinator(true);
        try {
            c->ensureADB();
            ADD_FAILURE() << "adb was found";
        } catch (const ADBError& error) {
            EXPECT_EQ(error.kind(), ADBError::Case::adbNotFound);
        }
        ASSERT_EQ(c->issues(), std::vector<SetupIssue>{SetupIssue::adbMissing()});
        const auto recovery = c->issues().front().recovery(false);
        EXPECT_EQ(recovery.message, "adb not found — install Android platform-tools, then Retry.");
        EXPECT_EQ(recovery.action->command, "sudo apt install adb");
        // Play meets the same issue and says so in the notice.
        c->play(Game{.id = 1, .displayName = "Demo"});
        EXPECT_EQ(c->errorMessage(), ADBError::adbNotFound().what());
        // Checked without running the event loop: a play that fails for want of adb is refused
        // inside the call and never stays counted.
        EXPECT_EQ(c->playInFlight(), 0);
    }
    // With adb where the override says, the issue clears.
    auto& c = *coordinator_;
    c.raiseIssue(SetupIssue::adbMissing());
    EXPECT_NO_THROW(c.ensureADB());
    EXPECT_EQ(c.adbPath(), adbPath_);
    EXPECT_TRUE(c.issues().empty());
}

// The application's own locator: an adb named by VANTLE_ADB_PATH that is not there is said to the
// user, even though this machine has adb in its usual place.
TEST_F(CoordinatorOnSimulator, AMisnamedAdbIsSaidAndNoOtherAdbIsTaken) {
    // Without an adb in the usual place the test would pass even if the locator did fall back to
    // one, so its presence is required first.
    ASSERT_TRUE(ADBLocator::isExecutableRegularFile("/usr/bin/adb")) << "the machine's own adb is the fallback at stake";
    const std::string named = (data_.path() / "platform-tools" / "adb").string();
    ScopedEnv adb("VANTLE_ADB_PATH", named);
    // locateADB is left unset on purpose, which makes the coordinator use the application's own
    // locator instead of the fixture's.
    CoordinatorServices services;
    services.makeStreamDriver = [](const StreamDriverRequest&) { return std::make_shared<ScriptedStream>(); };
    SessionCoordinator c(preferences_, services);
    c.probeADB();  // as at start-up
    try {
        c.ensureADB();
        ADD_FAILURE() << "adb was taken from " << c.adbPath().value_or("?");
    } catch (const ADBError& error) {
        // A named path that does not work has its own error, apart from adbNotFound. The issue is
        // still of kind adbMissing, but its message repeats the path and it offers no install
        // command.
        EXPECT_EQ(error.kind(), ADBError::Case::adbPathUnusable);
    }
    const std::string said = "VANTLE_ADB_PATH names " + named + ", which does not exist";
    ASSERT_EQ(c.issues().size(), 1u);
    EXPECT_EQ(c.issues().front().kind, SetupIssue::Kind::adbMissing);
    const auto recovery = c.issues().front().recovery(false);
    EXPECT_EQ(recovery.message, said + " — correct or unset it, then Retry.");
    EXPECT_EQ(recovery.action, std::nullopt) << "installing adb would not help";
    c.play(Game{.id = 1, .displayName = "Demo"});
    EXPECT_EQ(c.errorMessage(), said);
    // The file appears (the user copied adb there) and Retry finds it.
    fs::create_directories(fs::path(named).parent_path());
    fs::copy_file(adbPath_, named);
    c.reprobe(c.issues().front());
    // The new probe answers later, through the event loop, so the cleared issue has to be waited
    // for.
    ASSERT_TRUE(waitFor([&] { return c.issues().empty(); }));
    EXPECT_EQ(c.adbPath(), named);
}

TEST_F(CoordinatorOnSimulator, TheStreamServerFileIsCheckedWhereTheDriverLooksForIt) {
    auto& c = *coordinator_;
    {
        // Lives only in this inner block, so the variable is restored before the second half names
        // a file that exists.
        ScopedEnv server("VANTLE_SCRCPY_SERVER", (data_.path() / "missing-server").string());
        c.probeStreamServer();
        // Read without waiting: a missing file is reported before the probe returns, unlike the
        // version of an installed scrcpy, which a later test has to wait for.
        ASSERT_EQ(c.issues(), std::vector<SetupIssue>{SetupIssue::streamServerMissing()});
        EXPECT_EQ(c.issues().front().recovery(false).message,
                  "The stream server isn't installed: Vantle needs scrcpy-server-v4.1, the server file of the official scrcpy 4.1 "
                  "release (github.com/Genymobile/scrcpy/releases/tag/v4.1) — a distribution's older server won't do. "
                  "Check its SHA-256 against the one the release page publishes and save it as "
                  "/usr/local/share/scrcpy/scrcpy-server; Vantle looks in resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ "
                  "and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file). The library works meanwhile.");
        EXPECT_EQ(c.issues().front().recovery(false).action,
                  (SetupIssue::RecoveryAction{SetupIssue::RecoveryAction::Kind::getStreamServer, {}}));
    }
    // Any text will do as content. That the file exists at the named place is enough to clear this
    // issue.
    testsupport::writeFile(data_.path() / "scrcpy-server", "server");
    ScopedEnv server("VANTLE_SCRCPY_SERVER", (data_.path() / "scrcpy-server").string());
    c.reprobe(SetupIssue::streamServerMissing());
    EXPECT_TRUE(c.issues().empty());
}

// The stream's decoding libraries, SDL 2 and libcurl are opened when first needed, once per process.
// Here none of them can be (the environment names, for tests, files that do not exist): each group
// is a lasting setup issue naming the library and the Debian package that brings it, and Play is
// refused before anything reaches the handheld. The libraries being opened once per process, the
// test runs again in a process of its own with that environment.
TEST_F(CoordinatorOnSimulator, WithoutItsLibrariesEachIsNamedWithItsPackageAndPlayLaunchesNothing) {
    const std::vector<std::pair<std::string, std::string>> absent = {
        {"VANTLE_TEST_SONAME_LIBAVCODEC", "libavcodec-vantle-absent.so.59"},
        {"VANTLE_TEST_SONAME_LIBSDL2_2_0", "libSDL2-vantle-absent-2.0.so.0"},
        {"VANTLE_TEST_SONAME_LIBCURL", "libcurl-vantle-absent.so.4"},
    };
    // The first run has no such variable, so it starts the test again in a child process with all
    // three set and stops there. The child finds the variable and goes on to the real checks.
    // Without the return, the parent would test against whatever libraries the machine has.
    if (!std::getenv("VANTLE_TEST_SONAME_LIBAVCODEC")) {
        EXPECT_TRUE(testsupport::passesInOwnProcess(absent)) << "the test failed without the libraries";
        return;
    }
    auto& c = *coordinator_;
    const Game game = storeGame(c);
    // The result is dropped on purpose: this takes away the commands logged so far, so that the
    // check at the end sees only what the play sent.
    adbCommands();
    c.probeLibraries();
    // Finds an issue by kind, so the test does not depend on the order in which the three are
    // raised.
    const auto issueOf = [&](SetupIssue::Kind kind) -> std::optional<SetupIssue> {
        for (const auto& issue : c.issues())
            if (issue.kind == kind) return issue;
        return std::nullopt;
    };
    ASSERT_TRUE(waitFor([&] { return c.issues().size() == 3; }));
    struct Expected {
        SetupIssue::Kind kind;
        std::string message;
        std::string command;
    };
    // Message and command are worked out from the library's file name:
    // libavcodec-vantle-absent.so.59 gives the package libavcodec-vantle-absent59. The SDL name is
    // lower-cased and, as it ends in a digit before .so, gets a dash before the version:
    // libsdl2-vantle-absent-2.0-0.
    const Expected expected[] = {
        {SetupIssue::Kind::pictureLibraryMissing,
         "libavcodec-vantle-absent.so.59 can't be opened, and Vantle shows games with it — install "
         "libavcodec-vantle-absent59, then restart Vantle. Play stays off until then; the library works meanwhile.",
         "sudo apt install libavcodec-vantle-absent59"},
        {SetupIssue::Kind::soundLibraryMissing,
         "libSDL2-vantle-absent-2.0.so.0 can't be opened — games play without sound and this PC's game controllers "
         "can't be used. Install libsdl2-vantle-absent-2.0-0, then restart Vantle.",
         "sudo apt install libsdl2-vantle-absent-2.0-0"},
        {SetupIssue::Kind::downloadLibraryMissing,
         "libcurl-vantle-absent.so.4 can't be opened — box art and the game catalogue can't be downloaded. Install "
         "libcurl-vantle-absent4, then restart Vantle.",
         "sudo apt install libcurl-vantle-absent4"},
    };
    for (const auto& e : expected) {
        const auto issue = issueOf(e.kind);
        ASSERT_TRUE(issue);
        const auto recovery = issue->recovery(false);
        EXPECT_EQ(recovery.message, e.message);
        ASSERT_TRUE(recovery.action);
        EXPECT_EQ(recovery.action->command, e.command);
    }

    c.play(game);
    // This refusal comes after the play was accepted, so the test waits for the count to fall back
    // to 0 before it reads the notice.
    ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0; }));
    EXPECT_EQ(c.errorMessage(), "Can't play: libavcodec-vantle-absent.so.59 isn't installed, and Vantle shows games "
                                "with it. Install libavcodec-vantle-absent59, then restart Vantle. Nothing was launched.");
    EXPECT_EQ(c.pendingGame(), std::nullopt);
    // The engine and its roads exist by now, so an empty list means that no road was taken, not
    // that there was none to take.
    EXPECT_TRUE(roads_->calls().empty()) << "the play went on";
    EXPECT_TRUE(adbCommands().empty()) << "the handheld was asked something";
    // The refused play must leave the lasting issue in place, as it clears only after a restart
    // with the library installed.
    EXPECT_TRUE(issueOf(SetupIssue::Kind::pictureLibraryMissing));
}

TEST_F(CoordinatorOnSimulator, AServerFileOfAScrcpyInstallationOfAnotherVersionIsNamedWithItsVersion) {
    // A distribution's scrcpy: its server file in <prefix>/share/scrcpy/ and its program in
    // <prefix>/bin/, which tells its version.
    const auto prefix = data_.path() / "usr";
    const auto serverFile = prefix / "share" / "scrcpy" / "scrcpy-server";
    fs::create_directories(serverFile.parent_path());
    testsupport::writeFile(serverFile, "server");
    const auto program = prefix / "bin" / "scrcpy";
    fs::create_directories(program.parent_path());
    // Writes a small shell script that prints a scrcpy version line. Calling it again with another
    // version stands for an upgrade in place, with the server file untouched.
    const auto install = [&](const std::string& version) {
        testsupport::writeFile(program, "#!/bin/sh\necho 'scrcpy " + version + " <https://github.com/Genymobile/scrcpy>'\n");
        // The script needs the execute bit, because the version is learned by running it.
        fs::permissions(program, fs::perms::owner_all);
    };
    install("1.25");
    ScopedEnv server("VANTLE_SCRCPY_SERVER", serverFile.string());
    auto& c = *coordinator_;
    c.probeStreamServer();
    // The issue carries both the version found and the server's path, so comparing whole lists
    // checks the two together.
    const auto expected = std::vector<SetupIssue>{SetupIssue::streamServerMismatch("1.25", serverFile.string())};
    // The program has to run and answer first, so the issue appears some time after the probe
    // returns.
    ASSERT_TRUE(controllertest::waitFor([&] { return c.issues() == expected; }));
    EXPECT_NE(c.issues().front().recovery(false).message.find(serverFile.string() + " is scrcpy 1.25"), std::string::npos);
    // The stream driver refuses it too, before a stream is started.
    auto driver = NativeStreamManager::create(c.ensureADB(), *preferences_, nullptr);
    EXPECT_THROW(driver->verifyInstallation(), StreamError);

    // The pinned version installed in its place: the notice goes.
    install("4.1");
    // The server file has not changed, only the program beside it, so this clears the issue only
    // if the version is asked for again.
    c.reprobe(c.issues().front());
    ASSERT_TRUE(controllertest::waitFor([&] { return c.issues().empty(); }));
    // The driver that refused 1.25 a moment ago now accepts, so its earlier refusal is not
    // remembered.
    EXPECT_EQ(driver->verifyInstallation(), "4.1");
}

TEST_F(CoordinatorOnSimulator, WithoutAStreamDriverNoSessionIsMadeAndTheIssueSaysSo) {
    auto c = makeCoordinator(false);
    try {
        // Everything but the driver is available, so the exception can only come from that last
        // missing piece. What was brought up along the way is kept, as the adb and store checks
        // below show.
        c->ensureSession();
        ADD_FAILURE() << "a session engine was made without a stream driver";
    } catch (const StreamError& error) {
        EXPECT_EQ(error, StreamError::scrcpyNotFound());
    }
    EXPECT_EQ(c->sessionManager(), nullptr);
    EXPECT_EQ(c->stream(), nullptr);
    EXPECT_NE(c->adb(), nullptr) << "the adb service and the database stay";
    EXPECT_NE(c->store(), nullptr);

    const Game game = storeGame(*c);
    // No waiting follows: the missing driver is found inside the call, so the notice is set, the
    // pending game cleared and the count back at 0 when play returns.
    c->play(game);
    EXPECT_EQ(c->errorMessage(), "scrcpy-server 4.1 isn't installed — Vantle looks in resources/ beside Vantle, Vantle's data folder, /usr/local/share/scrcpy/ and /usr/share/scrcpy/ (VANTLE_SCRCPY_SERVER names another file).");
    EXPECT_EQ(c->issues(), std::vector<SetupIssue>{SetupIssue::streamServerMissing()});
    EXPECT_EQ(c->pendingGame(), std::nullopt);
    EXPECT_EQ(c->playInFlight(), 0);
}

TEST_F(CoordinatorOnSimulator, TheDriverIsChosenByTheEnvironmentAndMadeOnce) {
    auto& c = *coordinator_;
    c.ensureSession();
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_FALSE(requests_[0].legacyScrcpy);
    EXPECT_EQ(requests_[0].adb, c.adb());
    EXPECT_TRUE(fs::is_directory(c.backupsDirectory()));
    // A second call gives back the existing engine, and the unchanged number of requests shows
    // that no second driver was made for it.
    EXPECT_EQ(c.ensureSession(), c.sessionManager());
    EXPECT_EQ(requests_.size(), 1u);

    // The word is compared with its case: "scrcpy" selects the legacy driver, while "Scrcpy" is
    // not recognised and leaves the default.
    for (const char* word : {"scrcpy", "Scrcpy"}) {
        ScopedEnv driver("VANTLE_STREAM_DRIVER", std::string(word));
        // A new coordinator is needed for each word, since one that has its engine keeps it and
        // does not ask for a driver again.
        auto other = makeCoordinator(true);
        other->ensureSession();
        EXPECT_EQ(requests_.back().legacyScrcpy, std::string(word) == "scrcpy") << word;
        EXPECT_EQ(requests_.back().adbPath, adbPath_);
    }
}

TEST_F(CoordinatorOnSimulator, TheEnginesPhasesReachThePropertiesInOrder) {
    auto& c = *coordinator_;
    auto engine = c.ensureSession();
    // Connected only after the engine is made, so that nothing emitted while setting up enters the
    // counts.
    auto stateChanges = count(c, &SessionCoordinator::stateChanged);
    auto refreshes = count(c, &SessionCoordinator::libraryRefreshRequested);
    auto discoveries = count(c, &SessionCoordinator::discoveryCycleRequested);

    engine->publish(SessionState::preflighting());
    engine->publish(SessionState::launching());
    engine->publish(SessionState::failed("Stream failed: gone"));
    ASSERT_TRUE(waitFor([&] { return c.state().isFailed(); }));
    // Preflighting, launching and failed each count once, though they were all published before
    // the event loop ran: waiting phases are not merged into the latest.
    EXPECT_EQ(*stateChanges, 3);
    // A failed phase does not replace the last live one, so it still tells how far the session had
    // come.
    EXPECT_EQ(c.lastLivePhase(), SessionContinuityFacts::Phase::launching);
    EXPECT_EQ(c.errorMessage(), "Stream failed: gone");
    EXPECT_EQ(c.lastSessionFailureMessage(), "Stream failed: gone");

    // Another notice written meanwhile is left alone by the end of the session.
    c.setErrorMessage("Connect to 10.0.0.2:5555 failed");
    c.setAdoptionPolledAt({{"RP5", WallTime{}}});
    engine->publish(SessionState::idle());
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::idle(); }));
    EXPECT_EQ(c.errorMessage(), "Connect to 10.0.0.2:5555 failed");
    EXPECT_EQ(c.lastSessionFailureMessage(), std::nullopt);
    EXPECT_TRUE(c.adoptionPolledAt().empty());
    // Four phases have been applied by now, yet the library refresh and the discovery cycle were
    // each asked for once.
    EXPECT_EQ(*refreshes, 1);
    EXPECT_EQ(*discoveries, 1);

    // A failure that is still shown goes with the end of the session; the same phase twice notifies once.
    engine->publish(SessionState::failed("Preflight failed: x"));
    engine->publish(SessionState::finished());
    engine->publish(SessionState::finished());
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::finished(); }));
    settle();
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    // The three from before, then idle, failed and finished, make 6. The repeated finished adds
    // nothing, and the settle above gave a seventh the chance to appear.
    EXPECT_EQ(*stateChanges, 6);
    EXPECT_EQ(c.lastLivePhase(), SessionContinuityFacts::Phase::finished);
}

TEST_F(CoordinatorOnSimulator, QuitNoticesShowOnceAndBringTheLibraryForward) {
    auto& c = *coordinator_;
    auto engine = c.ensureSession();
    int shown = 0;
    c.setShowMainWindow([&] { ++shown; });
    auto changes = count(c, &SessionCoordinator::quitNoticeChanged);
    // The same text is published twice with the flag set. The property notifies once for it, but
    // the window is brought forward each time. The third notice changes the text without the flag,
    // so both counts end at 2.
    engine->publishNotice({"Demo closed", true});
    engine->publishNotice({"Demo closed", true});
    engine->publishNotice({"Save backup created for Demo on this PC", false});
    ASSERT_TRUE(waitFor([&] { return c.quitNotice() == "Save backup created for Demo on this PC"; }));
    EXPECT_EQ(*changes, 2);
    EXPECT_EQ(shown, 2);
}

// A quit's backup that did not happen is kept for the quit's last word and for every later start
// (a coordinator made afresh over the same preferences), each game's on its own, until a backup of
// that game is made; one of another game leaves it said.
TEST_F(CoordinatorOnSimulator, AMissedBackupIsSaidAtEachStartUntilABackupOfThatGameIsMade) {
    const std::string missed = "Demo closed. Saves could not be backed up to this PC: the disk holding /data/Backups is "
                               "full (0 bytes free). They stay on the handheld as they are. Free some space on that disk "
                               "so that the next quit backs them up.";
    {
        auto& c = *coordinator_;
        auto engine = c.ensureSession();
        // Comes before the notices, as it marks the start of the quit whose missed backup is to be
        // kept. The second call below starts another quit and so empties the answer.
        c.noteQuitAsked();
        engine->publishNotice({"Demo closed", true});
        // The third field marks a backup that was missed and the fourth names its game, 7. Such a
        // notice goes to the error message and not to the quit notice.
        engine->publishNotice({missed, false, true, 7});
        ASSERT_TRUE(waitFor([&] { return c.errorMessage() == missed; }));
        EXPECT_EQ(c.missedBackupOfQuit(), missed);
        c.noteQuitAsked();
        EXPECT_EQ(c.missedBackupOfQuit(), std::nullopt) << "a later quit's word is its own";
    }
    // Plays one later start: the old coordinator goes, a new one is made over the same
    // preferences, and something may happen before the missed backups are said. The error message
    // is cleared just before, so the text returned can only come from sayMissedBackups.
    const auto nextStart = [&](const std::function<void(SessionCoordinator&)>& meanwhile = nullptr) {
        coordinator_.reset();
        coordinator_ = makeCoordinator(true);
        if (meanwhile) meanwhile(*coordinator_);
        coordinator_->setErrorMessage(std::nullopt);
        coordinator_->sayMissedBackups();
        return coordinator_->errorMessage();
    };
    EXPECT_EQ(nextStart(), missed);
    EXPECT_EQ(nextStart(), missed) << "said at every start, not once";
    const auto backedUp = [](int64_t gameID) {
        return [gameID](SessionCoordinator& c) {
            auto engine = c.ensureSession();
            engine->publishNotice({"Save backup created for Other on this PC", false, false, gameID});
            // The assertion returns from this lambda alone, which is why the lambda has to return
            // void. Waiting here ensures that the notice is applied before nextStart goes on.
            ASSERT_TRUE(waitFor([&] { return c.quitNotice() == "Save backup created for Other on this PC"; }));
        };
    };
    // The backup of game 8 has to come first: once game 7's own backup has removed the entry,
    // nothing would be left to show that another game's leaves it alone.
    EXPECT_EQ(nextStart(backedUp(8)), missed) << "another game's backup";
    EXPECT_EQ(nextStart(backedUp(7)), std::nullopt);
}

// Vantle's quit that leaves the game on the handheld backs nothing up: an earlier quit's missed
// backup, asked in the game window and since made good, is not its word before Vantle closes.
TEST_F(CoordinatorOnSimulator, ALeaveAtTheEndHasNoEarlierQuitsMissedBackupToSay) {
    auto& c = *coordinator_;
    const Game game = storeGame(c);
    auto engine = c.ensureSession();
    const std::string missed = "Demo closed. Saves could not be backed up to this PC: the disk holding /data/Backups is "
                               "full (0 bytes free). They stay on the handheld as they are. Free some space on that disk "
                               "so that the next quit backs them up.";
    // Two quits asked in the game window, which reach the engine without the coordinator.
    engine->publishNotice({missed, false, true, game.id});
    ASSERT_TRUE(waitFor([&] { return c.errorMessage() == missed; }));
    // A successful backup carries the same game id as the missed one, with the missed flag off.
    // That makes the earlier failure good before the leave begins.
    engine->publishNotice({"Save backup created for Demo on this PC", false, false, game.id});
    ASSERT_TRUE(waitFor([&] { return c.quitNotice() == "Save backup created for Demo on this PC"; }));

    c.play(game);
    ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0 && c.state() == SessionState::streaming(); }));
    // Set before the leave is asked for, because the double returns this field from whichever
    // thread the leave runs on.
    roads_->leaveOutcome = {SessionManager::LeaveOutcome::Kind::transferred, ""};
    std::optional<bool> answer;
    c.leaveOnHandheldForTermination([&](bool ok) { answer = ok; });
    ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
    EXPECT_TRUE(*answer);
    // No quit was noted before these notices and the leave backs nothing up, so there is no missed
    // backup to hold the closing application for.
    EXPECT_EQ(c.missedBackupOfQuit(), std::nullopt);
}

// The engine's phases and notices reach the coordinator in the order the engine published them,
// from any thread; and what waits for the events published so far runs only once they have all
// been applied (the quit's answer, which may end the application, waits so).
TEST_F(CoordinatorOnSimulator, PhasesAndNoticesAreAppliedInTheOrderPublishedAndBeforeWhatWaitsForThem) {
    auto& c = *coordinator_;
    auto engine = c.ensureSession();
    std::vector<std::string> seen;
    // Both signals append to one list, which makes the order between phases and notices visible as
    // well as the order within each.
    QObject::connect(&c, &SessionCoordinator::stateChanged, &c, [&] { seen.push_back(describe(c.state())); });
    QObject::connect(&c, &SessionCoordinator::quitNoticeChanged, &c, [&] {
        // Skips the emission caused by clearing the notice at the end of each round, which is not
        // an event from the engine.
        if (c.quitNotice()) seen.push_back("notice " + *c.quitNotice());
    });
    const std::vector<std::string> published{"exiting", "notice Demo closed", "backingUp",
                                             "notice Save backup created for Demo on this PC", "finished", "idle"};
    // A race between two threads may show only now and then, so the same sequence is repeated many
    // times.
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        seen.clear();
        std::optional<std::vector<std::string>> seenWhenDone;
        std::thread quit([&] {
            engine->publish(SessionState::exiting());
            engine->publishNotice({"Demo closed", false});
            engine->publish(SessionState::backingUp());
            engine->publishNotice({"Save backup created for Demo on this PC", false});
            engine->publish(SessionState::finished());
            engine->publish(SessionState::idle());
            // The number of events published so far, read after the last publish so that it covers
            // all six. The coordinator must have applied that many before the callback may run.
            const auto count = engine->events().yielded();
            QMetaObject::invokeMethod(
                &c, [&, count] { c.afterSessionEvents(count, [&] { seenWhenDone = seen; }); }, Qt::QueuedConnection);
        });
        ASSERT_TRUE(waitFor([&] { return seenWhenDone.has_value(); }));
        quit.join();
        EXPECT_EQ(*seenWhenDone, published);
        // Clears the notice, so that the next round's first one is a change.
        c.setQuitNotice(std::nullopt);
        seen.clear();
    }
    // Nothing outstanding: at once.
    bool ran = false;
    // All the published events have been applied, so the callback runs inside the call and needs
    // no event loop.
    c.afterSessionEvents(engine->events().yielded(), [&] { ran = true; });
    EXPECT_TRUE(ran);
}

// The coordinator applies each phase with the armed flag the engine published it with, however
// late it gets to it: here the whole session, from its claim to the end of its quit, is published
// before the coordinator's thread applies any of it (as on a loaded machine), and the backing up
// of the saves is still applied as armed.
TEST_F(CoordinatorOnSimulator, APhaseIsAppliedWithTheArmedFlagItWasPublishedWith) {
    auto& c = *coordinator_;
    auto engine = c.ensureSession();
    std::vector<std::pair<std::string, bool>> seen;
    // Reads the armed flag from within the phase's own signal, so each entry pairs a phase with
    // the flag the coordinator held at that moment.
    QObject::connect(&c, &SessionCoordinator::stateChanged, &c,
                     [&] { seen.emplace_back(describe(c.state()), c.hasArmedSession()); });
    const auto claim = engine->claimSession(SessionState::preflighting());
    // Putting a session id into the context arms the session. Preflighting was published before
    // this line and carries false, launching comes after it and carries true.
    ASSERT_TRUE(engine->updateContext(claim, [](SessionManager::SessionContext& context) { context.currentSessionID = 7; }));
    ASSERT_TRUE(engine->advance(claim, SessionState::preflighting(), SessionState::launching()));
    ASSERT_TRUE(engine->advance(claim, SessionState::launching(), SessionState::streaming()));
    engine->publish(SessionState::exiting());
    engine->publish(SessionState::backingUp());
    engine->clearSessionContextAndPublish({SessionState::finished(), SessionState::idle()});
    // The engine is already disarmed while not one phase has been applied. A coordinator that
    // asked the engine for its present flag would see false for all seven phases, where true is
    // expected for four of them.
    EXPECT_FALSE(engine->hasArmedSession());
    EXPECT_TRUE(seen.empty()) << "applied before the engine was done";
    ASSERT_TRUE(waitFor([&] { return seen.size() == 7; }));
    const std::vector<std::pair<std::string, bool>> published{
        {"preflighting", false}, {"launching", true}, {"streaming", true}, {"exiting", true},
        {"backingUp", true},     {"finished", false}, {"idle", false}};
    EXPECT_EQ(seen, published);
}

// A refused play's words have one writer: the engine's failed phase when the engine published one
// for the play, whichever of that phase and the road's error reaches the coordinator first, and the
// coordinator's own words for a failure the engine never published. Round after round, the notice
// takes those words and no others on the way.
TEST_F(CoordinatorOnSimulator, ARefusedPlaysWordsHaveOneWriter) {
    auto& c = *coordinator_;
    const Game game = storeGame(c);
    auto engine = c.ensureSession();
    const std::string engineWords =
        "Couldn't start Demo on the PC: the emulator closed as it started. Vantle left the handheld as it was.";
    const std::string coordinatorWords =
        "Couldn't start Demo on the PC: the handheld didn't answer in time. Vantle left the handheld and the game as "
        "they are. Check the handheld's cable or Wi-Fi connection, then try again.";
    std::vector<std::string> said;
    QObject::connect(&c, &SessionCoordinator::errorMessageChanged, &c, [&] {
        // A new play clears the old notice, which also emits. Only actual words are collected.
        if (c.errorMessage()) said.push_back(*c.errorMessage());
    });
    bool enginePublishes = true;
    roads_->onPlay = [&](const Game&) {
        if (enginePublishes) {
            (void)engine->claimSession(SessionState::preflighting());
            // The failed phase is published and then the road throws, so two reports of one
            // failure travel to the coordinator by different ways and either may arrive first.
            engine->publish(SessionState::failed(engineWords));
        }
        throw ADBError::timeout("am start -n com.retroarch.aarch64/.MainActivity", 1.0);
    };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Every fourth round, 3, 7, 11 and so on, the engine stays silent and the coordinator has
        // to find the words itself: 10 of the 40. It is changed between plays only, when no road
        // is reading it.
        enginePublishes = round % 4 != 3;
        const std::string expected = enginePublishes ? engineWords : coordinatorWords;
        said.clear();
        c.play(game);
        ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0 && c.errorMessage() == expected; }))
            << c.errorMessage().value_or("(none)");
        // Runs the loop once more, so that a second writer arriving late would still add its words
        // to the list before it is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(said, std::vector<std::string>{expected});
    }
}

TEST_F(CoordinatorOnSimulator, TwoPlaysInOneTurnLaunchOnce) {
    auto& c = *coordinator_;
    const Game game = storeGame(c);
    c.setErrorMessage("old notice");
    c.play(game);
    // The count rises inside the call, before any event is handled. The second play below is
    // refused on that account, as the phase has not reached the coordinator yet.
    EXPECT_EQ(c.playInFlight(), 1) << "counted when accepted";
    EXPECT_EQ(c.errorMessage(), std::nullopt);
    EXPECT_EQ(c.pendingGame(), game);
    c.play(game);
    EXPECT_EQ(c.errorMessage(), "A session is already running.");
    // The end of the road and the engine's phases reach the coordinator separately, so both are
    // waited for.
    ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0 && c.state() == SessionState::streaming(); }));
    EXPECT_EQ(roads_->calls(), std::vector<std::string>{"play Demo"});
    EXPECT_EQ(c.pendingGame(), std::nullopt);
    EXPECT_EQ(c.lastLivePhase(), SessionContinuityFacts::Phase::streaming);

    // While launching, a play is refused at once.
    c.setState(SessionState::launching());
    c.setErrorMessage(std::nullopt);
    c.play(game);
    EXPECT_EQ(c.errorMessage(), "A session is already running.");
    EXPECT_EQ(c.playInFlight(), 0);
}

TEST_F(CoordinatorOnSimulator, SessionCommandsReachTheEngine) {
    auto& c = *coordinator_;
    // Without an engine the commands do nothing and leaving reports why.
    c.quit();
    c.reattach();
    c.emergencyStop();
    std::optional<bool> left;
    c.leaveOnHandheldForTermination([&](bool ok) { left = ok; });
    // The answer is already there when the call returns, as there is no engine to wait for.
    EXPECT_EQ(left, false);
    EXPECT_EQ(c.errorMessage(), "No streaming session to leave on the handheld");
    c.requestEmergencyStop();
    EXPECT_FALSE(c.confirmEmergencyStop()) << "nothing armed";

    c.ensureSession();
    int shown = 0;
    c.setShowMainWindow([&] { ++shown; });
    c.quit();
    // Waiting for the quit to finish makes requestQuit the first recorded call, which is why the
    // sort further down leaves that entry alone.
    ASSERT_TRUE(waitFor([&] { return c.quitNotice() == "Demo closed" && c.state() == SessionState::idle(); }));
    EXPECT_EQ(shown, 1);
    c.reattach();
    c.emergencyStop();
    ASSERT_TRUE(waitFor([&] { return roads_->calls().size() == 3; }));
    // Each command runs on its own worker: the last two may reach the engine in either order.
    auto calls = roads_->calls();
    std::sort(calls.begin() + 1, calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"requestQuit", "emergencyStop", "reattachStream"}));

    using Kind = SessionManager::LeaveOutcome::Kind;
    // One outcome, worded for two askers: returning the game to the handheld, and closing Vantle.
    // A leave that found nothing armed is said differently to each, while a failure passes the
    // engine's own text on to both.
    struct Case {
        SessionManager::LeaveOutcome outcome;
        std::optional<std::string> forReturn, forTermination;
        bool ok;
    };
    const std::vector<Case> cases{
        {{Kind::transferred, {}}, std::nullopt, std::nullopt, true},
        {{Kind::nothingArmed, {}}, "No PC session is running.",
         "The session ended before it could be left on the handheld — press Ctrl-Q again to quit", false},
        {{Kind::failed, "The handheld did not take the game back"}, "The handheld did not take the game back",
         "The handheld did not take the game back", false},
    };
    for (const auto& each : cases) {
        roads_->leaveOutcome = each.outcome;
        // A marker: any other value shows that the outcome has been applied.
        c.setErrorMessage("before");
        c.returnToHandheld();
        // A transfer expects no words, so for that case running out of time is not a failure in
        // itself. The comparison after settle decides.
        ASSERT_TRUE(waitFor([&] { return c.errorMessage() != std::optional<std::string>("before"); }) ||
                    !each.forReturn.has_value());
        settle();
        EXPECT_EQ(c.errorMessage(), each.forReturn);
        c.setErrorMessage("before");
        std::optional<bool> answer;
        c.leaveOnHandheldForTermination([&](bool ok) { answer = ok; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, each.ok);
        EXPECT_EQ(c.errorMessage(), each.forTermination);
    }
}

// A quit and a leave both pass through the engine's exiting phase, the leave's marked as one; each
// is said in its own words: a leave keeps the game running on the handheld, and a quit after it is
// a quit again.
TEST_F(CoordinatorOnSimulator, EachWayASessionEndsIsSaidInItsOwnWords) {
    auto& c = *coordinator_;
    const Game game = storeGame(c);
    c.ensureSession();
    std::vector<std::string> said;
    // Collects the pill at each change of phase. Finished and idle have none, so they add nothing
    // to the list.
    QObject::connect(&c, &SessionCoordinator::stateChanged, &c, [&] {
        if (auto pill = c.sessionPillText()) said.push_back(*pill);
    });
    auto engine = c.sessionManager();
    roads_->onLeave = [engine] {
        engine->publish(SessionState::leaving());
        engine->publish(SessionState::finished());
        engine->publish(SessionState::idle());
    };
    using Kind = SessionManager::LeaveOutcome::Kind;
    // The outcome differs, but the phases published are the same for all three, so the same
    // sentence is expected even when the leave fails: the words come from the phase.
    for (auto [way, outcome] : {std::pair{"returnToHandheld", Kind::transferred}, std::pair{"forTermination", Kind::transferred},
                                std::pair{"failed", Kind::failed}}) {
        SCOPED_TRACE(way);
        // Each pass needs a new session, because the leave before it brought the engine back to
        // idle.
        c.play(game);
        ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0 && c.state() == SessionState::streaming(); }));
        // Taken while the session is running, since the game may no longer be known once it has
        // ended.
        const std::string title = c.currentGame() ? c.currentGame()->displayName : "game";
        // Removes what the launch itself said, so that only the words of the leave are compared.
        said.clear();
        roads_->leaveOutcome = {outcome, outcome == Kind::failed ? "The handheld did not take the game back" : ""};
        std::optional<bool> answer;
        if (std::string(way) == "forTermination") c.leaveOnHandheldForTermination([&](bool ok) { answer = ok; });
        else c.returnToHandheld();
        ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::idle(); }));
        settle();
        EXPECT_EQ(said, std::vector<std::string>{"Leaving " + title + " running on the handheld…"});
    }
    // The quit that follows the leaves is said as a quit.
    c.play(game);
    ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0 && c.state() == SessionState::streaming(); }));
    const std::string title = c.currentGame() ? c.currentGame()->displayName : "game";
    said.clear();
    c.quit();
    ASSERT_TRUE(waitFor([&] { return c.state() == SessionState::idle(); }));
    settle();
    // Without this an empty list would pass the loop below without checking a word.
    ASSERT_FALSE(said.empty());
    for (const auto& each : said) EXPECT_EQ(each, "Quitting " + title + "…");
}

TEST_F(CoordinatorOnSimulator, AnUnauthorizedHandheldFailsThePlayWithItsOwnText) {
    auto& c = *coordinator_;
    const Game game = storeGame(c);
    c.ensureSession();
    // The launch runs the engine's real checks against the handheld.
    roads_->onPlay = [engine = c.sessionManager()](const Game& g) { engine->preflight(g); };
    set("/state", "\"unauthorized\"");
    c.play(game);
    ASSERT_TRUE(waitFor([&] { return c.playInFlight() == 0; }));
    // Ends the test when there is no message, as the next lines read through the optional. The
    // stored record calls the handheld RP5, so the longer name looked for is not simply that
    // record's.
    ASSERT_TRUE(c.errorMessage().has_value());
    // Named as the person knows it, not by its serial.
    EXPECT_NE(c.errorMessage()->find("Retroid Pocket 5"), std::string::npos) << *c.errorMessage();
    EXPECT_EQ(c.errorMessage()->find(sessiontest::simSerial), std::string::npos) << *c.errorMessage();
    EXPECT_EQ(c.pendingGame(), std::nullopt);
    EXPECT_TRUE(c.issues().empty()) << "an unauthorized handheld is no setup issue";
}

TEST_F(CoordinatorOnSimulator, ASessionLeftOpenByAKilledProcessIsClosedAtStart) {
    // A process records a session and dies without ending it.
    const fs::path file = coordinator_->databaseURL();
    fs::create_directories(file.parent_path());
    int64_t gameID = 0;
    int64_t deviceID = 0;
    {
        // Closed at the end of this block, before the fork, because an open SQLite connection must
        // not be carried into a child process.
        VantleDatabase database(file);
        const Device device = database.upsertDevice(Device{.serial = sessiontest::simSerial, .displayName = "RP5"});
        Game game;
        game.deviceID = *device.id;
        game.displayName = "Demo";
        game.system = GameSystem::nes;
        game.romPathOrURI = "/storage/emulated/0/ROMs/NES/Demo.nes";
        game = database.upsertGames({game}).front();
        // Leaves the game marked active, as it would be during a session. Recovery is expected to
        // turn that into started.
        database.updateGamePlayState(*game.id, std::nullopt, GameStatus::active, std::nullopt);
        gameID = *game.id;
        deviceID = *device.id;
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VantleDatabase database(file);
        // Records a session with a start and no end, on a connection the child opened itself. The
        // kill signal that follows runs no destructor and no exit handler, so nothing can close
        // the session on the way out.
        database.recordSession(Session{.gameID = gameID, .deviceID = deviceID, .startedAt = WallTime::clock::now()});
        ::kill(::getpid(), SIGKILL);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Makes sure the child died of the signal. A normal exit would mean that the kill did not
    // happen and the setup is not the one described.
    ASSERT_TRUE(WIFSIGNALED(status));

    auto& c = *coordinator_;
    auto refreshes = count(c, &SessionCoordinator::libraryRefreshRequested);
    // The coordinator has not opened its store yet, so recovery opens the database itself before
    // it looks for open sessions.
    c.recoverInterruptedSessions();
    EXPECT_TRUE(c.didRecoverSessions());
    EXPECT_EQ(c.recoveryNotice(), "Vantle quit during a session — the game may still be running on the handheld");
    EXPECT_EQ(*refreshes, 1);
    auto database = c.store();
    EXPECT_TRUE(database->openSessions().empty());
    const auto sessions = database->sessions(gameID);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].exitKind, SessionExitKind::failed);
    EXPECT_EQ(database->game(gameID)->status, GameStatus::started);
    // Recovery also stores a continuity record for the handheld that names the game, since the
    // game may still be running there.
    const auto snapshot = database->continuity(deviceID);
    ASSERT_TRUE(snapshot.has_value());
    EXPECT_EQ(snapshot->gameID, gameID);

    // Once per run.
    c.setRecoveryNotice(std::nullopt);
    c.recoverInterruptedSessions();
    EXPECT_EQ(c.recoveryNotice(), std::nullopt);
    EXPECT_EQ(*refreshes, 1);

    // Nothing open and nothing to correct: no notice, no refresh.
    auto next = makeCoordinator(true);
    auto nextRefreshes = count(*next, &SessionCoordinator::libraryRefreshRequested);
    next->recoverInterruptedSessions();
    EXPECT_EQ(next->recoveryNotice(), std::nullopt);
    EXPECT_EQ(*nextRefreshes, 0);
}

// A save backup that the end of the process cut short (its folder still marked as being copied,
// one file half pulled): the next start removes the half file, keeps the whole copies and says so,
// once.
TEST_F(CoordinatorOnSimulator, ASaveBackupCutShortIsReportedAtStartAndItsWholeCopiesKept) {
    // The backups folder follows from VANTLE_DATA_DIR, which SetUp has set, so these files lie
    // where recovery will look although no store has been opened.
    const fs::path run = SessionCoordinator::backupsDirectory() / "nes_Demo" / "20261214-101500";
    fs::create_directories(run / ".pull-1a2b");
    testsupport::writeFile(run / "Demo.srm", "whole save");
    testsupport::writeFile(run / ".pull-1a2b" / "Demo.state1.partial", "half a state");
    testsupport::writeFile(run / ".copy-in-progress", "");
    // A finished backup of the same game, without the marker file. Recovery has to leave it
    // exactly as it is.
    const fs::path whole = SessionCoordinator::backupsDirectory() / "nes_Demo" / "20261213-090000";
    fs::create_directories(whole);
    testsupport::writeFile(whole / "Demo.srm", "an earlier save");

    auto& c = *coordinator_;
    c.recoverInterruptedSessions();
    EXPECT_EQ(c.recoveryNotice(), "A save backup was cut short when Vantle last quit. The saves it copied are kept; "
                                  "the rest are still on the handheld.");
    EXPECT_EQ(testsupport::readFile(run / "Demo.srm"), "whole save");
    EXPECT_EQ(testsupport::readFile(whole / "Demo.srm"), "an earlier save");
    EXPECT_FALSE(fs::exists(run / ".pull-1a2b"));
    // With the marker gone the next start takes this folder for an ordinary backup, which is what
    // keeps the notice from coming back.
    EXPECT_FALSE(fs::exists(run / ".copy-in-progress"));

    auto next = makeCoordinator(true);
    next->recoverInterruptedSessions();
    EXPECT_EQ(next->recoveryNotice(), std::nullopt) << "reported once";
}

}  // namespace
}  // namespace vantle
