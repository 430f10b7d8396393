// The Home page's decisions as tables: played list, featured game, page state, geometry, shelves and
// the hero's copy and primary action.
#include "ModelFixtures.hpp"

#include "Library/HomeModel.hpp"
#include "Library/LibraryTexts.hpp"

#include <gtest/gtest.h>

using namespace vantle;
using namespace vantle::app;
using namespace vantle::testing;

namespace {

// Table-driven checks run the Home page's decisions and two text formatters on plain data, with no
// window involved. Each HomeModel test that needs a page state starts from the fixture library(),
// changes the fields its rule depends on, calls a static HomeModel function and compares the value
// that comes back. Tables build a fresh LibraryState for each row, so rows cannot affect each
// other. The plugged-in handheld, empty Home and shelves tests instead change one state step by
// step, so the order of their lines matters. Played games feed both the featured choice and the
// shelves.
template <class Games>
std::vector<std::string> names(const Games& games) {
    std::vector<std::string> out;
    // Needs just a range whose elements have a displayName, so it takes the played list and a
    // shelf's games alike. Comparing names keeps the order under test and makes a failed
    // expectation readable.
    for (const auto& g : games) out.push_back(g.displayName);
    return out;
}

}  // namespace

// Beta has no played time and drops out. Gamma at 300 comes first; Alpha and Delta tie at 100 and
// keep the order they have in the library, so a sort that is not stable could fail here.
TEST(HomeModel, PlayedListIsNewestFirstAndKeepsLibraryOrderForEqualTimes) {
    const std::vector<Game> library = {played(game(1, "Alpha"), 100), game(2, "Beta"), played(game(3, "Gamma"), 300),
                                       played(game(4, "Delta"), 100)};
    EXPECT_EQ(names(HomeModel::played(library)), (std::vector<std::string>{"Gamma", "Alpha", "Delta"}));
}

// The order of precedence is the streaming game, then the one running on the handheld, then the
// game to continue, then the most recently played. Each game is named after its role, so the
// expected name says which rule won.
TEST(HomeModel, FeaturedGameByRule) {
    const Game streaming = game(1, "Streaming");
    const Game running = game(2, "Running");
    const Game cont = game(3, "Continue", GameSystem::snes);
    const Game recent = played(game(4, "Recent"), 50);
    struct Case {
        const char* name;
        SessionState state;
        bool running, continueGame, excluded;
        std::optional<std::string> expected;
    };
    // The first two rows offer the same candidates and differ in the session state alone:
    // streaming picks "Streaming", while launching falls through to "Running".
    const Case cases[] = {
        {"streaming beats all", SessionState::streaming(), true, true, false, "Streaming"},
        {"pending game while launching is not featured", SessionState::launching(), true, true, false, "Running"},
        {"handheld game beats continue", SessionState::idle(), true, true, false, "Running"},
        {"continue game", SessionState::idle(), false, true, false, "Continue"},
        {"excluded continue gives way to the most recently played", SessionState::idle(), false, true, true, "Recent"},
        {"most recently played", SessionState::idle(), false, false, false, "Recent"},
    };
    for (const auto& c : cases) {
        LibraryState s = library();
        s.state = c.state;
        // Set in every row, also the idle ones, so a rule that looked at currentGame without
        // checking the session state would fail.
        s.currentGame = streaming;
        if (c.running) s.handheldNowPlaying = LibraryState::RunningGame{running, s.devices[0]};
        if (c.continueGame) s.continueGame = cont;
        // Excludes SNES under key 1. "Continue" is built as an SNES game, so it is passed over and
        // "Recent" takes its place.
        if (c.excluded) s.excludedEngines[1] = {GameSystem::snes};
        const auto featured = HomeModel::featured(s, GameList(std::vector<Game>{recent}));
        // An assertion that ends the test on a mismatch, because the comparison below dereferences
        // c.expected whenever a game was featured.
        ASSERT_EQ(featured.has_value(), c.expected.has_value()) << c.name;
        if (featured) {
            EXPECT_EQ(featured->displayName, *c.expected) << c.name;
        }
    }
    LibraryState s = library();
    // With no candidate set on the state and an empty played list, the answer is an empty optional
    // rather than a placeholder game.
    EXPECT_FALSE(HomeModel::featured(s, {}));
}

// The first two rows set every flag, which shows that loading and failure outrank a featured game.
// The third has no devices but does have a featured game, so a featured game in turn outranks the
// missing handheld.
TEST(HomeModel, PageStates) {
    struct Case {
        const char* name;
        LibraryState::Load load;
        // games and libraryGames are separate on purpose: games without libraryGames means the
        // engines are hidden, while neither of them means there is nothing to continue.
        bool featured, devices, games, libraryGames, connected;
        HomeModel::PageKind kind;
        std::string title, button;
    };
    using K = HomeModel::PageKind;
    const Case cases[] = {
        {"loading wins", LibraryState::Load::loading, true, true, true, true, true, K::loading, "Loading library\u2026", ""},
        {"failed", LibraryState::Load::failed, true, true, true, true, true, K::failed, "Library unavailable", "Retry"},
        {"featured", LibraryState::Load::ready, true, false, true, true, true, K::normal, "", ""},
        {"no handheld even with games", LibraryState::Load::ready, false, false, true, true, false, K::noHandheld,
         "Connect your handheld", "Add Device\u2026"},
        {"engines hidden", LibraryState::Load::ready, false, true, true, false, true, K::enginesHidden,
         "Nothing to Continue", ""},
        {"nothing, sync connected", LibraryState::Load::ready, false, true, false, false, true, K::nothingToContinue,
         "Nothing to Continue", "Sync Now"},
        {"nothing, sync first stored", LibraryState::Load::ready, false, true, false, false, false,
         K::nothingToContinue, "Nothing to Continue", "Sync Now"},
    };
    for (const auto& c : cases) {
        LibraryState s = library();
        s.load = c.load;
        if (!c.devices) s.devices.clear();
        s.devices.push_back(device(2, "SER2", "Second"));
        if (!c.devices) s.devices.clear();
        // The connected handheld is the second one stored, SER2. Otherwise SER1 is listed as
        // offline and SER2 is not listed at all, so no stored handheld can sync.
        s.adbStates = c.connected ? std::vector<ADBDeviceState>{{"SER2", ADBDeviceStatus::device}}
                                  : std::vector<ADBDeviceState>{{"SER1", ADBDeviceStatus::offline}};
        if (c.games) s.games = {game(1, "A")};
        if (c.libraryGames) s.libraryGames = {game(1, "A")};
        // The featured game is passed in rather than worked out from the state, so a row can
        // combine it with flags that would not normally occur together.
        const auto page = HomeModel::pageState(s, c.featured ? std::optional<Game>(game(1, "A")) : std::nullopt);
        EXPECT_EQ(page.kind, c.kind) << c.name;
        EXPECT_EQ(page.title, c.title) << c.name;
        EXPECT_EQ(page.button, c.button) << c.name;
        if (page.kind == K::nothingToContinue) {
            // Must hold before the serial is read through syncTarget below; a failure ends the
            // test instead of dereferencing an empty target.
            ASSERT_TRUE(page.syncTarget) << c.name;
            // A connected handheld is preferred over stored order, hence SER2 although SER1 comes
            // first. With none connected the target falls back to the first stored, and the
            // description names that one as offline.
            EXPECT_EQ(page.syncTarget->serial, c.connected ? "SER2" : "SER1") << c.name;
            // With no stored handheld connected, a sync cannot run: the page says so, as the
            // inspector does, and does not offer it.
            EXPECT_EQ(page.description, c.connected ? "Play a game and it will show up here. Sync to pull the library from your handheld."
                                                    : "Play a game and it will show up here. Pocket is offline \u2014 reconnect to "
                                                      "play or sync.")
                << c.name;
            EXPECT_EQ(page.buttonEnabled, c.connected) << c.name;
        }
    }
}

// A handheld plugged in that no record stands for yet (being asked who it is, or not answering)
// is not met with "Connect your handheld".
TEST(HomeModel, APluggedInHandheldNotRecordedYetIsNotAskedToBePluggedIn) {
    // This one state is carried through the whole test. Each step changes the attached handheld
    // and asks for the page again, so a flag left set also applies to later steps.
    LibraryState s = library();
    s.devices.clear();
    AttachedHandheld attached;
    attached.serial = "RP5SIM0001";
    attached.serials = {"RP5SIM0001"};
    attached.usb = true;
    s.attached = {attached};
    auto page = HomeModel::pageState(s, std::nullopt);
    EXPECT_EQ(page.kind, HomeModel::PageKind::handheldAttached);
    EXPECT_EQ(page.title, "Getting to know your handheld\u2026");
    EXPECT_EQ(page.description,
              "RP5SIM0001 is connected over USB. Its games show up here once Vantle has read its library.");
    // Forgotten while it stays plugged in: nothing reads it, and the page says how it comes back.
    s.attached[0].forgotten = true;
    page = HomeModel::pageState(s, std::nullopt);
    EXPECT_EQ(page.kind, HomeModel::PageKind::handheldForgotten);
    EXPECT_EQ(page.title, "Your handheld was forgotten");
    EXPECT_EQ(page.description,
              "RP5SIM0001 is still connected over USB, and Vantle leaves it alone. Unplug it and plug it in again, "
              "or choose Add Again, to add it back as a new handheld.");
    EXPECT_EQ(page.button, "Add Again");
    EXPECT_EQ(page.serial, "RP5SIM0001");
    // Cleared before unanswered is set, so that the next page depends on the unanswered flag and
    // not on the forgotten one.
    s.attached[0].forgotten = false;
    s.attached[0].unanswered = true;
    page = HomeModel::pageState(s, std::nullopt);
    EXPECT_EQ(page.title, "Your handheld isn\u2019t answering");
    EXPECT_EQ(page.description,
              "RP5SIM0001 is connected over USB, but it hasn\u2019t said who it is yet. Vantle asks again in 30 s.");
    EXPECT_EQ(page.button, "Add Device\u2026");
    // Attached but not usable yet: the page says what stands in the way, as the dock and the notice
    // do, and never asks to connect a handheld that is connected.
    const struct {
        ADBDeviceStatus status;
        HomeModel::PageKind kind;
        std::string title;
        std::string description;
        std::string button;
        // Expected copyText, filled just for the row whose button copies a command. The other rows
        // check that it stays empty.
        std::string copied;
    } cases[] = {
        {ADBDeviceStatus::unauthorized, HomeModel::PageKind::handheldWaiting, "Allow USB debugging on your handheld",
         "RP5SIM0001 is connected over USB and waiting for permission. Unlock it and approve the USB debugging "
         "prompt on its screen (tick \u201CAlways allow from this computer\u201D). Its games show up here once it\u2019s "
         "allowed.",
         "", ""},
        {ADBDeviceStatus::noPermissions, HomeModel::PageKind::handheldBlocked,
         "This PC can\u2019t open your handheld over USB",
         "RP5SIM0001 is plugged in, but this PC doesn\u2019t let Vantle open it. Install "
         "android-sdk-platform-tools-common (Android\u2019s USB rules), add yourself to the plugdev group (sudo "
         "usermod -aG plugdev $USER, then log out and in), and replug the cable.",
         "Copy Install Command", "sudo apt install android-sdk-platform-tools-common"},
        // Offline: nothing to do on either side but plug it in again.
        {ADBDeviceStatus::offline, HomeModel::PageKind::noHandheld, "Connect your handheld",
         "Pair over Wi-Fi or plug in USB. Games live on the handheld \u2014 Vantle is the control center.",
         "Add Device\u2026", ""},
    };
    // The unanswered flag is still true from the step above, so these rows also show that each of
    // these adb statuses takes precedence over the "isn't answering" page.
    for (const auto& c : cases) {
        s.attached[0].status = c.status;
        page = HomeModel::pageState(s, std::nullopt);
        EXPECT_EQ(page.kind, c.kind) << c.title;
        EXPECT_EQ(page.title, c.title);
        EXPECT_EQ(page.description, c.description);
        EXPECT_EQ(page.button, c.button);
        EXPECT_EQ(page.copyText, c.copied);
    }
    // With a handheld stored, Home is about its games; the dock and the notice speak of the other.
    s.attached[0].status = ADBDeviceStatus::noPermissions;
    // The attached handheld stays in the list with its blocked status. Bringing back the stored
    // devices alone is enough to move the page from handheldBlocked to nothingToContinue.
    s.devices = library().devices;
    EXPECT_EQ(HomeModel::pageState(s, std::nullopt).kind, HomeModel::PageKind::nothingToContinue);
}

// With an adb that cannot pair (Debian 12's), the empty Home does not offer pairing: it leads to USB
// and the switch to Wi-Fi.
TEST(HomeModel, TheEmptyHomeOffersPairingOnlyWhereThisPCsAdbCanPair) {
    // Removing the stored devices with nothing attached leads to the noHandheld page. The two
    // halves then differ in adbCanPair alone, so any change in the description comes from that
    // flag.
    LibraryState s = library();
    s.devices.clear();
    auto page = HomeModel::pageState(s, std::nullopt);
    ASSERT_EQ(page.kind, HomeModel::PageKind::noHandheld);
    EXPECT_EQ(page.description, "Pair over Wi-Fi or plug in USB. Games live on the handheld \u2014 Vantle is the control center.");
    s.adbCanPair = false;
    page = HomeModel::pageState(s, std::nullopt);
    EXPECT_EQ(page.description.find("Pair"), std::string::npos) << page.description;
    EXPECT_EQ(page.description,
              "Plug in USB, then switch it to Wi-Fi from Add Device. Games live on the handheld \u2014 Vantle is the "
              "control center.");
}

// Padding goes from 16 to 24 and spacing from 24 to 32 between widths 679 and 680. The shelves
// take the width less the padding on both sides: 679 - 32 = 647, but 680 - 48 = 632, so the
// shelves get narrower as the page crosses that limit.
TEST(HomeModel, Geometry) {
    struct Case {
        double width, aspect;
        double padding, spacing;
        bool compact;
        double artHeight, shelves;
    };
    // Compact depends on the cover's shape as well as the width: 700 is compact at ratio 1.39,
    // while 680 is not at 0.72. At width 100 two lower limits show: the art is 96 wide, so 96 /
    // 0.72 or about 133.3 high, and the shelves stay at 160 although 100 - 32 leaves 68.
    const Case cases[] = {
        {679, 0.72, 16, 24, false, 220, 647},
        {680, 0.72, 24, 32, false, 220, 632},
        {1000, 0.72, 24, 32, false, 220, 952},
        {700, 1.39, 24, 32, true, 180, 652},
        {100, 0.72, 16, 24, true, 96 / 0.72, 160},
        {1280, 1.39, 24, 32, false, 220, 1232},
    };
    for (const auto& c : cases) {
        const auto g = HomeModel::geometry(c.width, c.aspect);
        EXPECT_EQ(g.padding, c.padding) << c.width;
        EXPECT_EQ(g.spacing, c.spacing) << c.width;
        EXPECT_EQ(g.compact, c.compact) << c.width;
        // Compared with a tolerance because 96 / 0.72 has no exact floating-point value; the other
        // measures are whole numbers and are compared exactly.
        EXPECT_NEAR(g.artHeight, c.artHeight, 1e-9) << c.width;
        EXPECT_EQ(g.shelvesWidth, c.shelves) << c.width;
    }
    // Cover width at W = 700, ratio 1.39: 180 high, 250.2 wide.
    EXPECT_NEAR(HomeModel::geometry(700, 1.39).artHeight * 1.39, 250.2, 1e-9);

    Game g = game(1, "A", GameSystem::snes);
    // Without an artwork path the ratio falls back to 1.39 for this SNES game, and the empty
    // measuring function is enough.
    EXPECT_DOUBLE_EQ(HomeModel::measuredAspect(g, {}, {}), 1.39);
    g.artworkPath = "/art/a.png";
    EXPECT_DOUBLE_EQ(HomeModel::measuredAspect(g, {}, [](const std::string&) { return std::optional<double>(0.5); }), 0.5);
    // A ratio already in the map wins over measuring: the function would answer 0.5, but the
    // stored 0.8 is returned.
    EXPECT_DOUBLE_EQ(HomeModel::measuredAspect(g, {{"/art/a.png", 0.8}}, [](const std::string&) { return std::optional<double>(0.5); }), 0.8);
}

TEST(HomeModel, Shelves) {
    LibraryState s = library();
    s.devices.push_back(device(2, "SER2", "Other"));
    std::vector<Game> games;
    // Ids run from 100 in step with the names, so id 105 is "Game 05". That is how the newly
    // synced ids below match the expected titles.
    for (int i = 0; i < 30; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Game %02d", i);
        games.push_back(game(100 + i, name));
    }
    games[3] = played(games[3], 10);
    games[4] = played(games[4], 20);
    // Stored on device 2, not the first handheld. Its id is among the newly synced ones, so it
    // would turn up on the "New on Pocket" shelf if the shelf did not filter by handheld.
    Game other = game(200, "Zeta Other Handheld", GameSystem::gba, 2);
    games.push_back(other);
    s.libraryGames = games;
    s.newlySyncedGameIDs = {105, 106, 200};
    // Copied after the played times are set, so the featured game is the newest played one, at 20
    // against 10 for "Game 03".
    const Game featured = games[4];
    const auto playedList = HomeModel::played(s.libraryGames);
    const auto shelves = HomeModel::shelves(s, playedList, featured);
    ASSERT_EQ(shelves.size(), 3u);
    EXPECT_EQ(shelves[0].title, "Recently Played");
    EXPECT_EQ(names(shelves[0].games), (std::vector<std::string>{"Game 03"})) << "the featured game stays off";
    EXPECT_EQ(shelves[1].title, "New on Pocket");
    EXPECT_EQ(names(shelves[1].games), (std::vector<std::string>{"Game 05", "Game 06"}))
        << "only the connected handheld's new games";
    EXPECT_EQ(shelves[2].title, "Unplayed picks");
    // The shelf is capped at 24 of the 29 unplayed games. Games 00 to 02 give 3 and 05 to 25 give
    // 21. "Game 05" and "Game 06" count here too, so a game may be on the new shelf and this one
    // at once; leaving them out would move the end to "Game 27".
    ASSERT_EQ(shelves[2].games.size(), 24u);
    EXPECT_EQ(shelves[2].games.front().displayName, "Game 00");
    EXPECT_EQ(shelves[2].games[shelves[2].games.size() - 1].displayName, "Game 25") << "the first 24 unplayed, two played ones skipped";

    // No connected handheld: no "New on" shelf; nothing played but the featured game: no Recently Played.
    s.adbStates = {{"SER1", ADBDeviceStatus::unauthorized}};
    // Passing a played list that holds just the featured game leaves Recently Played empty, and an
    // empty shelf is dropped rather than returned without games.
    const auto fewer = HomeModel::shelves(s, GameList(std::vector<Game>{featured}), featured);
    ASSERT_EQ(fewer.size(), 1u);
    EXPECT_EQ(fewer[0].kind, HomeModel::Shelf::Kind::unplayed);
}

// Covers how the hero's eyebrow, button and help text follow from who runs the game, whether the
// handheld is reachable and whether a session is in the way.
TEST(HomeModel, HeroSituations) {
    const Game g = played(game(7, "Metroid Fusion"), 1000);
    struct Case {
        const char* name;
        // playing and reachable are handed to heroCopy as arguments; the other flags are written
        // into the state. A row can therefore say "playing" without a streaming session state.
        bool running, playing, reachable, busy, pickupStarting, runningDeviceHasID;
        bool checking;  // the game's handheld has not said yet what it runs
        std::string eyebrow;
        HomeModel::HeroAction::Kind kind;
        std::string label;
        bool enabled;
        std::string help;
        bool hint, menuItem;
    };
    using K = HomeModel::HeroAction::Kind;
    // In these rows the hint goes with a game running on the handheld, and the menu's play item
    // with one that is not. Being checked changes the eyebrow only when the game is neither
    // running, streaming nor blocked by a busy session, and it leaves the play button enabled.
    const Case cases[] = {
        {"handheld runs it", true, false, true, false, false, true, false, "Playing on Pocket", K::pickup, "Play on PC", true,
         "Use the handheld controls while the game is shown on this PC", true, false},
        {"pick-up starting", true, false, true, false, true, true, false, "Playing on Pocket", K::pickup, "Play on PC", false,
         "Use the handheld controls while the game is shown on this PC", true, false},
        {"running device without id falls through", true, false, true, false, false, false, false, "Playing on Pocket", K::play,
         "Play on PC", true, "Play Metroid Fusion on this PC", true, false},
        {"streaming here", false, true, true, true, false, true, false, "Playing on this PC", K::returnToHandheld,
         "Return to Handheld", true, "", false, true},
        {"ready", false, false, true, false, false, true, false, "Play on this PC", K::play, "Play on PC", true,
         "Play Metroid Fusion on this PC", false, true},
        {"busy", false, false, true, true, false, true, false, "Play on this PC", K::play, "Play on PC", false,
         "Play Metroid Fusion on this PC", false, true},
        {"offline", false, false, false, false, false, true, false, "Play on this PC", K::play, "Play on PC", false,
         "Reconnect the handheld to play", false, true},
        {"handheld still being checked", false, false, true, false, false, true, true, "Checking Pocket\u2026", K::play,
         "Play on PC", true, "Play Metroid Fusion on this PC", false, true},
        {"handheld answered while being checked again", true, false, true, false, false, true, true, "Playing on Pocket",
         K::pickup, "Play on PC", true, "Use the handheld controls while the game is shown on this PC", true, false},
        {"busy while being checked", false, false, true, true, false, true, true, "Play on this PC", K::play, "Play on PC",
         false, "Play Metroid Fusion on this PC", false, true},
        {"streaming here while being checked", false, true, true, true, false, true, true, "Playing on this PC",
         K::returnToHandheld, "Return to Handheld", true, "", false, true},
    };
    for (const auto& c : cases) {
        LibraryState s = library();
        if (c.running) {
            // A copy, so that resetting its id leaves s.devices[0] intact; its id is still
            // dereferenced below for the handhelds being checked. Without an id the action falls
            // back from pickup to play, though the eyebrow still says where the game runs.
            Device d = s.devices[0];
            if (!c.runningDeviceHasID) d.id.reset();
            s.handheldNowPlaying = LibraryState::RunningGame{g, d};
        }
        s.hasArmedSession = c.busy;
        s.pickupStarting = c.pickupStarting;
        if (c.checking) s.handheldsBeingChecked = {*s.devices[0].id};
        s.deviceName = [](const Device& d) { return d.displayName; };
        const auto copy = HomeModel::heroCopy(s, g, c.playing, c.reachable);
        EXPECT_EQ(copy.eyebrow, c.eyebrow) << c.name;
        EXPECT_EQ(copy.primary.kind, c.kind) << c.name;
        EXPECT_EQ(copy.primary.label, c.label) << c.name;
        EXPECT_EQ(copy.primary.enabled, c.enabled) << c.name;
        EXPECT_EQ(copy.primary.help, c.help) << c.name;
        EXPECT_EQ(copy.hint, c.hint) << c.name;
        EXPECT_EQ(copy.pickupMetadata, c.running) << c.name;
        EXPECT_EQ(copy.menuPlayItem, c.menuItem) << c.name;
        EXPECT_EQ(copy.offline, !c.reachable) << c.name;
    }
    // Facts: never played, no play time: no clock or timer fact.
    LibraryState s = library();
    const auto fresh = HomeModel::heroCopy(s, game(8, "Fresh"), false, true);
    EXPECT_FALSE(fresh.lastPlayed);
    EXPECT_FALSE(fresh.playTime);
    EXPECT_EQ(fresh.recipe, "Handheld player \u00b7 checked on launch");
    // While streaming, the menu's play item is there but disabled.
    s.state = SessionState::streaming();
    // Uses the played Metroid Fusion from the table; the streaming session state is what this step
    // adds to a plain library().
    const auto streaming = HomeModel::heroCopy(s, g, true, true);
    EXPECT_TRUE(streaming.menuPlayItem);
    EXPECT_FALSE(streaming.menuPlayEnabled);
}

// Two empty std::optional values compare equal, so matching ids alone would take any game without
// an id for the streaming one. The second half shows that two separately built games match when
// both have id 5.
TEST(HomeModel, AnIDLessGameIsNeverTakenForTheStreamingOne) {
    LibraryState s = library();
    s.state = SessionState::streaming();
    Game noID = game(1, "No id");
    noID.id.reset();
    s.currentGame = noID;
    EXPECT_FALSE(HomeModel::heroPlaying(s, noID));
    s.currentGame = game(5, "Five");
    EXPECT_TRUE(HomeModel::heroPlaying(s, game(5, "Five")));
}

// Zero and negative times give a dash. Seconds are cut off, not rounded, so 59 gives "0m" and 3661
// gives "1h 1m". Hours do not roll over into days: 90000 / 3600 is "25h 0m".
TEST(LibraryTexts, PlayTime) {
    const std::pair<int64_t, const char*> cases[] = {{0, "\u2014"},  {-5, "\u2014"},  {59, "0m"},
                                                     {60, "1m"},     {3599, "59m"},   {3600, "1h 0m"},
                                                     {3660, "1h 1m"}, {3661, "1h 1m"}, {90000, "25h 0m"}};
    for (const auto& [seconds, text] : cases) EXPECT_EQ(formatPlayTime(seconds), text) << seconds;
}

TEST(LibraryTexts, RelativeDates) {
    // A fixed instant passed in as the present, so the wording does not depend on when the test
    // runs.
    const WallTime now = at(1'000'000'000);
    const int64_t day = 86400;
    // Offsets are seconds into the past, and negative ones lie in the future. A count of one has
    // its own wording for days and longer, such as "yesterday" or "last week", but stays "1 minute
    // ago" and "1 hour ago" below that. Larger spans give whole units: 21 days is 3 weeks, and 800
    // days is 2 years.
    const std::pair<int64_t, const char*> cases[] = {
        {0, "now"},           {30, "now"},          {60, "1 minute ago"},    {300, "5 minutes ago"},
        {3600, "1 hour ago"}, {7200, "2 hours ago"}, {day, "yesterday"},     {3 * day, "3 days ago"},
        {7 * day, "last week"}, {21 * day, "3 weeks ago"}, {30 * day, "last month"}, {120 * day, "4 months ago"},
        {365 * day, "last year"}, {800 * day, "2 years ago"}, {-day, "tomorrow"}, {-2 * day, "in 2 days"},
        {-3600, "in 1 hour"}};
    // Subtracting a negative offset moves the date forward: -2 days gives a time two days after
    // now, hence "in 2 days".
    for (const auto& [ago, text] : cases) EXPECT_EQ(formatRelativeDate(now - std::chrono::seconds(ago), now), text) << ago;
}

TEST(LibraryTexts, StatusPillAndLastPlayedSort) {
    struct Case {
        GameStatus status;
        bool nowPlaying;
        StatusPillLabel label;
    };
    // Several statuses share a label: paused and started are both "In progress", dropped and
    // finished both "Played". Now playing overrides the status, as the unplayed game in the last
    // row shows, and is the one row whose second label field is true.
    const Case cases[] = {{GameStatus::paused, false, {"In progress", false}},
                          {GameStatus::dropped, false, {"Played", false}},
                          {GameStatus::finished, false, {"Played", false}},
                          {GameStatus::unplayed, false, {"Unplayed", false}},
                          {GameStatus::started, false, {"In progress", false}},
                          {GameStatus::unplayed, true, {"Now playing", true}}};
    for (const auto& c : cases) EXPECT_EQ(statusPillLabel(c.status, c.nowPlaying), c.label);
    // A game that was never played must sort below one played at time 0, so a missing time cannot
    // simply be treated as the epoch.
    EXPECT_LT(lastPlayedSort(game(1, "never")), lastPlayedSort(played(game(2, "epoch"), 0)));
}
