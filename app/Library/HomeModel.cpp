/*
 * Turns one library snapshot into plain values the Home page can draw: which game is featured,
 * which page state applies, how wide things are, which shelves exist and what the hero says.
 * Nothing here keeps state or touches a widget, so the results depend on the arguments alone,
 * including the callbacks among them. The calls build on each other: `played` feeds `featured`,
 * whose result `pageState` needs to tell a normal page from an empty one. For a normal page,
 * `shelves` takes both, and `measuredAspect` supplies the ratio `geometry` works with.
 */
#include "Library/HomeModel.hpp"

#include "Library/LibraryTexts.hpp"
#include "Library/PlayAvailability.hpp"

#include <algorithm>
#include <cmath>

namespace vantle::app {

// An armed session counts as busy even while the session state is not active. `heroCopy` then
// disables the pick-up and leaves out the "Checking" eyebrow.
bool sessionBusy(const LibraryState& library) {
    return library.state.isActive() || library.hasArmedSession;
}

namespace HomeModel {
namespace {

// Exclusions are held per handheld, so a system excluded on one can still be featured from
// another. A handheld without an entry excludes nothing.
bool engineExcluded(const LibraryState& library, const Game& game) {
    auto it = library.excludedEngines.find(game.deviceID);
    return it != library.excludedEngines.end() && it->second.contains(game.system);
}

// `deviceName` may be an empty function; the test keeps it from being called then, which would
// throw.
std::string nameOf(const LibraryState& library, const Device& device) {
    return library.deviceName ? library.deviceName(device) : device.displayName;
}

}  // namespace

GameList played(const SharedGames& libraryGames) {
    // Ordered by position: no game is copied or moved.
    const std::vector<Game>& games = libraryGames.get();
    // Rows are positions in this very vector and mean nothing against another one, so the list
    // returned below carries the vector along with them.
    GameList::Rows order;
    for (std::size_t i = 0; i < games.size(); ++i) {
        // The sort dereferences `lastPlayedAt` unchecked, so no row without a play time may get
        // in.
        if (games[i].lastPlayedAt) order.push_back(static_cast<std::uint32_t>(i));
    }
    // Games 0 to 3 played at 10, never, 30 and 10 give rows 2, 0, 3: the newest first, and the tie
    // between 0 and 3 left in library order.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return *games[a].lastPlayedAt > *games[b].lastPlayedAt; });
    return GameList(libraryGames.shared(), std::make_shared<const GameList::Rows>(std::move(order)));
}

std::optional<Game> featured(const LibraryState& library, const GameList& played) {
    // Both halves are needed: a streaming state without a current game falls through to the next
    // choice.
    if (library.state.kind == SessionState::Kind::streaming && library.currentGame) return library.currentGame;
    if (library.handheldNowPlaying) return library.handheldNowPlaying->game;
    // A continue game of an engine excluded on its handheld is passed over: the most recently
    // played game comes next.
    if (library.continueGame && !engineExcluded(library, *library.continueGame)) return library.continueGame;
    // The front is the latest game only because `played` sorted the list; another order would
    // feature the wrong one.
    if (!played.empty()) return played.front();
    return std::nullopt;
}

std::optional<Device> connectedDevice(const LibraryState& library) {
    for (const auto& device : library.devices) {
        // The search ends at the first entry with this serial. If that one is unauthorized and a
        // later one for the same serial is ready, the handheld still counts as not connected.
        auto entry = std::find_if(library.adbStates.begin(), library.adbStates.end(),
                                  [&](const ADBDeviceState& s) { return s.serial == device.serial; });
        if (entry != library.adbStates.end() && entry->status == ADBDeviceStatus::device) return device;
    }
    return std::nullopt;
}

// The order of the tests is the priority of the states: loading and failure hide everything else,
// a featured game comes next, and only then do the handhelds matter.
PageState pageState(const LibraryState& library, const std::optional<Game>& featured) {
    PageState page;
    if (library.load == LibraryState::Load::loading) {
        page.kind = PageKind::loading;
        page.title = "Loading library\u2026";
        return page;
    }
    if (library.load == LibraryState::Load::failed) {
        page.kind = PageKind::failed;
        page.title = "Library unavailable";
        page.symbol = "externaldrive.badge.exclamationmark";
        page.description = "Vantle couldn't read its library database.";
        page.button = "Retry";
        return page;
    }
    // Returns the default state, normal with empty texts. A library with something to feature
    // therefore shows it even when no handheld is stored or attached.
    if (featured) return page;
    // Plugged in and listed by adb, but not recorded yet: the person is not told to plug it in.
    const auto ready = std::find_if(library.attached.begin(), library.attached.end(),
                                    [](const AttachedHandheld& h) { return h.status == ADBDeviceStatus::device; });
    // Must come before the plain attached case, whose condition a forgotten handheld meets too.
    // Only the first ready handheld is judged: a forgotten one listed after it does not lead here.
    if (library.devices.empty() && ready != library.attached.end() && ready->forgotten) {
        // Forgotten while it stays connected: nothing reads it, and the page says how it comes back.
        page.kind = PageKind::handheldForgotten;
        page.symbol = "cable.connector";
        page.title = "Your handheld was forgotten";
        page.description = ready->serial + " is still connected over " + ready->transportText() +
                           ", and Vantle leaves it alone. Unplug it and plug it in again, or choose Add Again, to "
                           "add it back as a new handheld.";
        page.button = "Add Again";
        // The page hands this serial back to its host when the button is clicked, as no stored
        // device exists to name the handheld by.
        page.serial = ready->serial;
        return page;
    }
    if (library.devices.empty() && ready != library.attached.end()) {
        page.kind = PageKind::handheldAttached;
        page.symbol = "cable.connector";
        if (ready->unanswered) {
            page.title = "Your handheld isn\u2019t answering";
            page.description = ready->serial + " is connected over " + ready->transportText() +
                               ", but it hasn\u2019t said who it is yet. Vantle asks again in 30 s.";
        } else {
            page.title = "Getting to know your handheld\u2026";
            page.description = ready->serial + " is connected over " + ready->transportText() +
                               ". Its games show up here once Vantle has read its library.";
        }
        page.button = "Add Device\u2026";
        return page;
    }
    // Attached but not usable yet, and nothing stored: the person is told what stands in the way,
    // in the words of the dock's row and the notice, not to plug in what is plugged in.
    const auto attachedWith = [&](ADBDeviceStatus status) {
        return std::find_if(library.attached.begin(), library.attached.end(),
                            [&](const AttachedHandheld& h) { return h.status == status; });
    };
    // A ready handheld has already returned above, so this speaks only when none is usable. With
    // one blocked and one unauthorized handheld attached, the blocked one is described.
    if (const auto blocked = attachedWith(ADBDeviceStatus::noPermissions);
        library.devices.empty() && blocked != library.attached.end()) {
        page.kind = PageKind::handheldBlocked;
        page.symbol = "cable.connector";
        page.title = "This PC can\u2019t open your handheld over USB";
        page.description = blocked->serial +
                           " is plugged in, but this PC doesn\u2019t let Vantle open it. Install "
                           "android-sdk-platform-tools-common (Android\u2019s USB rules), add yourself to the plugdev "
                           "group (sudo usermod -aG plugdev $USER, then log out and in), and replug the cable.";
        page.button = "Copy Install Command";
        // Only the install command is copied; the group change has to be taken from the
        // description, whose text can be selected.
        page.copyText = "sudo apt install android-sdk-platform-tools-common";
        return page;
    }
    if (const auto waiting = attachedWith(ADBDeviceStatus::unauthorized);
        library.devices.empty() && waiting != library.attached.end()) {
        // `button` stays empty, which hides the page's button: the next step is on the handheld's
        // own screen.
        page.kind = PageKind::handheldWaiting;
        page.symbol = "cable.connector";
        page.title = "Allow USB debugging on your handheld";
        page.description = waiting->serial + " is connected over " + waiting->transportText() +
                           " and waiting for permission. Unlock it and approve the USB debugging prompt on its "
                           "screen (tick \u201CAlways allow from this computer\u201D). Its games show up here once "
                           "it\u2019s allowed.";
        return page;
    }
    if (library.devices.empty()) {
        page.kind = PageKind::noHandheld;
        page.title = "Connect your handheld";
        page.symbol = "cable.connector";
        page.description = std::string(library.adbCanPair ? "Pair over Wi-Fi or plug in USB."
                                                           : "Plug in USB, then switch it to Wi-Fi from Add Device.") +
                           " Games live on the handheld \u2014 Vantle is the control center.";
        page.button = "Add Device\u2026";
        return page;
    }
    // From here on at least one handheld is stored. Title and symbol serve both remaining kinds.
    page.title = "Nothing to Continue";
    page.symbol = "play.circle";
    // With 40 entries in `games` and none in `libraryGames` the page reports hidden engines. With
    // 40 and 5, or none in either, it goes on to the sync offer.
    if (!library.games.empty() && library.libraryGames.empty()) {
        page.kind = PageKind::enginesHidden;
        page.description = "Games on these handhelds are hidden because their engines are excluded.";
        return page;
    }
    page.kind = PageKind::nothingToContinue;
    page.description = "Play a game and it will show up here. Sync to pull the library from your handheld.";
    page.syncTarget = connectedDevice(library);
    if (!page.syncTarget && !library.devices.empty()) {
        // No stored handheld is connected: a sync cannot run, and the page says why in the words
        // the inspector beside it uses, instead of offering it.
        page.syncTarget = library.devices.front();
        page.description = "Play a game and it will show up here. " + nameOf(library, *page.syncTarget) +
                           " is offline \u2014 reconnect to play or sync.";
        // The target is set even though it is offline, and the page's click handler tests only the
        // target, so the disabled button is what holds the sync back.
        page.buttonEnabled = false;
    }
    if (page.syncTarget) page.button = "Sync Now";
    return page;
}

Geometry geometry(double width, double aspect) {
    Geometry g;
    // `narrow` looks at the width alone and `compact` also at the cover's ratio, so either can
    // hold without the other: 600 wide at 0.75 is narrow only, 700 wide at 1.5 is compact only.
    g.narrow = width < 680;
    g.padding = g.narrow ? 16 : 24;
    g.spacing = g.narrow ? 24 : 32;
    // Goes negative for a very small width (0 gives -32). The page clamps it before sizing the
    // hero, and the shelves get their own floor of 160 below.
    g.contentWidth = width - 2 * g.padding;
    // The ratio is a divisor below, so zero, negative, infinite and not-a-number values are
    // replaced by 0.75.
    const double a = aspect > 0 && std::isfinite(aspect) ? aspect : 0.75;
    // Compact once less than 320 remains beside a cover 220 high. At 0.75 the cover is 165 wide: a
    // width of 600 leaves 568 - 76 - 165 = 327 and stays side by side, while 592 leaves 319 and
    // turns compact.
    g.compact = g.contentWidth - 48 - 28 - 220 * a < 320;
    // At a width of 592 and ratio 0.75, 528 / 0.75 = 704 is capped to 180. At 150 the floor of 96
    // applies and gives 128.
    g.artHeight = g.compact ? std::min(180.0, std::max(g.contentWidth - 32, 96.0) / a) : 220;
    g.shelvesWidth = std::max(g.contentWidth, 160.0);
    return g;
}

double measuredAspect(const Game& game, const CoverPacker::Aspects& aspects,
                      const std::function<std::optional<double>(const std::string&)>& cached) {
    if (game.artworkPath) {
        // Not a number only means the page's own table has no ratio; the cache is still asked
        // before falling back to the system's.
        if (auto it = aspects.find(*game.artworkPath); it != aspects.end() && std::isfinite(it->second)) return it->second;
        if (cached) {
            if (auto known = cached(*game.artworkPath)) return *known;
        }
    }
    return boxArtAspect(game.system);
}

std::vector<Shelf> shelves(const LibraryState& library, const GameList& played, const Game& featured) {
    std::vector<Shelf> result;
    GameList::Rows others;
    others.reserve(played.size());
    for (std::size_t i = 0; i < played.size(); ++i) {
        // These positions count within `played`, not within the library, which is why `reordered`
        // is called on `played`. With B featured out of A, B, C the rows are 0 and 2.
        if (!sameID(played[i].id, featured.id)) others.push_back(static_cast<std::uint32_t>(i));
    }
    if (!others.empty()) result.push_back({Shelf::Kind::recentlyPlayed, "Recently Played", played.reordered(others)});

    // Needs a connected handheld that has an id, since games refer to their handheld by it. Unlike
    // the other two shelves, this one keeps the featured game if it is newly synced.
    if (const auto device = connectedDevice(library); device && device->id) {
        std::vector<Game> fresh;
        for (const auto& game : library.libraryGames) {
            if (game.deviceID == *device->id && game.id && library.newlySyncedGameIDs.contains(*game.id)) {
                fresh.push_back(game);
            }
        }
        if (!fresh.empty()) result.push_back({Shelf::Kind::newOn, "New on " + nameOf(library, *device), GameList(std::move(fresh))});
    }

    std::vector<Game> unplayed;
    for (const auto& game : library.libraryGames) {
        // Tested before each addition, so the shelf holds the first 24 matches in library order
        // and the walk ends there, however large the library.
        if (unplayed.size() == unplayedPicksCap) break;
        if (game.status == GameStatus::unplayed && !sameID(game.id, featured.id)) unplayed.push_back(game);
    }
    if (!unplayed.empty()) result.push_back({Shelf::Kind::unplayed, "Unplayed picks", GameList(std::move(unplayed))});
    return result;
}

// A current game alone is not enough: until the state is streaming, the hero does not count as
// playing.
bool heroPlaying(const LibraryState& library, const Game& game) {
    return library.state.kind == SessionState::Kind::streaming && library.currentGame &&
           sameID(library.currentGame->id, game.id);
}

HeroCopy heroCopy(const LibraryState& library, const Game& game, bool playing, bool reachable) {
    HeroCopy copy;
    const bool busy = sessionBusy(library);
    const auto play = PlayAvailability::of(library, reachable);
    std::optional<Device> nowPlayingDevice;
    // The handheld may be running a different game from the one shown, for example while another
    // streams here. Only a match makes this a pick-up, which then takes precedence over `playing`
    // in both the eyebrow and the button.
    if (library.handheldNowPlaying && sameID(library.handheldNowPlaying->game.id, game.id)) {
        nowPlayingDevice = library.handheldNowPlaying->device;
    }
    copy.systemName = std::string(displayName(game.system));
    copy.recipe = library.recipeName ? library.recipeName(game) : std::string("Handheld player \u00b7 checked on launch");
    // The game's handheld has not said yet what it runs: the hero says it is asking, neither that
    // the game runs there nor that it is only to be played here. Play is safe meanwhile: it takes
    // a game it finds running over instead of starting it again.
    std::optional<Device> checkedDevice;
    // An id found in no stored device leaves `checkedDevice` empty, and the eyebrow falls back to
    // the ordinary text.
    if (!nowPlayingDevice && !playing && !busy && library.handheldsBeingChecked.contains(game.deviceID)) {
        for (const auto& device : library.devices) {
            if (device.id == game.deviceID) checkedDevice = device;
        }
    }
    if (nowPlayingDevice) {
        copy.eyebrow = "Playing on " + nameOf(library, *nowPlayingDevice);
        copy.pickupMetadata = true;
        copy.hint = true;
    } else if (checkedDevice) {
        copy.eyebrow = "Checking " + nameOf(library, *checkedDevice) + "\u2026";
    } else {
        copy.eyebrow = playing ? "Playing on this PC" : "Play on this PC";
    }
    copy.nowPlaying = playing;
    copy.offline = !reachable;
    copy.lastPlayed = game.lastPlayedAt;
    if (game.totalPlaySeconds > 0) copy.playTime = formatPlayTime(game.totalPlaySeconds);

    // The pick-up is started by handheld id, so a device without one gets the return or play
    // action instead, though the eyebrow still names it.
    if (nowPlayingDevice && nowPlayingDevice->id) {
        copy.primary = {HeroAction::Kind::pickup, "Play on PC", !library.pickupStarting && !busy && !library.playOff,
                        library.playOff ? *library.playOff : "Use the handheld controls while the game is shown on this PC",
                        nowPlayingDevice->id};
    } else if (playing) {
        copy.primary = {HeroAction::Kind::returnToHandheld, "Return to Handheld", true, "", std::nullopt};
    } else {
        std::string help = reachable ? "Play " + game.displayName + " on this PC" : "Reconnect the handheld to play";
        // The reason play is off replaces either text above, the reconnect one included. Relies on
        // `playOff` being set whenever this blocker is reported.
        if (play.blocker == PlayAvailability::Blocker::picturesMissing) help = *library.playOff;
        copy.primary = {HeroAction::Kind::play, "Play on PC", play.enabled(), help, std::nullopt};
    }
    // Left out while the game runs on its handheld, where the main button picks it up instead of
    // launching it.
    copy.menuPlayItem = !nowPlayingDevice;
    copy.menuPlayEnabled = play.enabled();
    return copy;
}

}  // namespace HomeModel
}  // namespace vantle::app
