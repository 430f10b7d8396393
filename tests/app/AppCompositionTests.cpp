// The application's own composition: the coordinator it makes streams a game with the built-in
// engine into the player window, against the simulated handheld.

#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "../support/ScopedEnv.hpp"

#include <dlfcn.h>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "App/MainWindow.hpp"
#include "App/VantleApplication.hpp"
#include "VantleController/HandheldLink.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleNativeStream/NativeStreamManager.hpp"
#include "VantleNativeStream/SDLControllerHub.hpp"
#include "VantleStream/ScrcpyManager.hpp"
#include "VantleStream/StreamError.hpp"
#include "VantleSupport/Log.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace app_composition_tests {

namespace {

using namespace vantle;

constexpr const char* serial = "RP5SIM0001";

using Env = testsupport::ScopedEnv;

// Runs the event loop until `done` holds; the limit only ends a hung test.
bool waitFor(const std::function<bool()>& done, int limitMs = 120000) { return vantle::qttest::waitFor(done, limitMs); }

// Whether the process has the library open (asking opens nothing).
bool isLoaded(const char* soname) {
    void* handle = ::dlopen(soname, RTLD_LAZY | RTLD_NOLOAD);
    if (handle) ::dlclose(handle);
    return handle != nullptr;
}

// Runs `look` when the widget is first painted, in its paint event.
class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> look) : look_(std::move(look)) {
        widget->installEventFilter(this);
    }
    bool seen() const { return seen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            watched->removeEventFilter(this);
            look_();
        }
        return false;
    }

private:
    std::function<void()> look_;
    bool seen_ = false;
};

// Runs a blocking stream call on a worker while the main thread serves the window's hops.
void offMain(const std::function<void()>& call) {
    std::atomic<bool> done = false;
    std::thread worker([&] {
        call();
        done = true;
    });
    EXPECT_TRUE(waitFor([&] { return done.load(); }));
    worker.join();
}

// Streams Golden Sun from the simulator into the player window, as a session starts it: from a
// worker. What the start threw, if anything.
std::exception_ptr startGoldenSun(NativeStreamManager& manager) {
    std::exception_ptr failure;
    offMain([&] {
        try {
            manager.start(serial, StreamProfile::p720, InputMode::hostControls, std::string("Golden Sun"),
                          std::nullopt, std::nullopt, std::nullopt, false);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    return failure;
}

class AppOnSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        const char* ctl = std::getenv("VANTLE_SIM_CTL");
        const char* server = std::getenv("VANTLE_SIM_SCRCPY_SERVER");
        ASSERT_TRUE(adb && ctl && server) << "the simulated handheld is not built";
        const std::string root = dir_.path().toStdString();
        env_.emplace_back("VANTLE_SIM_HOME", root + "/sim");
        env_.emplace_back("VANTLE_DATA_DIR", root + "/data");
        env_.emplace_back("XDG_CONFIG_HOME", root + "/config");
        env_.emplace_back("VANTLE_ADB_PATH", adb);
        env_.emplace_back("VANTLE_SCRCPY_SERVER", server);
        env_.emplace_back("VANTLE_STREAM_DRIVER", std::nullopt);
        ProcessRunner runner;
        for (const auto& arguments : std::vector<std::vector<std::string>>{
                 {"init"}, {"add-device", "--id", "rp5", "--serial", serial}}) {
            const auto result = runner.run(ctl, arguments, 60);
            ASSERT_EQ(result.exitCode, 0) << result.stderrText;
        }
    }

    QTemporaryDir dir_;
    std::list<Env> env_;
};

TEST_F(AppOnSimulator, ASessionStreamsTheGameIntoThePlayerWindow) {
    app::VantleApplication application;
    auto* coordinator = application.coordinator();
    coordinator->probeStreamServer();
    EXPECT_TRUE(coordinator->issues().empty());

    coordinator->ensureSession();
    auto manager = std::dynamic_pointer_cast<NativeStreamManager>(coordinator->stream());
    ASSERT_TRUE(manager) << "the session engine drives the built-in stream engine";

    ASSERT_FALSE(startGoldenSun(*manager));
    ASSERT_TRUE(waitFor([&] { return manager->decodedFrameCount() > 0; }));
    const auto windows = QApplication::topLevelWidgets();
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [](QWidget* w) {
        return w->isVisible() && w->windowTitle().contains(QStringLiteral("Golden Sun"));
    })) << "the game shows in a player window";

    offMain([&] { manager->stop(); });
    offMain([&] { manager->closePlayerWindow(); });
    EXPECT_FALSE(manager->isRunning());
}

TEST_F(AppOnSimulator, TheWindowIconIsBuiltOnlyOnceTheMainWindowIsPainted) {
    // Building the icon decodes its large rasters: the first window does not wait for it.
    Env resources("VANTLE_RESOURCES_DIR", std::string(VANTLE_RENDERED_RESOURCES));
    QApplication::setWindowIcon(QIcon());
    app::VantleApplication application;
    application.start();
    EXPECT_TRUE(QApplication::windowIcon().isNull()) << "the icon was built before the main window showed";
    EXPECT_TRUE(waitFor([] { return !QApplication::windowIcon().isNull(); }));
}

TEST_F(AppOnSimulator, TheStreamAndDownloadLibrariesAreOpenedOnlyWhenNeeded) {
    // Decoding, sound, game controllers and downloads bring most of the program's libraries: the
    // first window waits for none of them.
    const char* const libraries[] = {VANTLE_LIBAVCODEC_SONAME, VANTLE_LIBSWSCALE_SONAME, VANTLE_SDL2_SONAME,
                                     VANTLE_CURL_SONAME};
    // Nor does it load Qt's network library and the Kerberos one it brings (the single-instance
    // socket is made without them); downloads may bring Kerberos later. The signatures', the
    // pairing QR code's and the network discovery's libraries are opened by their first use.
    for (const char* library : {"libQt6Network.so.6", "libgssapi_krb5.so.2", "libsodium.so.23", "libqrencode.so.4",
                                "libavahi-client.so.3", "libavahi-common.so.3"}) {
        EXPECT_FALSE(isLoaded(library)) << library << " is loaded with the program";
    }
    app::VantleApplication application;
    application.start();
    // Looked at again when the window is first painted: what the start-up began on its workers has
    // had its time by then (asking whether a library is open waits for one being opened).
    std::vector<std::string> openAtPaint;
    FirstPaintWatch watch(application.mainWindow(), [&] {
        for (const char* library : libraries)
            if (isLoaded(library)) openAtPaint.emplace_back(library);
    });
    for (const char* library : libraries) {
        EXPECT_FALSE(isLoaded(library)) << library << " was open before the main window showed";
    }
    ASSERT_TRUE(waitFor([&] { return watch.seen(); }));
    EXPECT_TRUE(openAtPaint.empty()) << openAtPaint.front() << " was open when the main window was first painted";
    // Once the window has been painted, the check that they are there opens them (off the main
    // thread) and the game controllers start.
    ASSERT_TRUE(waitFor([] { return SDLControllerHub::isMade(); }));
    for (const char* library : libraries) {
        EXPECT_TRUE(waitFor([&] { return isLoaded(library); })) << library << " was not opened by the check";
    }

    auto* coordinator = application.coordinator();
    coordinator->probeStreamServer();
    coordinator->ensureSession();
    auto manager = std::dynamic_pointer_cast<NativeStreamManager>(coordinator->stream());
    ASSERT_TRUE(manager);
    ASSERT_FALSE(startGoldenSun(*manager));
    // Opened on the stream's first picture, which it then decodes.
    ASSERT_TRUE(waitFor([&] { return manager->decodedFrameCount() > 0; }));
    EXPECT_TRUE(isLoaded(VANTLE_LIBAVCODEC_SONAME));
    offMain([&] { manager->stop(); });
    offMain([&] { manager->closePlayerWindow(); });
}

// The start is complete ("the library window is complete" in the log, what the start-up benchmark
// waits for) only once the window, exposed on screen, has painted after it read the library: not
// when the catalogue is read, before that shows.
TEST_F(AppOnSimulator, TheStartIsCompleteOnlyOnceTheWindowHasPaintedTheLibraryItRead) {
    app::VantleApplication application;
    auto* coordinator = application.coordinator();
    struct Watch final : QObject {
        SessionCoordinator* coordinator = nullptr;
        int paintsAfterRead = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint &&
                coordinator->catalogLoadState() != SessionCoordinator::CatalogLoadState::loading)
                ++paintsAfterRead;
            return false;
        }
    } paints;
    paints.coordinator = coordinator;
    std::mutex mutex;
    std::optional<int> paintsAtComplete;
    bool exposedAtComplete = false;
    QWidget* window = nullptr;
    setLogSink([&](std::string_view line) {
        if (line.find("the library window is complete") == std::string_view::npos) return;
        std::lock_guard lock(mutex);
        if (paintsAtComplete) return;
        paintsAtComplete = paints.paintsAfterRead;
        exposedAtComplete = window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed();
    });
    application.start();
    window = application.mainWindow();
    window->installEventFilter(&paints);
    const bool said = waitFor([&] {
        std::lock_guard lock(mutex);
        return paintsAtComplete.has_value();
    });
    setLogSink({});
    ASSERT_TRUE(said) << "the start never said its window was complete";
    EXPECT_GE(*paintsAtComplete, 1) << "complete before the window painted the library it read";
    EXPECT_TRUE(exposedAtComplete) << "complete before the window was on screen";
}

TEST_F(AppOnSimulator, TheLibraryDatabaseIsMadeOnAWorkerWhileTheWindowIsBuilt) {
    // A first start makes and seeds the database, each write waiting for the disk: not in the main
    // thread's way. Here the main thread does nothing at all, not even its event loop, and the file
    // is made all the same.
    const std::filesystem::path file = std::filesystem::path(dir_.path().toStdString()) / "data" / "vantle.sqlite";
    ASSERT_FALSE(std::filesystem::exists(file));
    app::VantleApplication application;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);  // only ends a hang
    while (!std::filesystem::exists(file) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(file)) << "the database was not made without the main thread";
    // The window's start-up work takes it from there: seeded, and the library shown.
    auto* coordinator = application.coordinator();
    EXPECT_FALSE(coordinator->ensureStore()->recipes().empty()) << "the default launch recipes were not stored";
    application.start();
    EXPECT_TRUE(waitFor([&] { return coordinator->catalogLoadState() == SessionCoordinator::CatalogLoadState::ready; }));
    for (const auto& issue : coordinator->issues()) EXPECT_NE(issue.kind, SetupIssue::Kind::databaseUnavailable);
}

TEST_F(AppOnSimulator, AskingForTheScrcpyProgramGivesTheLegacyDriver) {
    Env driver("VANTLE_STREAM_DRIVER", std::string("scrcpy"));
    app::VantleApplication application;
    auto* coordinator = application.coordinator();
    coordinator->ensureSession();
    EXPECT_TRUE(std::dynamic_pointer_cast<ScrcpyManager>(coordinator->stream()));
}

TEST_F(AppOnSimulator, TheRunningAppRecordsAndEnrichesAConnectedHandheld) {
    ProcessRunner runner;
    const auto root = runner.run(std::getenv("VANTLE_SIM_CTL"), {"fs-root", "rp5"}, 60);
    ASSERT_EQ(root.exitCode, 0) << root.stderrText;
    std::string folder = root.stdoutText;
    while (!folder.empty() && folder.back() == '\n') folder.pop_back();
    const auto rom = std::filesystem::path(folder) / "storage/emulated/0/roms/gba/Golden Sun.gba";
    std::filesystem::create_directories(rom.parent_path());
    std::ofstream(rom) << "rom";

    app::VantleApplication application;
    auto* coordinator = application.coordinator();
    std::vector<qint64> artwork;
    QObject::connect(coordinator, &SessionCoordinator::artworkRequested, [&](qint64 id) { artwork.push_back(id); });
    application.start();
    // Found by discovery, recorded, enriched, its library synced and its artwork asked for.
    ASSERT_TRUE(waitFor([&] { return !artwork.empty(); }));
    const auto devices = coordinator->store()->devices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].hardwareSerial, serial);
    EXPECT_EQ(devices[0].displayName, "Retroid Pocket 5");
    EXPECT_EQ(artwork.back(), *devices[0].id);
    const auto games = coordinator->store()->games(*devices[0].id);
    ASSERT_EQ(games.size(), 1u);
    EXPECT_EQ(games[0].displayName, "Golden Sun");
    ASSERT_TRUE(waitFor([&] { return application.handheldLink()->deviceVitals().contains(serial); }));
    EXPECT_TRUE(coordinator->bootIDs().contains(serial));
}

}  // namespace

}  // namespace app_composition_tests
