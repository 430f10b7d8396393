// A large library on the simulated handheld: 5,000 ROMs in 30 folders and three playlists of
// 2,000 entries. The sync lists each folder once and pulls each playlist once; a second sync with
// nothing changed writes nothing. The sync runs on a worker while this thread keeps a heartbeat,
// as the application's main thread does; its longest gap is recorded (not judged: speed is the
// benchmarks' business).

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "SimulatedHandheld.hpp"
#include "VantleLibrary/HandheldLibrary.hpp"

using namespace vantle;
using namespace vantle::librarytest;

namespace {

constexpr int folders = 30;
constexpr int roms = 5000;
constexpr int playlistEntries = 2000;
const char* const extensions[] = {"gba", "sfc", "nes", "md", "gb", "gbc", "n64", "sms", "gg", "pce"};

std::size_t count(const std::vector<std::string>& lines, const std::string& needle) {
    std::size_t n = 0;
    for (const auto& line : lines) n += line.find(needle) != std::string::npos;
    return n;
}

}  // namespace

class LibraryScale : public SimulatedHandheld {
protected:
    void SetUp() override {
        SimulatedHandheld::SetUp();
        for (int i = 0; i < roms; ++i) {
            const int f = i % folders;
            put("/sdcard/roms/set" + std::to_string(f) + "/Game " + std::to_string(i) + " (USA)." +
                extensions[f % std::size(extensions)]);
        }
        const char* names[] = {"Nintendo - Game Boy Advance.lpl", "Nintendo - Game Boy.lpl", "Sega - Mega Drive - Genesis.lpl"};
        for (int p = 0; p < 3; ++p) {
            std::string items;
            for (int i = 0; i < playlistEntries; ++i) {
                if (!items.empty()) items += ",\n";
                items += R"({"path": "/storage/emulated/0/Playlisted/)" + std::to_string(p) + "/Entry " +
                         std::to_string(i) + R"(.zip", "label": "Entry )" + std::to_string(i) +
                         R"(", "core_path": "DETECT", "core_name": "DETECT", "crc32": "DETECT", "db_name": ")" +
                         names[p] + R"("})";
            }
            put(std::string("/sdcard/RetroArch/playlists/") + names[p],
                R"({"version": "1.5", "default_core_path": "/data/data/com.retroarch.aarch64/cores/x_libretro_android.so", "items": [)" +
                    items + "]}");
        }
    }

    // Runs a sync on a worker while this thread beats; returns the result and the longest gap.
    HandheldLibrary::SyncResult syncWithHeartbeat(HandheldLibrary& library, double& longestGapMs) {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        auto work = std::async(std::launch::async, [&] {
            auto result = library.sync(device_);
            std::lock_guard lock(mutex);
            done = true;
            finished.notify_all();
            return result;
        });
        auto last = std::chrono::steady_clock::now();
        longestGapMs = 0;
        std::unique_lock lock(mutex);
        while (!done) {
            finished.wait_for(lock, std::chrono::milliseconds(5));
            const auto now = std::chrono::steady_clock::now();
            longestGapMs = std::max(longestGapMs, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        }
        lock.unlock();
        return work.get();
    }
};

TEST_F(LibraryScale, OneListingPerFolderOnePullPerPlaylistAndNoWritesTheSecondTime) {
    TempFolder temp;
    HandheldLibrary library(*client_, *store_, SystemClock::shared(), temp.path());
    adbCalls();

    double gap = 0;
    const auto first = syncWithHeartbeat(library, gap);
    RecordProperty("firstSyncLongestMainThreadGapMs", std::to_string(gap));
    EXPECT_EQ(first.report.outcome(), LibrarySyncReport::Outcome::success);
    EXPECT_EQ(first.report.gamesImported, roms + 3 * playlistEntries);
    EXPECT_EQ(first.newGameIDs.size(), static_cast<std::size_t>(roms + 3 * playlistEntries));
    EXPECT_EQ(store_->games(*device_.id).size(), static_cast<std::size_t>(roms + 3 * playlistEntries));

    const auto calls = adbCalls();
    // Listings: /storage, /sdcard, /sdcard/roms, its 30 folders, four playlist folders.
    EXPECT_EQ(count(calls, "ls -la"), 1u + 1u + 1u + folders + 4u);
    EXPECT_EQ(count(calls, "\"pull\""), 3u);
    EXPECT_EQ(calls.size(), 1u + 1u + 1u + folders + 4u + 3u);

    const auto written = totalChanges();
    const auto second = syncWithHeartbeat(library, gap);
    RecordProperty("secondSyncLongestMainThreadGapMs", std::to_string(gap));
    EXPECT_EQ(second.report, first.report);
    EXPECT_TRUE(second.newGameIDs.empty());
    EXPECT_EQ(totalChanges(), written);
}
