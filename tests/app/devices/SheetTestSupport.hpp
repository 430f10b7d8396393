// The pieces the device sheets' tests share: the simulated handheld with a real coordinator and
// device link over it, the handheld-facing half of the link as small as the sheets need, waiting on
// the event loop, the texts a window shows, and standard error caught while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QStringList>
#include <QWidget>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "SessionTestSupport.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/HandheldLinkServices.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::sheettest {

// Runs the event loop until `done` holds; the limit only ends a hung test.
bool waitFor(const std::function<bool()>& done, int limitMs = 120000);

// Records the handheld behind a newly ready serial: its own ro.serialno read over adb, the stored
// record found by it or made. Answers on the main thread.
class RecordingHandheld final : public HandheldLinkServices {
public:
    explicit RecordingHandheld(SessionCoordinator& coordinator) : coordinator_(coordinator) {}
    DeviceLink* link = nullptr;

    void reconcileDevice(const std::string& serial, const std::set<std::string>& liveSerials, bool forceEnrich,
                         ReconcileDone done) override;
    void repointStoredDeviceIfNeeded(const std::string&, const std::set<std::string>&, std::function<void()> done) override {
        done();
    }
    void pollVitals(const std::shared_ptr<ADBServing>&, const std::vector<ADBDeviceState>&,
                    std::function<void()> done) override {
        done();
    }
    void pollCompanion(const Device&, std::function<void()> done) override { done(); }
    std::optional<DeviceManifestMatch> identifyDevice(const Device&) override { return std::nullopt; }

private:
    SessionCoordinator& coordinator_;
};

// A sleeper for the device link's endpoint waits: each sleep waits until the test opens the gate
// (then moves the manual clock on by the time asked) or until the wait is stopped. Counts the
// waits that ended by a stop.
class GateSleeper final : public Sleeper {
public:
    explicit GateSleeper(ManualClock& clock) : clock_(clock) {}
    bool sleepFor(Duration duration, std::stop_token stop) override;
    void open();  // every sleep from now on passes at once
    int stoppedWaits() const;
    int sleeps() const;

private:
    ManualClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable_any condition_;
    bool open_ = false;
    int stopped_ = 0;
    int sleeps_ = 0;
};

// Catches what this process writes to standard error from construction to text().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();

private:
    int saved_ = -1;
    std::string path_;
    bool restored_ = false;
};

// Every text a window shows or speaks: labels, buttons, placeholders, tool tips, accessible names
// and descriptions, the window title; line edits' texts unless their object name is in `skip`.
QStringList shownTexts(QWidget* window, const QStringList& skip = {});

// The simulated handheld with the real coordinator (its database in a private folder) and the
// real device link over the simulator's adb.
class SheetRig : public sessiontest::SimulatedHandheld {
protected:
    void SetUp() override;
    void TearDown() override;

    // A stored handheld record for the simulator's USB handheld.
    Device storedHandheld();
    // A second handheld, reachable over Wi-Fi only at `host` port 5555, announcing its connect service.
    void addWiFiHandheld(const std::string& host);

    sessiontest::TempDir data_;
    std::shared_ptr<InMemoryPreferences> preferences_ = std::make_shared<InMemoryPreferences>();
    ManualClock clock_;
    std::unique_ptr<GateSleeper> sleeper_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::shared_ptr<RecordingHandheld> handheld_;
    std::unique_ptr<DeviceLink> link_;
};

}  // namespace vantle::sheettest
