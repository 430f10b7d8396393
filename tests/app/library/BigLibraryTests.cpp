// The library window over a library of 20,000 games (a real library file, stored in one batch):
// what its views show while a list is being made, and the rows its search, view switch and sort
// give, held against the library window's ordering rules applied to the whole library at once.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLocale>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "../WindowTestSupport.hpp"
#include "App/MainWindow.hpp"
#include "Library/CoverWall.hpp"
#include "Library/GameTable.hpp"
#include "Library/GamesPage.hpp"
#include "Library/HomePage.hpp"
#include "Library/HomeShelf.hpp"
#include "Library/LibraryPages.hpp"
#include "Library/LibraryStateReader.hpp"
#include "Library/LibraryView.hpp"
#include "Library/LibraryWindowModel.hpp"
#include "Library/VisibleList.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleModels/GameSystem.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

constexpr int bigLibrary = 20000;

class BigLibrary : public apptest::LibraryWindowFixture {
protected:
    // Stores `count` games on one handheld in one batch and waits for the coordinator to publish
    // them. Titles repeat (ties for every order), six systems, every status, some never played,
    // some played at the same moment, two folders per system.
    void storeLibrary(int count) {
        auto store = coordinator_->ensureStore();
        if (!device_.id) device_ = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
        const char* words[] = {"Crystal", "Rally", "Moss", "pixel", "Harbor", "Knight", "Orbit", "Crater", "Lantern", "Comet"};
        const GameSystem systems[] = {GameSystem::nes, GameSystem::snes, GameSystem::gb,
                                      GameSystem::gba, GameSystem::n64, GameSystem::genesis};
        std::vector<Game> games;
        games.reserve(static_cast<std::size_t>(count));
        for (int j = 0; j < count; ++j) {
            Game g;
            g.deviceID = *device_.id;
            g.system = systems[j % 6];
            g.displayName = std::string(words[j % 10]) + " " + words[(j / 10) % 10] + " " + std::to_string(j % 700);
            const std::string folder = "/storage/emulated/0/Roms/" + std::string(toStoredText(g.system)) + (j % 2 ? "/Hacks" : "");
            g.directory = folder;
            g.romPathOrURI = folder + "/" + std::to_string(j) + ".zip";
            g.status = static_cast<GameStatus>(j % 7);
            if (j % 3) g.lastPlayedAt = fromSeconds(1'700'000'000 + (j % 500) * 60);
            games.push_back(std::move(g));
        }
        store->upsertGames(games);
        republish();
        ASSERT_EQ(coordinator_->libraryGames().size(), static_cast<std::size_t>(count));
    }

    // What a page of the window claims about its games: its empty state and its status count.
    struct Claim {
        QString emptyTitle;
        QString count;
    };
    Claim claim() {
        auto& w = window();
        return {w.libraryView()->gamesPage()->emptyTitle(), w.libraryView()->statusCountText()};
    }
    static bool claimsEmpty(const Claim& c) {
        return c.emptyTitle.contains(QStringLiteral("Nothing in this view")) || c.count == QStringLiteral("0 games");
    }

    // Runs the event loop one turn at a time until `done`, failing at the first turn where the page
    // says it has no games while the library has some.
    void neverEmptyUntil(const std::function<bool()>& done, const char* when) {
        QElapsedTimer timer;
        timer.start();
        while (!done()) {
            ASSERT_LT(timer.elapsed(), 120000) << when << ": the list never came";
            const Claim c = claim();
            ASSERT_FALSE(claimsEmpty(c) && !coordinator_->libraryGames().empty())
                << when << ": the page said \"" << c.emptyTitle.toStdString() << "\" and \"" << c.count.toStdString()
                << "\" with " << coordinator_->libraryGames().size() << " games in the library";
            QApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }

    // The list the window's ordering rules give for its current selection, filter, search and sort,
    // made from the whole library.
    std::vector<Game> expectedRows() {
        const auto& m = window().model();
        std::set<int64_t> missing;
        for (const auto& game : coordinator_->gamesMissingArtwork()) {
            if (game.id) missing.insert(*game.id);
        }
        const auto base = VisibleList::baseGames(m.sidebarSelection(), coordinator_->libraryGames(),
                                                 coordinator_->needsAttention(), coordinator_->excludedEngines());
        return VisibleList::visibleResult(base, m.libraryFilter(), VisibleList::trimmedSearch(m.searchText()),
                                          m.librarySort(), missing);
    }

    template <class Games>
    static std::vector<int64_t> ids(const Games& games) {
        std::vector<int64_t> out;
        out.reserve(games.size());
        for (const auto& g : games) out.push_back(g.id.value_or(-1));
        return out;
    }
};

}  // namespace

TEST_F(BigLibrary, AllGamesNeverClaimsToBeEmptyWhileItsGamesAreOnTheirWay) {
    storeLibrary(bigLibrary);
    auto& w = window();
    auto& m = w.model();
    ASSERT_EQ(m.sidebarSelection(), SidebarItem::home());
    for (const auto style : {LibraryStyle::covers, LibraryStyle::list}) {
        SCOPED_TRACE(std::string(rawValue(style)));
        m.setLibraryStyle(style);
        m.setSidebarSelection(SidebarItem::home());
        apptest::settle();
        // The click on All Games, and every turn of the event loop after it, until its games show.
        m.setSidebarSelection(SidebarItem::allGames());
        const Claim first = claim();
        EXPECT_FALSE(claimsEmpty(first)) << "at the click: \"" << first.emptyTitle.toStdString() << "\", \""
                                         << first.count.toStdString() << "\"";
        neverEmptyUntil([&] { return m.visible().size() == static_cast<std::size_t>(bigLibrary); }, "All Games");
        if (HasFatalFailure()) return;
        apptest::settle();
        EXPECT_EQ(w.libraryView()->gamesPage()->emptyTitle(), QString());
        EXPECT_EQ(w.libraryView()->statusCountText(), QLocale().toString(bigLibrary) + QStringLiteral(" games"));
        // A system's page, opened from All Games, either.
        m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::snes));
        EXPECT_FALSE(claimsEmpty(claim()));
        const auto snes = std::count_if(coordinator_->libraryGames().begin(), coordinator_->libraryGames().end(),
                                        [](const Game& g) { return g.system == GameSystem::snes; });
        neverEmptyUntil([&] { return m.visible().size() == static_cast<std::size_t>(snes); }, "SNES");
        if (HasFatalFailure()) return;
    }
}

TEST_F(BigLibrary, AFirstSyncsGamesAreNeverShownAsAnEmptyView) {
    auto& w = window();
    auto& m = w.model();
    m.setSidebarSelection(SidebarItem::allGames());
    apptest::settle();
    // The first sync of a handheld stores its six games and publishes them: the page goes from
    // having no games to showing them without saying in between that the view is empty.
    auto store = coordinator_->ensureStore();
    device_ = store->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "Retroid Pocket 5"});
    std::vector<Game> games;
    for (const char* title : {"Contra", "Tetris", "Zelda", "Metroid", "Kirby", "Mother"}) {
        games.push_back(Game{.deviceID = *device_.id, .displayName = title, .system = GameSystem::nes,
                             .romPathOrURI = std::string("/roms/") + title});
    }
    store->upsertGames(games);
    coordinator_->refresh();
    neverEmptyUntil([&] { return !coordinator_->refreshing() && m.visible().size() == 6; },
                    "the first sync");
    if (HasFatalFailure()) return;
    apptest::settle();
    EXPECT_EQ(w.libraryView()->gamesPage()->emptyTitle(), QString());
    EXPECT_EQ(w.libraryView()->statusCountText(), QStringLiteral("6 games"));
}

TEST_F(BigLibrary, SearchViewSwitchAndSortGiveTheRowsOfTheOrderingRules) {
    storeLibrary(bigLibrary);
    auto& w = window();
    auto& m = w.model();
    auto* page = w.libraryView()->gamesPage();
    m.setSidebarSelection(SidebarItem::allGames());
    // What each view shows is the window's list, and the list is what the rules give.
    auto check = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const auto expectedGames = expectedRows();
        const auto expected = ids(expectedGames);
        // The search applies after its pause, and the list is made off the main thread.
        ASSERT_TRUE(apptest::waitFor([&] { return ids(m.visible()) == expected; }, 120))
            << "the window's list has " << m.visible().size() << " games, the rules give " << expected.size();
        apptest::settle();
        ASSERT_EQ(ids(m.visible()), expected);
        if (m.libraryStyle() == LibraryStyle::covers) {
            EXPECT_EQ(ids(page->wall()->games()), expected);
        } else if (page->sectionTableCount() > 0) {
            // One table per system, each with that system's games in the list's order.
            std::vector<std::vector<int64_t>> wanted;
            for (const auto& [system, members] : LibraryPages::systemSections(expectedGames)) {
                std::vector<int64_t> section;
                for (auto index : members) section.push_back(expectedGames[index].id.value_or(-1));
                wanted.push_back(std::move(section));
            }
            ASSERT_TRUE(apptest::waitFor([&] {
                std::vector<std::vector<int64_t>> shown;
                for (auto* table : page->sectionTables()) shown.push_back(ids(table->rowsModel()->rows()));
                return shown == wanted;
            }, 120)) << "the system tables show other rows";
        } else {
            ASSERT_TRUE(apptest::waitFor([&] { return ids(page->table()->rowsModel()->rows()) == expected; }, 120))
                << "the table shows other rows";
        }
    };
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"All Games, by title", [] {}},
        {"a search key", [&] { w.searchField()->setText(QStringLiteral("c")); }},
        {"a second key", [&] { w.searchField()->setText(QStringLiteral("cr")); }},
        {"a third key", [&] { w.searchField()->setText(QStringLiteral("cra")); }},
        {"a key taken back", [&] { w.searchField()->setText(QStringLiteral("cr")); }},
        {"another search", [&] { w.searchField()->setText(QStringLiteral("Hacks")); }},
        {"a search of a system's name", [&] { w.searchField()->setText(QStringLiteral("snes")); }},
        {"a search that finds nothing", [&] { w.searchField()->setText(QStringLiteral("zzz")); }},
        {"to the list", [&] {
             w.searchField()->setText(QStringLiteral("rally 1"));
             m.setLibraryStyle(LibraryStyle::list);
         }},
        {"the search cleared", [&] { w.searchField()->setText(QString()); }},
        {"by last played", [&] { m.setLibrarySort(LibrarySort::lastPlayed); }},
        {"by system", [&] { m.setLibrarySort(LibrarySort::system); }},
        {"by status", [&] { m.setLibrarySort(LibrarySort::status); }},
        {"a search in another order", [&] { w.searchField()->setText(QStringLiteral("moss")); }},
        {"back to covers", [&] { m.setLibraryStyle(LibraryStyle::covers); }},
        {"a system's page", [&] { m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::gba)); }},
        {"in progress only", [&] { m.setLibraryFilter(LibraryFilter::inProgress); }},
        {"by title again", [&] { m.setLibrarySort(LibrarySort::title); }},
        {"All Games in the list", [&] {
             m.setSidebarSelection(SidebarItem::allGames());
             m.setLibraryStyle(LibraryStyle::list);
         }},
        {"grouped by system", [&] { m.setCoverGroup(CoverGroup::system); }},
        {"grouped, by last played", [&] { m.setLibrarySort(LibrarySort::lastPlayed); }},
        {"grouped, searched", [&] { w.searchField()->setText(QStringLiteral("orbit")); }},
        {"every game, together", [&] {
             m.setCoverGroup(CoverGroup::together);
             m.setLibraryFilter(LibraryFilter::all);
             w.searchField()->setText(QString());
         }},
    };
    for (const auto& step : steps) {
        step.act();
        check(step.what);
        if (HasFatalFailure()) return;
    }
}

// The window's list, the wall and the table name the library's own games (as published by the
// coordinator): a search, a sort or a switch of view copies none of them.
TEST_F(BigLibrary, TheViewsShowTheLibrarysOwnGamesWithoutCopyingThem) {
    storeLibrary(300);
    auto& w = window();
    auto& m = w.model();
    auto* page = w.libraryView()->gamesPage();
    const auto library = coordinator_->sharedLibraryGames();
    const Game* first = library->data();
    const Game* last = first + library->size();
    auto fromLibrary = [&](const auto& games) {
        return std::all_of(games.begin(), games.end(), [&](const Game& g) { return &g >= first && &g < last; });
    };
    struct Step {
        const char* what;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"All Games", [&] { m.setSidebarSelection(SidebarItem::allGames()); }},
        {"a search", [&] { w.searchField()->setText(QStringLiteral("orbit")); }},
        {"to the list", [&] { m.setLibraryStyle(LibraryStyle::list); }},
        {"by last played", [&] { m.setLibrarySort(LibrarySort::lastPlayed); }},
        {"the search cleared", [&] { w.searchField()->setText(QString()); }},
        {"a system's page", [&] { m.setSidebarSelection(SidebarItem::ofSystem(GameSystem::gba)); }},
        {"back to covers", [&] { m.setLibraryStyle(LibraryStyle::covers); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        const auto expected = ids(expectedRows());
        ASSERT_TRUE(apptest::waitFor([&] { return ids(m.visible()) == expected; }, 120))
            << "the list has " << m.visible().size() << " games, the rules give " << expected.size();
        apptest::settle();
        EXPECT_TRUE(fromLibrary(m.visible())) << "the window's list holds copies of the games";
        if (m.libraryStyle() == LibraryStyle::covers) {
            EXPECT_TRUE(fromLibrary(page->wall()->games())) << "the wall holds copies of the games";
        } else {
            EXPECT_TRUE(fromLibrary(page->table()->rowsModel()->rows())) << "the table holds copies of the games";
        }
    }
}

// Home's Recently Played holds every played game but the featured one, newest first: the shelf names
// the library's own games, as the page's played list does, rather than copies of them.
TEST_F(BigLibrary, HomesRecentlyPlayedShowsTheLibrarysOwnGamesNewestFirst) {
    storeLibrary(300);
    auto& w = window();
    ASSERT_EQ(w.model().sidebarSelection(), SidebarItem::home());
    auto* home = w.libraryView()->homePage();
    const auto library = coordinator_->sharedLibraryGames();
    HomeShelf* recent = nullptr;
    ASSERT_TRUE(apptest::waitFor([&] {
        for (auto* shelf : home->shelves()) {
            if (shelf->title() == QStringLiteral("Recently Played")) recent = shelf;
        }
        return recent != nullptr && home->featured().has_value();
    }, 120));
    // The rules: the played games, newest first (equal times in library order), the featured one left out.
    std::vector<const Game*> played;
    for (const auto& game : *library) {
        if (game.lastPlayedAt) played.push_back(&game);
    }
    std::stable_sort(played.begin(), played.end(), [](const Game* a, const Game* b) { return *a->lastPlayedAt > *b->lastPlayedAt; });
    std::vector<const Game*> expected;
    for (const Game* game : played) {
        if (game->id != home->featured()->id) expected.push_back(game);
    }
    std::vector<const Game*> shown;
    for (const auto& game : recent->games()) shown.push_back(&game);
    EXPECT_EQ(shown.size(), expected.size());
    EXPECT_TRUE(shown == expected) << "the shelf shows other games, or copies of the library's";
}

// Home and the inspector read the coordinator's state on nearly every change it makes (a selection,
// a handheld's state): the library's lists come shared, one copy per change of the library, and a
// state already read keeps the list it was given when the library changes.
TEST_F(BigLibrary, TheStateHomeAndTheInspectorReadSharesTheLibraryAndKeepsItsOwn) {
    storeLibrary(50);
    const auto first = LibraryStateReader::read(*coordinator_, {});
    const auto again = LibraryStateReader::read(*coordinator_, {});
    EXPECT_TRUE(again.games.sameListAs(first.games)) << "the games were copied again with nothing changed";
    EXPECT_TRUE(again.libraryGames.sameListAs(first.libraryGames));
    EXPECT_EQ(first.games.get(), coordinator_->games());
    EXPECT_EQ(first.libraryGames.get(), coordinator_->libraryGames());

    Game added;
    added.deviceID = *device_.id;
    added.system = GameSystem::gba;
    added.displayName = "Added Later";
    added.directory = "/storage/emulated/0/Roms/gba";
    added.romPathOrURI = "/storage/emulated/0/Roms/gba/added.zip";
    coordinator_->ensureStore()->upsertGames({added});
    republish();
    ASSERT_EQ(coordinator_->libraryGames().size(), 51u);

    const auto after = LibraryStateReader::read(*coordinator_, {});
    EXPECT_FALSE(after.games.sameListAs(first.games));
    EXPECT_FALSE(after.libraryGames.sameListAs(first.libraryGames));
    EXPECT_EQ(after.games.get(), coordinator_->games());
    EXPECT_EQ(after.libraryGames.get(), coordinator_->libraryGames());
    EXPECT_EQ(first.games.size(), 50u) << "a state read before the change keeps its own list";
    EXPECT_EQ(first.libraryGames.size(), 50u);
}
