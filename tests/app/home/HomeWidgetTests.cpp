// The Home page, the inspector and the save-backup count as widgets, over a real coordinator and a
// real library database file.
#include "HomeTestSupport.hpp"

#include "Library/BackupCounter.hpp"
#include "Library/GameInspector.hpp"
#include "Library/HomeHeroCard.hpp"
#include "Library/HomePage.hpp"
#include "Library/LibraryStateReader.hpp"
#include "Library/HeroBackdrop.hpp"
#include "Library/HomeShelf.hpp"

#include <cmath>
#include "Library/LibraryLook.hpp"
#include "Library/WrapHStack.hpp"
#include "VantlePlayer/PaintedAccessibility.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleLibrary/ArtworkAspect.hpp"
#include "VantleLibrary/ArtworkCache.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Preferences.hpp"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>
#include <QContextMenuEvent>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

using namespace vantle;
using namespace vantle::app;
using vantle::testing::TempFolder;
using vantle::testing::waitUntil;

namespace {

using Count = InspectorModel::BackupCount;

SaveBackup backupOf(int64_t gameID, int n) {
    SaveBackup backup;
    backup.gameID = gameID;
    backup.remotePath = "/sdcard/RetroArch/saves/game.srm";
    backup.localPath = "/tmp/backup-" + std::to_string(n) + ".srm";
    backup.createdAt = WallTime{} + std::chrono::hours(n);
    return backup;
}

Game stored(VantleDatabase& store, int64_t deviceID, const std::string& name, GameSystem system = GameSystem::gba) {
    Game game;
    game.deviceID = deviceID;
    game.displayName = name;
    game.system = system;
    game.romPathOrURI = "/storage/emulated/0/ROMs/" + name;
    return store.upsertGames({game}).front();
}

// The handheld "Pocket", stored.
Device storedPocket(VantleDatabase& store) {
    Device device;
    device.serial = "SER1";
    device.displayName = "Pocket";
    return store.upsertDevice(device);
}

// "Aaa Hero", played at `when`: the last game played, which the Home page's hero card shows.
void playedHero(VantleDatabase& store, int64_t deviceID, WallTime when) {
    const Game hero = stored(store, deviceID, "Aaa Hero");
    store.updateGamePlayState(*hero.id, when, GameStatus::active, 60);
}

// A coordinator over its own library database in a private data folder.
class CoordinatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("VANTLE_DATA_DIR", (dir_ / "data").c_str(), 1);
        coordinator_ = std::make_unique<SessionCoordinator>(std::make_shared<InMemoryPreferences>());
        store_ = coordinator_->ensureStore();
    }
    void TearDown() override {
        home_.reset();
        coordinator_.reset();
        ::unsetenv("VANTLE_DATA_DIR");
    }
    // The Home page over the coordinator, shown at `width` x `height`; its host keeps the selection
    // in `selection_` (the host's other callbacks are set on `host_` before).
    HomePage& showHome(int width, int height) {
        host_.selection = [this] { return selection_; };
        host_.select = [this](const std::set<int64_t>& ids) { selection_ = ids; };
        home_ = std::make_unique<HomePage>(coordinator_.get(), host_);
        home_->resize(width, height);
        home_->show();
        return *home_;
    }
    void refresh() {
        coordinator_->refresh();
        ASSERT_TRUE(waitUntil([&] {
            return !coordinator_->refreshing() &&
                   coordinator_->catalogLoadState() == SessionCoordinator::CatalogLoadState::ready;
        }));
    }

    TempFolder dir_;
    std::unique_ptr<SessionCoordinator> coordinator_;
    std::shared_ptr<VantleDatabase> store_;
    std::set<int64_t> selection_;
    HomePageHost host_;
    std::unique_ptr<HomePage> home_;
};

}  // namespace

TEST(WrapHStack, WrapsAtTheWidthAndNeverSqueezes) {
    using S = WrapHStack::Size;
    using P = WrapHStack::Point;
    struct Case {
        const char* name;
        std::vector<S> children;
        double available;
        std::vector<P> origins;
        S size;
    };
    const Case cases[] = {
        {"empty", {}, 100, {}, {0, 0}},
        {"fits exactly stays", {{40, 10}, {52, 20}}, 100, {{0, 0}, {48, 0}}, {100, 20}},
        {"wraps; a line is as tall as its tallest child", {{40, 10}, {53, 20}, {10, 5}}, 100, {{0, 0}, {0, 16}, {61, 16}}, {71, 36}},
        {"too wide alone", {{10, 10}, {150, 10}}, 100, {{0, 0}, {0, 16}}, {100, 26}},
        {"no width proposed", {{40, 10}, {53, 20}}, std::numeric_limits<double>::max(), {{0, 0}, {48, 0}}, {101, 20}},
    };
    for (const auto& c : cases) {
        const auto arrangement = WrapHStack::arrange(c.children, c.available, 8, 6);
        EXPECT_EQ(arrangement.origins, c.origins) << c.name;
        EXPECT_EQ(arrangement.size, c.size) << c.name;
    }
}

TEST_F(CoordinatorTest, BackupCountComesFromTheLibraryFileOffTheUIThread) {
    const Device device = storedPocket(*store_);
    const Game game = stored(*store_, *device.id, "Star Hopper");
    const Game other = stored(*store_, *device.id, "Cave Runner");
    for (int i = 0; i < 3; ++i) store_->recordBackup(backupOf(*game.id, i));

    BackupCounter counter;
    counter.count(store_, game.id, true);
    EXPECT_EQ(counter.current().state, Count::State::unset) << "the count is never read on the UI thread";
    ASSERT_TRUE(waitUntil([&] { return counter.current().state != Count::State::unset; }));
    EXPECT_EQ(counter.current(), (Count{Count::State::counted, 3}));

    counter.count(store_, other.id, true);
    ASSERT_TRUE(waitUntil([&] { return counter.current().state != Count::State::unset; }));
    EXPECT_EQ(counter.current(), (Count{Count::State::counted, 0}));

    counter.count(store_, std::nullopt, true);
    EXPECT_EQ(counter.current(), (Count{Count::State::counted, 0})) << "a game without id counts none";
    counter.count(nullptr, game.id, true);
    EXPECT_EQ(counter.current(), (Count{Count::State::counted, 0})) << "no open store counts none";
    counter.count(store_, game.id, false);
    EXPECT_EQ(counter.current().state, Count::State::unset);
}

TEST_F(CoordinatorTest, ALockedLibraryFileShowsUnknownWhileTheUIRuns) {
    Device device;
    device.serial = "SER1";
    device = store_->upsertDevice(device);
    const Game game = stored(*store_, *device.id, "Star Hopper");
    store_->recordBackup(backupOf(*game.id, 1));

    // Another process holds the file's exclusive lock, as a long write of another program would.
    QProcess shell;
    shell.start(QStringLiteral("sqlite3"), {QString::fromStdString(SessionCoordinator::databaseURL().string())});
    ASSERT_TRUE(shell.waitForStarted(60000));
    shell.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    ASSERT_TRUE(waitUntil([&] {
        shell.waitForReadyRead(10);
        return shell.readAllStandardOutput().contains("locked") || shell.state() != QProcess::Running;
    }));
    ASSERT_EQ(shell.state(), QProcess::Running);

    BackupCounter counter;
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { ++ticks; });
    tick.start(0);
    counter.count(store_, game.id, true);
    ASSERT_TRUE(waitUntil([&] { return counter.current().state != Count::State::unset; }));
    EXPECT_EQ(counter.current().state, Count::State::failed) << "shown as \u2014, not as 0";
    EXPECT_GT(ticks, 0) << "the UI thread kept turning";

    shell.write("COMMIT;\n.quit\n");
    shell.closeWriteChannel();
    ASSERT_TRUE(shell.waitForFinished(60000));
    counter.count(store_, game.id, false);
    counter.count(store_, game.id, true);
    ASSERT_TRUE(waitUntil([&] { return counter.current().state != Count::State::unset; }));
    EXPECT_EQ(counter.current(), (Count{Count::State::counted, 1}));
}

TEST_F(CoordinatorTest, HomePageStatesAndTheFeaturedGameSelectedOnShow) {
    int added = 0;
    host_.onAddDevice = [&] { ++added; };
    refresh();
    HomePage& page = showHome(1000, 700);
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::noHandheld; }));
    ASSERT_TRUE(page.emptyStateButton()->isVisible());
    EXPECT_EQ(page.emptyStateButton()->text(), QStringLiteral("Add Device\u2026"));
    page.emptyStateButton()->click();
    EXPECT_EQ(added, 1);

    const Device device = storedPocket(*store_);
    const Game unplayed = stored(*store_, *device.id, "Cave Runner", GameSystem::nes);
    refresh();
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::nothingToContinue; }));
    EXPECT_EQ(page.emptyStateButton()->text(), QStringLiteral("Sync Now"));

    // A played game with a real cover file: featured, its ratio learnt in the background.
    const std::string art = vantle::testing::writePNG(dir_ / "star.png", 300, 200, {10, 20, 200, 255});
    const Game played = stored(*store_, *device.id, "Star Hopper");
    store_->updateGamePlayState(*played.id, std::chrono::system_clock::now() - std::chrono::hours(2), GameStatus::active, 600);
    store_->updateGameArtwork(*played.id, art, "local");
    refresh();
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal; }));
    ASSERT_TRUE(page.featured());
    EXPECT_EQ(page.featured()->displayName, "Star Hopper");
    // A cover asked for is held without a ratio until its file has been read.
    ASSERT_TRUE(waitUntil([&] { return page.artworkAspects().count(art) == 1 && std::isfinite(page.artworkAspects().at(art)); }));
    EXPECT_DOUBLE_EQ(page.artworkAspects().at(art), 1.5);

    // Coming into view selects the featured game.
    page.hide();
    selection_ = {*unplayed.id};
    page.show();
    EXPECT_EQ(selection_, (std::set<int64_t>{*played.id}));

    // The shelves: nothing else was played, the unplayed pick is there; the hero offers play.
    page.selectionChanged();
    const auto shelves = page.shelves();
    ASSERT_EQ(shelves.size(), 1u);
    EXPECT_EQ(shelves[0]->title(), QStringLiteral("Unplayed picks"));
    ASSERT_EQ(shelves[0]->games().size(), 1u);
    EXPECT_EQ(shelves[0]->games()[0].displayName, "Cave Runner");
    ASSERT_TRUE(page.heroCard()->primaryButton());
    EXPECT_EQ(page.heroCard()->primaryButton()->text(), QStringLiteral("Play on PC"));
    EXPECT_FALSE(page.heroCard()->primaryButton()->isEnabled()) << "no adb lists the handheld: offline";
    EXPECT_EQ(page.heroCard()->primaryButton()->toolTip(), QStringLiteral("Reconnect the handheld to play"));
}

TEST_F(CoordinatorTest, InspectorShowsTheSelectedGameWithItsAttentionButtons) {
    const Device device = storedPocket(*store_);
    const Game game = stored(*store_, *device.id, "Star Hopper");
    store_->recordBackup(backupOf(*game.id, 1));
    store_->recordBackup(backupOf(*game.id, 2));
    refresh();

    std::set<int64_t> selection{*game.id};
    std::vector<std::string> reconnected;
    GameInspectorHost host;
    host.selection = [&] { return selection; };
    host.reconnect = [&](const Device& d) { reconnected.push_back(d.serial); };
    GameInspector inspector(coordinator_.get(), host);
    inspector.resize(300, 800);
    inspector.show();
    ASSERT_TRUE(waitUntil([&] { return inspector.backupCount().state == Count::State::counted; }));
    ASSERT_TRUE(inspector.shownGame());
    EXPECT_EQ(inspector.shownGame()->displayName, "Star Hopper");
    EXPECT_EQ(inspector.fieldRows().back(), (InspectorModel::Field{"Save backups", "2"}));
    EXPECT_EQ(inspector.fieldRows()[5], (InspectorModel::Field{"Artwork", "Missing"}));

    // The handheld is stored but adb does not list it: offline, with "Reconnect", and nothing to play
    // until it is back.
    ASSERT_TRUE(inspector.button(QStringLiteral("Play on PC")));
    EXPECT_FALSE(inspector.button(QStringLiteral("Play on PC"))->isEnabled());
    EXPECT_EQ(inspector.button(QStringLiteral("Play on PC"))->toolTip(), QStringLiteral("Reconnect the handheld to play"));
    QPushButton* reconnect = inspector.button(QStringLiteral("Reconnect"));
    ASSERT_TRUE(reconnect);
    reconnect->click();
    EXPECT_EQ(reconnected, (std::vector<std::string>{"SER1"}));
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    ASSERT_TRUE(waitUntil([&] { return inspector.button(QStringLiteral("Reconnect")) == nullptr; }));
    ASSERT_TRUE(inspector.button(QStringLiteral("Play on PC")));
    EXPECT_TRUE(inspector.button(QStringLiteral("Play on PC"))->isEnabled());

    // Nothing selected away from Home: the empty state.
    selection.clear();
    inspector.selectionChanged();
    EXPECT_FALSE(inspector.shownGame());
    ASSERT_TRUE(waitUntil([&] { return inspector.backupCount().state == Count::State::unset; }));
    const auto emptyText = [&] {
        auto* label = inspector.findChild<QLabel*>(QStringLiteral("inspectorEmpty"));
        return label ? label->text() : QString();
    };
    EXPECT_EQ(emptyText(), QStringLiteral("No game matches this view."));

    // The handheld and its games are forgotten: an empty library is not "a view that matches nothing".
    store_->deleteDevice(*device.id);
    refresh();
    ASSERT_TRUE(waitUntil([&] { return coordinator_->libraryGames().empty(); }));
    inspector.selectionChanged();
    EXPECT_TRUE(waitUntil([&] { return emptyText() == QStringLiteral("No games in the library yet."); }))
        << emptyText().toStdString();
}

// A new selection builds the inspector's column once, as the window asks for it, and once more when
// the game's backup count arrives: not again for the count the build starts itself (it reads that
// one), nor for the coordinator's word of the same selection on the next turn. Each build makes
// every part's widgets anew; a search key that moves the selection paid for five.
TEST_F(CoordinatorTest, ANewSelectionBuildsTheInspectorOnceAndAgainOnlyForItsBackupCount) {
    const Device device = storedPocket(*store_);
    const Game first = stored(*store_, *device.id, "Star Hopper");
    const Game second = stored(*store_, *device.id, "Moon Diver");
    store_->recordBackup(backupOf(*second.id, 1));
    refresh();
    coordinator_->setSelection({first.id});
    GameInspector inspector(coordinator_.get(), GameInspectorHost{});
    inspector.resize(300, 800);
    inspector.show();
    ASSERT_TRUE(waitUntil([&] {
        return inspector.shownGame() && inspector.shownGame()->id == first.id &&
               inspector.backupCount().state == Count::State::counted;
    }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    const int before = inspector.renderCount();

    // As the library window does: the selection changes, and the window tells the inspector at once.
    coordinator_->setSelection({second.id});
    inspector.selectionChanged();
    ASSERT_TRUE(inspector.shownGame());
    EXPECT_EQ(inspector.shownGame()->id, second.id);
    EXPECT_EQ(inspector.renderCount(), before + 1) << "one build for the selection";
    ASSERT_TRUE(waitUntil([&] { return inspector.backupCount().state == Count::State::counted; }));
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(inspector.fieldRows().back(), (InspectorModel::Field{"Save backups", "1"}));
    EXPECT_EQ(inspector.renderCount(), before + 2) << "and one for the count that arrived";

    // A change the build did not read still builds it again, on the next turn.
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    ASSERT_TRUE(waitUntil([&] { return inspector.button(QStringLiteral("Reconnect")) == nullptr; }));
    EXPECT_EQ(inspector.renderCount(), before + 3);
}

// The pages' reader of the coordinator tells of changes on the next turn, unless its owner read the
// state after them (it rendered for a change it was told of at once): one render, not two.
TEST_F(CoordinatorTest, TheStateReaderTellsOfChangesItsOwnerHasNotReadSince) {
    const Device device = storedPocket(*store_);
    const Game game = stored(*store_, *device.id, "Star Hopper");
    refresh();
    LibraryStateReader reader(coordinator_.get());
    int told = 0;
    QObject::connect(&reader, &LibraryStateReader::changed, [&] { ++told; });
    const auto settle = [] {
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    };
    struct Step {
        const char* what;
        bool readAfter;
        int told;
    };
    for (const Step& step : {Step{"read after the change", true, 0}, Step{"not read", false, 1}}) {
        told = 0;
        coordinator_->setSelection(coordinator_->selection().empty() ? SessionCoordinator::GameSelection{game.id}
                                                                     : SessionCoordinator::GameSelection{});
        if (step.readAfter) reader.markRead();
        settle();
        EXPECT_EQ(told, step.told) << step.what;
    }
    // A change after the read is told.
    told = 0;
    reader.markRead();
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    settle();
    EXPECT_EQ(told, 1);
}

// A handheld that has just come back has not said yet what it runs: beside Home's hero, which says
// "Checking Pocket…", the inspector says the same and its Play does not claim the game is only to
// be played here (it may be running on the handheld). Once the handheld is gone, it is offline.
TEST_F(CoordinatorTest, TheInspectorSaysTheHandheldIsBeingCheckedAsTheHeroDoes) {
    const Device device = storedPocket(*store_);
    playedHero(*store_, *device.id, std::chrono::system_clock::now() - std::chrono::hours(1));
    refresh();
    HomePage& page = showHome(1000, 700);
    GameInspectorHost host;
    host.selection = [this] { return selection_; };
    GameInspector inspector(coordinator_.get(), host);
    inspector.setHome(true);
    inspector.resize(300, 800);
    inspector.show();
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal; }));
    const auto checkingLabel = [&] {
        auto* label = inspector.findChild<QLabel*>(QStringLiteral("inspectorChecking"));
        return label && label->isVisible() ? label->text() : QString();
    };
    const auto heroSays = [&](const QString& text) {
        const auto labels = page.heroCard()->findChildren<QLabel*>();
        return std::any_of(labels.begin(), labels.end(), [&](QLabel* l) { return l->isVisible() && l->text() == text; });
    };

    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    ASSERT_TRUE(coordinator_->handheldsBeingChecked().contains(*device.id));
    inspector.selectionChanged();
    ASSERT_TRUE(waitUntil([&] { return checkingLabel() == QStringLiteral("Checking Pocket\u2026"); }))
        << "the inspector says " << checkingLabel().toStdString();
    EXPECT_TRUE(waitUntil([&] { return heroSays(QStringLiteral("Checking Pocket\u2026")); }));
    QPushButton* play = inspector.button(QStringLiteral("Play on PC"));
    ASSERT_TRUE(play);
    EXPECT_TRUE(play->isEnabled());
    EXPECT_FALSE(play->toolTip().contains(QStringLiteral("on this PC"))) << play->toolTip().toStdString();
    EXPECT_TRUE(play->toolTip().startsWith(QStringLiteral("Checking Pocket\u2026"))) << play->toolTip().toStdString();

    coordinator_->setADBStates({});
    ASSERT_TRUE(waitUntil([&] { return checkingLabel().isEmpty(); }));
    EXPECT_TRUE(waitUntil([&] { return !heroSays(QStringLiteral("Checking Pocket\u2026")); }));
    ASSERT_TRUE(inspector.button(QStringLiteral("Reconnect")));
}

// The handheld runs a game (Home's hero says so) and a shelf's cover menu is open; then the handheld
// goes offline. Home has nothing to continue: it says the handheld is offline, as the inspector does,
// and offers no sync that cannot run; the menu of the shelf that left the page is closed.
TEST_F(CoordinatorTest, HomeAgreesThatTheHandheldIsOfflineAndClosesTheMenuOfAShelfThatLeft) {
    const Device device = storedPocket(*store_);
    const Game running = stored(*store_, *device.id, "Cave Runner", GameSystem::nes);
    stored(*store_, *device.id, "Star Hopper");
    refresh();
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    ContinuitySnapshot seen;
    seen.deviceID = *device.id;
    seen.gameID = running.id;
    seen.residence = GameResidence::physicalDisplay;
    seen.liveness = GameLiveness::alive;
    coordinator_->setRunningGameObservations({{*device.id, seen}});
    HomePage& page = showHome(1000, 700);
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal && !page.shelves().empty(); }));
    ASSERT_EQ(page.featured()->displayName, "Cave Runner");
    QWidget* covers = page.shelves().front()->findChild<QWidget*>(QStringLiteral("shelfCovers"));
    ASSERT_TRUE(covers);
    const QPoint at(10, 10);
    QContextMenuEvent opening(QContextMenuEvent::Mouse, at, covers->mapToGlobal(at));
    QApplication::sendEvent(covers, &opening);
    QPointer<QMenu> menu = page.findChild<QMenu*>(QStringLiteral("shelfMenu"));
    ASSERT_TRUE(menu && menu->isVisible());
    ASSERT_TRUE(menu->actions().front()->isEnabled());

    coordinator_->setADBStates({});
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::nothingToContinue; }));
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(!menu || !menu->isVisible()) << "the shelf's menu stayed open after the shelf left Home";
    const auto labels = page.findChildren<QLabel*>();
    const bool saysOffline = std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
        return l->isVisible() && l->text().contains(QStringLiteral("Pocket is offline \u2014 reconnect to play or sync."));
    });
    EXPECT_TRUE(saysOffline) << "Home does not say the handheld is offline";
    ASSERT_TRUE(page.emptyStateButton()->isVisible());
    EXPECT_EQ(page.emptyStateButton()->text(), QStringLiteral("Sync Now"));
    EXPECT_FALSE(page.emptyStateButton()->isEnabled()) << "a sync is offered with the handheld offline";

    // Back online: the sync is offered again.
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    coordinator_->setRunningGameObservations({});
    EXPECT_TRUE(waitUntil([&] { return page.emptyStateButton()->isEnabled(); }));
}

TEST_F(CoordinatorTest, WithoutAHostSelectionThePagesShareTheCoordinatorsSelection) {
    Device device;
    device.serial = "SER1";
    device = store_->upsertDevice(device);
    const Game first = stored(*store_, *device.id, "Alpha");
    const Game second = stored(*store_, *device.id, "Beta");
    store_->updateGamePlayState(*second.id, std::chrono::system_clock::now(), GameStatus::active, 60);
    refresh();

    HomePage page(coordinator_.get(), HomePageHost{});
    GameInspector inspector(coordinator_.get(), GameInspectorHost{});
    inspector.setHome(true);
    page.resize(1000, 700);
    page.show();
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal; }));
    EXPECT_EQ(coordinator_->selection(), (SessionCoordinator::GameSelection{second.id})) << "the featured game";
    ASSERT_TRUE(waitUntil([&] { return inspector.shownGame() && inspector.shownGame()->id == second.id; }));

    coordinator_->setSelection({first.id});
    ASSERT_TRUE(waitUntil([&] { return inspector.shownGame() && inspector.shownGame()->id == first.id; }));
    // "Details" in the hero selects the featured game again.
    QPushButton* details = nullptr;
    for (auto* b : page.heroCard()->findChildren<QPushButton*>()) {
        if (b->text() == QStringLiteral("Details")) details = b;
    }
    ASSERT_TRUE(details);
    details->click();
    EXPECT_EQ(coordinator_->selection(), (SessionCoordinator::GameSelection{second.id}));
}

TEST(HeroBackdrop, NoPictureUnderIncreasedContrastAndThePictureBackWithout) {
    TempFolder dir;
    Game game;
    game.id = 1;
    game.displayName = "Backdrop";
    game.artworkPath = vantle::testing::writePNG(dir / "art.png", 200, 200, {250, 120, 0, 255});
    const LibraryLook before = LibraryLook::current();
    LibraryLook look;
    look.increasedContrast = true;
    LibraryLook::setCurrent(look);
    HeroBackdrop backdrop;
    backdrop.show(game, "S", "B");
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_TRUE(backdrop.image().isNull());

    LibraryLook::setCurrent(LibraryLook{});
    backdrop.show(game, "S", "B");
    EXPECT_TRUE(waitUntil([&] { return !backdrop.image().isNull(); }));
    // The last frame is preferred when it exists.
    game.lastFramePath = vantle::testing::writePNG(dir / "frame.png", 64, 36, {0, 0, 0, 255});
    EXPECT_EQ(HeroBackdrop::path(game), *game.lastFramePath);
    LibraryLook::setCurrent(before);
}

namespace {

// The shelves' titles and covers in the page's coordinates, top to bottom.
struct ShelfBox {
    QString title;
    QRect heading;
    QRect whole;
};

std::vector<ShelfBox> shelfBoxes(HomePage& page) {
    std::vector<ShelfBox> out;
    for (HomeShelf* shelf : page.shelves()) {
        if (shelf->isHidden()) continue;
        auto* title = shelf->findChild<QLabel*>(QStringLiteral("shelfTitle"));
        out.push_back({shelf->title(), QRect(title->mapTo(&page, QPoint(0, 0)), title->size()),
                       QRect(shelf->mapTo(&page, QPoint(0, 0)), shelf->size())});
    }
    return out;
}

// Each shelf starts below the end of the one before it, and no shelf is squeezed below its own height.
std::string overlapOf(HomePage& page) {
    const auto boxes = shelfBoxes(page);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        HomeShelf* shelf = page.shelves()[i];
        if (boxes[i].whole.height() < shelf->sizeHint().height()) return boxes[i].title.toStdString() + " is squeezed";
        if (i > 0 && boxes[i].whole.top() <= boxes[i - 1].whole.bottom())
            return boxes[i].title.toStdString() + " starts over " + boxes[i - 1].title.toStdString();
    }
    return {};
}

}  // namespace

TEST_F(CoordinatorTest, ShelvesNeverOverlapWhenTheyAreRebuiltWithFewerRows) {
    const Device device = storedPocket(*store_);
    const auto now = std::chrono::system_clock::now();
    playedHero(*store_, *device.id, now);
    std::vector<Game> others;
    for (int i = 0; i < 14; ++i) others.push_back(stored(*store_, *device.id, "Game " + std::to_string(10 + i)));
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    refresh();

    HomePage& page = showHome(900, 700);
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal && page.shelves().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return overlapOf(page).empty(); })) << overlapOf(page);
    const int unplayedRows = page.shelves()[0]->height();

    // Most of the unplayed games are played now: two shelves, the unplayed one with fewer rows; the
    // handheld goes away as well.
    for (int i = 0; i < 12; ++i) {
        store_->updateGamePlayState(*others[i].id, now - std::chrono::hours(i + 1), GameStatus::active, 60);
    }
    coordinator_->setADBStates({});
    refresh();
    ASSERT_TRUE(waitUntil([&] { return page.shelves().size() == 2; }));
    EXPECT_EQ(overlapOf(page), "") << "as soon as the shelves are rebuilt";
    ASSERT_TRUE(waitUntil([&] { return overlapOf(page).empty(); })) << overlapOf(page);
    EXPECT_LT(page.shelves()[1]->height(), unplayedRows);
    // Built again while nothing else changes (a selection or a state change): still in place at once.
    page.selectionChanged();
    EXPECT_EQ(overlapOf(page), "");
    const auto boxes = shelfBoxes(page);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].title, QStringLiteral("Recently Played"));
    EXPECT_EQ(boxes[1].title, QStringLiteral("Unplayed picks"));
    EXPECT_FALSE(boxes[0].heading.intersects(boxes[1].heading));
    const QRect heroBox(page.heroCard()->mapTo(&page, QPoint(0, 0)), page.heroCard()->size());
    EXPECT_LT(heroBox.bottom(), boxes[0].whole.top()) << "the shelves start under the hero";
}

// A game whose handheld is offline shows the Wi-Fi-slash mark before its system on the shelf: the
// caption steps aside for the mark, and the mark is drawn there (not a gap that indents the system
// under the title).
TEST_F(CoordinatorTest, AnOfflineShelfCardDrawsItsMarkBeforeItsSystem) {
    const Device device = storedPocket(*store_);
    const auto now = std::chrono::system_clock::now();
    playedHero(*store_, *device.id, now);
    for (int i = 0; i < 3; ++i) stored(*store_, *device.id, "Game " + std::to_string(10 + i));
    refresh();  // adb lists no handheld: offline

    HomePage& page = showHome(900, 700);
    ASSERT_TRUE(waitUntil([&] { return !page.shelves().empty(); }));
    QWidget* view = nullptr;
    PaintedElements* painted = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* w : page.shelves()[0]->findChildren<QWidget*>()) {
            if (auto* p = dynamic_cast<PaintedElements*>(w); p && p->paintedCount() > 0) {
                view = w;
                painted = p;
                return true;
            }
        }
        return false;
    }));
    const PaintedElement card = painted->paintedElement(0);
    EXPECT_EQ(card.value, QStringLiteral("Handheld offline"));
    const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const double ratio = shot.devicePixelRatio();
    // The caption's line is the card's last 14 points; the mark takes its first 12.
    const QRect mark(QPointF(card.rect.left() * ratio, (card.rect.bottom() - 14) * ratio).toPoint(),
                     QSizeF(12 * ratio, 14 * ratio).toSize());
    const QRgb behind = shot.pixel(mark.left(), static_cast<int>(card.rect.bottom() * ratio));
    int ink = 0;
    for (int y = mark.top(); y <= mark.bottom(); ++y) {
        for (int x = mark.left(); x <= mark.right(); ++x) {
            const QRgb c = shot.pixel(x, y);
            ink += std::abs(qGray(c) - qGray(behind)) > 40;
        }
    }
    EXPECT_GT(ink, 6) << "nothing drawn where the offline mark goes";
}

TEST_F(CoordinatorTest, ShelvesDecodeOnlyTheCoversInViewAndShowARewrittenCover) {
    const Device device = storedPocket(*store_);
    const auto now = std::chrono::system_clock::now();
    playedHero(*store_, *device.id, now);
    // Two dozen unplayed games, each with a cover file of its own: more rows than the page shows.
    std::vector<std::string> covers;
    for (int i = 0; i < 24; ++i) {
        const Game game = stored(*store_, *device.id, "Game " + std::to_string(10 + i));
        covers.push_back(vantle::testing::writePNG(dir_ / ("cover-" + std::to_string(i) + ".png"), 200, 300,
                                                   i == 0 ? Image::Pixel{220, 30, 30, 255} : Image::Pixel{40, 160, 60, 255}));
        store_->updateGameArtwork(*game.id, covers.back(), "local");
    }
    refresh();

    HomePage& page = showHome(900, 640);
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal && page.shelves().size() == 1; }));
    HomeShelf* shelf = page.shelves().front();
    ASSERT_EQ(shelf->games().size(), 24u);
    // Whether the cache holds a decoded picture of the game's cover (at any width).
    const auto decoded = [&](const Game& game) {
        const auto scope = coordinator_->artworkScope(game);
        for (int width = 64; width <= 1024; width += 64) {
            if (ArtworkCache::shared().lookup(*game.artworkPath, width, scope.first, scope.second)) return true;
        }
        return false;
    };
    const auto decodedCount = [&] {
        return std::count_if(shelf->games().begin(), shelf->games().end(), decoded);
    };
    ASSERT_TRUE(waitUntil([&] { return decoded(shelf->games().front()); }));
    // The page settles: the covers below the fold were never asked for.
    for (int i = 0; i < 40; ++i) QTest::qWait(25);
    EXPECT_LT(decodedCount(), 24) << "covers nobody can see were decoded";
    EXPECT_FALSE(decoded(shelf->games().back()));
    // Scrolled down, the last row is drawn and its covers come (the page's scroll area is the one
    // that holds the shelf: the empty state has one of its own).
    QScrollArea* scroll = nullptr;
    for (QWidget* at = shelf->parentWidget(); at && !scroll; at = at->parentWidget()) {
        scroll = qobject_cast<QScrollArea*>(at);
    }
    ASSERT_TRUE(scroll);
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    ASSERT_TRUE(waitUntil([&] { return decoded(shelf->games().back()); }));
    scroll->verticalScrollBar()->setValue(0);

    // The first cover is rewritten at the same path (the artwork pull got a better one): the shelf
    // shows the new picture, not one it kept for itself.
    auto* coversView = shelf->findChild<QWidget*>(QStringLiteral("shelfCovers"));
    ASSERT_TRUE(coversView);
    const auto count = [&](QColor colour) {
        const QImage shot = coversView->grab().toImage();
        int n = 0;
        for (int y = 0; y < shot.height(); y += 2) {
            for (int x = 0; x < shot.width(); x += 2) {
                const QColor c = shot.pixelColor(x, y);
                if (std::abs(c.red() - colour.red()) < 30 && std::abs(c.green() - colour.green()) < 30 &&
                    std::abs(c.blue() - colour.blue()) < 30) ++n;
            }
        }
        return n;
    };
    ASSERT_TRUE(waitUntil([&] { return count(QColor(220, 30, 30)) > 200; })) << "the first cover never showed";
    std::filesystem::remove(covers.front());
    vantle::testing::writePNG(covers.front(), 240, 360, Image::Pixel{30, 60, 220, 255});
    refresh();
    coversView->update();
    EXPECT_TRUE(waitUntil([&] {
        coversView->update();
        return count(QColor(30, 60, 220)) > 200 && count(QColor(220, 30, 30)) < 20;
    }, 20000)) << "the shelf kept the old picture of a rewritten cover";
}

// The library changes while the person holds the hero's Play on PC down (another game's play time is
// written, the selection moves): the hero shows the same game and action, so its button stays the one
// pressed, and the release still counts as a click.
TEST_F(CoordinatorTest, TheHerosButtonOutlivesRendersThatChangeNothingItShows) {
    const Device device = storedPocket(*store_);
    const auto now = std::chrono::system_clock::now();
    playedHero(*store_, *device.id, now);
    const Game other = stored(*store_, *device.id, "Cave Runner", GameSystem::nes);
    coordinator_->setADBStates({{"SER1", ADBDeviceStatus::device}});
    refresh();

    HomePage& page = showHome(1000, 700);
    ASSERT_TRUE(waitUntil([&] { return page.pageKind() == HomeModel::PageKind::normal && page.heroCard()->primaryButton(); }));
    QPointer<QPushButton> button = page.heroCard()->primaryButton();
    ASSERT_TRUE(button->isEnabled());
    int clicks = 0;
    QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });

    QTest::mousePress(button, Qt::LeftButton);
    ASSERT_TRUE(button->isDown());
    store_->updateGamePlayState(*other.id, now - std::chrono::hours(30), GameStatus::active, 60);
    refresh();
    selection_ = {*other.id};
    page.selectionChanged();
    ASSERT_TRUE(waitUntil([&] {
        const auto shelves = page.shelves();
        return !shelves.empty() && shelves[0]->title() == QStringLiteral("Recently Played");
    })) << "the change reached the page";
    ASSERT_TRUE(button) << "the hero's button was deleted under the press";
    EXPECT_EQ(page.heroCard()->primaryButton(), button.data());
    EXPECT_TRUE(button->isDown());
    QTest::mouseRelease(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}
