// Renders the device sheets to PNG files for docs/screenshots (run under Xvfb by
// scripts/screenshots, with the demo handheld of the simulator behind VANTLE_ADB_PATH):
//   device_sheet_screenshots OUTDIR
// The connect sheet by pairing code (address found, a refused code, a refused address) and by QR
// code, light and dark; with network discovery off, and with an adb that cannot pair; the folder scan sheet on the demo handheld's SD card: its volumes, a ROM
// folder, a finished scan, and the ROM folder in dark.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Design/QtDesign.hpp"
#include "Devices/ConnectSheet.hpp"
#include "Devices/ScanPromptSheet.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Preferences.hpp"

#include "CompanionSheetOverHost.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

QString outDir;

// Five rounds of event handling with 30 ms between them, so at least 150 ms: posted layouts,
// repaints and short timers get their turn before a picture is taken or the next sheet opens.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QApplication::processEvents();
        QTest::qWait(30);
    }
}

// Keeps events running while it polls, so work that reports back through the event loop can
// finish. The condition is tried before the clock, so one that already holds returns true at once,
// even with a limit of 0.
template <class Done>
bool waitUntil(Done done, int limitMs = 60000) {
    QDeadlineTimer limit(limitMs);
    while (!done()) {
        if (limit.hasExpired()) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Settles first so the grab shows the finished layout. grab() paints the widget itself, so other
// windows over it do not appear. The .png ending picks the format. A failed write goes to stderr
// and the run continues.
void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// Style and palette belong to the whole application and stay until the next call, so a section
// that sets neither inherits the last palette used.
void usePalette(bool dark) {
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setPalette(dark ? QtAppearanceApplier::darkPalette() : QtAppearanceApplier::lightPalette());
}

// Runs the simulator's control program, which is looked for beside the adb of VANTLE_ADB_PATH:
// with /sim/bin/adb it is /sim/bin/handheld-sim-ctl. The variable must be set, since a path cannot
// be made from a null pointer; main checks it before the first call.
std::string control(const std::vector<std::string>& arguments) {
    const char* adb = std::getenv("VANTLE_ADB_PATH");
    const std::string ctl = (std::filesystem::path(adb).parent_path() / "handheld-sim-ctl").string();
    ProcessRunner runner;
    auto result = runner.run(ctl, arguments, 60);
    // Later pictures depend on the state set here, so a refused command ends the run with status 1
    // instead of leaving pictures of the wrong state.
    if (result.exitCode != 0) {
        std::fprintf(stderr, "handheld-sim-ctl failed: %s\n", result.stderrText.c_str());
        std::exit(1);
    }
    while (!result.stdoutText.empty() && result.stdoutText.back() == '\n') result.stdoutText.pop_back();
    return result.stdoutText;
}

// An output stream does not create directories, so the parents are made first. An existing file is
// replaced, which lets a second run over the same card start from the same contents.
void write(const std::filesystem::path& file, const std::string& contents) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

// A few ROM folders and a playlist on the demo handheld's SD card.
void fillSDCard() {
    // The right side must have no leading slash: joining an absolute path would discard the root
    // the simulator answered. The sheets see the same folder as /storage/1A2B-3C4D.
    const std::filesystem::path card = std::filesystem::path(control({"fs-root", "rp5"})) / "storage/1A2B-3C4D";
    const std::string rom(2048, '\x5a');
    for (const auto& [folder, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"ROMs/gba", {"Neon Drift.gba", "Lighthouse Keeper.gba"}},
             {"ROMs/nes", {"Star Hopper.nes", "Cave Runner.nes"}},
             {"ROMs/snes", {"Moon Garden.sfc"}},
             {"ROMs/Game Boy", {"Pocket Orchard.gb"}}}) {
        for (const auto& name : names) write(card / folder / name, rom);
    }
    write(card / "ROMs/README.txt", "Homebrew only.\n");
    // The path inside the playlist is the one the handheld uses, not the host path this file is
    // written to, and it names one of the ROMs written by the loop above.
    write(card / "ROMs/Nintendo - Game Boy Advance.lpl",
          R"({"version": "1.5", "items": [{"path": "/storage/1A2B-3C4D/ROMs/gba/Neon Drift.gba", "label": "Neon Drift",
              "core_path": "DETECT", "core_name": "DETECT", "crc32": "DETECT", "db_name": "Nintendo - Game Boy Advance.lpl"}]})");
    write(card / "ROMs/.hidden/x.gba", rom);
}

// The light pass saves pictures 80 to 83 and the dark pass only 84. The prefix goes into the name
// of the first picture alone; the other names are fixed.
void connectSheets(DeviceLink& link, bool dark, const QString& prefix) {
    usePalette(dark);
    {
        auto* sheet = new ConnectSheet(link, ConnectRequest{"192.168.1.42", "37123"});
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        if (!dark) {
            sheet->findChild<QLineEdit*>("code")->setText(QStringLiteral("1357"));
            save(sheet, prefix + QStringLiteral("-connect-code-found.png"));
            // Six digits like the code main registered, but a different number, so the form can be
            // sent and the answer is a refusal.
            sheet->findChild<QLineEdit*>("code")->setText(QStringLiteral("135790"));
            QTest::mouseClick(sheet->findChild<QPushButton*>("pair"), Qt::LeftButton);
            // Pairing may still be running when the click returns; a picture taken now could show
            // the busy state rather than the answer.
            waitUntil([&] { return !sheet->model().isBusy(); });
            save(sheet, QStringLiteral("81-connect-code-wrong-code.png"));
        }
        sheet->reject();
        settle();
    }
    {
        auto* sheet = new ConnectSheet(link, ConnectRequest{});
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        sheet->setMethod(ConnectSheetModel::Method::qr);
        save(sheet, dark ? QStringLiteral("84-connect-qr-dark.png") : QStringLiteral("83-connect-qr.png"));
        sheet->reject();
        settle();
    }
    if (!dark) {
        auto* sheet = new ConnectSheet(link, ConnectRequest{});
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        QTest::mouseClick(sheet->findChild<QToolButton*>("manualToggle"), Qt::LeftButton);
        sheet->findChild<QLineEdit*>("host")->setText(QStringLiteral("-x"));
        sheet->findChild<QLineEdit*>("pairingPort")->setText(QStringLiteral("37123"));
        sheet->findChild<QLineEdit*>("code")->setText(QStringLiteral("482913"));
        save(sheet, QStringLiteral("82-connect-manual-address-refused.png"));
        sheet->reject();
        settle();
    }
}

}  // namespace

// The sections build on one another's state. The pairing pictures come first, because the
// simulated adb is later set to a version that cannot pair and stays so, and the changed system
// bus address holds for the rest of the process.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // QApplication has already taken its own options, such as -platform, out of argc and argv, so
    // the argument left at index 1 is the output directory.
    if (argc < 2 || !std::getenv("VANTLE_ADB_PATH")) {
        std::fprintf(stderr, "usage: VANTLE_ADB_PATH=<simulated adb> device_sheet_screenshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(outDir);
    QApplication::setApplicationName(QStringLiteral("Vantle"));
    fillSDCard();
    control({"pairing", "192.168.1.42:37123", "482913"});

    auto preferences = std::make_shared<InMemoryPreferences>();
    SessionCoordinator coordinator(preferences);
    DeviceLink link(coordinator, DeviceLinkOptions{});
    connectSheets(link, false, QStringLiteral("80"));
    connectSheets(link, true, QStringLiteral("80"));

    // The demo handheld as a stored record.
    Device device;
    device.serial = "RP5SIM0001";
    device.hardwareSerial = "RP5A1B2C3D4";
    device.displayName = "Retroid Pocket 5";
    device.model = "Retroid Pocket 5";
    // The returned record replaces the local one because it carries the id given by the store, and
    // the scan sheet is opened with it.
    device = coordinator.ensureStore()->upsertDevice(device);
    coordinator.setDevices(coordinator.ensureStore()->devices());
    coordinator.setADBStates(coordinator.ensureADB()->devices());

    for (const bool dark : {false, true}) {
        usePalette(dark);
        auto* sheet = new ScanPromptSheet(coordinator, device);
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        waitUntil([&] { return sheet->model().loaded; });
        if (!dark) save(sheet, QStringLiteral("85-scan-volumes.png"));
        for (const auto& volume : sheet->model().volumes) {
            if (volume.path == "/storage/1A2B-3C4D") sheet->descend(volume);
        }
        // The volume list also counts as loaded, so the path is asked for too: it has no value
        // until a folder is entered.
        waitUntil([&] { return sheet->model().loaded && sheet->model().path; });
        sheet->descend(RemoteFile{"ROMs", "/storage/1A2B-3C4D/ROMs", true, 0, std::nullopt});
        waitUntil([&] { return sheet->model().loaded && sheet->model().path == "/storage/1A2B-3C4D/ROMs"; });
        if (dark) {
            save(sheet, QStringLiteral("88-scan-sd-card-roms-dark.png"));
        } else {
            save(sheet, QStringLiteral("86-scan-sd-card-roms.png"));
            // Picture 86 is saved before the scan and 87 after it, both in the light pass; the
            // dark pass shows the folder again without scanning.
            sheet->scanTapped("/storage/1A2B-3C4D/ROMs/gba");
            waitUntil([&] { return !sheet->model().working; });
            save(sheet, QStringLiteral("87-scan-sd-card-scanned.png"));
        }
        sheet->accept();
        settle();
    }

    usePalette(false);
    apptest::CompanionSheetOverHost over(device);
    (void)over.showHost(5000);
    // A null sheet leaves out its picture, and the run goes on.
    if (auto* sheet = over.openSheet(5000)) {
        sheet->findChild<QLineEdit*>("network")->setText(QStringLiteral("HomeNet"));
        sheet->findChild<QCheckBox*>("consent")->setChecked(true);
        save(sheet, QStringLiteral("89-companion-setup-sheet.png"));
        sheet->reject();
    }
    settle();

    // The connect sheet where nothing can be heard: no Avahi daemon (no system bus to reach one).
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS",
             ("unix:path=" + (std::filesystem::temp_directory_path() / "vantle-screenshots-no-bus").string()).c_str(), 1);
    // Started after the bus address was changed, because a connection opened earlier would keep
    // the old address. The sheet below is opened once the answer has left unknown.
    link.bonjour().start();
    waitUntil([&] { return link.networkDiscovery() != NetworkDiscovery::unknown; });
    {
        auto* sheet = new ConnectSheet(link, ConnectRequest{});
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        save(sheet, QStringLiteral("80-connect-discovery-off.png"));
        sheet->reject();
        settle();
    }
    // With Debian 12's adb, which cannot pair, light and dark.
    control({"host-set", "/adbVersion", "29.0.6-debian"});
    bool cycled = false;
    link.refreshDiscovery([&] { cycled = true; });
    waitUntil([&] { return cycled; });
    for (const bool dark : {false, true}) {
        usePalette(dark);
        auto* sheet = new ConnectSheet(link, ConnectRequest{"192.168.1.42", ""});
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        save(sheet, dark ? QStringLiteral("80-connect-adb-cannot-pair-dark.png")
                         : QStringLiteral("80-connect-adb-cannot-pair.png"));
        sheet->reject();
        settle();
    }
    // adb 29 and the handheld's Wireless debugging port (TLS): what it says, then the switch of the
    // handheld on USB to Wi-Fi (adb tcpip 5555), light and dark.
    control({"set", "rp5", "/wifiAddress", "\"192.168.1.42:37123\""});
    control({"set", "rp5", "/wifiTLS", "true"});
    control({"host-set", "/tlsGiveUpMs", "0"});
    for (const bool dark : {false, true}) {
        usePalette(dark);
        auto* sheet = new ConnectSheet(link, ConnectRequest{"192.168.1.42", ""});
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        sheet->findChild<QLineEdit*>("connectPort")->setText(QStringLiteral("37123"));
        QTest::mouseClick(sheet->findChild<QPushButton*>("connect"), Qt::LeftButton);
        waitUntil([&] { return !sheet->model().isBusy(); });
        save(sheet, dark ? QStringLiteral("80-connect-adb29-wireless-debugging-port-dark.png")
                         : QStringLiteral("80-connect-adb29-wireless-debugging-port.png"));
        sheet->reject();
        settle();
    }
    // This harness has no handheld-facing half to record the Wi-Fi connection: its record is stored
    // beforehand, so the sheet names the handheld as the application does.
    Device overWiFi;
    overWiFi.serial = "192.168.1.42:5555";
    overWiFi.displayName = "Retroid Pocket 5";
    overWiFi.model = "Retroid Pocket 5";
    coordinator.ensureStore()->upsertDevice(overWiFi);
    for (const bool dark : {false, true}) {
        usePalette(dark);
        // Set again in both passes, so the dark one starts from the same handheld state as the
        // light one, whatever the switch to Wi-Fi changed.
        control({"set", "rp5", "/wifiAddress", "\"192.168.1.42:37123\""});
        control({"set", "rp5", "/wifiTLS", "true"});
        ConnectSheetOptions stay;
        stay.schedule = [](int, std::function<void()>) {};  // kept open for the picture
        auto* sheet = new ConnectSheet(link, ConnectRequest{}, nullptr, stay);
        sheet->show();
        (void)QTest::qWaitForWindowExposed(sheet);
        waitUntil([&] { return sheet->findChild<QPushButton*>("moveToWiFi")->isEnabled(); });
        QTest::mouseClick(sheet->findChild<QPushButton*>("moveToWiFi"), Qt::LeftButton);
        waitUntil([&] { return !sheet->model().isBusy(); });
        save(sheet, dark ? QStringLiteral("80-connect-adb29-switched-to-wifi-dark.png")
                         : QStringLiteral("80-connect-adb29-switched-to-wifi.png"));
        sheet->reject();
        settle();
        ProcessRunner runner;
        // Ends the Wi-Fi connection made by the switch, so the next pass does not begin with the
        // handheld already connected that way. The exit code is not looked at.
        runner.run(std::getenv("VANTLE_ADB_PATH"), {"disconnect", "192.168.1.42:5555"}, 30);
    }
    return 0;
}
