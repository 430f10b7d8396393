// The device link's connect-sheet operations as the sheet drives them: a QR wait its caller ends,
// and the addresses that reach adb.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "EventLoopWait.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/DeviceLinkError.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Cancellation.hpp"

namespace vantle {
namespace {

using controllertest::waitFor;

// Every sleep waits until it is stopped; counts the sleeps begun.
class StopOnlySleeper final : public Sleeper {
public:
    // The predicate is constantly false, so a stray wakeup cannot end the wait; only a stop
    // request does. The count rises before the wait releases the mutex, so a test that reads 1
    // knows the sleep has begun.
    bool sleepFor(Duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++sleeps_;
        condition_.wait(lock, stop, [] { return false; });
        return false;
    }
    int sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable_any condition_;
    int sleeps_ = 0;
};

class PairingWaitTest : public sessiontest::SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so without this check
        // the fixture would go on with a half-built handheld.
        if (HasFatalFailure()) return;
        ::setenv("VANTLE_DATA_DIR", data_.path().c_str(), 1);
        CoordinatorServices services;
        services.locateADB = [path = adbPath_] { return std::optional<std::string>(path); };
        services.clock = &clock_;
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
        DeviceLinkOptions options;
        options.clock = &clock_;
        // Both roles share one sleeper, so sleeps() is the sum of the sleeps begun by either.
        options.waitSleeper = &sleeper_;
        options.loopSleeper = &sleeper_;
        link_ = std::make_unique<DeviceLink>(*coordinator_, options);
        // The result is dropped on purpose: reading the log empties it, so a test sees only the
        // calls made after SetUp.
        adbCommands();
    }
    void TearDown() override {
        // The link was built on a reference to the coordinator, so it must go first.
        link_.reset();
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
    }

    sessiontest::TempDir data_;
    ManualClock clock_;
    StopOnlySleeper sleeper_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<DeviceLink> link_;
};

TEST_F(PairingWaitTest, TheCallerEndsTheQRWaitAtOnce) {
    std::stop_source cancel;
    bool answered = false;
    std::exception_ptr failure;
    link_->waitForPairingEndpoint(
        "studio-abcdefgh", 120,
        [&](const std::optional<ADBServiceEndpoint>& endpoint, std::exception_ptr error) {
            answered = true;
            EXPECT_FALSE(endpoint);
            failure = error;
        },
        cancel.get_token());
    // Cancelling only once a sleep has begun makes the test end a wait in progress, not one
    // stopped before it started.
    ASSERT_TRUE(waitFor([&] { return sleeper_.sleeps() == 1; }));
    cancel.request_stop();
    ASSERT_TRUE(waitFor([&] { return answered; }));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), CancellationError);
    // Still 1: the stop ended the first sleep and no further round began.
    EXPECT_EQ(sleeper_.sleeps(), 1);
}

TEST_F(PairingWaitTest, OnlyUsableAddressesReachAdb) {
    const struct {
        std::string host;
        bool reachesAdb;
    } cases[] = {
        {"[fe80::1]", true}, {"[fe80::1%wlan0]", true}, {"192.168.1.77", true},
        {"[fe80::1", false}, {"[fe80 ::1]", false}, {"[]", false}, {"-x", false}, {"host;reboot", false},
    };
    // Every case must fail, the well-formed addresses too, so the kind of error and the adb log
    // tell a refusal from a failed connection.
    for (const auto& c : cases) {
        bool answered = false;
        std::exception_ptr failure;
        link_->connect(c.host, 5555, [&](const std::optional<Device>& device, std::exception_ptr error) {
            answered = true;
            EXPECT_FALSE(device);
            failure = error;
        });
        ASSERT_TRUE(waitFor([&] { return answered; })) << c.host;
        ASSERT_TRUE(failure) << c.host;
        // Stays false for any other error, such as a failure after adb was asked.
        bool refusedHere = false;
        try {
            std::rethrow_exception(failure);
        } catch (const DeviceLinkError& error) {
            refusedHere = error.kind() == DeviceLinkError::Case::invalidAddress;
        } catch (const std::exception&) {
        }
        EXPECT_EQ(refusedHere, !c.reachesAdb) << c.host;
        bool sent = false;
        // Each pass empties the log, so a match belongs to this case. The whole argument list is
        // compared: "[fe80::1]" must arrive as connect and "[fe80::1]:5555", brackets kept.
        for (const auto& argv : adbCommands()) {
            if (argv.dump() == nlohmann::json({"connect", c.host + ":5555"}).dump()) sent = true;
        }
        EXPECT_EQ(sent, c.reachesAdb) << c.host;
    }
}

}  // namespace
}  // namespace vantle
