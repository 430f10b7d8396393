// Stopping the launch module's handheld work: the configuration read, the launch resolver, the
// save-slot probe, the adoption detector and the resume transaction each end with
// CancellationError once their stop token is triggered while they wait on the handheld.
//
// The simulated handheld answers every command after a ten-minute pause (its slow-answer fault),
// far beyond every adb time-out, so only the stop can end the work with CancellationError; a stop
// that did not reach the adb command would end it with a time-out instead, or never. Where a test
// double stands in for the handheld it blocks until the stop token it was handed is triggered.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "LaunchTestValues.hpp"
#include "SimulatedHandheldTest.hpp"
#include "TestSupport.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLaunch/GameAdoptionDetector.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfigurationReader.hpp"
#include "VantleLaunch/RetroArchResumeTransaction.hpp"
#include "VantleSupport/Cancellation.hpp"

using namespace vantle;
using namespace vantle::testsupport;
namespace fs = std::filesystem;

namespace {

constexpr const char* serial = "RP5SIM0001";
constexpr const char* deviceID = "rp5";
// Long enough to fail only a hung test; the work normally ends within a second of the stop.
constexpr auto generous = std::chrono::minutes(2);

// Runs `work` on a thread of its own with a stop token, triggers the stop once `waiting()` says the
// work waits on the handheld, and returns how the work ended (nothing when it returned normally).
// `release` frees a work that ignored the stop, so a failing test still ends.
template <class Work, class Waiting>
std::exception_ptr stoppedWhileWaiting(Work work, Waiting waiting, const std::function<void()>& release = {}) {
    std::stop_source source;
    std::promise<std::exception_ptr> ended;
    auto outcome = ended.get_future();
    std::thread worker([&] {
        try {
            work(source.get_token());
            ended.set_value(nullptr);
        } catch (...) {
            ended.set_value(std::current_exception());
        }
    });
    const bool inFlight = waiting();
    source.request_stop();
    const bool endedInTime = outcome.wait_for(generous) == std::future_status::ready;
    if (!endedInTime && release) release();
    worker.join();
    EXPECT_TRUE(inFlight) << "the work never reached the handheld";
    EXPECT_TRUE(endedInTime) << "the stop did not end the work";
    return outcome.get();
}

bool isCancellation(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "ended with another error: " << other.what();
    }
    return false;
}

class SlowHandheld : public SimulatedHandheldTest {
protected:
    void SetUp() override {
        startHandheld(serial, deviceID, {"--rooted"});
        if (HasFatalFailure()) return;
        control({"install", deviceID, "com.retroarch.aarch64", "--activity",
                 std::string(RetroArchAdapter::activityClass)});
        root_ = handheldRoot(deviceID);
    }
    void TearDown() override { ::unsetenv("VANTLE_SIM_HOME"); }

    // From now on every command waits ten minutes before it runs.
    void answerSlowly() {
        control({"argv", "--clear"});
        control({"set", deviceID, "/faults/slowMs", "600000"});
    }
    // Waits until the handheld received an adb command (it records each before answering).
    bool commandReceived() {
        const auto deadline = std::chrono::steady_clock::now() + generous;
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream log(home_.path() / "argv.log");
            std::string line;
            if (std::getline(log, line) && !line.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

// A handheld whose one chosen operation waits until the stop token it was handed is triggered;
// the others answer at once.
class BlockingClient final : public UnusedClient {
public:
    explicit BlockingClient(std::string blockingCommandPrefix)
        : UnusedClient("blocking"), prefix_(std::move(blockingCommandPrefix)) {}

    std::vector<std::string> packages;

    std::string shell(const std::string& command, std::stop_token stop = {}) override {
        record(command);
        if (command.rfind(prefix_, 0) == 0) block(stop);
        return {};
    }
    std::vector<std::string> installedPackages(std::stop_token = {}) override { return packages; }
    void push(const std::string&, const std::string& remotePath, std::stop_token = {}) override {
        record("push " + remotePath);
    }

    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    bool waitUntilBlocked() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, generous, [&] { return blocked_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    void record(const std::string& command) {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }
    void block(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        blocked_ = true;
        changed_.notify_all();
        changed_.wait(lock, stop, [&] { return released_; });
        if (stop.stop_requested()) throw CancellationError();
        throw std::runtime_error("released without a stop");
    }

    std::string prefix_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<std::string> commands_;
    bool blocked_ = false;
    bool released_ = false;
};

const std::string baseConfig = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
const std::string rom = "/storage/emulated/0/ROMs/nes/Super Mario Bros. 3 (USA).nes";

}  // namespace

TEST_F(SlowHandheld, AStopEndsTheConfigurationRead) {
    put(baseConfig, "video_driver = \"gl\"\n");
    answerSlowly();
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) {
            RetroArchConfigurationReader().read(baseConfig, "nestopia_libretro_android.so", rom, *client_, stop);
        },
        [&] { return commandReceived(); });
    EXPECT_TRUE(isCancellation(ended));
}

TEST_F(SlowHandheld, AStopEndsTheSaveSlotProbe) {
    answerSlowly();
    const RetroArchAdapter adapter;
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) { adapter.stateSlotsPresent(*client_, gameAt(rom, GameSystem::nes), nullptr, 3, stop); },
        [&] { return commandReceived(); });
    EXPECT_TRUE(isCancellation(ended));
}

TEST_F(SlowHandheld, AStopEndsTheAdoptionDetector) {
    answerSlowly();
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) { GameAdoptionDetector().detect(*client_, {}, std::nullopt, stop); },
        [&] { return commandReceived(); });
    EXPECT_TRUE(isCancellation(ended));
}

TEST_F(SlowHandheld, AStopEndsTheLaunchResolver) {
    answerSlowly();
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) { HandheldLaunchResolver::resolve(gameAt(rom, GameSystem::nes), *client_, stop); },
        [&] { return commandReceived(); });
    EXPECT_TRUE(isCancellation(ended));
}

// The launcher's database read is the step whose failures read as "couldn't read the player": a
// stop there is still a stop.
TEST(Cancellation, AStopDuringTheLauncherDatabaseReadIsNotAnUnreadableDatabase) {
    BlockingClient client("su -c ");
    client.packages = {std::string(HandheldLaunchResolver::daijishoPackage)};
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) { HandheldLaunchResolver::resolve(gameAt(rom, GameSystem::nes), client, stop); },
        [&] { return client.waitUntilBlocked(); }, [&] { client.release(); });
    EXPECT_TRUE(isCancellation(ended));
}

// Through the caller's shell: a stop the shell reports while the status query waits ends the
// detection instead of counting as missing evidence.
TEST(Cancellation, AStopEndsADetectionThroughTheCallersShell) {
    BlockingClient client("{ echo -n GET_STATUS");
    const std::string dump = realFixture("dumpsys-activity/android17-emulator-pixel10-home.txt");
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) {
            GameAdoptionDetector().detect(
                [&](const std::string& command) {
                    const std::string output = client.shell(command, stop);
                    return command == GameAdoptionDetector::dumpsysActivityCommand ? dump : output;
                },
                {}, true, stop);
        },
        [&] { return client.waitUntilBlocked(); }, [&] { client.release(); });
    EXPECT_TRUE(isCancellation(ended));
    EXPECT_EQ(client.commands(), (std::vector<std::string>{std::string(GameAdoptionDetector::dumpsysActivityCommand),
                                                           GameAdoptionDetector::getStatusShellCommand(55355)}));
}

TEST(Cancellation, AStopEndsTheResumeTransactionAndItsCopiesAreRemoved) {
    BlockingClient client("if pidof ");
    const auto ended = stoppedWhileWaiting(
        [&](std::stop_token stop) {
            RetroArchResumeTransaction::apply(client, "com.retroarch.aarch64", baseConfig, "a = \"1\"\n", "a = \"2\"\n", stop);
        },
        [&] { return client.waitUntilBlocked(); }, [&] { client.release(); });
    EXPECT_TRUE(isCancellation(ended));
    const auto commands = client.commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0].rfind("push /data/local/tmp/vantle-original-", 0), 0u);
    EXPECT_EQ(commands[1].rfind("push /data/local/tmp/vantle-updated-", 0), 0u);
    EXPECT_EQ(commands[3].rfind("rm -f '/data/local/tmp/vantle-original-", 0), 0u) << commands[3];
}
