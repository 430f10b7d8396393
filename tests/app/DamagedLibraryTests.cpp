// A library file that cannot be used, met by the real main window at start-up: the notice names the
// file, the file is left byte for byte as it was (Retry included), and "Start New Library" moves it
// aside under a dated name, kept whole, and opens a new library that works. And plugged-in handhelds
// that no record stands for as the main window shows them: one that hangs, on USB and Wi-Fi, and one
// forgotten while it stays plugged in.
#include <gtest/gtest.h>
#include "../support/QtWait.hpp"
#include "SmallLibrary.hpp"
#include "../support/ScopedEnv.hpp"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>

#include <nlohmann/json.hpp>

#include "App/MainWindow.hpp"
#include "App/VantleApplication.hpp"
#include "Devices/DeviceDock.hpp"
#include "Devices/DevicesPage.hpp"
#include "Library/HomePage.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/DeviceLink.hpp"
#include "Library/NoticePill.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Preferences.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace damaged_library_tests {

namespace {

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

using vantle::qttest::waitFor;

std::string bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void overwrite(const fs::path& file, std::streamoff at, const std::string& with) {
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(at);
    out.write(with.data(), static_cast<std::streamsize>(with.size()));
}

// A real library with a handheld and a game, then damaged the way a disk or a crash damages it.
void writeLibrary(const fs::path& file) { apptest::writeSmallLibrary(file); }

QString pillText(QWidget* pill) {
    auto* label = pill->findChild<QLabel*>(QStringLiteral("message"));
    return label ? label->text() : QString();
}

}  // namespace

TEST(DamagedLibrary, TheFileIsNamedKeptAndMovedAsideForANewLibrary) {
    const struct {
        const char* how;
        std::streamoff at;
        std::string with;
    } damages[] = {
        {"the first page's table tree overwritten", 100, std::string(400, '\xFF')},
        {"the file's header overwritten", 0, std::string(100, 'x')},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.how);
        QTemporaryDir dir;
        testsupport::ScopedEnv data("VANTLE_DATA_DIR", dir.filePath(QStringLiteral("data")).toStdString());
        const fs::path file = SessionCoordinator::databaseURL();
        writeLibrary(file);
        overwrite(file, damage.at, damage.with);
        const std::string damaged = bytes(file);

        CoordinatorServices services;
        services.locateADB = []() -> std::optional<std::string> { return std::nullopt; };
        SessionCoordinator coordinator(std::make_shared<InMemoryPreferences>(), services);
        MainWindow window(&coordinator);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        auto* pill = window.findChild<NoticePill*>(QStringLiteral("noticePill"));
        ASSERT_TRUE(pill);
        // The start-up work meets the file: the notice says where it is and offers a new library.
        const auto databaseIssue = [&] {
            for (const auto& issue : coordinator.issues())
                if (issue.kind == SetupIssue::Kind::databaseUnavailable) return true;
            return false;
        };
        ASSERT_TRUE(waitFor(databaseIssue));
        coordinator.clearIssue(SetupIssue::Family::adb);  // this PC has no adb: the pill shows one issue at a time
        ASSERT_TRUE(waitFor([&] { return pill->findChild<QPushButton*>(QStringLiteral("Start New Library")); }))
            << pillText(pill).toStdString();
        EXPECT_TRUE(pillText(pill).contains(QString::fromStdString(file.string()))) << pillText(pill).toStdString();
        EXPECT_TRUE(pillText(pill).contains(QStringLiteral("left unchanged"))) << pillText(pill).toStdString();

        // Retry meets the same file and leaves it as it is.
        QTest::mouseClick(pill->findChild<QPushButton*>(QStringLiteral("Retry")), Qt::LeftButton);
        waitFor([] { return false; }, 300);
        EXPECT_EQ(coordinator.store(), nullptr);
        EXPECT_EQ(bytes(file), damaged);

        QTest::mouseClick(pill->findChild<QPushButton*>(QStringLiteral("Start New Library")), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return coordinator.store() != nullptr; })) << "no new library was opened";
        EXPECT_FALSE(databaseIssue());
        // The old file is beside the new one, byte for byte, under a dated name the notice gives.
        std::vector<fs::path> aside;
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            const auto name = entry.path().filename().string();
            if (name.rfind("vantle-set-aside-", 0) == 0 && entry.path().extension() == ".sqlite") aside.push_back(entry.path());
        }
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(bytes(aside.front()), damaged);
        ASSERT_TRUE(waitFor([&] { return coordinator.recoveryNotice().has_value(); }));
        EXPECT_EQ(*coordinator.recoveryNotice(),
                  "A new library was started. The old library file is kept in the data folder as " +
                      aside.front().filename().string() + ".");
        // The new library is a working one, ready for the handheld's next sync.
        Device device;
        device.serial = "RP5SIM0001";
        EXPECT_NO_THROW(coordinator.store()->upsertDevice(device));
        EXPECT_NE(bytes(file), damaged);
        ASSERT_TRUE(waitFor([&] {
            return coordinator.catalogLoadState() == SessionCoordinator::CatalogLoadState::ready;
        }));
        window.close();
    }
}

// The library file damaged while the handheld is plugged in: the dock lists it as adb sees it (not
// "No handhelds"), the library's trouble is said once, by its notice, and once a new library is
// started the handheld is recorded there and shown as the stored handheld it now is.
TEST(DamagedLibrary, TheConnectedHandheldStaysListedAsAdbSeesIt) {
    const char* adb = std::getenv("VANTLE_SIM_ADB");
    const char* ctl = std::getenv("VANTLE_SIM_CTL");
    ASSERT_TRUE(adb && ctl) << "the simulated handheld is not built";
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString();
    std::list<testsupport::ScopedEnv> env;
    env.emplace_back("VANTLE_SIM_HOME", root + "/sim");
    env.emplace_back("VANTLE_DATA_DIR", root + "/data");
    env.emplace_back("XDG_CONFIG_HOME", root + "/config");
    env.emplace_back("VANTLE_ADB_PATH", std::string(adb));
    env.emplace_back("VANTLE_ARTWORK_NETWORK", std::string("0"));
    ProcessRunner runner;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"init"}, {"add-device", "--id", "rp5", "--serial", "RP5SIM0001"}}) {
        const auto result = runner.run(ctl, arguments, 60);
        ASSERT_EQ(result.exitCode, 0) << result.stderrText;
    }
    const fs::path file = SessionCoordinator::databaseURL();
    writeLibrary(file);
    overwrite(file, 100, std::string(400, '\xFF'));

    VantleApplication application;
    application.start();
    auto* coordinator = application.coordinator();
    auto& window = *application.mainWindow();
    auto* dock = window.findChild<DeviceDock*>();
    ASSERT_TRUE(dock);
    const auto listedAsAdbSeesIt = [&] {
        const auto& pending = dock->view().pending;
        return pending.size() == 1 && pending[0].serial == "RP5SIM0001" &&
               pending[0].hint.rfind("Connected over USB", 0) == 0;
    };
    ASSERT_TRUE(waitFor(listedAsAdbSeesIt)) << "the handheld adb lists is not in the dock";
    EXPECT_FALSE(dock->view().empty);
    EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("dockEmpty")));
    auto* pill = window.findChild<NoticePill*>(QStringLiteral("noticePill"));
    ASSERT_TRUE(pill);
    ASSERT_TRUE(waitFor([&] { return pill->findChild<QPushButton*>(QStringLiteral("Start New Library")); }));
    // Said once, where the notice is: no row repeats the library's trouble.
    int naming = 0;
    for (auto* label : window.findChildren<QLabel*>()) {
        if (label->isVisible() && label->text().contains(QString::fromStdString(file.string())))
            ++naming;
    }
    EXPECT_EQ(naming, 1);

    QTest::mouseClick(pill->findChild<QPushButton*>(QStringLiteral("Start New Library")), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] {
        return coordinator->devices().size() == 1 && dock->view().card && dock->view().pending.empty();
    })) << "the handheld was not recorded in the new library";
    EXPECT_EQ(dock->view().card->device.serial, "RP5SIM0001");
    ASSERT_TRUE(waitFor([&] { return !application.deviceLink()->isAdopting(); }));
    EXPECT_EQ(coordinator->store()->devices().size(), 1u);
}

namespace {

// The simulated handheld in a folder of the test's, with the environment the application reads.
struct SimulatorRun {
    QTemporaryDir dir;
    std::list<testsupport::ScopedEnv> env;
    ProcessRunner runner;
    std::string ctl;
    bool ready = false;

    SimulatorRun() {
        const char* adb = std::getenv("VANTLE_SIM_ADB");
        const char* control = std::getenv("VANTLE_SIM_CTL");
        if (!adb || !control) return;
        ctl = control;
        const std::string root = dir.path().toStdString();
        env.emplace_back("VANTLE_SIM_HOME", root + "/sim");
        env.emplace_back("VANTLE_DATA_DIR", root + "/data");
        env.emplace_back("XDG_CONFIG_HOME", root + "/config");
        env.emplace_back("VANTLE_ADB_PATH", std::string(adb));
        env.emplace_back("VANTLE_ARTWORK_NETWORK", std::string("0"));
        ready = run({"init"});
    }
    bool run(const std::vector<std::string>& arguments) {
        const auto result = runner.run(ctl, arguments, 60);
        EXPECT_EQ(result.exitCode, 0) << result.stderrText;
        return result.exitCode == 0;
    }
};

}  // namespace

// The library file damaged as a crash mid-write leaves it (its first 4 KiB overwritten, the -wal and
// -shm files gone) while the handheld is on USB and on Wi-Fi: nothing is lost and the notice says
// so; the dock and the devices page show the one handheld once, with the library's state, and the
// status line counts it.
TEST(DamagedLibrary, AHandheldOnUSBAndWiFiIsOneHandheldWhileTheLibraryCannotBeUsed) {
    SimulatorRun sim;
    ASSERT_TRUE(sim.ready) << "the simulated handheld is not built";
    ASSERT_TRUE(sim.run({"add-device", "--id", "rp5", "--serial", "RP5SIM0001"}));
    ASSERT_TRUE(sim.run({"add-device", "--id", "wifi", "--serial", "192.168.1.42:5555", "--transport", "tcp", "--json",
                         R"({"connected": true, "hardwareSerial": "RP5SIM0001", "model": "Retroid Pocket 5"})"}));
    const fs::path file = SessionCoordinator::databaseURL();
    writeLibrary(file);
    overwrite(file, 0, std::string(4096, '\x5A'));
    for (const char* suffix : {"-wal", "-shm"}) fs::remove(file.string() + suffix);
    const std::string damaged = bytes(file);

    VantleApplication application;
    application.start();
    auto& window = *application.mainWindow();
    auto* dock = window.findChild<DeviceDock*>();
    ASSERT_TRUE(dock);
    auto* pill = window.findChild<NoticePill*>(QStringLiteral("noticePill"));
    ASSERT_TRUE(pill);
    ASSERT_TRUE(waitFor([&] { return pill->findChild<QPushButton*>(QStringLiteral("Start New Library")); }));
    EXPECT_TRUE(pillText(pill).contains(QString::fromStdString(file.string()))) << pillText(pill).toStdString();
    EXPECT_TRUE(pillText(pill).contains(QStringLiteral("left unchanged"))) << pillText(pill).toStdString();

    const auto oneRow = [&] {
        const auto& pending = dock->view().pending;
        return pending.size() == 1 && pending[0].serial == "RP5SIM0001" &&
               pending[0].hint == "Connected over USB and Wi-Fi";
    };
    ASSERT_TRUE(waitFor(oneRow, 60000)) << [&] {
        std::string rows;
        for (const auto& pending : dock->view().pending) rows += pending.name + " (" + pending.hint + "); ";
        return rows;
    }();
    window.model().setSidebarSelection(SidebarItem::devices());
    DevicesPage* page = nullptr;
    ASSERT_TRUE(waitFor([&] {
        page = window.findChild<DevicesPage*>();
        return page && page->isVisible() && page->view().content == DevicesPageView::Content::cards;
    })) << "the devices page says there is no handheld";
    ASSERT_EQ(page->view().cards.size(), 1u);
    EXPECT_EQ(page->view().cards[0].subtitle, "Connected via USB and Wi-Fi \u00B7 not recorded: library unavailable");
    EXPECT_EQ(window.model().statusCount(), "1 device");
    EXPECT_EQ(window.model().statusMeta(), "1 connected");
    EXPECT_TRUE(dock->view().pending.size() == 1);
    EXPECT_EQ(bytes(file), damaged) << "the damaged file was changed";
}

// A handheld whose shell hangs, plugged in on a first start: the dock shows it as a pending row,
// first as connected, then, once its reads ran into adb's time limit, as not answering; Home does
// not ask to connect a handheld.
TEST(AHandheldThatHangs, IsShownAsPluggedInAndNotAnswering) {
    SimulatorRun sim;
    ASSERT_TRUE(sim.ready) << "the simulated handheld is not built";
    ASSERT_TRUE(sim.run({"add-device", "--id", "rp5", "--serial", "RP5SIM0001", "--json",
                         R"({"faults": {"holdCommand": {"match": "getprop"}}})"}));
    VantleApplication application;
    application.start();
    auto& window = *application.mainWindow();
    auto* dock = window.findChild<DeviceDock*>();
    auto* home = window.findChild<HomePage*>();
    ASSERT_TRUE(dock && home);
    ASSERT_TRUE(waitFor([&] {
        const auto& pending = dock->view().pending;
        return pending.size() == 1 && pending[0].serial == "RP5SIM0001" && pending[0].hint == "Connected over USB";
    })) << "the plugged-in handheld is not in the dock";
    EXPECT_FALSE(dock->view().empty);
    ASSERT_TRUE(waitFor([&] { return home->pageKind() == HomeModel::PageKind::handheldAttached; }));
    // Its identity reads run into adb's time limit (tens of seconds).
    ASSERT_TRUE(waitFor([&] {
        const auto& pending = dock->view().pending;
        return pending.size() == 1 && pending[0].hint == "Not answering \u2014 asked again in 30 s";
    }, 180000));
    EXPECT_EQ(home->pageKind(), HomeModel::PageKind::handheldAttached);
    EXPECT_FALSE(window.findChild<QWidget*>(QStringLiteral("dockEmpty")));
}

// A handheld whose shell hangs, on USB and on Wi-Fi, is one handheld in the dock: recorded before
// and reached again at the address its record names, or on a first start over a Wi-Fi connection
// adb made from its announcement (whose name carries its serial).
TEST(AHandheldThatHangs, OnUSBAndWiFiIsOneHandheldInTheDock) {
    const struct {
        const char* how;
        const char* wifiSerial;
        bool recorded;
    } cases[] = {
        {"recorded, at the Wi-Fi address of its record", "192.168.1.42:5555", true},
        {"first start, over the connection made from its announcement",
         "adb-RP5SIM0001-Qw3rTy._adb-tls-connect._tcp", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        SimulatorRun sim;
        ASSERT_TRUE(sim.ready) << "the simulated handheld is not built";
        ASSERT_TRUE(sim.run({"add-device", "--id", "rp5", "--serial", "RP5SIM0001", "--json",
                             nlohmann::json{{"wifiAddress", c.wifiSerial},
                                            {"wifiConnected", true},
                                            {"faults", {{"holdCommand", {{"match", "getprop"}}}}}}
                                 .dump()}));
        if (c.recorded) {
            VantleDatabase database(SessionCoordinator::databaseURL());
            Device device;
            device.serial = "RP5SIM0001";
            device.displayName = "Retroid Pocket 5";
            device.lastHost = "192.168.1.42";
            device.lastConnectPort = 5555;
            database.upsertDevice(device);
        }
        VantleApplication application;
        application.start();
        auto& window = *application.mainWindow();
        auto* coordinator = application.coordinator();
        auto* dock = window.findChild<DeviceDock*>();
        ASSERT_TRUE(coordinator && dock);
        // Its identity reads run into adb's time limit (tens of seconds) on both connections.
        ASSERT_TRUE(waitFor([&] { return coordinator->unansweredSerials().contains(c.wifiSerial); }, 180000));
        if (!c.recorded) {
            ASSERT_TRUE(waitFor([&] { return coordinator->unansweredSerials().contains("RP5SIM0001"); }, 180000));
        }
        // The dock's rebuild for that change is queued: it runs before the dock is read.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const auto& view = dock->view();
        std::string rows;
        for (const auto& pending : view.pending) rows += pending.name + " (" + pending.hint + "); ";
        if (c.recorded) {
            ASSERT_TRUE(view.card);
            EXPECT_EQ(view.card->device.serial, "RP5SIM0001");
            EXPECT_TRUE(view.pending.empty()) << rows;
        } else {
            ASSERT_EQ(view.pending.size(), 1u) << rows;
            EXPECT_EQ(view.pending[0].serial, "RP5SIM0001");
            EXPECT_EQ(view.pending[0].hint, "Not answering \u2014 asked again in 30 s");
        }
    }
}

// A handheld forgotten while it stays plugged in: Home and the dock say that it was forgotten and
// how it comes back, never that it is being read; Home's "Add Again" brings it back as a new one.
TEST(AForgottenHandheld, StillPluggedInIsSaidSoAndComesBackWithAddAgain) {
    SimulatorRun sim;
    ASSERT_TRUE(sim.ready) << "the simulated handheld is not built";
    ASSERT_TRUE(sim.run({"add-device", "--id", "rp5", "--serial", "RP5SIM0001"}));
    VantleApplication application;
    application.start();
    auto& window = *application.mainWindow();
    auto* coordinator = application.coordinator();
    auto* dock = window.findChild<DeviceDock*>();
    auto* home = window.findChild<HomePage*>();
    ASSERT_TRUE(coordinator && dock && home);
    ASSERT_TRUE(waitFor([&] { return coordinator->devices().size() == 1; }, 60000)) << "the handheld was not recorded";
    ASSERT_TRUE(waitFor([&] { return !application.deviceLink()->isAdopting(); }, 60000));
    const Device device = coordinator->devices().at(0);
    application.deviceLink()->forget(device);

    ASSERT_TRUE(waitFor([&] { return home->pageKind() == HomeModel::PageKind::handheldForgotten; }, 30000))
        << "Home did not say the handheld was forgotten";
    const auto shown = [&](const QString& text) {
        for (auto* label : home->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return label;
        return static_cast<QLabel*>(nullptr);
    };
    EXPECT_TRUE(shown(QStringLiteral("Your handheld was forgotten")));
    for (auto* label : home->findChildren<QLabel*>()) {
        EXPECT_FALSE(label->isVisible() && label->text().contains(QStringLiteral("Getting to know")))
            << "Home says the handheld is being read";
    }
    QPushButton* addAgain = nullptr;
    for (auto* button : home->findChildren<QPushButton*>())
        if (button->isVisible() && button->text() == QStringLiteral("Add Again")) addAgain = button;
    ASSERT_TRUE(addAgain);
    ASSERT_TRUE(waitFor([&] {
        const auto& pending = dock->view().pending;
        return pending.size() == 1 && pending[0].hint == DeviceDockView::forgottenHint;
    })) << "the dock does not say the handheld was forgotten";
    // What a screen reader hears of the dock's row.
    QWidget* row = dock->findChild<QWidget*>(QStringLiteral("pendingRow"));
    ASSERT_TRUE(row);
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(row);
    ASSERT_TRUE(accessible);
    EXPECT_TRUE(accessible->text(QAccessible::Name).contains(QString::fromUtf8(DeviceDockView::forgottenHint)))
        << accessible->text(QAccessible::Name).toStdString();

    // Plugged in all along, three cycles later it is still neither read nor recorded.
    for (int i = 0; i < 3; ++i) {
        bool done = false;
        application.deviceLink()->refreshDiscovery([&] { done = true; });
        ASSERT_TRUE(waitFor([&] { return done; }));
    }
    EXPECT_TRUE(coordinator->devices().empty());
    EXPECT_EQ(home->pageKind(), HomeModel::PageKind::handheldForgotten);

    QTest::mouseClick(addAgain, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return coordinator->devices().size() == 1; }, 60000)) << "Add Again brought nothing back";
    EXPECT_NE(coordinator->devices().at(0).id, device.id);
    EXPECT_TRUE(waitFor([&] { return home->pageKind() != HomeModel::PageKind::handheldForgotten; }));
    EXPECT_TRUE(waitFor([&] { return dock->view().pending.empty(); }));
}

}  // namespace damaged_library_tests
