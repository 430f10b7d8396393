// The pieces the device pages' and the library window's widget tests share: the event loop run as
// a user's clicks and keys leave it, a device link whose answers the test sets, and the fixtures
// that build the real coordinator (and the real main window) over a data folder of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QSize>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "../support/ScopedEnv.hpp"
#include "App/MainWindow.hpp"
#include "Design/NotifyingPreferences.hpp"
#include "App/QSettingsPreferences.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "Library/CoverWall.hpp"
#include "VantleController/SessionCoordinator.hpp"

namespace vantle::apptest {

// Runs the event loop, deferred deletes included, until `done` holds; the limit only ends a hung test.
inline bool waitFor(const std::function<bool()>& done, int seconds = 60) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > seconds * 1000) return false;
        QApplication::processEvents();
        QTest::qWait(5);
    }
    return true;
}

// Lets what a click or a model change posted run out: queued calls, re-renders and the deletes of
// the widgets they replaced.
inline void settle() {
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Every line of a cover wall with its cards, laid out as the wall lays them out when asked.
inline std::vector<app::CoverWall::Line> wallLines(const app::CoverWall& wall) {
    std::vector<app::CoverWall::Line> lines;
    for (std::size_t l = 0; l < wall.lineCount(); ++l) lines.push_back(wall.line(l));
    return lines;
}

// Every name assistive technology reads in the window of `widget`, shown parts only: what Qt's
// AT-SPI bridge serves.
inline QStringList accessibleNames(QWidget* widget) {
    QStringList names;
    std::function<void(QAccessibleInterface*, int)> walk = [&](QAccessibleInterface* node, int depth) {
        if (!node || depth > 40) return;
        if (node->state().invisible) return;
        const QString name = node->text(QAccessible::Name);
        if (!name.isEmpty()) names << name;
        for (int i = 0; i < node->childCount(); ++i) walk(node->child(i), depth + 1);
    };
    if (widget) walk(QAccessible::queryAccessibleInterface(widget), 0);
    return names;
}

// A device link that answers with the vitals the test sets; it has seen nothing on the network, and
// reconnect and forget do nothing. (The real link needs adb and a network; its own tests cover it.)
class SetVitalsLink final : public app::DeviceLinkAccess {
public:
    std::map<std::string, DeviceVitals> vitals() const override { return vitals_; }
    bool seenOnNetwork(const Device&) const override { return false; }
    void reconnect(const Device&) override {}
    void forget(const Device&) override {}
    std::map<std::string, DeviceVitals> vitals_;
};

// A settings file of the test's own, the library in a data folder of its own, one coordinator over
// them.
class DeviceViewFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        dataDir_.emplace("VANTLE_DATA_DIR", dir_.filePath(QStringLiteral("data")).toStdString());
        settings_ = std::make_shared<app::QSettingsPreferences>(dir_.filePath(QStringLiteral("Vantle.conf")));
        preferences_ = std::make_shared<app::NotifyingPreferences>(settings_);
        coordinator_ = std::make_unique<SessionCoordinator>(preferences_);
    }
    void TearDown() override {
        coordinator_.reset();
        dataDir_.reset();
    }

    QTemporaryDir dir_;
    std::optional<testsupport::ScopedEnv> dataDir_;
    std::shared_ptr<app::QSettingsPreferences> settings_;
    std::shared_ptr<app::NotifyingPreferences> preferences_;
    std::unique_ptr<SessionCoordinator> coordinator_;
};

// One handheld plugged in over USB, at 80 % and charging, and past its introduction, for the views
// of that handheld: `plugIn` says so to the coordinator, the link and the settings; `services()`
// are the device page's over them (the controls pane is for the test to set).
class PluggedHandheldFixture : public DeviceViewFixture {
protected:
    void plugIn(const Device& handheld) {
        handheld_ = handheld;
        coordinator_->setADBStates({{handheld.serial, ADBDeviceStatus::device}});
        link_.vitals_[handheld.serial] = DeviceVitals{80, true, DeviceVitals::Transport::usb};
        preferences_->setBool(app::DeviceSetupProgress::setupKey(handheld) + ".introduced", true);
    }

    app::DevicePage::Services services() {
        app::DevicePage::Services s;
        s.coordinator = coordinator_.get();
        s.link = &link_;
        s.preferences = preferences_;
        return s;
    }

    SetVitalsLink link_;
    Device handheld_;
};

// The main window over a real coordinator whose library file lies in a data folder of the test's
// own. No adb on this PC: the window's start-up probe always finds the same adb issue. A fixture
// that needs the window at another size, or active, says so in its constructor.
class LibraryWindowFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(data_.isValid());
        dataDir_.emplace("VANTLE_DATA_DIR", data_.path().toStdString());
        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
    }
    void TearDown() override {
        window_.reset();
        coordinator_.reset();
        dataDir_.reset();
    }

    app::MainWindow& window() {
        if (!window_) {
            window_ = std::make_unique<app::MainWindow>(coordinator_.get(), nullptr, prefs_);
            window_->resize(windowSize_);
            window_->show();
            if (activeWindow_) {
                window_->activateWindow();
                EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get(), 60000));
            } else {
                EXPECT_TRUE(QTest::qWaitForWindowExposed(window_.get(), 60000));
            }
        }
        return *window_;
    }

    // Stores the games (on one handheld, stored with the first call) and waits for the coordinator
    // to publish them; answers the stored games.
    std::vector<Game> library(const std::vector<std::pair<std::string, GameSystem>>& titles) {
        auto store = coordinator_->ensureStore();
        if (!device_.id) device_ = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
        std::vector<Game> games;
        for (const auto& [title, system] : titles) {
            games.push_back(Game{.deviceID = *device_.id, .displayName = title, .system = system, .romPathOrURI = "/roms/" + title});
        }
        games = store->upsertGames(games);
        republish();
        return games;
    }

    // What a sync does at its end: the library read again and published.
    void republish() {
        coordinator_->refresh();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !coordinator_->refreshing(); }, 60000));
        QApplication::processEvents();
    }

    // The default size, larger than the test screen, which would fold the sidebar.
    QSize windowSize_{app::MainWindow::defaultWidth, app::MainWindow::defaultHeight};
    bool activeWindow_ = false;
    QTemporaryDir data_;
    std::optional<testsupport::ScopedEnv> dataDir_;
    std::shared_ptr<InMemoryPreferences> prefs_ = std::make_shared<InMemoryPreferences>();
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::unique_ptr<app::MainWindow> window_;
    Device device_;
};

}  // namespace vantle::apptest
