// Screenshots of the Home page and the game inspector (scripts/screenshots runs this under Xvfb):
// a real library database in the scratch data folder, a handheld answered by the simulated adb
// (its ROM folder scanned for real, one ROM then deleted on the handheld and the folder scanned
// again), a second stored handheld that adb lists as offline, and box art of our own drawing.
#include "Design/QtDesign.hpp"
#include "Library/GameInspector.hpp"
#include "Library/HomePage.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Preferences.hpp"

#include <QApplication>
#include <QDir>
#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vantle;
using namespace vantle::app;
namespace fs = std::filesystem;

namespace {

QString outDir;

void settle(int rounds = 8) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QTest::qWait(40);
    }
}

void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1500 && !done(); ++i) {
        QApplication::processEvents();
        QTest::qWait(20);
    }
    return done();
}

QString ctl(const QStringList& arguments) {
    QProcess process;
    process.start(qEnvironmentVariable("VANTLE_SIM_CTL"), arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Box art of our own: a two-colour gradient, a big initial and the title.
std::string drawCover(const fs::path& folder, const std::string& title, QColor top, QColor bottom, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 40));
    painter.drawEllipse(QPointF(width * 0.7, height * 0.35), width * 0.45, width * 0.45);
    QFont big;
    big.setPixelSize(height / 3);
    big.setBold(true);
    painter.setFont(big);
    painter.setPen(QColor(255, 255, 255, 220));
    painter.drawText(QRectF(0, height * 0.12, width, height * 0.45), Qt::AlignCenter, QString::fromStdString(title.substr(0, 1)));
    QFont name;
    name.setPixelSize(height / 14);
    name.setBold(true);
    painter.setFont(name);
    painter.drawText(QRectF(width * 0.08, height * 0.65, width * 0.84, height * 0.3), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromStdString(title));
    painter.end();
    fs::create_directories(folder);
    const fs::path path = folder / (title + ".png");
    image.save(QString::fromStdString(path.string()));
    return path.string();
}

void writeROM(const fs::path& root, const std::string& system, const std::string& file) {
    fs::create_directories(root / system);
    std::ofstream out(root / system / file, std::ios::binary);
    for (int i = 0; i < 2048; ++i) out.put(static_cast<char>((i * 31 + static_cast<int>(file.size())) % 251));
}

// The library window's two columns as the Home page shows them: the page and the inspector.
class HomeHost : public QWidget {
public:
    explicit HomeHost(SessionCoordinator* coordinator) : coordinator_(coordinator) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        // Both read and set the coordinator's selection, as in the library window.
        HomePageHost host;
        host.onLaunch = [coordinator](const Game& game) { coordinator->play(game); };
        home = new HomePage(coordinator, host, nullptr, this);
        GameInspectorHost inspectorHost;
        inspectorHost.onLaunch = host.onLaunch;
        inspector = new GameInspector(coordinator, inspectorHost, nullptr, this);
        inspector->setHome(true);
        inspector->setFixedWidth(300);
        row->addWidget(home, 1);
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::VLine);
        line->setFixedWidth(1);
        row->addWidget(line);
        row->addWidget(inspector);
    }
    void select(const std::set<int64_t>& ids) {
        SessionCoordinator::GameSelection selection;
        for (auto id : ids) selection.insert(id);
        coordinator_->setSelection(selection);
    }

    HomePage* home = nullptr;
    GameInspector* inspector = nullptr;

private:
    SessionCoordinator* coordinator_;
};

void setDark(bool dark) {
    QApplication::setPalette(dark ? QtAppearanceApplier::darkPalette() : QtAppearanceApplier::lightPalette());
    settle(2);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: home_screenshots OUTDIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    QApplication::setStyle(QStringLiteral("Fusion"));
    setDark(false);

    // A library of its own, started empty: the other screenshot programs leave theirs in the data
    // folder they are given.
    const char* given = std::getenv("VANTLE_DATA_DIR");
    const QString own = QString::fromLocal8Bit(given ? given : "/tmp/vantle-shots") + QStringLiteral("-home");
    QDir(own).removeRecursively();
    ::setenv("VANTLE_DATA_DIR", own.toLocal8Bit().constData(), 1);

    auto preferences = std::make_shared<InMemoryPreferences>();
    SessionCoordinator coordinator(preferences);
    auto store = coordinator.ensureStore();
    coordinator.refresh();
    if (!waitFor([&] { return coordinator.catalogLoadState() == SessionCoordinator::CatalogLoadState::ready; })) {
        std::fprintf(stderr, "the library did not load\n");
        return 1;
    }

    // Before the library has been read once: Home and the inspector say it is loading. (A
    // coordinator of its own that never reads it.)
    {
        SessionCoordinator unread(preferences);
        HomeHost loading(&unread);
        loading.resize(1280, 800);
        loading.show();
        (void)QTest::qWaitForWindowExposed(&loading);
        save(&loading, QStringLiteral("76-home-loading-library-light.png"));
        setDark(true);
        save(&loading, QStringLiteral("77-home-loading-library-dark.png"));
        setDark(false);
    }

    HomeHost host(&coordinator);
    host.resize(1280, 800);
    host.show();
    (void)QTest::qWaitForWindowExposed(&host);

    // No handheld stored yet.
    save(&host, QStringLiteral("60-home-connect-your-handheld.png"));
    // The same with Debian 12's adb, which cannot pair: USB first, then the switch to Wi-Fi.
    coordinator.raiseIssue(SetupIssue::adbWithoutPairing("29.0.6-debian"));
    settle(2);
    save(&host, QStringLiteral("60-home-connect-your-handheld-adb29.png"));
    setDark(true);
    settle(2);
    save(&host, QStringLiteral("60-home-connect-your-handheld-adb29-dark.png"));
    setDark(false);
    coordinator.clearIssue(SetupIssue::Family::wifiPairing);
    settle(2);

    // The handheld, as adb lists it.
    const auto adb = coordinator.ensureADB();
    const auto states = adb->devices();
    if (states.empty()) {
        std::fprintf(stderr, "the simulated handheld did not answer\n");
        return 1;
    }
    Device pocket;
    pocket.serial = states.front().serial;
    pocket.displayName = "Retroid Pocket 5";
    pocket.model = "Retroid Pocket 5";
    pocket = store->upsertDevice(pocket);
    coordinator.refresh();
    waitFor([&] { return coordinator.devices().size() == 1 && !coordinator.adbStates().empty(); });
    coordinator.setADBStates(adb->devices());
    save(&host, QStringLiteral("61-home-nothing-to-continue.png"));
    // The same handheld offline: Home says so and its Sync Now is off.
    coordinator.setADBStates({});
    waitFor([&] { return host.home->emptyStateButton() && !host.home->emptyStateButton()->isEnabled(); });
    save(&host, QStringLiteral("78-home-nothing-to-continue-offline-light.png"));
    setDark(true);
    save(&host, QStringLiteral("79-home-nothing-to-continue-offline-dark.png"));
    setDark(false);
    coordinator.setADBStates(adb->devices());
    settle();

    // Its ROM folder, scanned for real.
    const fs::path fsRoot = ctl({QStringLiteral("fs-root"), QStringLiteral("rp5")}).toStdString();
    const fs::path roms = fsRoot / "storage/emulated/0/ROMs";
    const std::vector<std::pair<std::string, std::string>> titles = {
        {"gba", "Star Hopper.gba"},   {"gba", "Neon Drift.gba"},     {"gba", "Lighthouse Keeper.gba"},
        {"nes", "Cave Runner.nes"},   {"nes", "Pixel Knight.nes"},   {"snes", "Moon Garden.sfc"},
        {"snes", "Harbor Lights.sfc"}, {"gb", "Tiny Orchard.gb"},    {"gba", "Comet Courier.gba"},
        {"nes", "Frost Valley.nes"},  {"snes", "Sky Lantern.sfc"},   {"gb", "Paper Planes.gb"}};
    for (const auto& [system, file] : titles) writeROM(roms, system, file);
    bool scanned = false;
    coordinator.scan("/storage/emulated/0/ROMs", pocket, [&](std::optional<int>, const std::optional<std::string>& failure) {
        if (failure) std::fprintf(stderr, "scan: %s\n", failure->c_str());
        scanned = true;
    });
    waitFor([&] { return scanned; });

    // Art for most games, play history for some, save backups for one.
    const fs::path art = SessionCoordinator::artworkDirectory() / "demo";
    const std::vector<std::pair<QColor, QColor>> palettes = {
        {QColor(40, 70, 160), QColor(200, 60, 120)}, {QColor(20, 120, 110), QColor(20, 40, 80)},
        {QColor(180, 90, 30), QColor(90, 20, 60)},   {QColor(60, 60, 70), QColor(150, 160, 40)}};
    const auto now = std::chrono::system_clock::now();
    int index = 0;
    std::optional<Game> withArt, withoutArt;
    for (const auto& game : store->games(pocket.id)) {
        const bool portrait = game.system != GameSystem::snes;
        if (game.displayName != "Paper Planes" && game.displayName != "Frost Valley") {
            const auto& colours = palettes[static_cast<std::size_t>(index) % palettes.size()];
            store->updateGameArtwork(*game.id, drawCover(art, game.displayName, colours.first, colours.second,
                                                         portrait ? 300 : 420, portrait ? 420 : 300),
                                     "local");
        }
        if (game.displayName == "Star Hopper") {
            store->updateGamePlayState(*game.id, now - std::chrono::hours(26), GameStatus::active, 3 * 3600 + 25 * 60);
            for (int b = 0; b < 3; ++b) {
                SaveBackup backup;
                backup.gameID = *game.id;
                backup.remotePath = "/storage/emulated/0/RetroArch/saves/Star Hopper.srm";
                backup.localPath = (SessionCoordinator::backupsDirectory() / ("star-" + std::to_string(b) + ".srm")).string();
                backup.createdAt = now - std::chrono::hours(24 * b + 1);
                store->recordBackup(backup);
            }
            withArt = game;
        }
        if (game.displayName == "Neon Drift") store->updateGamePlayState(*game.id, now - std::chrono::hours(24 * 9), GameStatus::paused, 5400);
        if (game.displayName == "Moon Garden") store->updateGamePlayState(*game.id, now - std::chrono::hours(24 * 30), GameStatus::finished, 12 * 3600);
        if (game.displayName == "Cave Runner") store->updateGamePlayState(*game.id, now - std::chrono::minutes(50), GameStatus::started, 900);
        if (game.displayName == "Paper Planes") withoutArt = game;
        ++index;
    }

    // A second handheld, stored with one game, that adb lists as offline.
    ctl({QStringLiteral("add-device"), QStringLiteral("--id"), QStringLiteral("odin"), QStringLiteral("--serial"),
         QStringLiteral("ODN2SIM0002"), QStringLiteral("--model"), QStringLiteral("Odin 2"), QStringLiteral("--state"),
         QStringLiteral("offline")});
    Device odin;
    odin.serial = "ODN2SIM0002";
    odin.displayName = "Odin 2";
    odin.model = "Odin 2";
    odin = store->upsertDevice(odin);
    Game away;
    away.deviceID = *odin.id;
    away.displayName = "Desert Relay";
    away.system = GameSystem::gba;
    away.romPathOrURI = "/storage/emulated/0/ROMs/gba/Desert Relay.gba";
    away = store->upsertGames({away}).front();
    store->updateGameArtwork(*away.id, drawCover(art, "Desert Relay", QColor(200, 140, 40), QColor(120, 40, 20), 300, 420), "local");

    // One ROM deleted on the handheld, and the folder scanned again: the game is marked missing.
    fs::remove(roms / "gba" / "Lighthouse Keeper.gba");
    scanned = false;
    coordinator.scan("/storage/emulated/0/ROMs", pocket, [&](std::optional<int>, const std::optional<std::string>&) { scanned = true; });
    waitFor([&] { return scanned; });

    coordinator.refresh();
    waitFor([&] { return coordinator.libraryGames().size() >= titles.size(); });
    coordinator.setADBStates(adb->devices());
    settle();

    // Before the handheld has said what it runs, the hero says it is checking the handheld; then,
    // with no game running there, the game is to be played on this PC.
    host.select({});
    save(&host, QStringLiteral("73-home-checking-the-handheld.png"));
    setDark(true);
    save(&host, QStringLiteral("73-home-checking-the-handheld-dark.png"));
    setDark(false);
    bool probed = false;
    coordinator.probeRunningGames([&] { probed = true; });
    waitFor([&] { return probed; });
    settle();

    host.select({});
    save(&host, QStringLiteral("62-home-1280-light.png"));
    setDark(true);
    save(&host, QStringLiteral("63-home-1280-dark.png"));
    host.resize(700 + 301, 800);
    settle();
    save(&host, QStringLiteral("64-home-700-dark.png"));
    setDark(false);
    save(&host, QStringLiteral("65-home-700-light.png"));
    host.resize(1280, 800);

    // The handheld's NES engine excluded while Home is shown: Cave Runner, the game to continue, is
    // passed over for the game played before it, in the hero and in the inspector alike.
    coordinator.setEngine(GameSystem::nes, false, pocket);
    waitFor([&] { return host.home->featured() && host.home->featured()->displayName != "Cave Runner"; });
    settle();
    save(&host, QStringLiteral("71-home-continue-engine-excluded-light.png"));
    setDark(true);
    save(&host, QStringLiteral("72-home-continue-engine-excluded-dark.png"));
    setDark(false);
    coordinator.setEngine(GameSystem::nes, true, pocket);
    waitFor([&] { return host.home->featured() && host.home->featured()->displayName == "Cave Runner"; });
    settle();

    // The inspector alone, for four games.
    auto shoot = [&](const std::optional<Game>& game, const QString& name) {
        if (!game || !game->id) return;
        host.select({*game->id});
        settle();
        waitFor([&] { return host.inspector->backupCount().state != InspectorModel::BackupCount::State::unset; });
        save(host.inspector, name);
    };
    std::optional<Game> missing;
    for (const auto& game : coordinator.libraryGames()) {
        if (game.displayName == "Lighthouse Keeper") missing = game;
        if (game.displayName == "Desert Relay") away = game;
        if (game.displayName == "Star Hopper") withArt = game;
    }
    shoot(withArt, QStringLiteral("66-inspector-with-art.png"));
    shoot(withoutArt, QStringLiteral("67-inspector-no-art.png"));
    shoot(missing, QStringLiteral("68-inspector-rom-missing-sync-now.png"));
    shoot(away, QStringLiteral("69-inspector-offline-reconnect.png"));
    setDark(true);
    shoot(withArt, QStringLiteral("70-inspector-with-art-dark.png"));

    // Both handhelds forgotten while the first stays plugged in: Home says it was forgotten and how
    // it comes back, never that it is being read.
    setDark(false);
    host.select({});
    store->deleteDevice(*pocket.id);
    store->deleteDevice(*odin.id);
    coordinator.refresh();
    waitFor([&] { return coordinator.devices().empty() && coordinator.libraryGames().empty(); });
    coordinator.setADBStates({{pocket.serial, ADBDeviceStatus::device}});
    coordinator.setForgottenSerials({pocket.serial});
    waitFor([&] { return host.home->pageKind() == HomeModel::PageKind::handheldForgotten; });
    save(&host, QStringLiteral("74-home-forgotten-still-plugged-in-light.png"));
    setDark(true);
    save(&host, QStringLiteral("75-home-forgotten-still-plugged-in-dark.png"));
    return 0;
}
