// The sync report's outcome, the newest-request-wins gate, the debouncer and the library search.

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "VantleLibrary/ClaimGate.hpp"
#include "VantleLibrary/Debounce.hpp"
#include "VantleLibrary/LibraryLookups.hpp"
#include "VantleLibrary/LibraryQuery.hpp"
#include "VantleLibrary/LibrarySyncReport.hpp"

using namespace vantle;

TEST(LibrarySyncReport, OutcomeAndFirstFailure) {
    LibrarySyncReport fresh;
    EXPECT_EQ(fresh.outcome(), LibrarySyncReport::Outcome::success);
    EXPECT_FALSE(fresh.firstFailure());

    LibrarySyncReport partial;
    // The 12 games of the finished scan count although two later steps fail. Work done plus a
    // failure is partial, and the first reason recorded is the one reported.
    partial.recordScan("/sdcard/roms", 12);
    partial.recordFailure(LibrarySyncReport::Step::playlist("/sdcard/a.lpl"), "pull failed");
    partial.recordFailure(LibrarySyncReport::Step::volumes(), "second");
    EXPECT_EQ(partial.outcome(), LibrarySyncReport::Outcome::partial);
    EXPECT_EQ(partial.firstFailure(), "pull failed");
    EXPECT_EQ(partial.playlistsImported, 0);
    EXPECT_EQ(partial.gamesImported, 12);

    LibrarySyncReport failed;
    failed.recordFailure(LibrarySyncReport::Step::volumeRoot("/sdcard"), "gone");
    EXPECT_EQ(failed.outcome(), LibrarySyncReport::Outcome::failure);

    LibrarySyncReport skips;
    // A skip is neither a failure nor a completed step: after it and one playlist, completedSteps
    // is 1 and skipped is 1.
    skips.recordSkip(LibrarySyncReport::Step::playlistDirectory("/x"));
    EXPECT_EQ(skips.outcome(), LibrarySyncReport::Outcome::success);
    skips.recordPlaylist("/x/a.lpl", 3);
    EXPECT_EQ(skips.completedSteps, 1);
    EXPECT_EQ(skips.playlistsImported, 1);
    EXPECT_EQ(skips.skipped, 1);
}

TEST(ClaimGate, OnlyTheNewestClaimIsCurrent) {
    ClaimGate gate;
    const auto first = gate.claim();
    const auto second = gate.claim();
    EXPECT_FALSE(gate.isCurrent(first));
    EXPECT_TRUE(gate.isCurrent(second));
    // Unsigned addition wraps, so the claim after UINT64_MAX is 0 and not an error.
    gate.latest = UINT64_MAX;
    EXPECT_EQ(gate.claim(), 0u);
}

namespace {

// A sleeper that holds each sleeper until the test releases it, so submissions overlap exactly.
class GatedSleeper final : public Sleeper {
public:
    // Ignores the duration, so the test decides when the delay ends and no real time has to pass.
    // Returns true for a delay that ran out and false for a stopped one, even if the sleeper was
    // released as well.
    bool sleepFor(Duration, std::stop_token stop) override {
        std::unique_lock lock(mutex_);
        ++sleeping_;
        changed_.notify_all();
        std::stop_callback wake(stop, [this] { changed_.notify_all(); });
        changed_.wait(lock, [&] { return released_ || stop.stop_requested(); });
        --sleeping_;
        return !stop.stop_requested();
    }
    void waitForSleepers(int count) {
        std::unique_lock lock(mutex_);
        // Waits for the exact count, so it has to be called before release, after which the count
        // falls again.
        changed_.wait(lock, [&] { return sleeping_ == count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        // Stays set: a sleeper that comes after release returns at once, so a test that must hold
        // one again takes a new object.
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    int sleeping_ = 0;
    bool released_ = false;
};

}  // namespace

TEST(Debounce, OnlyTheLastOfABurstGoesThrough) {
    GatedSleeper sleeper;
    Debounce debounce(std::chrono::milliseconds(200), sleeper);
    // The futures are declared after the sleeper and the debouncer. The destructor of a std::async
    // future waits for its thread, so the objects the lambda refers to are still alive then.
    auto a = std::async(std::launch::async, [&] { return debounce.submit(std::string("m")); });
    // Waiting here fixes the order of the submissions; threads started together could submit in
    // any order, and the last one would not be known.
    sleeper.waitForSleepers(1);
    auto b = std::async(std::launch::async, [&] { return debounce.submit(std::string("ma")); });
    sleeper.waitForSleepers(2);
    auto c = std::async(std::launch::async, [&] { return debounce.submit(std::string("mar")); });
    sleeper.waitForSleepers(3);
    // All three delays end together, so the order of submission alone picks "mar".
    sleeper.release();
    EXPECT_FALSE(a.get());
    EXPECT_FALSE(b.get());
    EXPECT_EQ(c.get(), "mar");
}

TEST(Debounce, InvalidateAndCancellationReturnNothing) {
    GatedSleeper sleeper;
    Debounce debounce(std::chrono::milliseconds(200), sleeper);
    auto a = std::async(std::launch::async, [&] { return debounce.submit(1); });
    sleeper.waitForSleepers(1);
    // No newer value replaces this one and its delay runs out normally, so the empty result comes
    // from invalidate alone.
    debounce.invalidate();
    sleeper.release();
    EXPECT_FALSE(a.get());

    GatedSleeper held;
    Debounce cancelled(std::chrono::milliseconds(200), held);
    std::stop_source stop;
    auto b = std::async(std::launch::async, [&] { return cancelled.submit(2, stop.get_token()); });
    held.waitForSleepers(1);
    stop.request_stop();  // never released: the stop alone ends the wait
    EXPECT_FALSE(b.get());
}

// The main thread's form, as the library window's search uses it: marks instead of blocking
// submissions; a newer mark, submission or invalidation makes an older mark stale.
TEST(Debounce, MarksOfTheMainThreadFollowTheSameRule) {
    GatedSleeper sleeper;
    Debounce debounce(std::chrono::milliseconds(200), sleeper);
    EXPECT_EQ(debounce.delay(), std::chrono::milliseconds(200));
    const auto first = debounce.mark();
    const auto second = debounce.mark();
    EXPECT_FALSE(debounce.isLatest(first));
    EXPECT_TRUE(debounce.isLatest(second));
    debounce.invalidate();
    EXPECT_FALSE(debounce.isLatest(second));
    auto waiting = std::async(std::launch::async, [&] { return debounce.submit(3); });
    sleeper.waitForSleepers(1);
    // A mark outdates a submission already in its delay. The submission returns nothing, and its
    // ending leaves the third mark the newest.
    const auto third = debounce.mark();  // a key typed while a submission waits
    sleeper.release();
    EXPECT_FALSE(waiting.get());
    EXPECT_TRUE(debounce.isLatest(third));
}

TEST(LibraryQuery, TitleSystemAndFolder) {
    Game game;
    game.displayName = "Super Mario Bros";
    game.system = GameSystem::tg16;
    game.directory = "/sdcard/roms/Favourites";
    EXPECT_TRUE(LibraryQuery::matches(game, "mario"));
    // Neither the title nor the folder contains "grafx", so the match comes from the name of the
    // system tg16.
    EXPECT_TRUE(LibraryQuery::matches(game, "grafx"));
    EXPECT_TRUE(LibraryQuery::matches(game, "FAVOURITES"));
    EXPECT_FALSE(LibraryQuery::matches(game, "zelda"));
    // An empty search matches nothing instead of everything.
    EXPECT_FALSE(LibraryQuery::matches(game, ""));
    game.directory.reset();
    EXPECT_FALSE(LibraryQuery::matches(game, "favourites"));
}

TEST(LibraryLookups, RecipeNameAndArtworkScope) {
    const std::vector<LaunchRecipe> recipes{
        {.id = 1, .name = "RetroArch mGBA", .provenance = Provenance::userProvided},
        {.id = 2, .name = "Guessed", .provenance = Provenance::inferred},
    };
    Game game;
    game.deviceID = 7;
    EXPECT_EQ(LibraryLookups::recipeName(game, recipes), LibraryLookups::uncheckedPlayer);
    game.launchRecipeID = 1;
    EXPECT_EQ(LibraryLookups::recipeName(game, recipes), "RetroArch mGBA");
    game.launchRecipeID = 2;
    // The inferred recipe's own name, "Guessed", is not shown. An id missing from the list, 3
    // here, reads the same as no recipe at all.
    EXPECT_EQ(LibraryLookups::recipeName(game, recipes), "Handheld player · checked on launch");
    game.launchRecipeID = 3;
    EXPECT_EQ(LibraryLookups::recipeName(game, recipes), LibraryLookups::uncheckedPlayer);

    const std::vector<Device> devices{{.id = 7, .serial = "RP5"}};
    using Scope = std::pair<std::string, std::string>;
    EXPECT_EQ(LibraryLookups::artworkScope(std::nullopt, devices, {}), Scope("", ""));
    // The first part is the device's serial, the second the value the map holds for that serial.
    // Without a map entry the second is empty; without a known device, as with id 8, both are.
    EXPECT_EQ(LibraryLookups::artworkScope(game, devices, {}), Scope("RP5", ""));
    EXPECT_EQ(LibraryLookups::artworkScope(game, devices, {{"RP5", "boot-1"}}), Scope("RP5", "boot-1"));
    game.deviceID = 8;
    EXPECT_EQ(LibraryLookups::artworkScope(game, devices, {{"RP5", "boot-1"}}), Scope("", ""));
}
