/*
 * Checks the library's logic on plain values, with no window made: each test builds its inputs,
 * calls the code and compares the result with a written-out expectation or with a second, direct
 * computation. Small helpers build games, reduce lists of games to titles and group digits, so
 * many expectations read as lists of names. The list tests call sort, filter and search directly,
 * then through a catalog and a row cache that live on across requests and library changes. Option
 * texts, column widths, notices, the status line and page states follow. Several tests carry one
 * object through successive steps, so the order of their statements is part of the check.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "Library/ColumnLayout.hpp"
#include "Library/LibraryNotices.hpp"
#include "Library/LibraryOptions.hpp"
#include "Library/LibraryPages.hpp"
#include "Library/StatusLine.hpp"
#include "Library/VisibleList.hpp"
#include "VantleLibrary/LibraryQuery.hpp"
#include "VantleSupport/Text.hpp"

using namespace vantle;
using namespace vantle::app;

namespace {

// Puts the game on device 1 and gives it an id in every case, even 0, so a test that needs a game
// without one has to reset it. Last play and folder stay at Game's defaults until the test sets
// them.
Game game(int64_t id, std::string title, GameSystem system = GameSystem::nes, GameStatus status = GameStatus::unplayed) {
    Game g;
    g.id = id;
    g.deviceID = 1;
    g.displayName = std::move(title);
    g.system = system;
    g.status = status;
    return g;
}

// Order and duplicates are kept, so comparing the result checks the sort as well as which games
// are there.
std::vector<std::string> titles(const std::vector<Game>& games) {
    std::vector<std::string> out;
    for (const auto& g : games) out.push_back(g.displayName);
    return out;
}

// A comma goes before a digit when the digits still to come, that one included, are a multiple of
// three: in 1234 this holds at j = 1 with 3 left, giving "1,234". The j > 0 test keeps 123456 from
// starting with a comma. It expects counts of zero or more, since a minus sign would be counted as
// a digit.
std::string grouped(int64_t n) {
    std::string digits = std::to_string(n), out;
    for (std::size_t j = 0; j < digits.size(); ++j) {
        if (j > 0 && (digits.size() - j) % 3 == 0) out += ',';
        out += digits[j];
    }
    return out;
}

}  // namespace

// A plain byte comparison would fail here twice: it puts "Bomberman" before "aladdin", capitals
// being lower, and "Zelda 10" before "Zelda 2", as '1' is below '2'.
TEST(VisibleList, TitleOrderIsTheFileManagersOrder) {
    const auto out = VisibleList::sorted({game(1, "Zelda 10"), game(2, "Bomberman"), game(3, "Zelda 2"), game(4, "aladdin")},
                                         LibrarySort::title);
    EXPECT_EQ(titles(out), (std::vector<std::string>{"aladdin", "Bomberman", "Zelda 2", "Zelda 10"}));
}

TEST(VisibleList, OrdersByLastPlayedSystemAndStatusWithTitleTies) {
    // Takes the game by value and returns the changed copy; a larger offset means a later play.
    auto played = [](Game g, int seconds) {
        g.lastPlayedAt = fromSeconds(1'700'000'000 + seconds);
        return g;
    };
    // Games never played go after the dated ones. They are passed with B before A, so a sort that
    // merely kept the input order for equal rows would fail.
    const std::vector<Game> games{game(1, "Never B"), played(game(2, "Old"), 10), game(3, "Never A"),
                                  played(game(4, "New"), 99)};
    EXPECT_EQ(titles(VisibleList::sorted(games, LibrarySort::lastPlayed)),
              (std::vector<std::string>{"New", "Old", "Never A", "Never B"}));

    // The two Game Boy Advance games tie on the system, and their titles put "Advance Wars" first
    // although "Metroid" comes first in the input.
    const std::vector<Game> systems{game(1, "Metroid", GameSystem::gba), game(2, "Contra", GameSystem::nes),
                                    game(3, "Asteroids", GameSystem::atari2600), game(4, "Advance Wars", GameSystem::gba)};
    // Atari 2600, Game Boy Advance, NES (display names by code points).
    EXPECT_EQ(titles(VisibleList::sorted(systems, LibrarySort::system)),
              (std::vector<std::string>{"Asteroids", "Advance Wars", "Metroid", "Contra"}));

    // By title alone "Finished" would come second; its place after "Stuck" shows that the status
    // has a rank of its own.
    const std::vector<Game> statuses{game(1, "Unplayed", GameSystem::nes, GameStatus::unplayed),
                                     game(2, "Finished", GameSystem::nes, GameStatus::finished),
                                     game(3, "Stuck", GameSystem::nes, GameStatus::stuck),
                                     game(4, "Paused", GameSystem::nes, GameStatus::paused),
                                     game(5, "Active", GameSystem::nes, GameStatus::active)};
    EXPECT_EQ(titles(VisibleList::sorted(statuses, LibrarySort::status)),
              (std::vector<std::string>{"Active", "Paused", "Stuck", "Finished", "Unplayed"}));
}

TEST(VisibleList, FiltersSearchesAndKeepsIdlessGamesOutOfTheMissingFilter) {
    // The helper has set an id of 0, which is still an id; the reset is what makes this game one
    // without.
    auto noID = game(0, "Ghost");
    noID.id.reset();
    // Neither the title nor the system contains "puzzle", so a match on that word can come from
    // the folder alone, and the capitals of the query have to be folded.
    auto inFolder = game(7, "Tetris", GameSystem::gb);
    inFolder.directory = "/sdcard/Roms/puzzle";
    const std::vector<Game> base{game(1, "Started", GameSystem::nes, GameStatus::started), game(2, "Dropped", GameSystem::nes, GameStatus::dropped),
                                 game(3, "Fresh"), noID, inFolder};
    // Ids 2 and 3 are "Dropped" and "Fresh". "Ghost" has no id to look up, so the missing filter
    // leaves it out while the all and unplayed filters keep it.
    const std::set<int64_t> missing{2, 3};
    struct Case {
        LibraryFilter filter;
        std::string query;
        std::vector<std::string> expected;
    };
    // The expected titles are in title order, not in the order of the base list. Filter and search
    // have to hold together: "fresh" does match a game, but that game is unplayed, so under the
    // played filter the answer is empty.
    const Case cases[] = {
        {LibraryFilter::all, "", {"Dropped", "Fresh", "Ghost", "Started", "Tetris"}},
        {LibraryFilter::inProgress, "", {"Started"}},
        {LibraryFilter::played, "", {"Dropped"}},
        {LibraryFilter::unplayed, "", {"Fresh", "Ghost", "Tetris"}},
        {LibraryFilter::missing, "", {"Dropped", "Fresh"}},
        {LibraryFilter::all, "PUZZLE", {"Tetris"}},          // the folder
        {LibraryFilter::all, "gb", {"Tetris"}},              // the system's name
        {LibraryFilter::unplayed, "fre", {"Fresh"}},
        {LibraryFilter::played, "fresh", {}},
    };
    for (const auto& c : cases) {
        // One expectation serves the whole table, so a failure has to carry the filter and query
        // of its row.
        SCOPED_TRACE(std::string(rawValue(c.filter)) + " / " + c.query);
        EXPECT_EQ(titles(VisibleList::visibleResult(base, c.filter, c.query, LibrarySort::title, missing)), c.expected);
    }
}

TEST(VisibleList, TheSearchFindsWhatTheLibrarysQueryFinds) {
    // Composed and decomposed accents, case folding (ß, Greek), a folder, the system's name; each
    // query asked twice, so the second answer comes from the texts kept from the first.
    auto decomposed = game(1, "Poke\u0301mon Red", GameSystem::gb);
    auto composed = game(2, "Pok\u00e9mon Blue", GameSystem::gb);
    auto street = game(3, "Stra\u00dfe", GameSystem::snes);
    // The title is in Greek capitals and its query below in small letters, which ASCII case
    // folding would leave unequal.
    auto greek = game(4, "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u0399\u0391", GameSystem::nes);
    auto inFolder = game(5, "Tetris", GameSystem::gb);
    inFolder.directory = "/sdcard/Roms/Pu\u00dfle";
    const std::vector<Game> base{decomposed, composed, street, greek, inFolder};
    // The expectation comes from LibraryQuery::matches and not from a written list, so the
    // window's search is held to the library's own rule for each query, whatever that rule
    // answers.
    for (const std::string query : {"pok\u00e9mon", "POKE\u0301MON", "strasse", "STRASSE", "\u03bf\u03b4\u03c5\u03c3",
                                    "pussle", "game boy", "gb", "mon r", "\u00e9", "x"}) {
        std::vector<std::string> expected;
        // Sorting before matching gives the same order as matching before sorting, because
        // dropping rows does not move the others.
        for (const auto& g : VisibleList::sorted(base, LibrarySort::title)) {
            if (LibraryQuery::matches(g, query)) expected.push_back(g.displayName);
        }
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(query);
            EXPECT_EQ(titles(VisibleList::visibleResult(base, LibraryFilter::all, query, LibrarySort::title, {})), expected);
        }
    }
}

TEST(VisibleList, TheKeptRowsGiveWhatTheRulesGiveForEveryRequestInTurn) {
    // One cache asked in turn, as the window asks it: keys typed and taken back (a key that
    // composes with the one before it, a fold that changes the needle), the view's selection,
    // filter and sort changed, the missing set and the library replaced. Each answer is what the
    // filter, search and sort of the whole selection give.
    std::vector<Game> library;
    // Ten names over sixty games give each name six times, so title ties are common and the order
    // among them is tested too.
    const char* names[] = {"Pok\u00e9mon Red", "Poke\u0301mon Blue", "Stra\u00dfe", "Zelda 10", "Zelda 2", "zelda",
                           "Kirby", "Metroid", "Pocket Kart", "aladdin"};
    const GameSystem systems[] = {GameSystem::gb, GameSystem::nes, GameSystem::snes};
    // Name, system and status repeat every 10, 3 and 7 games. Games 30 apart share name and system
    // but not the status number, so the filters cut across the names.
    for (int j = 0; j < 60; ++j) {
        Game g = game(j + 1, names[j % 10], systems[j % 3], static_cast<GameStatus>(j % 7));
        // Every fourth game stays unplayed, 15 of the 60. The others share five play times a
        // minute apart, which forces ties when sorting by last played.
        if (j % 4) g.lastPlayedAt = fromSeconds(1'700'000'000 + (j % 5) * 60);
        // These are the twelve games named "Pokémon Red" or "zelda"; "pussle" appears in no title,
        // so it has to find them by folder.
        if (j % 5 == 0) g.directory = "/sdcard/Roms/Pu\u00dfle";
        library.push_back(g);
    }
    // A copy the catalog can share: later edits to the local vector do not reach it, so a changed
    // library needs a new list and a new catalog.
    auto shared = std::make_shared<const std::vector<Game>>(library);
    auto catalog = VisibleList::makeCatalog(shared);
    // Ids are j + 1, so of these four only 4 falls on a Game Boy game. The request for that system
    // with the missing filter therefore gives one row, a "Zelda 10".
    auto missing = std::make_shared<const std::set<int64_t>>(std::set<int64_t>{3, 4, 9, 30});
    struct Request {
        SidebarItem selection;
        LibraryFilter filter;
        LibrarySort sort;
        std::string query;
    };
    const auto all = SidebarItem::allGames();
    const auto gb = SidebarItem::ofSystem(GameSystem::gb);
    // The order of the requests is part of the test. Going back from "pokémon" to "po" has to
    // bring "Pocket Kart" back, which a cache that just narrowed its last rows would have lost.
    // Keep new requests next to those they should disturb.
    const std::vector<Request> requests = {
        {all, LibraryFilter::all, LibrarySort::title, ""},
        {all, LibraryFilter::all, LibrarySort::title, "p"},
        {all, LibraryFilter::all, LibrarySort::title, "po"},
        {all, LibraryFilter::all, LibrarySort::title, "poke"},
        {all, LibraryFilter::all, LibrarySort::title, "poke\u0301"},
        {all, LibraryFilter::all, LibrarySort::title, "pok\u00e9mon"},
        {all, LibraryFilter::all, LibrarySort::title, "po"},
        {all, LibraryFilter::all, LibrarySort::title, "stra"},
        {all, LibraryFilter::all, LibrarySort::title, "stras"},
        {all, LibraryFilter::all, LibrarySort::title, "strass"},
        {all, LibraryFilter::all, LibrarySort::title, "STRASSE"},
        {all, LibraryFilter::all, LibrarySort::lastPlayed, "STRASSE"},
        {all, LibraryFilter::all, LibrarySort::lastPlayed, "pussle"},
        {all, LibraryFilter::all, LibrarySort::system, "game"},
        {all, LibraryFilter::all, LibrarySort::system, "game boy"},
        {all, LibraryFilter::inProgress, LibrarySort::status, ""},
        {all, LibraryFilter::played, LibrarySort::status, "zelda"},
        {gb, LibraryFilter::all, LibrarySort::title, "zelda"},
        {gb, LibraryFilter::missing, LibrarySort::title, ""},
        {gb, LibraryFilter::unplayed, LibrarySort::lastPlayed, ""},
        {all, LibraryFilter::missing, LibrarySort::title, ""},
        {all, LibraryFilter::all, LibrarySort::title, "\u0301"},
        {all, LibraryFilter::all, LibrarySort::title, "x"},
        {all, LibraryFilter::all, LibrarySort::title, "xy"},
    };
    // One cache for the whole test: with a new one for each request, rows left over from an
    // earlier request could never show up as a wrong answer.
    VisibleList::RowCache cache;
    // Captures by reference, so the new missing set, library and catalog assigned further down are
    // what later calls use. Library and catalog have to be replaced together, as the expected side
    // reads the one and the cache the other.
    auto ask = [&](const Request& r, const std::string& step) {
        SCOPED_TRACE(step + " " + r.selection.text() + " " + std::string(rawValue(r.filter)) + " " +
                     std::string(rawValue(r.sort)) + " '" + r.query + "'");
        // Computed afresh from the whole library each time, with nothing from the cache. The
        // attention list and exclusions are empty because no request selects the games that need
        // attention.
        const auto expected = VisibleList::visibleResult(VisibleList::baseGames(r.selection, *shared, {}, {}), r.filter,
                                                         r.query, r.sort, *missing);
        const auto got = cache.visible(catalog, r.selection, r.filter, r.sort, r.query, missing);
        // Whole games are compared, not titles: with names shared by several games, titles alone
        // would not show two of them swapped.
        EXPECT_EQ(got.games.toVector(), expected);
        // Counts the missing artwork among the rows shown, not the size of the missing set: for
        // the Game Boy request above that is 1 out of four ids.
        int64_t missingArt = 0;
        // The id is tested before it is read, so a game without one counts as 0.
        for (const auto& g : expected) missingArt += g.id && missing->contains(*g.id) ? 1 : 0;
        EXPECT_EQ(got.missingArt, missingArt);
    };
    for (const auto& r : requests) ask(r, "first library");
    // Another missing set, then another library (a game gone, one renamed, one added).
    missing = std::make_shared<const std::set<int64_t>>(std::set<int64_t>{1, 2, 50});
    // Selection, filter, sort and query equal those of an earlier request; the set alone differs,
    // with ids 1, 2 and 50 in place of 3, 4, 9 and 30. Rows kept for the old set would be wrong
    // here.
    ask({all, LibraryFilter::missing, LibrarySort::title, ""}, "another missing set");
    // This removes id 6, a "zelda". From here on a game's position is no longer its id minus one,
    // so rows remembered as positions in the first library would point at the wrong games.
    library.erase(library.begin() + 5);
    library[0].displayName = "Alpha";
    library.push_back(game(100, "Pokemon Green", GameSystem::gb));
    shared = std::make_shared<const std::vector<Game>>(library);
    // Made after the first library's, as a republish makes it: it takes the texts the two share.
    catalog = VisibleList::makeCatalog(shared, catalog);
    // The cache is not cleared in between: it has to notice the new catalog by itself and give up
    // the rows of the first.
    for (const auto& r : requests) ask(r, "second library");
}

// A catalog keeps each game's sort key and search forms; the catalog of a library published again
// (after a sync) takes those of the titles and folders the one before it had, and makes the others.
TEST(VisibleList, ACatalogTakesThePreviousCatalogsTextsForTheTitlesAndFoldersItHadAndMakesTheRest) {
    std::vector<Game> library{game(1, "Pok\u00e9mon Crystal", GameSystem::gbc), game(2, "Stra\u00dfe Racer", GameSystem::gb)};
    library[1].directory = "/sdcard/Roms/Racing";
    auto first = VisibleList::makeCatalog(std::make_shared<const std::vector<Game>>(library));
    // An assertion that stops the test, because the indexes below would otherwise read past the
    // end of a short vector.
    ASSERT_EQ(first->titleKeys.size(), 2u);
    EXPECT_EQ(first->titleKeys[0], text::numericSortKey("Pok\u00e9mon Crystal"));
    EXPECT_EQ(first->foldedTitles[1], LibraryQuery::searchForm("Stra\u00dfe Racer"));
    EXPECT_EQ(first->foldedFolders[1], LibraryQuery::searchForm("/sdcard/Roms/Racing"));
    EXPECT_TRUE(first->foldedFolders[0].empty()) << "a game without a folder";

    // What the previous catalog says is taken as it is (here marked, to be told apart from a text
    // made again).
    auto marked = std::make_shared<VisibleList::Catalog>();
    // The three text vectors run parallel to the games: entry 0 belongs to the Pokémon game and
    // entry 1 to the Straße one, so both pushes are needed in each of them.
    marked->games = first->games;
    marked->titleKeys.push_back("key of Pokemon");
    marked->titleKeys.push_back("key of Strasse");
    marked->foldedTitles.push_back("pokemon crystal (kept)");
    marked->foldedTitles.push_back("strasse racer (kept)");
    marked->foldedFolders.push_back("");
    marked->foldedFolders.push_back("racing (kept)");
    // The next library: the two games swapped places, the second renamed, a third added in the
    // first one's folder.
    std::vector<Game> next{game(2, "Stra\u00dfe Racer 2", GameSystem::gb), game(1, "Pok\u00e9mon Crystal", GameSystem::gbc),
                           game(3, "Zelda", GameSystem::nes)};
    // The renamed game stays in its folder. Its title texts have to be made again while its folder
    // text is still taken over, so the two are looked up separately.
    next[0].directory = "/sdcard/Roms/Racing";
    next[2].directory = "/sdcard/Roms/Racing";
    auto again = VisibleList::makeCatalog(std::make_shared<const std::vector<Game>>(next), marked);
    ASSERT_EQ(again->titleKeys.size(), 3u);
    EXPECT_EQ(again->titleKeys[0], text::numericSortKey("Stra\u00dfe Racer 2"));
    EXPECT_EQ(again->foldedTitles[0], LibraryQuery::searchForm("Stra\u00dfe Racer 2"));
    // No computation on the title yields this marker, so it can only come from the previous
    // catalog. It stood at 0 there and stands at 1 here, which rules out reuse by position.
    EXPECT_EQ(again->titleKeys[1], "key of Pokemon");
    EXPECT_EQ(again->foldedTitles[1], "pokemon crystal (kept)");
    EXPECT_EQ(again->titleKeys[2], text::numericSortKey("Zelda"));
    EXPECT_EQ(again->foldedFolders[0], "racing (kept)");
    EXPECT_TRUE(again->foldedFolders[1].empty());
    // The game is new but its folder is not: folder texts are reused by folder, whichever game
    // they were made for.
    EXPECT_EQ(again->foldedFolders[2], "racing (kept)");
    // The test lets go of both earlier catalogs before it reads the new one a last time.
    marked.reset();
    first.reset();
    EXPECT_EQ(again->foldedTitles[2], LibraryQuery::searchForm("Zelda"));
}

TEST(VisibleList, SelectionsOfferTheirGamesAndAttentionLeavesExcludedSystemsOut) {
    const std::vector<Game> library{game(1, "Mario", GameSystem::nes), game(2, "Tetris", GameSystem::gb)};
    auto excludedGame = game(3, "Hidden", GameSystem::snes);
    const std::vector<Game> attention{game(1, "Mario", GameSystem::nes), excludedGame};
    // Exclusions are kept by device. The helper puts each game on device 1, so of the attention
    // list "Hidden" (SNES) drops out and "Mario" (NES) stays. The library passed in has no SNES
    // game, so the exclusion can show only there.
    const DeviceEngineFilter::Exclusions excluded{{1, {GameSystem::snes}}};
    EXPECT_EQ(titles(VisibleList::baseGames(SidebarItem::allGames(), library, attention, excluded)),
              (std::vector<std::string>{"Mario", "Tetris"}));
    EXPECT_EQ(titles(VisibleList::baseGames(SidebarItem::ofSystem(GameSystem::gb), library, attention, excluded)),
              (std::vector<std::string>{"Tetris"}));
    EXPECT_EQ(titles(VisibleList::baseGames(SidebarItem::needsAttention(), library, attention, excluded)),
              (std::vector<std::string>{"Mario"}));
    // These selections show no plain list of games. Even device 1, which owns all the games here,
    // gives an empty base.
    for (const auto& other : {SidebarItem::home(), SidebarItem::devices(), SidebarItem::ofDevice(1)}) {
        EXPECT_TRUE(VisibleList::baseGames(other, library, attention, excluded).empty());
    }
}

TEST(VisibleList, SearchTrimsSpacesAndTabsButNotLineBreaks) {
    EXPECT_EQ(VisibleList::trimmedSearch("  zelda\t"), "zelda");
    // An ideographic space and a no-break space are trimmed too, so a test for ASCII blanks would
    // not be enough.
    EXPECT_EQ(VisibleList::trimmedSearch("\u3000mario\u00A0"), "mario");
    EXPECT_EQ(VisibleList::trimmedSearch("   "), "");
    // Line breaks at the ends stay in the query.
    EXPECT_EQ(VisibleList::trimmedSearch("\nmetroid\n"), "\nmetroid\n");
    EXPECT_EQ(VisibleList::trimmedSearch(" Pokémon "), "Pokémon");
}

TEST(LibraryOptions, StoredTextsRoundTripAndUnknownTextGivesNone) {
    // Goes through the lists of values, so a value in them whose stored text cannot be read back
    // fails here without a new line in the test.
    for (auto f : allLibraryFilters) EXPECT_EQ(libraryFilterFrom(rawValue(f)), f);
    for (auto s : allLibrarySorts) EXPECT_EQ(librarySortFrom(rawValue(s)), s);
    EXPECT_EQ(libraryStyleFrom("list"), LibraryStyle::list);
    EXPECT_EQ(coverGroupFrom("system"), CoverGroup::system);
    EXPECT_FALSE(libraryFilterFrom("everything"));
    // Stored texts are matched with their case, so "Title" with a capital is not taken for the
    // title sort.
    EXPECT_FALSE(librarySortFrom("Title"));
    EXPECT_FALSE(libraryStyleFrom(""));
    EXPECT_EQ(title(LibraryFilter::missing), "No artwork");
    EXPECT_EQ(title(LibrarySort::lastPlayed), "Last played");
    EXPECT_EQ(SidebarItem::ofDevice(7), SidebarItem::ofDevice(7));
    // Two items of the same kind are equal only if the device they carry is equal too.
    EXPECT_NE(SidebarItem::ofDevice(7), SidebarItem::ofDevice(8));
    EXPECT_NE(SidebarItem::ofSystem(GameSystem::nes), SidebarItem::allGames());
}

TEST(ColumnLayout, InspectorWidthIsClampedByTheWindow) {
    struct Case {
        double stored, window, drawn;
    };
    // The width is held between 280 and 480: 200 is raised and 600 lowered. The window sets a
    // further limit: 450 in a window of 760 gives 400, well inside those bounds. In a window of
    // 600 the lower bound wins and 280 is drawn.
    for (const Case c : {Case{300, 1000, 300}, Case{300, 600, 280}, Case{200, 1280, 280}, Case{600, 1280, 480},
                         Case{450, 760, 400}}) {
        ColumnLayout layout;
        layout.inspectorWidth = c.stored;
        layout.availableWidth = c.window;
        EXPECT_EQ(layout.clampedInspectorWidth(), c.drawn) << c.stored << " in " << c.window;
    }
    // NaN compares false with both bounds, so a plain clamp would let it through. It and infinity
    // fall back to 300, and not to the nearest limit.
    EXPECT_EQ(ColumnLayout::validInspectorWidth(std::numeric_limits<double>::quiet_NaN()), 300);
    EXPECT_EQ(ColumnLayout::validInspectorWidth(std::numeric_limits<double>::infinity()), 300);
    EXPECT_EQ(ColumnLayout::validInspectorWidth(350), 350);
}

TEST(ColumnLayout, SidebarFoldsAt840StaysHiddenAt939AndReturnsAt940) {
    ColumnLayout layout;
    layout.fitSidebar(1280);
    EXPECT_TRUE(layout.sidebarVisible);
    layout.fitSidebar(840);
    EXPECT_FALSE(layout.sidebarVisible);
    EXPECT_TRUE(layout.sidebarAutoFolded);
    // Folding and returning have different widths, so between them the answer depends on what came
    // before. One layout has to go through these widths in this order; a new one started at 939
    // would not test it.
    layout.fitSidebar(939);
    EXPECT_FALSE(layout.sidebarVisible);
    layout.fitSidebar(940);
    EXPECT_TRUE(layout.sidebarVisible);
    EXPECT_FALSE(layout.sidebarAutoFolded);

    // Hidden by the user: no width brings it back.
    layout.setSidebarVisibleByUser(false);
    // All three widths lie above 940, where a fold made by the rule would have ended.
    for (double w : {1200.0, 1600.0, 2400.0}) {
        layout.fitSidebar(w);
        EXPECT_FALSE(layout.sidebarVisible);
    }
    // Shown by the user while narrow: it stays until the next width change finds it too narrow.
    ColumnLayout narrow;
    narrow.fitSidebar(800);
    narrow.setSidebarVisibleByUser(true);
    // Showing the sidebar clears the mark of the automatic fold. The fit to 790 sets it again, so
    // that fold counts as the rule's and not as the user's wish.
    EXPECT_FALSE(narrow.sidebarAutoFolded);
    narrow.fitSidebar(790);
    EXPECT_FALSE(narrow.sidebarVisible);
    EXPECT_TRUE(narrow.sidebarAutoFolded);
}

// The sidebar the person shows in a window too narrow for three columns takes the inspector's
// place for as long as it stays shown there; a sidebar folded by the rule, or hidden, or a window
// wide enough, leaves the inspector where it is.
TEST(ColumnLayout, ASidebarShownInANarrowWindowTakesTheInspectorsPlace) {
    struct Case {
        const char* what;
        double window;
        bool shownByPerson;
        bool sidebarVisible, inspectorFolded;
    };
    // 859 and 860 stand on either side of the limit: from 860 on, the shown sidebar and the
    // inspector fit together.
    for (const Case c : {Case{"640, folded by the rule", 640, false, false, false},
                         Case{"640, shown by the person", 640, true, true, true},
                         Case{"859, shown by the person", 859, true, true, true},
                         Case{"860, shown by the person", 860, true, true, false},
                         Case{"1280", 1280, false, true, false}}) {
        ColumnLayout layout;
        // The fit has to come before the user's choice. The other way round, the fit would fold
        // the sidebar again and the shown cases would test nothing.
        layout.fitSidebar(c.window);
        if (c.shownByPerson) layout.setSidebarVisibleByUser(true);
        EXPECT_EQ(layout.sidebarVisible, c.sidebarVisible) << c.what;
        EXPECT_EQ(layout.inspectorFolded(), c.inspectorFolded) << c.what;
        // Sidebar and page have their room beside each other whenever the inspector gives way.
        if (layout.inspectorFolded()) EXPECT_GE(c.window, 180 + 240) << c.what;
    }
    ColumnLayout layout;
    layout.fitSidebar(640);
    layout.setSidebarVisibleByUser(true);
    // The steps below start from a folded inspector; without it they would pass for the wrong
    // reason, so the test stops here.
    ASSERT_TRUE(layout.inspectorFolded());
    layout.setSidebarVisibleByUser(false);
    EXPECT_FALSE(layout.inspectorFolded()) << "the sidebar hidden again gives the inspector back";
    layout.setSidebarVisibleByUser(true);
    layout.fitSidebar(700);  // the window made wider, still too narrow: the rule folds the sidebar
    EXPECT_FALSE(layout.sidebarVisible);
    EXPECT_FALSE(layout.inspectorFolded());
}

TEST(ColumnLayout, DragAndAccessibilityStepsStayWithinLimits) {
    ColumnLayout layout;
    // A negative offset widens the inspector and a positive one narrows it. Both offsets are far
    // larger than the 200 between the limits, so each drag ends on a limit.
    layout.drag(-500);
    EXPECT_EQ(layout.inspectorWidth, 480);
    layout.drag(+1000);
    EXPECT_EQ(layout.inspectorWidth, 280);
    layout.endDrag();

    ColumnLayout low;
    low.inspectorWidth = 200;
    low.drag(-10);  // starts from the drawn 280, not the stored 200
    EXPECT_EQ(low.inspectorWidth, 290);

    ColumnLayout steps;
    // The same object is stepped three times from its default, so each value builds on the last,
    // 20 apart.
    for (double expected : {320.0, 340.0, 360.0}) {
        steps.increment();
        EXPECT_EQ(steps.inspectorWidth, expected);
    }
    steps.inspectorWidth = 480;
    steps.increment();
    EXPECT_EQ(steps.inspectorWidth, 480);
    // A full step down would give 270, so the lower limit cuts it to 280.
    steps.inspectorWidth = 290;
    steps.decrement();
    EXPECT_EQ(steps.inspectorWidth, 280);
}

TEST(LibraryNotices, PriorityOrderKeysAndLifetimes) {
    LibraryNotices::Inputs in;
    EXPECT_TRUE(LibraryNotices::build(in).empty());
    in.quitNotice = "Quit Zelda";
    in.launchFlash = "Launching Zelda on Retroid Pocket 5";
    in.errorMessage = "A session is already running";
    in.issues = {SetupIssue::adbMissing(), SetupIssue::streamServerMismatch("2.0")};
    in.recoveryNotice = "Closed 1 session";
    in.syncNotice = LibraryNotice::SyncIssue{4, true, "Couldn't sync RP5"};
    in.hasArmedSession = true;
    auto notices = LibraryNotices::build(in);
    // front() on an empty vector is undefined, so the test has to stop here if nothing was built.
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.front().kind, LibraryNotice::Kind::armed);
    in.sessionActive = true;  // an armed session with an active phase is no armed notice
    notices = LibraryNotices::build(in);
    // Keys hold the kind and the text, so one comparison checks the order and the words. The order
    // does not follow the one in which the fields were set: the recovery notice was set before the
    // sync issue and comes after it. Each setup issue gets a notice of its own.
    std::vector<std::string> keys;
    for (const auto& n : notices) keys.push_back(n.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"quit|Quit Zelda", "launch|Launching Zelda on Retroid Pocket 5",
                                              "error|A session is already running", "setup|adbMissing",
                                              "setup|streamServerMismatch 2.0", "syncIssue|Couldn't sync RP5",
                                              "recovery|Closed 1 session"}));
    // The indexes are those of the key list above: the quit notice lasts 5 s and the launch notice
    // 3 s, while the error and setup notices have no lifetime.
    EXPECT_EQ(notices[0].lifetime(), std::chrono::milliseconds(5000));
    EXPECT_EQ(notices[1].lifetime(), std::chrono::milliseconds(3000));
    EXPECT_FALSE(notices[2].lifetime());
    EXPECT_FALSE(notices[3].lifetime());
    // A setup notice's id carries its detail, which keeps two issues apart. The sync issue's id
    // leaves out the text its key has, so a changed text gives a new key under the same id.
    EXPECT_EQ(notices[4].id(), "setup|streamServerMismatch 2.0");
    EXPECT_EQ(notices[5].id(), "syncIssue");

    // While a quit ends the stream and while it backs the saves up, the session's notice goes
    // before the game's closing.
    in.quitUnderWay = true;
    // All the earlier inputs are still set, the error and the launch among them, and still the
    // session's notice and the quit come first.
    for (const char* said : {"Quitting Zelda…", "Quitting the session and saving."}) {
        in.sessionPillText = said;
        notices = LibraryNotices::build(in);
        ASSERT_GE(notices.size(), 2u);
        EXPECT_EQ(notices[0].key(), std::string("session|") + said);
        EXPECT_EQ(notices[1].key(), "quit|Quit Zelda");
    }
}

// While a quit waits for a silent handheld, the armed notice carries the quit's words; what went
// wrong meanwhile (a choice refused) goes before it, and without it the armed notice is first.
TEST(LibraryNotices, AQuitWaitingForTheHandheldIsSaidByTheArmedNoticeAfterARefusal) {
    LibraryNotices::Inputs in;
    in.hasArmedSession = true;
    // The armed flag brings the notice and this text supplies its words. The session's phase is
    // left at its default here, as an active one would take the armed notice away.
    in.quitWaitingText = "Couldn't reach Retroid Pocket 5";
    in.errorMessage = "The game can't be left on Retroid Pocket 5 while it doesn't answer.";
    in.recoveryNotice = "Closed 1 session";
    std::vector<std::string> keys;
    for (const auto& n : LibraryNotices::build(in)) keys.push_back(n.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"error|The game can't be left on Retroid Pocket 5 while it doesn't answer.",
                                              "armed|Couldn't reach Retroid Pocket 5", "recovery|Closed 1 session"}));
    in.errorMessage.reset();
    // The loop below appends, so keys left from the first build would be compared as well.
    keys.clear();
    for (const auto& n : LibraryNotices::build(in)) keys.push_back(n.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"armed|Couldn't reach Retroid Pocket 5", "recovery|Closed 1 session"}));
}

TEST(StatusLine, CountsAndDescriptionsBySelection) {
    StatusLine::Inputs in;
    // One set of inputs goes through the whole test, so a value set in one step still holds in the
    // next until it is changed.
    in.selection = SidebarItem::allGames();
    in.visibleCount = 1;
    EXPECT_EQ(StatusLine::count(in, grouped), "1 game");
    in.visibleCount = 0;
    // Zero takes the plural; 1 alone takes the singular.
    EXPECT_EQ(StatusLine::count(in, grouped), "0 games");
    in.visibleCount = 1234;
    EXPECT_EQ(StatusLine::count(in, grouped), "1,234 games");
    // With a search applied the same number is counted as matches instead of games.
    in.appliedSearch = "zel";
    EXPECT_EQ(StatusLine::count(in, grouped), "1,234 matches");
    in.selection = SidebarItem::home();
    in.libraryGameCount = 1;
    EXPECT_EQ(StatusLine::count(in, grouped), "1 game");  // Home counts games even while a search is applied

    in.selection = SidebarItem::devices();
    in.deviceCount = 3;
    in.connectedCount = 1;
    EXPECT_EQ(StatusLine::count(in, grouped), "3 devices");
    EXPECT_EQ(StatusLine::meta(in, grouped), "1 connected");
    in.connectedCount = 0;
    EXPECT_EQ(StatusLine::meta(in, grouped), "None connected");
    in.connectedCount = 1200;
    // The connected count is written without grouping although the formatter is passed in, unlike
    // the count of games.
    EXPECT_EQ(StatusLine::meta(in, grouped), "1200 connected");

    in.selection = SidebarItem::ofDevice(99);
    in.appliedSearch.clear();
    in.selectedDeviceGames = 0;
    // A device that is gone has no name, which leaves the description empty while the count still
    // reads "0 games".
    in.deviceName = "";
    EXPECT_EQ(StatusLine::count(in, grouped), "0 games");
    EXPECT_EQ(StatusLine::meta(in, grouped), "");

    in.selection = SidebarItem::ofSystem(GameSystem::nes);
    in.filter = LibraryFilter::inProgress;
    in.visibleMissingArt = 2;
    // Filter and artwork are two parts joined by a middle dot. Either can be absent, and then no
    // dot is written, as the next steps show.
    EXPECT_EQ(StatusLine::meta(in, grouped), "In progress \u00B7 2 missing artwork");
    in.filter = LibraryFilter::all;
    in.visibleMissingArt = 0;
    EXPECT_EQ(StatusLine::meta(in, grouped), "");
    in.visibleMissingArt = 1;
    EXPECT_EQ(StatusLine::meta(in, grouped), "1 missing artwork");
    in.filter = LibraryFilter::missing;
    // One missing cover is still counted in the inputs, but the filter's own title already says
    // it, so the number is left out.
    EXPECT_EQ(StatusLine::meta(in, grouped), "No artwork");

    // Gives the first connected device, index 1 here. With none connected it falls back to the
    // first device, and with no devices at all there is no index to give.
    EXPECT_EQ(StatusLine::connectedDeviceIndex({false, true, true}), 1u);
    EXPECT_EQ(StatusLine::connectedDeviceIndex({false, false}), 0u);
    EXPECT_FALSE(StatusLine::connectedDeviceIndex({}));
}

TEST(LibraryPages, EmptyStatesTakeTheFirstMatchingRow) {
    using LibraryPages::EmptyState;
    using LibraryPages::LoadState;
    struct Case {
        LoadState load;
        bool games, libraryGames, devices;
        std::string search;
        LibraryFilter filter;
        EmptyState expected;
    };
    // The rows overlap on purpose, so their order decides. The failed row also has games, a search
    // and a filter, and still gives failed. With both "x" and the played filter set, the search is
    // named as the reason before the filter.
    const Case cases[] = {
        {LoadState::loading, false, false, false, "", LibraryFilter::all, EmptyState::loading},
        {LoadState::failed, true, true, true, "x", LibraryFilter::played, EmptyState::failed},
        {LoadState::ready, false, false, true, "", LibraryFilter::all, EmptyState::noGames},
        {LoadState::ready, false, false, false, "", LibraryFilter::all, EmptyState::noHandheld},
        {LoadState::ready, true, false, true, "x", LibraryFilter::all, EmptyState::enginesHidden},
        {LoadState::ready, true, true, true, "x", LibraryFilter::played, EmptyState::noSearchMatch},
        {LoadState::ready, true, true, true, "", LibraryFilter::all, EmptyState::nothingInView},
        {LoadState::ready, true, true, true, "", LibraryFilter::played, EmptyState::noFilterMatch},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LibraryPages::emptyState(c.load, c.games, c.libraryGames, c.devices, c.search, c.filter), c.expected);
    }
}

TEST(LibraryPages, SectionsFollowDisplayNamesAndTheSelectionStaysOnAVisibleGame) {
    const std::vector<Game> visible{game(1, "Contra", GameSystem::nes), game(2, "Metroid", GameSystem::gba),
                                    game(3, "Pitfall", GameSystem::atari2600), game(4, "Zelda", GameSystem::gba)};
    // The sections are ordered by the systems' display names, while the input starts with the NES.
    const auto sections = LibraryPages::systemSections(visible);
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].first, GameSystem::atari2600);
    EXPECT_EQ(sections[1].first, GameSystem::gba);
    // A section holds positions in the visible list, not ids: 1 and 3 are "Metroid" and "Zelda".
    // They mean nothing once that list changes.
    EXPECT_EQ(sections[1].second, (std::vector<std::size_t>{1, 3}));
    EXPECT_EQ(sections[2].first, GameSystem::nes);
    EXPECT_EQ(LibraryPages::sectionTableHeight(5), 200);

    using S = LibraryPages::Selection;
    // A selected game that is still visible stays selected, although it is not the first; the
    // fallback to the first game is for a selection that is empty or no longer visible.
    EXPECT_EQ(LibraryPages::reconciledSelection(S{4}, visible), (S{4}));
    EXPECT_EQ(LibraryPages::reconciledSelection(S{99}, visible), (S{1}));
    EXPECT_EQ(LibraryPages::reconciledSelection(S{}, visible), (S{1}));
    // More than one selected game is reduced to a single one, here 2. With nothing visible, as in
    // the next line, there is no selection at all.
    EXPECT_EQ(LibraryPages::reconciledSelection(S{2, 4}, visible), (S{2}));
    EXPECT_FALSE(LibraryPages::reconciledSelection(S{4}, {}));
}
