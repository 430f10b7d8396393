// Sync Now's notice texts, the last-synced help line and the stored dates.

#include <gtest/gtest.h>

#include "VantleLibrary/SyncNowText.hpp"

using namespace vantle;
using namespace std::chrono;

TEST(SyncNowText, NoticesForEachOutcome) {
    LibrarySyncReport report;
    // A successful sync has no notice, which an empty text stands for.
    EXPECT_EQ(SyncNowText::noticeMessage(report, "RP5"), "");
    report.recordScan("/sdcard/roms", 3);
    report.recordFailure(LibrarySyncReport::Step::playlist("/a.lpl"), "Pull failed");
    EXPECT_EQ(SyncNowText::noticeMessage(report, "RP5"),
              "Sync of RP5 is incomplete — Pull failed. Sync again to finish.");
    report.recordFailure(LibrarySyncReport::Step::playlist("/b.lpl"), "second");
    report.recordFailure(LibrarySyncReport::Step::playlist("/c.lpl"), "third");
    // Three failures give the first reason and the count of the others, 3 - 1 = 2.
    EXPECT_EQ(SyncNowText::noticeMessage(report, "RP5"),
              "Sync of RP5 is incomplete — Pull failed (+2 more). Sync again to finish.");
    // With nothing completed the wording changes to a failed sync, and the further failures are
    // left out: three here, yet no "(+2 more)".
    LibrarySyncReport failed;
    for (int i = 0; i < 3; ++i) failed.recordFailure(LibrarySyncReport::Step::volumes(), "No answer " + std::to_string(i));
    EXPECT_EQ(SyncNowText::noticeMessage(failed, "RP5"),
              "Couldn't sync RP5 — No answer 0. Check the connection and try again.");
    // A reason that is a whole sentence keeps one full stop where it meets the rest.
    LibrarySyncReport silent;
    silent.recordFailure(LibrarySyncReport::Step::volumes(), "Retroid Pocket 5 didn't answer in time.");
    EXPECT_EQ(SyncNowText::noticeMessage(silent, "RP5"),
              "Couldn't sync RP5 — Retroid Pocket 5 didn't answer in time. Check the connection and try again.");
    EXPECT_EQ(SyncNowText::pullingLibrary("RP5"), "Pulling library from RP5…");
}

TEST(SyncNowText, LastSyncedHelpAndRelativeDates) {
    // A fixed time, passed in rather than read from the clock, keeps the texts the same on each
    // run.
    const WallTime now = fromSeconds(1'800'000'000);
    EXPECT_EQ(SyncNowText::lastSyncedHelp(12, std::nullopt, now), "12 games · never synced from this PC");
    EXPECT_EQ(SyncNowText::lastSyncedHelp(1, std::nullopt, now), "1 games · never synced from this PC");
    EXPECT_EQ(SyncNowText::lastSyncedHelp(12, now - hours(3), now), "Last synced 3 hours ago · 12 games");
    // Negative offsets lie in the past. The largest unit that fits is used: 26 hours count as 1
    // day, so "yesterday", and 8 days as 1 week, so "last week". One day, week or year has a
    // wording of its own, while one minute keeps its number.
    const std::pair<seconds, const char*> cases[] = {
        {seconds(0), "now"},           {seconds(-45), "45 seconds ago"}, {minutes(-1), "1 minute ago"},
        {hours(-26), "yesterday"},     {hours(-24 * 3), "3 days ago"},   {hours(-24 * 8), "last week"},
        {hours(-24 * 400), "last year"}, {hours(2), "in 2 hours"},      {hours(30), "tomorrow"},
    };
    for (const auto& [offset, text] : cases) EXPECT_EQ(SyncNowText::relativeDate(now + offset, now), text) << text;
}

TEST(LastSynced, StoredDatesReadBackAndBadKeysAreDropped) {
    InMemoryPreferences preferences;
    EXPECT_TRUE(LastSynced::load(preferences).empty());
    // A half second and a negative id both have to survive the round trip.
    const std::map<std::int64_t, WallTime> dates{{3, fromSeconds(1'700'000'000.5)}, {-2, fromSeconds(10)}};
    LastSynced::persist(preferences, dates);
    EXPECT_EQ(LastSynced::load(preferences), dates);

    // Bad keys are dropped one by one and the rest still load: "x9" and "" are not numbers, and
    // the row of nines exceeds the 64-bit maximum of about 9.2e18. "+8" reads as 8.
    preferences.setText(LastSynced::preferenceKey, R"({"7": 100, "x9": 5, "": 1, "+8": 200, "99999999999999999999": 3})");
    const auto loaded = LastSynced::load(preferences);
    EXPECT_EQ(loaded, (std::map<std::int64_t, WallTime>{{7, fromSeconds(100)}, {8, fromSeconds(200)}}));
    // A date of the wrong type, like text that is not JSON, gives an empty map and not an
    // exception.
    preferences.setText(LastSynced::preferenceKey, R"({"7": "soon"})");
    EXPECT_TRUE(LastSynced::load(preferences).empty());
    preferences.setText(LastSynced::preferenceKey, "not json");
    EXPECT_TRUE(LastSynced::load(preferences).empty());
    // Both keys read as 7, so one entry remains; which of the two dates it holds is not checked.
    preferences.setText(LastSynced::preferenceKey, R"({"7": 1, "07": 2})");
    EXPECT_EQ(LastSynced::load(preferences).size(), 1u);
}
