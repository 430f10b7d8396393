// Renders the device views to PNG files for docs/screenshots (run under Xvfb by
// scripts/screenshots, which sets up the demo handheld and a second, offline one in the simulated
// adb): devpages_screenshots OUTDIR
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <cstdio>
#include <regex>

#include "Design/NotifyingPreferences.hpp"
#include "App/TrayPanel.hpp"
#include "Design/QtDesign.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DeviceLinkAccess.hpp"
#include "Devices/DevicePage.hpp"
#include "Devices/DeviceSetupProgress.hpp"
#include "Devices/DevicesPage.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "WindowTestSupport.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

// Set once in main from the first argument, before any save() call; save() resolves each file name
// against it.
QString outDir;

// Alternates event processing with 30 ms waits, so the default six rounds take about 180 ms or
// more. This is a fixed delay that checks nothing; where a definite state must be reached first,
// main uses waitFor instead.
void settle(int rounds = 6) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
}

using apptest::waitFor;

// Settles first so that pending layout and repaint work is in the picture. grab() renders the
// widget and its children rather than the screen. A failed write is only reported on stderr: the
// run goes on to the next picture and the exit status does not change.
void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Checked after QApplication is built, because its constructor removes the options Qt itself
    // understands, such as -platform, from argc and argv. What remains at argv[1] is the output
    // directory.
    if (argc < 2) {
        std::fprintf(stderr, "usage: devpages_screenshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QApplication::setApplicationName(QStringLiteral("Vantle"));
    QtAppearanceApplier appearance;
    appearance.setAppearance(AppAppearanceMode::light, false);

    // Kept beside the wrapper because the ".introduced" flag is set and later removed directly on
    // this store.
    auto store = std::make_shared<InMemoryPreferences>();
    auto preferences = std::make_shared<NotifyingPreferences>(store);
    // The coordinator and the link are declared at this level because the widgets below receive
    // their addresses. Each widget lives in an inner block and so is destroyed before them.
    SessionCoordinator coordinator(preferences);
    // The vitals the device link would poll, read here from the simulated handheld's own battery
    // service; the link itself does not publish them yet.
    apptest::SetVitalsLink link;

    // The stored handhelds, as the device link would have recorded them, with the demo's library.
    std::vector<ADBDeviceState> states;
    Device demo;
    Device other;
    try {
        const auto adb = coordinator.ensureADB();
        states = adb->devices();
        const auto database = coordinator.ensureStore();
        // A state with status device fills demo and one with any other status fills other. If
        // several fall on the same side, the last one listed wins.
        for (const auto& state : states) {
            const auto client = adb->client(state.serial);
            if (state.status == ADBDeviceStatus::device) {
                auto prop = [&](const std::string& name) {
                    // getprop ends its output with a line break, so a reply of "12\r\n" becomes
                    // "12". The empty() test comes first because back() must not be called on an
                    // empty string.
                    auto value = client->shell("getprop " + name);
                    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
                    return value;
                };
                demo.serial = state.serial;
                demo.displayName = prop("ro.product.model");
                demo.model = demo.displayName;
                demo.androidVersion = prop("ro.build.version.release");
                demo.hardwareSerial = prop("ro.serialno");
                // RetroArch's own settings file as RetroArch writes it on first start, saving off.
                client->shell("mkdir -p /sdcard/Android/data/com.retroarch.aarch64/files && printf '%s\\n' "
                              "'savestate_auto_save = \"false\"' 'savestate_auto_load = \"false\"' "
                              "'autosave_interval = \"0\"' > /sdcard/Android/data/com.retroarch.aarch64/files/retroarch.cfg");
                // The reply needs a named string, since the match results point into it and are
                // read after the search.
                const auto battery = client->shell("dumpsys battery");
                std::smatch level;
                // A line such as "level: 76" yields 76. Without a match the handheld gets no
                // vitals entry. Only the level is read; the other two values are fixed.
                if (std::regex_search(battery, level, std::regex("level: (\\d+)"))) {
                    link.vitals_[state.serial] = DeviceVitals{std::stoi(level[1]), true, DeviceVitals::Transport::usb};
                }
            } else {
                // These details are fixed, as a handheld that is not online cannot be asked for
                // its properties. Going back 26 hours puts the last sighting on an earlier
                // calendar day, whatever time the run starts.
                other.serial = state.serial;
                other.displayName = "Anbernic RG405M";
                other.model = "RG405M";
                other.androidVersion = "12";
                other.lastSeenAt = SystemClock::shared().now() - std::chrono::hours(26);
            }
        }
        // An empty serial means that the loop met no device for that side.
        if (demo.serial.empty() || other.serial.empty()) {
            std::fprintf(stderr, "the simulated adb must list the demo handheld online and a second one offline\n");
            return 1;
        }
        // The returned records replace the local ones because they carry the id, which the games
        // below need through *demo.id.
        demo = database->upsertDevice(demo);
        other = database->upsertDevice(other);
        std::vector<Game> games;
        int n = 0;
        for (const auto& [title, system, art] : std::vector<std::tuple<std::string, GameSystem, bool>>{
                 {"Star Hopper", GameSystem::nes, true}, {"Cave Runner", GameSystem::nes, true},
                 {"Neon Drift", GameSystem::gba, true}, {"Pocket Quest", GameSystem::gba, false},
                 {"Lighthouse Keeper", GameSystem::gb, true}, {"Moon Garden", GameSystem::snes, true},
                 {"Orbit Golf", GameSystem::snes, false}, {"Tidal Racer", GameSystem::genesis, true},
                 {"Crystal Depths", GameSystem::ps1, true}, {"Sky Fort", GameSystem::n64, true}}) {
            Game game;
            game.deviceID = *demo.id;
            game.displayName = title;
            game.system = system;
            // The counter rises before it is used, so the ten games get 1.rom to 10.rom and no two
            // share a path.
            game.romPathOrURI = "/storage/1A2B-3C4D/ROMs/" + std::to_string(++n) + ".rom";
            if (art) game.artworkPath = "/nonexistent";  // the cover is not on this PC either
            games.push_back(game);
        }
        database->upsertGames(games);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "setting up the demo failed: %s\n", error.what());
        return 1;
    }
    coordinator.setADBStates(states);
    coordinator.refresh();
    // Both conditions are needed: a ready state alone would also accept a catalog without devices.
    if (!waitFor([&] { return coordinator.catalogLoadState() == SessionCoordinator::CatalogLoadState::ready &&
                              !coordinator.devices().empty(); })) {
        std::fprintf(stderr, "the library did not load\n");
        return 1;
    }
    coordinator.setADBStates(states);
    // The checklist has opened once already for the tabs' pictures.
    store->setBool(DeviceSetupProgress::setupKey(demo) + ".introduced", true);

    for (const bool dark : {false, true}) {
        appearance.setAppearance(dark ? AppAppearanceMode::dark : AppAppearanceMode::light, false);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // Light pictures take the even number and dark ones the next odd number: the dock is 90
        // and 91, the devices page 92 and 93, and so on up to the library tab at 98 and 99.
        const int base = dark ? 1 : 0;
        {
            DeviceDock dock(&coordinator, &link);
            dock.resize(300, 420);
            dock.setAutoFillBackground(true);
            dock.show();
            save(&dock, QStringLiteral("%1-device-dock-%2.png").arg(90 + base).arg(scheme));
        }
        {
            DevicesPage page(&coordinator, &link);
            page.resize(760, 460);
            page.show();
            save(&page, QStringLiteral("%1-devices-page-%2.png").arg(92 + base).arg(scheme));
        }
        {
            DevicePage::Services services;
            services.coordinator = &coordinator;
            services.link = &link;
            services.preferences = preferences;
            DevicePage page(services, demo);
            page.resize(900, 1040);
            page.show();
            // The result is ignored on purpose of control flow: if the wait runs out, the picture
            // is taken with whatever the page shows by then.
            waitFor([&] { return !page.checkingSaves() && !page.resumeAssessments().empty(); }, 120);
            save(&page, QStringLiteral("%1-device-general-%2.png").arg(94 + base).arg(scheme));
            // Taken in the light pass only, which is why the file name 102 has no scheme suffix.
            if (!dark) {
                for (const auto& row : page.resumeAssessments()) {
                    // Rows without an option are skipped; passing an empty one is how the
                    // selection is cleared below.
                    if (row.option) page.setSelectedResume(row.option);
                }
                // If the sheet does not appear, this picture is left out and the run continues.
                if (waitFor([&] { return page.reviewSheet() && page.reviewSheet()->isVisible(); }, 10)) {
                    save(page.reviewSheet(), QStringLiteral("102-device-resume-review.png"));
                    // Clears the selection before the same page is used for the systems and
                    // library pictures.
                    page.setSelectedResume(std::nullopt);
                    settle();
                }
            }
            page.setTab(DevicePageTab::systems);
            save(&page, QStringLiteral("%1-device-systems-%2.png").arg(96 + base).arg(scheme));
            page.setTab(DevicePageTab::library);
            save(&page, QStringLiteral("%1-device-library-%2.png").arg(98 + base).arg(scheme));
        }
    }
    // The loop ends in dark mode, so light is restored for the setup and tray pictures.
    appearance.setAppearance(AppAppearanceMode::light, false);
    {
        // First view of the handheld while it is online: the checklist opens on its first step.
        store->remove(DeviceSetupProgress::setupKey(demo) + ".introduced");
        QWidget window;
        window.resize(900, 760);
        DevicePage::Services services;
        services.coordinator = &coordinator;
        services.link = &link;
        services.preferences = preferences;
        // The window owns the page and deletes it when the block is left, including through the
        // early returns.
        auto* page = new DevicePage(services, demo, &window);
        page->resize(900, 760);
        window.show();
        // setupSheet() may be null until the checklist opens, so the calls below that use it
        // depend on this wait.
        if (!waitFor([&] { return page->setupSheet() && page->setupSheet()->isVisible(); })) {
            std::fprintf(stderr, "the setup checklist did not open\n");
            return 1;
        }
        save(page->setupSheet(), QStringLiteral("100-device-setup-step-1.png"));
        // Each later step, reached by Continue.
        for (int step = 2; step <= 4; ++step) {
            // The sheet and its button are looked up again for each step, so no pointer is carried
            // over from the step before.
            page->setupSheet()->findChild<QPushButton*>(QStringLiteral("setupForward"))->click();
            const QString line = QStringLiteral("Step %1 of 4").arg(step);
            // Waiting for the exact text, such as "Step 2 of 4", keeps the picture from showing
            // the previous step. The total in that text and the loop bound must both match the
            // number of steps in the checklist.
            if (!waitFor([&] { return page->setupSheet()->findChild<QLabel*>(QStringLiteral("stepLine"))->text() == line; })) {
                std::fprintf(stderr, "Continue did not reach step %d of the setup checklist\n", step);
                return 1;
            }
            save(page->setupSheet(), QStringLiteral("100-device-setup-step-%1.png").arg(step));
        }
    }
    {
        TrayPanel panel(&coordinator, {}, &link);
        // Set before show(), because changing the window flags of a visible widget hides it.
        panel.setWindowFlags(Qt::Window);
        panel.show();
        save(&panel, QStringLiteral("101-tray-panel-device-card.png"));
    }
    return 0;
}
