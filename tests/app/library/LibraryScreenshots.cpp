// Renders the library window to PNG files for docs/screenshots (run under Xvfb by
// scripts/screenshots): library_screenshots OUTDIR. The library is a real SQLite file in the scratch
// data folder with the demo handheld's games and covers of our own drawing; the handheld is the
// simulated one (VANTLE_ADB_PATH), listed as connected.
#include <QApplication>
#include <QDir>
#include <QLinearGradient>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QTest>
#include <QToolBar>

#include <cstdio>
#include <cstdlib>

#include "App/MainWindow.hpp"
#include "Design/QtDesign.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomePage.hpp"
#include "Library/HomeShelf.hpp"
#include "Library/InspectorWidthStrip.hpp"
#include "Library/LibrarySidebar.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "SessionTestSupport.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/SessionRoads.hpp"
#include "VantleLibrary/ArtworkCache.hpp"
#include "VantleModels/GameSystem.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

// Set once at the start of main(), before the first picture, and read by save().
QString outDir;

// Each round handles the waiting events and then lets 40 ms pass, so 12 rounds take about half a
// second and 25 about one. Work that finishes on other threads or timers gets the chance to reach
// the window.
void settle(int rounds = 12) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        QTest::qWait(40);
    }
}

// Settles first, so that the last change is laid out and painted before the widget is grabbed. A
// picture that cannot be written is reported on stderr and the run goes on to the next one.
void save(QWidget* widget, const QString& name) {
    settle();
    const QString path = QDir(outDir).filePath(name);
    if (!widget->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    else std::printf("%s\n", qPrintable(path));
}

// Plays are taken and go nowhere: the screenshots show the window's answer to a taken play.
class QuietRoads final : public SessionRoads {
public:
    // Nothing runs behind this call, so no later session event follows from it; main() itself puts
    // the session back to idle after the launch picture.
    void play(const Game&, std::stop_token) override {}
    void pickUp(const Game&, int64_t, int64_t, std::stop_token) override {}
    void quitOnHandheld(const Game&, int64_t, int64_t, std::stop_token) override {}
    void requestQuit() override {}
    // The one call here that has to answer: it reports a finished transfer with no further detail.
    SessionManager::LeaveOutcome leaveOnDevice() override { return {SessionManager::LeaveOutcome::Kind::transferred, {}}; }
    void reattachStream() override {}
    void emergencyStop() override {}
};

// Preferences live in memory, so each coordinator starts from the defaults and the choices of one
// run do not show in the pictures of the next.
std::unique_ptr<SessionCoordinator> makeCoordinator() {
    CoordinatorServices services;
    // Looks the variable up each time it is asked; without it there is no adb to be found, which
    // is an answer and not an error.
    services.locateADB = []() -> std::optional<std::string> {
        const char* adb = std::getenv("VANTLE_ADB_PATH");
        if (!adb) return std::nullopt;
        return std::string(adb);
    };
    services.makeStreamDriver = [](const StreamDriverRequest&) { return std::make_shared<sessiontest::ScriptedStream>(); };
    services.makeRoads = [](const std::shared_ptr<SessionManager>&) { return std::make_shared<QuietRoads>(); };
    return std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>(), services);
}

// A cover of our own: the system's colours, the title large, in the system's box proportions.
std::string drawCover(const QString& folder, int n, const Game& game) {
    const double aspect = boxArtAspect(game.system);
    const int height = 420;
    // The height is fixed and the width follows from the system's proportions: an aspect of 0.75
    // gives 315 by 420.
    const int width = static_cast<int>(height * aspect);
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    const auto colours = placeholderColors(game.system);
    static const QColor palette[] = {QColor(214, 69, 65), QColor(58, 110, 165), QColor(241, 169, 59), QColor(76, 150, 96),
                                     QColor(140, 82, 160), QColor(35, 150, 160), QColor(220, 110, 50), QColor(90, 90, 110)};
    QLinearGradient gradient(0, 0, width, height);
    // The eight colours repeat, so cover 8 starts with the same one as cover 0 while neighbours in
    // the list differ. The other end of the gradient is the system's own colour.
    gradient.setColorAt(0, palette[n % 8]);
    gradient.setColorAt(1, QColor::fromRgbF(colours.end.red, colours.end.green, colours.end.blue));
    p.fillRect(image.rect(), gradient);
    p.setPen(QColor(255, 255, 255, 60));
    // Six rings around the middle with radii from 40 to 220; where the cover is narrower than a
    // ring, the image's edge cuts it off.
    for (int k = 0; k < 6; ++k) p.drawEllipse(QPoint(width / 2, height / 2), 40 + k * 36, 40 + k * 36);
    QFont font = p.font();
    // The title grows with the cover, 45 pixels at a width of 315, but does not go below 28.
    font.setPixelSize(std::max(28, width / 7));
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The lower third is left out of the title's area, so a title that wraps stays clear of the
    // system's name at the foot.
    p.drawText(image.rect().adjusted(16, 16, -16, -height / 3), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QString::fromStdString(game.displayName));
    font.setPixelSize(22);
    p.setFont(font);
    p.drawText(image.rect().adjusted(16, 0, -16, -16), Qt::AlignLeft | Qt::AlignBottom,
               QString::fromStdString(std::string(displayName(game.system))));
    // The painter has to be done with the image before the image is saved.
    p.end();
    const QString path = QDir(folder).filePath(QStringLiteral("cover-%1.png").arg(n));
    image.save(path);
    return path.toStdString();
}

// The games are those the coordinator lists after its refresh, not the ones built here, so they
// carry the ids that selecting and launching need.
struct Demo {
    Device device;
    std::vector<Game> games;
};

// Fills the store in the order its rows depend on: the device first, since the games carry its id,
// then the games, then play state and artwork by the ids the store gave. The refresh comes last,
// so that the coordinator reads the finished library.
Demo demoLibrary(SessionCoordinator& c, const QString& dataFolder) {
    auto store = c.ensureStore();
    Demo demo;
    // The serial has to be the one given to setADBStates below, or the handheld would not be
    // listed as connected.
    demo.device = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
    struct Title {
        const char* name;
        GameSystem system;
        GameStatus status;
        int playedDaysAgo;  // 0: never
        bool cover;
    };
    // Other code finds some rows by name: "Skyward Relay" is launched in main(), "Starling Post"
    // is marked missing below, and the search for "orbit" relies on the two "Quiet Orbit" titles,
    // which also show 2 sorting before 10. Rename them in both places. Two rows have no cover, so
    // the drawing without one is in the pictures too.
    const Title titles[] = {
        {"Skyward Relay", GameSystem::gba, GameStatus::active, 1, true},
        {"Moss Garden", GameSystem::snes, GameStatus::finished, 12, true},
        {"Pixel Harbor", GameSystem::nes, GameStatus::started, 3, true},
        {"Lantern Run", GameSystem::gb, GameStatus::unplayed, 0, true},
        {"Tidepool Tactics", GameSystem::gba, GameStatus::paused, 30, true},
        {"Copper Comet", GameSystem::genesis, GameStatus::unplayed, 0, true},
        {"Quiet Orbit 2", GameSystem::snes, GameStatus::unplayed, 0, true},
        {"Quiet Orbit 10", GameSystem::snes, GameStatus::dropped, 90, true},
        {"Fox & Fern", GameSystem::gbc, GameStatus::finished, 45, true},
        {"Neon Drift", GameSystem::psp, GameStatus::started, 6, false},
        {"Brick Breaker DX", GameSystem::nes, GameStatus::unplayed, 0, true},
        {"Cloud Cartographer", GameSystem::nds, GameStatus::stuck, 20, true},
        {"Harvest Lane", GameSystem::gba, GameStatus::unplayed, 0, true},
        {"Starling Post", GameSystem::ps1, GameStatus::finished, 200, true},
        {"Ember Knight", GameSystem::snes, GameStatus::unplayed, 0, false},
        {"Marble Tower", GameSystem::gb, GameStatus::active, 2, true},
    };
    const QString artFolder = QDir(dataFolder).filePath(QStringLiteral("Artwork"));
    // Saving an image does not create folders, so this has to come before the first cover is
    // drawn.
    QDir().mkpath(artFolder);
    std::vector<Game> games;
    int n = 0;
    for (const auto& t : titles) {
        Game g;
        g.deviceID = *demo.device.id;
        g.displayName = t.name;
        g.system = t.system;
        g.status = t.status;
        g.romPathOrURI = std::string("/storage/emulated/0/Roms/") + std::string(toStoredText(t.system)) + "/" + t.name;
        // The last part of the folder is the system's stored text. The markMissing call below
        // writes out the ps1 folder by hand, so the two have to agree.
        g.directory = std::string("/storage/emulated/0/Roms/") + std::string(toStoredText(t.system));
        // Zero leaves the time empty, which means never played; 3 gives a time 72 hours ago.
        if (t.playedDaysAgo) g.lastPlayedAt = std::chrono::system_clock::now() - std::chrono::hours(24 * t.playedDaysAgo);
        // Title and system have to be set by now, as the cover is drawn from both. The number
        // counts titles, not covers, so "Neon Drift" at 9 leaves a gap and there is no
        // cover-9.png.
        if (t.cover) g.artworkPath = drawCover(artFolder, n, g);
        if (std::string(t.name) == "Starling Post") g.missingSince = std::chrono::system_clock::now();
        games.push_back(g);
        ++n;
    }
    const auto stored = store->upsertGames(games);
    // The stored games are matched to the built ones by position, so the loop stops at the shorter
    // of the two lists. A game that came back without an id is skipped, because the updates are
    // made by id.
    for (std::size_t k = 0; k < stored.size() && k < games.size(); ++k) {
        if (!stored[k].id) continue;
        store->updateGamePlayState(*stored[k].id, games[k].lastPlayedAt, games[k].status, std::nullopt);
        if (games[k].artworkPath) store->updateGameArtwork(*stored[k].id, games[k].artworkPath, std::string("local"));
    }
    // One game the last scan of its folder did not see: it needs attention.
    store->markMissing(*demo.device.id, "/storage/emulated/0/Roms/ps1", {}, std::chrono::system_clock::now());
    // Set before the refresh, so that the handheld already counts as connected when the library is
    // read.
    c.setADBStates({{"RP5SIM0001", ADBDeviceStatus::device}});
    c.refresh();
    (void)QTest::qWaitFor([&] { return !c.refreshing() && !c.libraryGames().empty(); }, 60000);
    // Read after the wait for a finished refresh and a library that is not empty. The wait ends
    // after a minute at most and its result is not looked at, so a run that timed out goes on with
    // what is there.
    demo.games = c.libraryGames();
    return demo;
}

// Call this directly after a change that leads to a new list. The revision is read on entry, so a
// list that was already in place by then does not count, and the wait then runs its full 10
// seconds before the run goes on.
void waitVisible(MainWindow& window) {
    const auto revision = window.model().visibleRevision();
    (void)QTest::qWaitFor([&] { return window.model().visibleRevision() > revision; }, 10000);
    settle(25);  // covers arrive from the cache's workers
}

}  // namespace

// Leads one window from state to state, so most pictures depend on the steps before them, and a
// step put in between has to undo what it changes. The numbers in the file names are not the order
// in which the pictures are taken.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Names the thread before any window exists, so that it is known by the time covers are first
    // asked for.
    ArtworkCache::markUIThread(std::this_thread::get_id());
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(outDir);
    // Read before the variable is overwritten below: this copy is what brings the real scratch
    // folder back after the block with the empty library.
    const QString scratch = QString::fromLocal8Bit(std::getenv("VANTLE_DATA_DIR") ? std::getenv("VANTLE_DATA_DIR") : "/tmp/vantle-shots");

    // First: no handheld stored yet.
    {
        // A folder of its own, so the first two pictures find no handheld and no games, and the
        // demo library below is not touched.
        const QString empty = scratch + QStringLiteral("-empty");
        ::setenv("VANTLE_DATA_DIR", empty.toLocal8Bit().constData(), 1);
        // The window holds a plain pointer to the coordinator. Declared first, the coordinator is
        // destroyed last, so it outlives the window; the same order is kept for the main pair
        // below.
        auto coordinator = makeCoordinator();
        coordinator->ensureStore();
        MainWindow window(coordinator.get());
        window.resize(1280, 800);
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        coordinator->refresh();
        (void)QTest::qWaitFor([&] { return !coordinator->refreshing(); }, 60000);
        save(&window, QStringLiteral("47-library-connect-your-handheld.png"));
        window.model().setSidebarSelection(SidebarItem::allGames());
        waitVisible(window);
        save(&window, QStringLiteral("48-library-no-handheld-connected.png"));
    }

    ::setenv("VANTLE_DATA_DIR", scratch.toLocal8Bit().constData(), 1);
    auto coordinator = makeCoordinator();
    // The library is filled before the window is made, so the window opens on a complete one.
    const Demo demo = demoLibrary(*coordinator, scratch);
    MainWindow window(coordinator.get());
    window.resize(1280, 800);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    auto& model = window.model();

    model.setSidebarSelection(SidebarItem::allGames());
    waitVisible(window);
    save(&window, QStringLiteral("40-library-covers-together.png"));

    model.setCoverGroup(CoverGroup::system);
    // Settles without waiting for a new revision: the grouping changes how the covers are laid
    // out, and the pause is for the drawing.
    settle(25);
    save(&window, QStringLiteral("41-library-covers-by-system.png"));

    model.setCoverGroup(CoverGroup::together);
    model.setLibraryStyle(LibraryStyle::list);
    model.setLibrarySort(LibrarySort::lastPlayed);
    waitVisible(window);
    save(&window, QStringLiteral("42-library-list-last-played.png"));

    model.setLibraryStyle(LibraryStyle::covers);
    model.setLibrarySort(LibrarySort::title);
    // Waits for this change before the selection is altered, so that the next wait counts the list
    // of the new selection and not this one.
    waitVisible(window);
    model.setSidebarSelection(SidebarItem::needsAttention());
    waitVisible(window);
    save(&window, QStringLiteral("43-library-needs-attention.png"));

    model.setSidebarSelection(SidebarItem::allGames());
    waitVisible(window);
    for (const auto& game : demo.games) {
        if (game.displayName == "Skyward Relay") {
            // Selected before the launch, so that the inspector shows the same game as the notice.
            coordinator->setSelection({game.id});
            model.launch(game);
        }
    }
    settle(10);
    save(&window, QStringLiteral("44-library-launch-notice.png"));
    // The play leads nowhere, so nothing else ends the launch; left as it was, its state would
    // carry over into the pictures that follow.
    coordinator->setState(SessionState::idle());

    // A launch step the handheld did not answer in time, and a stream server file this PC refused:
    // the notice in the person's words.
    coordinator->setErrorMessage(std::string(
        "Couldn't start Skyward Relay on the PC: the handheld didn't answer in time. Vantle left the handheld and the "
        "game as they are. Check the handheld's cable or Wi-Fi connection, then try again."));
    save(&window, QStringLiteral("58-library-launch-step-timed-out.png"));
    // Where the game of that failed launch is, found once the failure was said: still running on
    // the handheld, with what can be done about it. The look that found it left what it saw for the
    // inspector, which says the game plays there.
    for (const auto& game : demo.games) {
        // The id is read without a check further down, so a game without one has to be passed over
        // here.
        if (game.displayName != "Skyward Relay" || !game.id) continue;
        // Filed under the game's device and naming the same game as the whereabouts below, so that
        // the inspector and the notice tell one story.
        coordinator->setRunningGameObservations(
            {{game.deviceID, ContinuitySnapshot{.deviceID = game.deviceID, .gameID = game.id,
                                                .residence = GameResidence::physicalDisplay,
                                                .liveness = GameLiveness::alive, .taskID = 42, .pid = 4242,
                                                .displayID = 0}}});
        // The last value is the error message shown at this moment, which ties the finding to that
        // failure. It is read without a check, so this has to come after the message is set and
        // before it is cleared.
        coordinator->setLaunchWhereabouts(SessionCoordinator::LaunchWhereabouts{
            *game.id, game.deviceID, SessionCoordinator::LaunchWhereabouts::Where::running, "Retroid Pocket 5",
            "Skyward Relay is still running on Retroid Pocket 5: play it on this PC, or quit it there with its saves "
            "backed up.",
            *coordinator->errorMessage()});
    }
    {
        // In System, as the application draws it, on a light and on a dark desktop; the pictures
        // after these keep the look they had.
        const QString style = QApplication::style()->name();
        // Style and palette are noted before the first change of appearance. The style is kept by
        // name, because QApplication deletes the old style object when another one is set.
        const QPalette palette = QApplication::palette();
        QtAppearanceApplier().setAppearance(std::nullopt, false);
        save(&window, QStringLiteral("60-library-failed-launch-game-still-running.png"));
        QtAppearanceApplier().setAppearance(std::nullopt, true);
        save(&window, QStringLiteral("60-library-failed-launch-game-still-running-dark.png"));
        // The style goes first: setting it can reset the application's palette, so the saved
        // palette has to follow.
        QApplication::setStyle(style);
        QApplication::setPalette(palette);
    }
    // Clears the running game, so that the inspector no longer says it plays on the handheld while
    // the next, unrelated message is shown.
    coordinator->setRunningGameObservations({});
    coordinator->setErrorMessage(std::string(
        "This PC refused the stream server file /usr/local/share/scrcpy/scrcpy-server: its SHA-256 is not the one "
        "recorded as vantle.stream.serverSHA256 in /home/sam/.config/Vantle/Vantle.conf. Nothing was sent to the "
        "handheld. If this is the file you checked against the checksum its release publishes, record its SHA-256 "
        "there (sha256sum /usr/local/share/scrcpy/scrcpy-server shows it) while Vantle is not running; otherwise "
        "install the file you checked."));
    save(&window, QStringLiteral("59-library-server-file-refused.png"));
    // An error has no lifetime of its own, so it has to be taken away here or it would stand in
    // the remaining pictures.
    coordinator->setErrorMessage(std::nullopt);

    model.setSearchOpen(true);
    // The words are put into the field, where the picture shows them, and into the model, which
    // does the searching. Both have to be the same text.
    window.searchField()->setText(QStringLiteral("orbit"));
    model.setSearchText("orbit");
    QTest::qWait(300);  // the search applies 0.2 s after the last keystroke
    waitVisible(window);
    save(&window, QStringLiteral("45-library-search-open.png"));
    model.setSearchOpen(false);
    waitVisible(window);

    // 700 lies below the 840 at which the sidebar folds by itself. Going back to 1280 is above the
    // 940 at which it returns, so the later pictures have it again.
    window.resize(700, 800);
    settle(25);
    save(&window, QStringLiteral("46-library-700px-sidebar-folded.png"));
    window.resize(1280, 800);
    settle();

    // An id the demo library does not hold, as if the device had been removed while its page was
    // open.
    model.openDevice(999);
    settle();
    save(&window, QStringLiteral("49-library-device-gone.png"));

    model.setSidebarSelection(SidebarItem::home());
    settle(25);
    save(&window, QStringLiteral("50-library-home.png"));

    // The keyboard's focus ring: on a Home shelf's cover, on a cover of the wall, on a sidebar
    // section header and on the inspector's width strip.
    window.activateWindow();
    (void)QTest::qWaitForWindowActive(&window, 5000);
    LibraryView* view = window.libraryView();
    // front() needs at least one shelf; without any, the picture is left out and the run goes on.
    if (!view->homePage()->shelves().empty()) {
        QWidget* covers = view->homePage()->shelves().front()->coversView();
        // The reason tells the widget that the focus came by the keyboard, as a real Tab would.
        // Without it the focus would arrive as coming from elsewhere, and a style may then draw no
        // ring.
        covers->setFocus(Qt::TabFocusReason);
        QTest::keyClick(covers, Qt::Key_Right);
        settle(10);
        save(&window, QStringLiteral("51-home-focus-ring-shelf.png"));
    }
    model.setSidebarSelection(SidebarItem::allGames());
    waitVisible(window);
    CoverWall* wall = view->gamesPage()->wall();
    wall->setFocus(Qt::TabFocusReason);
    // Right and then Down move the ring into the wall, away from the cover it starts on.
    QTest::keyClick(wall, Qt::Key_Right);
    QTest::keyClick(wall, Qt::Key_Down);
    settle(10);
    save(&window, QStringLiteral("52-library-focus-ring-cover.png"));
    LibrarySidebar* sidebar = view->sidebar();
    // The row the Up key starts from is All Games, because that selection was made before the
    // wall's picture. With another selection the key would land elsewhere.
    sidebar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar, Qt::Key_Up);  // from All Games to the Library header
    settle(5);
    save(&window, QStringLiteral("53-library-focus-ring-sidebar-header.png"));
    view->inspectorWidthStrip()->setFocus(Qt::TabFocusReason);
    settle(5);
    save(&window, QStringLiteral("54-library-focus-ring-inspector-width.png"));
    // The ring around buttons whose own drawing hides the style's: the inspector's accent Play (a
    // Tab from the width strip), the checked view button of the toolbar, and the selected sidebar row.
    QTest::keyClick(view->inspectorWidthStrip(), Qt::Key_Tab);
    settle(5);
    save(&window, QStringLiteral("55-library-focus-ring-accent-play.png"));
    // widgetForAction gives null when the toolbar shows no widget for the action; the picture is
    // then skipped.
    if (QWidget* covers = window.libraryToolbar()->widgetForAction(window.action(QStringLiteral("styleCovers")))) {
        covers->setFocus(Qt::TabFocusReason);
        settle(5);
        save(&window, QStringLiteral("56-library-focus-ring-checked-view-button.png"));
    }
    // Relies on the Up key sent earlier: the sidebar still has its header as the current row while
    // the focus was elsewhere, so one Down leads back.
    sidebar->setFocus(Qt::TabFocusReason);
    QTest::keyClick(sidebar, Qt::Key_Down);  // back on All Games, the selected row
    settle(5);
    save(&window, QStringLiteral("57-library-focus-ring-selected-sidebar-row.png"));
    return 0;
}
