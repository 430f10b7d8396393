/*
 * Drives a DeviceLink through discovery cycles, connects, pairing, reconnects and forgetting, and
 * checks the stored rows, the coordinator's issues and notices, and the adb command lines that
 * result. The fixture ties one coordinator, its store and a hand-moved clock to the link, so time
 * passes when a test says so. A test changes the simulated handheld, runs a cycle and then waits
 * in the event loop, because reconcile answers come from a worker thread as queued calls. The
 * loop's own pauses are gated, and the network browser announces just what a test feeds it. A few
 * tests need no simulator and check the sleeper and the static endpoint rules alone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/DeviceLinkError.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

using controllertest::waitFor;
using sessiontest::simDevice;
using sessiontest::simSerial;
using sessiontest::SimulatedHandheld;

// The handheld-facing half as small as these tests need, over the real adb and the real store:
// the identity is the handheld's own ro.serialno read over adb (never a name it announces); a
// record is found by that hardware serial or made. Counts what it is asked; can hold its answers.
class TestHandheld final : public HandheldLinkServices {
public:
    // Holds the coordinator by reference, so the coordinator has to outlive this object and its
    // workers.
    TestHandheld(SessionCoordinator& coordinator, std::shared_ptr<ADBServing> adb)
        : coordinator_(coordinator), adb_(std::move(adb)) {}
    ~TestHandheld() override {
        // Released before the joins: a worker still held in the wait would never end, and join()
        // would hang with it. The joins are needed because the workers use this object's members.
        release();
        for (auto& t : threads_) t.join();
    }

    // Not owned. The link's options need this object first, so the pointer is filled in once the
    // link exists, and must be set again when a test replaces the link, since answer() calls
    // through it.
    DeviceLink* link = nullptr;
    // Keyed by the adb serial, which for a network handheld is "host:port". Reading it with []
    // adds a zero entry, so a test that expects it empty has to check that before any such read.
    std::map<std::string, int> reconciles;
    // One entry for each reconcile, in the order asked; its length therefore also shows how many
    // were asked since it was last cleared.
    std::vector<bool> forced;
    int vitalsPolls = 0;
    // Grows with every poll, so a handheld that stays ready appears once per poll; tests compare
    // sizes or look for a serial.
    std::vector<std::string> vitalsSerials;
    // Row ids in the order polled, with repeats.
    std::vector<int64_t> companionPolls;

    // Answers of reconciles wait until release().
    void hold() {
        // Takes effect on workers that have not yet passed their wait; an answer already posted
        // still arrives.
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        // Wakes every waiting worker, since several reconciles can be held at the same time.
        condition_.notify_all();
    }

    // Counts the request, then reads the serial on a worker so the caller is not blocked by adb,
    // and posts the result to answer(). The set of serials is not used here.
    void reconcileDevice(const std::string& serial, const std::set<std::string>&, bool forceEnrich,
                         ReconcileDone done) override {
        // Counted before the worker starts, so a test can see that a reconcile was asked for while
        // hold() still keeps its answer back.
        ++reconciles[serial];
        forced.push_back(forceEnrich);
        auto client = adb_->client(serial);
        // Kept in threads_ until the destructor joins it, because the lambda works on this object.
        threads_.emplace_back([this, client, serial, done] {
            std::optional<std::string> hardware;
            try {
                // If the shell command throws, hardware stays without a value and the answer falls
                // back to the adb serial, so an unreachable handheld still gets its done call.
                hardware = text::trimmed(client->shell("getprop ro.serialno"));
            } catch (const std::exception&) {
            }
            {
                // The wait comes after the read, so hold() delays the answer and not the adb
                // command.
                std::unique_lock lock(mutex_);
                condition_.wait(lock, [this] { return !held_; });
            }
            // Queued to the coordinator's thread, so that answer() touches the store, the link and
            // the coordinator there instead of on the worker.
            QMetaObject::invokeMethod(
                &coordinator_, [this, serial, hardware, done] { answer(serial, hardware, done); }, Qt::QueuedConnection);
        });
    }

    void repointStoredDeviceIfNeeded(const std::string&, const std::set<std::string>&, std::function<void()> done) override {
        // Answered within the call and without touching the store, so whoever waits for it can go
        // on.
        done();
    }

    void pollVitals(const std::shared_ptr<ADBServing>&, const std::vector<ADBDeviceState>& states,
                    std::function<void()> done) override {
        ++vitalsPolls;
        for (const auto& s : states) {
            // Only handhelds in the device state are noted, so an unauthorized one or one without
            // USB permission leaves no trace here even when it is in the list.
            if (s.status == ADBDeviceStatus::device) vitalsSerials.push_back(s.serial);
        }
        done();
    }
    void pollCompanion(const Device& device, std::function<void()> done) override {
        // Needs a stored device: the id is dereferenced without a check.
        companionPolls.push_back(*device.id);
        done();
    }
    // No handheld ever matches a manifest in these tests.
    std::optional<DeviceManifestMatch> identifyDevice(const Device&) override { return std::nullopt; }

private:
    // Finds the handheld's row or makes one, records the identity, publishes the list and calls
    // done last, so that the caller's callback already sees the store and the coordinator up to
    // date.
    void answer(const std::string& serial, const std::optional<std::string>& hardware, const ReconcileDone& done) {
        auto store = coordinator_.ensureStore();
        std::optional<std::string> host;
        std::optional<int64_t> port;
        if (const auto colon = serial.rfind(':'); colon != std::string::npos) {
            host = serial.substr(0, colon);
            port = std::stoll(serial.substr(colon + 1));
        }
        std::optional<Device> record;
        // The hardware serial is tried before the adb serial, so a handheld that moves from USB to
        // Wi-Fi, or to another port, keeps its row although adb now names it differently.
        if (hardware && !hardware->empty()) record = store->deviceWithHardwareSerial(*hardware);
        if (!record) record = store->device(serial);
        if (record) {
            store->updateDeviceConnection(*record->id, serial, host, port, hardware, WallTime{});
            // Read back under the current serial, so that done gets the row as the update left it
            // and not the copy found before.
            record = store->device(serial);
        } else {
            Device fresh;
            fresh.serial = serial;
            fresh.hardwareSerial = hardware;
            fresh.displayName = serial;
            fresh.lastHost = host;
            fresh.lastConnectPort = port;
            record = store->upsertDevice(fresh);
        }
        // A failed read settles nothing: the identity is marked resolved only when the handheld
        // itself gave its serial.
        if (hardware) {
            coordinator_.setHardwareSerial(serial, *hardware);
            link->markIdentityResolved(serial);
        }
        coordinator_.setDevices(store->devices());
        done(record);
    }

    SessionCoordinator& coordinator_;
    std::shared_ptr<ADBServing> adb_;
    std::mutex mutex_;
    std::condition_variable condition_;
    // Guarded by mutex_, as the tests set it while workers wait on it.
    bool held_ = false;
    std::vector<std::thread> threads_;
};

// The loop's pause, taken one at a time: each sleep waits until the test lets it pass.
class GatedSleeper final : public Sleeper {
public:
    // Blocks the calling thread until a pass is there or a stop is asked for. True means the pause
    // was taken in full, false that the sleeper was stopped.
    bool sleepFor(Duration duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        // Noted before the wait, so a test can read the length of a pause that is still going on.
        durations_.push_back(duration);
        // The stop token is part of the wait, so a link being destroyed can end its loop without
        // the test having to grant a pass.
        condition_.wait(lock, stop, [this] { return passes_ > 0; });
        // Checked before the count is lowered, so a stopped sleep uses up no pass.
        if (stop.stop_requested()) return false;
        --passes_;
        return true;
    }
    // Passes are counted, so one granted before the loop reaches its pause is not lost: the next
    // sleep takes it at once.
    void pass() {
        {
            std::lock_guard lock(mutex_);
            ++passes_;
        }
        condition_.notify_all();
    }
    std::vector<Duration> durations() {
        // Locked and copied, because the sleeping thread may add an entry while the test reads.
        std::lock_guard lock(mutex_);
        return durations_;
    }

private:
    std::mutex mutex_;
    // The _any kind is required: std::condition_variable has no wait that takes a stop token.
    std::condition_variable_any condition_;
    int passes_ = 0;
    std::vector<Duration> durations_;
};

// A network browse that reports nothing unless told.
struct QuietBrowse {
    // Null until the factory has been called, so a test that announces services has to get the
    // browser started first.
    ServiceBrowserEvents* events = nullptr;
    ServiceBrowserFactory factory() {
        // Captures this object, which therefore has to stay in place as long as the link may make
        // a browser. The returned object announces nothing itself; tests speak through events.
        return [this](const std::string&, ServiceBrowserEvents& e) -> std::unique_ptr<ServiceBrowsing> {
            events = &e;
            return std::make_unique<ServiceBrowsing>();
        };
    }
};

// Puts a link, a coordinator and a store over the base's simulated handheld and adb. Time stands
// still until later() is called or a wait on the manual clock moves it, and the link's loop does
// not run unless a test starts it.
class DeviceLinkOnSim : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A fatal failure in the base's SetUp returns from that function only, so it has to be
        // checked here before its members are used.
        if (HasFatalFailure()) return;
        ::setenv("VANTLE_DATA_DIR", (data_.path() / "Vantle").c_str(), 1);
        CoordinatorServices services;
        services.locateADB = [path = adbPath_] { return std::optional<std::string>(path); };
        // The coordinator and the link share one clock, so later() moves both by the same amount.
        services.clock = &clock_;
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_, services);
        // The same store the coordinator uses, so the tests see rows as soon as they are written.
        store_ = coordinator_->ensureStore();
        // The library half: a reload republishes the stored handhelds.
        QObject::connect(coordinator_.get(), &SessionCoordinator::libraryRefreshRequested, coordinator_.get(),
                         [this] { coordinator_->setDevices(store_->devices()); });
        // Made before the link because the options carry it; the pointer back to the link follows
        // below.
        handheld_ = std::make_shared<TestHandheld>(*coordinator_, adb_);
        DeviceLinkOptions options;
        options.clock = &clock_;
        // Waits with a limit pause on the manual clock, so a limit of 120 s costs no real time.
        options.waitSleeper = &clock_;
        // The loop's pause has its own sleeper: it must stand still until pass(), while the waits
        // above must run through.
        options.loopSleeper = &sleeper_;
        options.browserFactory = browse_.factory();
        options.handheld = handheld_;
        link_ = std::make_unique<DeviceLink>(*coordinator_, options);
        handheld_->link = link_.get();
        adbCommands();  // what the set-up ran is not the test's
    }

    void TearDown() override {
        // The link goes first because it uses the other two. The handheld follows, and its
        // destructor joins workers that still post to the coordinator, so the coordinator has to
        // go last.
        link_.reset();
        handheld_.reset();
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
    }

    // Runs one discovery cycle without the loop, so no pass is needed. A failed ASSERT here leaves
    // only this helper; a test that must not go on wraps the call in ASSERT_NO_FATAL_FAILURE.
    void cycle() {
        bool done = false;
        link_->refreshDiscovery([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
        // The reconciles it started, which it does not wait for, and the background polls of the
        // cycle (the running-game probe) settle too.
        ASSERT_TRUE(waitFor([&] { return !link_->isAdopting(); }));
        QCoreApplication::processEvents();
    }

    // Moves the clock without running anything: what has become due shows at the next cycle or
    // call.
    void later(double seconds) { clock_.advance(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(seconds))); }

    // The adb command lines received since the last clearCommands() that begin with `verb`
    // (after "-s SERIAL").
    std::vector<std::vector<std::string>> commands(const std::string& verb) {
        // adbCommands() hands out only what is new since it was last called, so the lines are
        // gathered in seen_. That way commands("connect") followed by commands("disconnect") both
        // search the same lines.
        for (const auto& line : adbCommands()) seen_.push_back(line.get<std::vector<std::string>>());
        std::vector<std::vector<std::string>> found;
        for (const auto& args : seen_) {
            // Skips the serial: for {"-s", "X", "shell", "getprop"} the position goes from 0 to 2,
            // and the line is returned as {"shell", "getprop"}.
            std::size_t at = 0;
            while (at + 1 < args.size() && args[at] == "-s") at += 2;
            if (at < args.size() && args[at] == verb) found.emplace_back(args.begin() + long(at), args.end());
        }
        return found;
    }
    void clearCommands() {
        // Fetched and dropped, or lines not yet gathered would turn up in the next commands().
        adbCommands();
        seen_.clear();
    }

    // Returns the row as stored, with the id that reconnect() and the comparisons need.
    Device stored(Device device) { return store_->upsertDevice(device); }
    // Writing to the store does not by itself change the coordinator's list, so tests call this
    // after stored().
    void publishDevices() { coordinator_->setDevices(store_->devices()); }

    void addNetworkHandheld(const std::string& id, const std::string& address, const std::string& hardware) {
        // The address doubles as the adb serial, while the hardware serial goes in as JSON built
        // by hand; it must not contain quotes or backslashes.
        control({"add-device", "--id", id, "--serial", address, "--transport", "tcp", "--json",
                 R"({"hardwareSerial": ")" + hardware + R"("})"});
    }

    // Members are destroyed in reverse order, so the clock, the sleeper and the browse, which the
    // link holds by pointer, are declared before it and outlive it.
    testsupport::TempDir data_;
    ManualClock clock_;
    GatedSleeper sleeper_;
    QuietBrowse browse_;
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::shared_ptr<VantleDatabase> store_;
    std::shared_ptr<TestHandheld> handheld_;
    std::unique_ptr<DeviceLink> link_;
    std::vector<std::vector<std::string>> seen_;
};

// Three cycles of the real loop: the first sees no handheld, the second finds it and starts a
// reconcile, the third sees the same list and must start none.
TEST_F(DeviceLinkOnSim, AUSBHandheldIsAdoptedWithinTwoCyclesOfTheLoop) {
    set("/state", R"("absent")");
    int cycles = 0;
    QObject::connect(link_.get(), &DeviceLink::cycleFinished, [&] { ++cycles; });
    link_->startDiscovery();
    EXPECT_FALSE(link_->isDiscovering()) << "no adb service yet: discovery waits for the probe";
    coordinator_->probeADB();
    ASSERT_TRUE(link_->isDiscovering());
    ASSERT_TRUE(waitFor([&] { return cycles == 1; })) << "the first cycle runs at once";
    EXPECT_TRUE(store_->devices().empty());

    set("/state", R"("device")");  // plugged in
    // Ends the pause after the first cycle, which lets the second one begin.
    sleeper_.pass();
    ASSERT_TRUE(waitFor([&] { return cycles == 2; }));
    // cycleFinished does not wait for reconciles, so the row is looked for only once the adoption
    // is over.
    ASSERT_TRUE(waitFor([&] { return !link_->isAdopting(); })) << "the cycle started the reconcile";
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, simSerial);
    // Over USB the serial read from the handheld is the same as the one adb lists.
    EXPECT_EQ(rows[0].hardwareSerial, simSerial);
    EXPECT_EQ(handheld_->reconciles[simSerial], 1);
    // Plugging in is not a request by the person, so the reconcile is not a forced one.
    EXPECT_EQ(handheld_->forced, std::vector<bool>{false});
    EXPECT_NE(std::find(handheld_->vitalsSerials.begin(), handheld_->vitalsSerials.end(), simSerial),
              handheld_->vitalsSerials.end());
    EXPECT_TRUE(link_->isIdentityResolved(simSerial));
    // The pause is 3 s, taken after each cycle.
    ASSERT_GE(sleeper_.durations().size(), 1u);
    EXPECT_EQ(sleeper_.durations()[0], std::chrono::seconds(3));

    // Unchanged list: not reconciled again; the stored handheld's companion is polled.
    sleeper_.pass();
    ASSERT_TRUE(waitFor([&] { return cycles == 3; }));
    EXPECT_EQ(handheld_->reconciles[simSerial], 1);
    // (Its companion is polled from the first cycle that ends after its record is stored.)
    ASSERT_FALSE(handheld_->companionPolls.empty());
    for (const auto polled : handheld_->companionPolls) EXPECT_EQ(polled, *rows[0].id);
}

TEST_F(DeviceLinkOnSim, AnUnauthorizedHandheldRaisesItsIssueAndIsAdoptedOnceAllowed) {
    set("/state", R"("unauthorized")");
    cycle();
    const auto issues = coordinator_->issues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, SetupIssue::Kind::handheldNotAuthorized);
    // Checked before the map is read with [], which would add an entry.
    EXPECT_TRUE(handheld_->reconciles.empty());

    set("/state", R"("device")");
    cycle();
    EXPECT_TRUE(coordinator_->issues().empty());
    EXPECT_EQ(handheld_->reconciles[simSerial], 1);
    EXPECT_EQ(store_->devices().size(), 1u);
}

// A USB handheld this PC does not let adb open: its issue says so for as long as adb lists it so,
// and nothing is asked of it (no command names its serial), nothing adopted or stored; once the
// rules are in place and it is replugged, it is adopted like any other.
TEST_F(DeviceLinkOnSim, AHandheldWithoutUSBPermissionIsNeverAskedAndSaysWhatToDo) {
    set("/state", R"("no permissions")");
    clearCommands();
    // Two cycles, so that an issue raised anew each time would show as a second one, and one that
    // is dropped would be missing.
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    const auto issues = coordinator_->issues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, SetupIssue::Kind::handheldWithoutUSBPermission);
    const auto recovery = issues[0].recovery(false);
    for (const char* part : {"android-sdk-platform-tools-common", "sudo usermod -aG plugdev $USER", "replug the cable",
                             "Nothing was read from it or added to the library."})
        EXPECT_NE(recovery.message.find(part), std::string::npos) << part;
    ASSERT_TRUE(recovery.action);
    EXPECT_EQ(recovery.action->title(), "Copy Install Command");
    EXPECT_EQ(recovery.action->command, "sudo apt install android-sdk-platform-tools-common");
    EXPECT_EQ(coordinator_->adbStates(), (std::vector<ADBDeviceState>{{simSerial, ADBDeviceStatus::noPermissions}}));
    EXPECT_TRUE(handheld_->reconciles.empty());
    EXPECT_TRUE(handheld_->vitalsSerials.empty());
    EXPECT_TRUE(store_->devices().empty());
    // The lines are gathered whole, because commands() filters by verb and cuts the serial away,
    // which is just what is checked here.
    for (const auto& line : adbCommands()) seen_.push_back(line.get<std::vector<std::string>>());
    // Without any command the loop below would pass while proving nothing.
    ASSERT_FALSE(seen_.empty());
    for (const auto& args : seen_) {
        EXPECT_EQ(std::find(args.begin(), args.end(), simSerial), args.end()) << nlohmann::json(args).dump();
        EXPECT_NE(args.front(), "-s") << nlohmann::json(args).dump();
    }

    set("/state", R"("device")");
    ASSERT_NO_FATAL_FAILURE(cycle());
    EXPECT_TRUE(coordinator_->issues().empty());
    EXPECT_EQ(handheld_->reconciles[simSerial], 1);
    EXPECT_EQ(store_->devices().size(), 1u);

    // Stored, then listed so again (the rules gone after a reinstall): kept as it is, and still
    // nothing is asked of it.
    set("/state", R"("no permissions")");
    clearCommands();
    // The handheld was polled while it was ready, so the later check compares with this count and
    // not with zero.
    const auto polls = handheld_->vitalsSerials.size();
    for (int i = 0; i < 2; ++i) ASSERT_NO_FATAL_FAILURE(cycle());
    ASSERT_EQ(coordinator_->issues().size(), 1u);
    EXPECT_EQ(coordinator_->issues()[0].kind, SetupIssue::Kind::handheldWithoutUSBPermission);
    // Said of the handheld the library holds, which it keeps: not as one never read.
    const std::string stored = coordinator_->issues()[0].recovery(false).message;
    // rfind from position 0 that answers 0 means the message begins with this text.
    EXPECT_EQ(stored.rfind(store_->devices()[0].displayName + " is plugged in, but this PC doesn't let Vantle open it "
                                                              "over USB",
                           0),
              0u)
        << stored;
    EXPECT_NE(stored.find("stays in the library with what was already read from it"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Nothing was read"), std::string::npos) << stored;
    EXPECT_EQ(handheld_->vitalsSerials.size(), polls);
    EXPECT_EQ(handheld_->reconciles[simSerial], 1);
    EXPECT_EQ(store_->devices().size(), 1u);
    for (const auto& line : adbCommands()) seen_.push_back(line.get<std::vector<std::string>>());
    for (const auto& args : seen_) EXPECT_NE(args.front(), "-s") << nlohmann::json(args).dump();
}

TEST_F(DeviceLinkOnSim, TwoReconcilesOfOneSerialAtOnceMakeOneRow) {
    set("/state", R"("absent")");
    addNetworkHandheld("tab", "127.0.0.2:5555", "TAB0000042");
    // Keeps the connect's reconcile open, so that the cycle below runs while it is still under
    // way.
    handheld_->hold();
    std::optional<Device> connected;
    bool connectDone = false;
    link_->connect("127.0.0.2", 5555, [&](const std::optional<Device>& device, std::exception_ptr) {
        connected = device;
        connectDone = true;
    });
    ASSERT_TRUE(waitFor([&] { return handheld_->reconciles["127.0.0.2:5555"] == 1; }));
    // A cycle meets the connect's reconcile: adb now lists the handheld, whose reconcile is
    // already running. The cycle does not wait for it, nor start a second one.
    bool cycleDone = false;
    link_->refreshDiscovery([&] { cycleDone = true; });
    ASSERT_TRUE(waitFor([&] { return cycleDone; }));
    EXPECT_TRUE(link_->isAdopting());
    EXPECT_FALSE(connectDone);
    handheld_->release();
    // Both are awaited: the connect's callback and the end of the adoption need not come together.
    ASSERT_TRUE(waitFor([&] { return connectDone && !link_->isAdopting(); }));
    EXPECT_EQ(handheld_->reconciles["127.0.0.2:5555"], 1);
    ASSERT_TRUE(connected);
    const auto rows = store_->devices();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].serial, "127.0.0.2:5555");
    EXPECT_EQ(rows[0].lastHost, "127.0.0.2");
    EXPECT_EQ(rows[0].lastConnectPort, 5555);
}

TEST_F(DeviceLinkOnSim, AWifiHandheldThatDroppedIsTriedAtMostEvery30SecondsAndQuietly) {
    set("/state", R"("absent")");
    addNetworkHandheld("tab", "127.0.0.2:5555", "TAB0000042");
    control({"endpoint", "127.0.0.2:5555", "refuse"});
    // The row carries an address, which is what lets an automatic reconnect be tried while adb
    // does not list the handheld.
    const Device tablet = stored({.serial = "127.0.0.2:5555", .hardwareSerial = "TAB0000042", .displayName = "Tablet",
                                  .lastHost = "127.0.0.2", .lastConnectPort = 5555});
    publishDevices();

    int connects = 0;
    // With 3 s added after each step, the cycles fall at 0, 3, 6 and so on up to 57 s.
    for (int step = 0; step < 20; ++step) {  // a minute in 3 s steps
        cycle();
        // The cycle does not wait for the reconnects it starts, so their commands are counted only
        // once they have ended.
        ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
        connects += int(commands("connect").size());
        // Cleared at each step, or commands() would count the earlier connects again.
        clearCommands();
        later(3);
    }
    // Tried at once, then 30 s later; after two failures in a row the pause has grown past a minute.
    EXPECT_EQ(connects, 2);
    EXPECT_EQ(coordinator_->connectNotice(), std::nullopt) << "automatic attempts show no notice";

    // The person asks: the notices say what happens.
    link_->reconnect(tablet, true);
    // Read without turning the event loop: the notice has to be there as soon as reconnect()
    // returns.
    EXPECT_EQ(coordinator_->connectNotice(), "Reconnecting to Tablet…");
    EXPECT_EQ(link_->connectNoticeDeviceID(), tablet.id);
    ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
    EXPECT_EQ(coordinator_->connectNotice(), "Couldn’t reconnect to Tablet. The handheld isn’t accepting a connection.");

    // The handheld accepts again: the next automatic attempt brings it back, without a library sync.
    control({"endpoint", "127.0.0.2:5555", "clear"});
    // Long enough to outlast the pause that has grown through the failures, so the next cycle is
    // free to try.
    later(600);
    // Emptied so that the check below sees only the reconcile of this return.
    handheld_->forced.clear();
    cycle();
    ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
    EXPECT_EQ(handheld_->reconciles["127.0.0.2:5555"], 1);
    EXPECT_EQ(handheld_->forced, std::vector<bool>{false});
    cycle();  // the cycle that finds it ready clears the notice about it
    EXPECT_TRUE(coordinator_->deviceIsLive(coordinator_->devices().at(0)));
    EXPECT_EQ(coordinator_->connectNotice(), std::nullopt);
    EXPECT_EQ(store_->devices().size(), 1u);
}

// Debian 12's adb (29) and a handheld last reached at its Wireless debugging port, which asks for
// TLS: every reconnect fails, the person's own one says why and what works, and none leaves the
// address behind as an offline transport (where the next attempt would be told "already connected").
TEST_F(DeviceLinkOnSim, WithAdb29AWirelessDebuggingPortIsNeitherKeptOfflineNorLeftUnexplained) {
    control({"host-set", "/adbVersion", "29.0.6-debian"});
    control({"host-set", "/tlsGiveUpMs", "0"});
    set("/state", R"("absent")");
    addNetworkHandheld("tab", "127.0.0.2:37123", "TAB0000042");
    control({"set", "tab", "/wifiTLS", "true"});
    const Device tablet = stored({.serial = "127.0.0.2:37123", .hardwareSerial = "TAB0000042", .displayName = "Tablet",
                                  .lastHost = "127.0.0.2", .lastConnectPort = 37123});
    publishDevices();
    cycle();
    ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
    // The version must be known by now, as the notice checked at the end depends on it.
    ASSERT_EQ(link_->adbCanPair(), std::optional<bool>(false));
    later(600);
    // The person's attempt comes last, so the notice read after the loop is the one it leaves.
    for (const bool person : {false, true}) {
        SCOPED_TRACE(person ? "the person's reconnect" : "an automatic reconnect");
        clearCommands();
        link_->reconnect(tablet, person);
        ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
        EXPECT_EQ(commands("connect").size(), 1u);
        // Each failed connect is followed by one disconnect, which is what takes the address out
        // of adb's list.
        EXPECT_EQ(commands("disconnect").size(), 1u);
        for (const auto& entry : coordinator_->adbStates()) EXPECT_NE(entry.serial, "127.0.0.2:37123");
        ProcessRunner runner;
        // Asks adb itself, so the check does not rest on the list the coordinator last took over.
        EXPECT_EQ(runner.run(adbPath_, {"devices"}, 30).stdoutText.find("37123"), std::string::npos);
        later(600);
    }
    const auto notice = coordinator_->connectNotice().value_or("");
    EXPECT_NE(notice.find("Couldn’t reconnect to Tablet"), std::string::npos) << notice;
    EXPECT_NE(notice.find("adb 30 or newer"), std::string::npos) << notice;
    EXPECT_NE(notice.find("Switch to Wi-Fi"), std::string::npos) << notice;
}

TEST_F(DeviceLinkOnSim, ReconnectWithoutAnyAddressSaysSoOnlyToThePerson) {
    // Neither the row nor its serial holds an address, and no service announces the handheld, so
    // there is nothing to connect to.
    const Device usbOnly = stored({.serial = "GONE000001", .displayName = "Old Handheld"});
    publishDevices();
    link_->reconnect(usbOnly, false);
    ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
    EXPECT_EQ(coordinator_->connectNotice(), std::nullopt);
    link_->reconnect(usbOnly, true);
    ASSERT_TRUE(waitFor([&] { return link_->reconnectingDevices().empty(); }));
    EXPECT_EQ(coordinator_->connectNotice(), "Couldn’t find a connection for Old Handheld on this network.");
    EXPECT_TRUE(commands("connect").empty());
}

TEST_F(DeviceLinkOnSim, PairingHandsTheCodeToAdbOnStandardInputThenConnectStoresTheAddress) {
    set("/state", R"("absent")");
    // Pairing uses port 37000 and connecting port 41000, so the second step has to find the
    // connect port from the announcement.
    addNetworkHandheld("tab", "127.0.0.3:41000", "TAB0000042");
    control({"pairing", "127.0.0.3:37000", "482913"});
    control({"mdns", "add", "adb-TAB0000042-Zx81Qa", "_adb-tls-connect._tcp", "127.0.0.3:41000"});

    std::exception_ptr wrong;
    bool done = false;
    link_->pair("127.0.0.3", 37000, "111111", [&](std::exception_ptr failure) {
        wrong = failure;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(wrong);
    try {
        std::rethrow_exception(wrong);
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Case::pairingFailed);
        EXPECT_NE(std::string(error.what()).find("Failed: Wrong password or connection was dropped."), std::string::npos)
            << error.what();
        // The failure text may be shown to the person, so the code that was typed must not appear
        // in it.
        EXPECT_EQ(std::string(error.what()).find("111111"), std::string::npos);
    }

    done = false;
    std::exception_ptr failure;
    link_->pair("127.0.0.3", 37000, "482913", [&](std::exception_ptr f) {
        failure = f;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(failure);
    const auto pairs = commands("pair");
    ASSERT_EQ(pairs.size(), 2u);
    // Compares the whole argument list: a code passed as an argument, where other processes could
    // read it, would make it longer.
    for (const auto& argv : pairs) EXPECT_EQ(argv, (std::vector<std::string>{"pair", "127.0.0.3:37000"}));

    std::optional<Device> device;
    done = false;
    // Given the host and the announced name but no port; the port 41000 in the row shows that it
    // came from the service.
    link_->connectPairedDevice("127.0.0.3", "adb-TAB0000042-Zx81Qa", 15, [&](const std::optional<Device>& d, std::exception_ptr f) {
        device = d;
        failure = f;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_FALSE(failure);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->serial, "127.0.0.3:41000");
    EXPECT_EQ(device->lastHost, "127.0.0.3");
    EXPECT_EQ(device->lastConnectPort, 41000);
    EXPECT_EQ(commands("connect"), (std::vector<std::vector<std::string>>{{"connect", "127.0.0.3:41000"}}));
}

TEST_F(DeviceLinkOnSim, AClaimedSerialNeitherMergesNorBringsAutoConnectsToStrangers) {
    // The stored handheld is away; another one on the network announces itself under its serial.
    set("/state", R"("absent")");
    const Device home = stored({.serial = simSerial, .hardwareSerial = simSerial, .displayName = "RP5"});
    publishDevices();
    addNetworkHandheld("impostor", "127.0.0.4:5555", "OTHER00042");
    // The name claims the stored handheld's serial, while the handheld behind the address reports
    // OTHER00042.
    control({"mdns", "add", std::string("adb-") + simSerial + "-zz", "_adb-tls-connect._tcp", "127.0.0.4:5555"});
    addNetworkHandheld("stranger", "127.0.0.5:5555", "STRANGE001");
    control({"mdns", "add", "adb-STRANGE001-qq", "_adb-tls-connect._tcp", "127.0.0.5:5555"});

    cycle();
    // The automatic connect goes on after the cycle has ended, so the simulator is asked until it
    // says the handheld is connected.
    ASSERT_TRUE(waitFor([&] { return control({"get", "impostor", "/connected"}).find("true") != std::string::npos; }));
    cycle();  // the connect has come up: adb lists the handheld
    ASSERT_TRUE(waitFor([&] { return handheld_->reconciles.count("127.0.0.4:5555") == 1; }));
    // Two rows show that the identity came from the handheld itself; trusting the announced name
    // would have merged them into one.
    ASSERT_TRUE(waitFor([&] { return store_->devices().size() == 2; }));
    const auto kept = store_->device(simSerial);
    ASSERT_TRUE(kept) << "the stored handheld keeps its serial";
    EXPECT_EQ(kept->id, home.id);
    EXPECT_EQ(kept->hardwareSerial, simSerial);
    const auto other = store_->device("127.0.0.4:5555");
    ASSERT_TRUE(other);
    EXPECT_NE(other->id, home.id);
    EXPECT_EQ(other->hardwareSerial, "OTHER00042");
    // The stranger's announcement belongs to no stored handheld: never connected.
    EXPECT_EQ(testsupport::readFile(home_.path() / "argv.log").find("127.0.0.5"), std::string::npos);
}

TEST_F(DeviceLinkOnSim, AForgottenHandheldStaysForgottenUntilItIsConnectedAgain) {
    cycle();
    ASSERT_EQ(store_->devices().size(), 1u);
    const Device device = store_->devices()[0];
    // A game row for this handheld, to show that forgetting takes its games along with it.
    Game game;
    game.deviceID = *device.id;
    game.displayName = "Tetris";
    game.system = GameSystem::gb;
    game.romPathOrURI = "/sdcard/ROMs/gb/Tetris.gb";
    store_->upsertGames({game});
    std::vector<int64_t> forgotten;
    QObject::connect(link_.get(), &DeviceLink::deviceForgotten, [&](int64_t id) { forgotten.push_back(id); });

    link_->forget(device);
    ASSERT_TRUE(waitFor([&] { return !forgotten.empty(); })) << "the rows go on a worker";
    EXPECT_EQ(forgotten, std::vector<int64_t>{*device.id});
    EXPECT_TRUE(store_->devices().empty());
    EXPECT_TRUE(store_->games(*device.id).empty());
    EXPECT_TRUE(coordinator_->devices().empty());

    // Still plugged in; another handheld coming and going changes adb's list: not adopted again.
    addNetworkHandheld("tab", "127.0.0.2:5555", "TAB0000042");
    // Changes adb's list while the forgotten handheld stays in it, since a changed list is what
    // makes a cycle look for handhelds to adopt.
    control({"set", "tab", "/connected", "true"});
    cycle();
    control({"set", "tab", "/connected", "false"});
    cycle();
    EXPECT_EQ(store_->device(simSerial), std::nullopt);

    // Unplugged and plugged in again: the person connected it, so it is adopted as new.
    set("/state", R"("absent")");
    // This cycle is needed: it sees the serial gone from adb's list, which ends the forgetting.
    // Without it, unplugging and plugging in would go unnoticed.
    cycle();
    set("/state", R"("device")");
    cycle();
    // Its record is written once the reconcile the cycle started has reported back.
    ASSERT_TRUE(waitFor([&] { return store_->device(simSerial).has_value(); }));
    const auto again = store_->device(simSerial);
    ASSERT_TRUE(again);
    // A new id shows that the old row was really removed and not brought back.
    EXPECT_NE(again->id, device.id);
}

// adb's server that cannot start (another program holds its port) makes `adb devices` fail: that
// is no list, not an empty one. The cycle changes nothing: the forgotten handheld, still plugged
// in, stays forgotten (and is not adopted again once adb lists it), and the dock keeps what it showed.
TEST_F(DeviceLinkOnSim, AFailedListingChangesNothingAndAForgottenHandheldStaysForgotten) {
    cycle();
    ASSERT_EQ(store_->devices().size(), 1u);
    const Device device = store_->devices()[0];
    std::vector<int64_t> forgotten;
    QObject::connect(link_.get(), &DeviceLink::deviceForgotten, [&](int64_t id) { forgotten.push_back(id); });
    link_->forget(device);
    ASSERT_TRUE(waitFor([&] { return !forgotten.empty(); })) << "the rows go on a worker";
    cycle();
    ASSERT_EQ(coordinator_->forgottenSerials(), std::set<std::string>{simSerial});
    // Kept for comparison; it has one entry, so an emptied list could not pass as unchanged.
    const auto statesBefore = coordinator_->adbStates();
    ASSERT_EQ(statesBefore.size(), 1u);

    // The server is gone and cannot start again: adb says so and lists nothing.
    control({"host-set", "/server/running", "false"});
    control({"host-set", "/server/startFails", "true"});
    // Makes sure the simulator fails the way the test needs: standard output alone looks like an
    // empty list, and only the exit code and the error text tell the two apart.
    const auto listing = runner_->run(adbPath_, {"devices", "-l"}, 60);
    ASSERT_EQ(listing.exitCode, 1);
    ASSERT_EQ(listing.stdoutText, "List of devices attached\n");
    ASSERT_EQ(listing.stderrText,
              "* daemon not running; starting now at tcp:5037\nADB server didn't ACK\n* failed to start daemon\n"
              "error: cannot connect to daemon\n");
    cycle();
    EXPECT_EQ(coordinator_->forgottenSerials(), std::set<std::string>{simSerial}) << "a failed listing forgot the forgetting";
    EXPECT_EQ(coordinator_->adbStates(), statesBefore) << "a failed listing emptied the dock";

    // adb works again and lists the handheld, still plugged in: it stays forgotten.
    control({"host-set", "/server/startFails", "false"});
    cycle();
    cycle();
    ASSERT_TRUE(waitFor([&] { return !link_->isAdopting(); }));
    EXPECT_EQ(store_->device(simSerial), std::nullopt) << "the forgotten handheld was adopted again";
    EXPECT_EQ(coordinator_->forgottenSerials(), std::set<std::string>{simSerial});
}

TEST_F(DeviceLinkOnSim, Adb29RaisesThePairingIssueWhileUSBAndConnectKeepWorking) {
    control({"host-set", "/adbVersion", "29.0.6-debian"});
    QObject::connect(coordinator_.get(), &SessionCoordinator::issuesChanged, [] {});
    cycle();
    // The version check may end after the cycle, so its answer is awaited before the issues are
    // read.
    ASSERT_TRUE(waitFor([&] { return link_->adbCanPair().has_value(); }));
    EXPECT_EQ(link_->adbCanPair(), false);
    const auto issues = coordinator_->issues();
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].kind, SetupIssue::Kind::adbWithoutPairing);
    EXPECT_EQ(issues[0].found, "29.0.6-debian");
    EXPECT_NE(issues[0].recovery(false).message.find("adb 30 or newer"), std::string::npos);
    EXPECT_EQ(store_->devices().size(), 1u) << "USB handhelds are still adopted";

    std::exception_ptr failure;
    bool done = false;
    link_->pair("127.0.0.3", 37000, "482913", [&](std::exception_ptr f) {
        failure = f;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(failure);
    // A DeviceLinkError and not an ADBError: the link itself refuses, before adb is run.
    EXPECT_THROW(std::rethrow_exception(failure), DeviceLinkError);
    EXPECT_TRUE(commands("pair").empty()) << "nothing is run for an adb without pairing";
    EXPECT_TRUE(commands("mdns").empty()) << "nor its missing mdns command every cycle";

    addNetworkHandheld("tab", "127.0.0.2:5555", "TAB0000042");
    std::optional<Device> device;
    done = false;
    link_->connect("127.0.0.2", 5555, [&](const std::optional<Device>& d, std::exception_ptr) {
        device = d;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->serial, "127.0.0.2:5555");
}

TEST_F(DeviceLinkOnSim, ConnectChecksTheAddressAndAFailedWifiConnectIsAFailureEvenOverUSB) {
    struct Bad {
        std::string host;
        int port;
    };
    // Each entry breaks one rule: an empty host, one that adb could take for an option, a space, a
    // shell character, a line break, and ports outside 1 to 65535.
    for (const Bad& bad : std::vector<Bad>{{"", 5555}, {"-oProxyCommand=x", 5555}, {"a b", 5555}, {"127.0.0.1;id", 5555},
                                          {"127.0.0.1\n", 5555}, {"127.0.0.1", 0}, {"127.0.0.1", 70000}}) {
        std::exception_ptr failure;
        bool done = false;
        link_->connect(bad.host, bad.port, [&](const std::optional<Device>&, std::exception_ptr f) {
            failure = f;
            done = true;
        });
        // Checked without waiting: a refused address is answered within the call.
        ASSERT_TRUE(done) << "refused at once";
        EXPECT_THROW(std::rethrow_exception(failure), DeviceLinkError) << bad.host << ":" << bad.port;
    }
    EXPECT_TRUE(commands("connect").empty());

    // Ready over USB and known at this address, but the Wi-Fi connection is refused.
    cycle();
    Device device = store_->devices().at(0);
    // Gives the row that was adopted over USB a Wi-Fi address, so one handheld is ready by cable
    // and refused by network.
    device.lastHost = "127.0.0.6";
    device.lastConnectPort = 5555;
    store_->upsertDevice(device);
    publishDevices();
    control({"endpoint", "127.0.0.6:5555", "refuse"});
    std::exception_ptr failure;
    std::optional<Device> answered;
    bool done = false;
    link_->connect("127.0.0.6", 5555, [&](const std::optional<Device>& d, std::exception_ptr f) {
        answered = d;
        failure = f;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    // No device is handed back although the same handheld is ready over USB, because the person
    // asked for this address.
    EXPECT_FALSE(answered);
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Case::connectFailed);
    }
}

TEST_F(DeviceLinkOnSim, EndpointsMergeAdbsListFirstAndAutoConnectEachAtMostEveryMinute) {
    set("/state", R"("absent")");
    const Device tablet = stored({.serial = "127.0.0.2:5555", .hardwareSerial = "TAB0000042", .displayName = "Tablet",
                                  .lastHost = "127.0.0.2", .lastConnectPort = 5555});
    publishDevices();
    control({"mdns", "add", "adb-TAB0000042-a", "_adb-tls-connect._tcp", "127.0.0.2:41000"});
    control({"endpoint", "127.0.0.2:41000", "refuse"});
    // Starting the browser calls the factory, which sets browse_.events for the announcements
    // below.
    link_->bonjour().start();
    cycle();
    // The browser announces the same address under another name, and one of its own.
    browse_.events->serviceFound("other-name");
    browse_.events->serviceResolved("other-name", 41000, {ResolvedAddress{AF_INET, {127, 0, 0, 2}}});
    browse_.events->serviceFound("adb-TAB0000042-b");
    browse_.events->serviceResolved("adb-TAB0000042-b", 41001, {ResolvedAddress{AF_INET, {127, 0, 0, 2}}});
    later(3);
    cycle();
    const auto endpoints = link_->networkEndpoints();
    ASSERT_EQ(endpoints.size(), 2u);
    EXPECT_EQ(endpoints[0].serviceName, "adb-TAB0000042-a");
    EXPECT_EQ(endpoints[1].serviceName, "adb-TAB0000042-b");
    EXPECT_TRUE(link_->continuitySeenOnNetwork(tablet));

    // One attempt is remembered for each address and port, not one for each handheld.
    ASSERT_EQ(link_->connectAttempts().size(), 2u);
    const auto first = link_->connectAttempts().at("127.0.0.2:41000");
    // The first attempt was made at 0 s; the 3 s above and these 56 s make 59, one short of the
    // minute.
    later(56);
    cycle();
    EXPECT_EQ(link_->connectAttempts().at("127.0.0.2:41000"), first) << "59 s after the attempt";
    later(1);
    cycle();
    EXPECT_GT(link_->connectAttempts().at("127.0.0.2:41000"), first) << "60 s after it";
}

TEST_F(DeviceLinkOnSim, WaitingForAPairingServiceComparesItsInstanceName) {
    // The first two are decoys: the right name with the wrong kind of service, and the right kind
    // with the name in other letter case. Only port 37000 fits both.
    control({"mdns", "add", "studio-abc12345", "_adb-tls-connect._tcp", "127.0.0.3:41000"});
    control({"mdns", "add", "studio-ABC12345", "_adb-tls-pairing._tcp", "127.0.0.3:37001"});
    control({"mdns", "add", "studio-abc12345", "_adb-tls-pairing._tcp", "127.0.0.3:37000"});
    std::optional<ADBServiceEndpoint> found;
    bool done = false;
    link_->waitForPairingEndpoint("studio-abc12345", 120, [&](const std::optional<ADBServiceEndpoint>& e, std::exception_ptr) {
        found = e;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->port, 37000);

    // Never announced: the wait ends at its limit (on the test's clock, at once).
    std::exception_ptr failure;
    done = false;
    link_->waitForPairingEndpoint("studio-zzz", 120, [&](const std::optional<ADBServiceEndpoint>&, std::exception_ptr f) {
        failure = f;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done; }));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const ADBError& error) {
        EXPECT_EQ(error.kind(), ADBError::Case::timeout);
    }
}

TEST(BootTimeSleeper, EndsItsPauseAndWakesEarlyWhenStopped) {
    EXPECT_TRUE(BootTimeSleeper::shared().sleepFor(std::chrono::microseconds(1)));
    std::stop_source stop;
    // Stopped before the sleep begins, so the hour must not be started at all.
    stop.request_stop();
    EXPECT_FALSE(BootTimeSleeper::shared().sleepFor(std::chrono::hours(1), stop.get_token())) << "returns at once";
}

// The service name does not count: "b" repeats the kind, host and port of the first "a" and is
// dropped, while the pairing "a" differs in kind and "c" in port. That leaves three.
TEST(DeviceLinkRules, MergeKeepsTheFirstOfEachKindHostAndPort) {
    const std::vector<ADBServiceEndpoint> adb = {{"a", "connect", "127.0.0.2", 1}, {"a", "pairing", "127.0.0.2", 1}};
    const std::vector<ADBServiceEndpoint> browsed = {{"b", "connect", "127.0.0.2", 1}, {"c", "connect", "127.0.0.2", 2}};
    const auto merged = DeviceLink::mergeEndpoints(adb, browsed);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0].serviceName, "a");
    EXPECT_EQ(merged[1].kind, "pairing");
    EXPECT_EQ(merged[2].serviceName, "c");
}

// A pairing endpoint has to match the instance name in front of the service type, letter case
// included. A connect endpoint matches by its host or by that name.
TEST(DeviceLinkRules, PairingAndConnectPredicates) {
    const ADBServiceEndpoint pairing{"studio-x1._adb-tls-pairing._tcp", "pairing", "127.0.0.3", 37000};
    const ADBServiceEndpoint connect{"studio-x1._adb-tls-connect._tcp", "connect", "127.0.0.9", 41000};
    EXPECT_TRUE(DeviceLink::isPairingEndpoint(pairing, "studio-x1"));
    EXPECT_FALSE(DeviceLink::isPairingEndpoint(pairing, "STUDIO-x1"));
    EXPECT_FALSE(DeviceLink::isPairingEndpoint(connect, "studio-x1"));
    EXPECT_TRUE(DeviceLink::isPairedConnectEndpoint(connect, "127.0.0.9", std::nullopt));
    // The host differs, so the name alone makes the match; without a name, the next line, the same
    // endpoint is refused.
    EXPECT_TRUE(DeviceLink::isPairedConnectEndpoint(connect, "127.0.0.3", std::string("studio-x1")));
    EXPECT_FALSE(DeviceLink::isPairedConnectEndpoint(connect, "127.0.0.3", std::nullopt));
    // The host fits, but a pairing port does not accept connects, so the kind decides.
    EXPECT_FALSE(DeviceLink::isPairedConnectEndpoint(pairing, "127.0.0.3", std::nullopt));
}

TEST_F(DeviceLinkOnSim, TheCompanionIdIsMadeOnceAndKept) {
    const std::string id = link_->companionMacID();
    // A UUID as text: 32 hex digits and 4 hyphens. Index 8 is the first hyphen, and index 14 is
    // the version digit, 4 for a random one.
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id, text::uppercased(id));
    EXPECT_EQ(id[8], '-');
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(preferences_->text("companionMacID"), id);
    EXPECT_EQ(link_->companionMacID(), id);
    // One owner: the link answers the coordinator's id, and a second link the same.
    EXPECT_EQ(coordinator_->companionMacID(), id);
    DeviceLinkOptions options;
    options.browserFactory = browse_.factory();
    DeviceLink second(*coordinator_, options);
    EXPECT_EQ(second.companionMacID(), id);
}

TEST_F(DeviceLinkOnSim, WithoutTheMDNSDaemonTheCyclesRunOn) {
    // A fresh folder in which nothing listens, so the bus address set below leads to no daemon.
    testsupport::TempDir noBus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (noBus.path() / "none").string()).c_str(), 1);
    // The fixture's link goes before the new one is made, so that two links never work on the same
    // coordinator and sleeper.
    link_.reset();
    // No browserFactory this time, so the link falls back on its own browser.
    DeviceLinkOptions options;
    options.clock = &clock_;
    options.loopSleeper = &sleeper_;
    options.handheld = handheld_;
    link_ = std::make_unique<DeviceLink>(*coordinator_, options);  // the Avahi browser
    // Has to follow the replacement: answer() would otherwise call into the link destroyed above.
    handheld_->link = link_.get();
    int cycles = 0;
    QObject::connect(link_.get(), &DeviceLink::cycleFinished, [&] { ++cycles; });
    coordinator_->probeADB();
    link_->startDiscovery();
    ASSERT_TRUE(waitFor([&] { return cycles == 1; }));
    EXPECT_TRUE(link_->bonjour().endpoints().empty());
    // The second cycle shows that the loop goes on after one without a working browser.
    sleeper_.pass();
    ASSERT_TRUE(waitFor([&] { return cycles == 2; }));
    ASSERT_TRUE(waitFor([&] { return !link_->isAdopting(); }));
    EXPECT_EQ(store_->devices().size(), 1u);
    // Ended here and not in TearDown, so the link and its browser are gone before the bus address
    // is taken away again.
    link_.reset();
    ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
}

}  // namespace
}  // namespace vantle
