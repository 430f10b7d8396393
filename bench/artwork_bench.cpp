// Artwork matching at library scale: 5,000 games matched against a catalogue of 10,000 names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <filesystem>
#include <fstream>
#include <memory>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLibrary/ArtworkFetcher.hpp"
#include "VantleLibrary/ArtworkMissCache.hpp"
#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleLibrary/ArtworkPipeline.hpp"
#include "VantleLibrary/StemCatalog.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/HttpClient.hpp"
#include "VantleSupport/Image.hpp"
#include "BenchFigures.hpp"

using namespace vantle;

namespace {

const std::vector<std::string>& words() {
    static const std::vector<std::string> w{"Alpha", "Blaze", "Crystal", "Dungeon", "Echo", "Falcon", "Galaxy",
                                            "Harbor", "Iron", "Jungle", "Knight", "Lunar", "Mystic", "Nova",
                                            "Orbit", "Phantom", "Quartz", "Rocket", "Shadow", "Thunder", "Ultra",
                                            "Vortex", "Warrior", "Xenon", "Yonder", "Zephyr"};
    return w;
}

std::string title(int i) {
    const auto& w = words();
    auto n = static_cast<int>(w.size());
    return w[i % n] + " " + w[(i / n) % n] + " " + w[(i / (n * n)) % n] + " " + std::to_string(i);
}

std::vector<std::string> catalogueStems() {
    static const char* regions[] = {"(USA)", "(Europe)", "(Japan)", "(World)", "(USA) (Beta)"};
    std::vector<std::string> stems;
    for (int i = 0; i < 10000; ++i) stems.push_back("The " + title(i) + " " + regions[i % 5]);
    return stems;
}

std::vector<Game> library() {
    std::vector<Game> games;
    for (int i = 0; i < 5000; ++i) {
        Game g;
        g.system = GameSystem::gba;
        // Every other game is in the catalogue under a libretro name; the rest are not at all.
        int n = i % 2 == 0 ? i * 2 : 20000 + i;
        g.displayName = title(n) + (i % 3 == 0 ? ": Part II" : "");
        g.romPathOrURI = "/sdcard/Roms/gba/" + title(n) + " (USA).gba";
        games.push_back(std::move(g));
    }
    return games;
}

// Matching 5,000 games against 10,000 names: the catalogue is folded once, each game's candidate
// names are made and looked up.
void BM_MatchLibraryAgainstCatalogue(benchmark::State& state) {
    auto stems = catalogueStems();
    auto games = library();
    for (auto _ : state) {
        StemCatalog catalog(stems);
        int found = 0;
        for (const auto& game : games) {
            if (catalog.pickBest(ArtworkNaming::networkTitles(game), true)) ++found;
        }
        benchmark::DoNotOptimize(found);
        state.counters["matched"] = found;
    }
}
BENCHMARK(BM_MatchLibraryAgainstCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only building the catalogue (folding 10,000 names once).
void BM_FoldCatalogue(benchmark::State& state) {
    auto stems = catalogueStems();
    for (auto _ : state) {
        StemCatalog catalog(stems);
        benchmark::DoNotOptimize(catalog.size());
    }
}
BENCHMARK(BM_FoldCatalogue)->Unit(benchmark::kMillisecond)->Iterations(3);

// Matching 5,000 games against the media index of a handheld holding 5,000 ES-DE covers.
void BM_MatchLibraryAgainstMediaIndex(benchmark::State& state) {
    auto games = library();
    MediaIndex index;
    for (int i = 0; i < 5000; ++i) {
        auto name = "The " + title(i * 2) + " (USA)";
        index.add(MediaFile{ArtworkSource::esde, "/sdcard/ES-DE/downloaded_media/gba/covers/" + name + ".png", "gba", "covers", name});
    }
    for (auto _ : state) {
        MediaIndex fresh = index;  // no catalogue kept from the previous iteration
        int found = 0;
        for (const auto& game : games) {
            if (ArtworkFetcher::match(game, fresh)) ++found;
        }
        benchmark::DoNotOptimize(found);
        state.counters["matched"] = found;
    }
}
BENCHMARK(BM_MatchLibraryAgainstMediaIndex)->Unit(benchmark::kMillisecond)->Iterations(3);

// A whole artwork run of a 5,000-game handheld whose art is all in place: the run reads the store,
// finds every file, and the upgrade step looks at the 1,000 games with Daijishō art: 500 tall
// covers (aspect from the shared cache, not candidates) and 500 square ones whose replacement was
// rejected earlier (remembered). It ends without a handheld command or a request.
void BM_ArtworkRunEverythingCached(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "artwork-bench-XXXXXX").string();
    const fs::path root = ::mkdtemp(pattern.data());
    const fs::path art = root / "Artwork";
    fs::create_directories(art);
    {
        VantleDatabase setup(root / "vantle.sqlite");
        auto device = setup.upsertDevice(Device{.serial = "BENCHART01", .displayName = "bench"});
        std::vector<Game> games = library();
        for (std::size_t i = 0; i < games.size(); ++i) {
            games[i].deviceID = *device.id;
            if (i % 10 < 2) games[i].system = GameSystem::genesis;  // upgrade candidates by system
        }
        const auto tall = Image::filled(30, 42, {9, 9, 9, 255}).encodedPNG().value();
        const auto square = Image::filled(40, 40, {9, 9, 9, 255}).encodedPNG().value();
        ArtworkMissCache rejected(root / "ArtworkUpgradeMisses.json", SystemClock::shared());
        int n = 0;
        for (const auto& g : setup.upsertGames(games)) {
            const auto file = art / (std::to_string(*g.id) + ".png");
            const int kind = n++ % 10;  // 0: tall Daijishō, 1: square Daijishō, others: ES-DE
            const auto& bytes = kind == 1 ? square : tall;
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            setup.updateGameArtwork(*g.id, file.string(), std::string(kind < 2 ? "Daijish\xC5\x8D" : "ES-DE"));
            if (kind == 1) rejected.recordMiss(*g.id);
        }
        rejected.save();
    }
    VantleDatabase store(root / "vantle.sqlite");
    const auto deviceID = *store.devices().front().id;
    auto runner = std::make_shared<ProcessRunner>();
    ADBClient client("BENCHART01", "/nonexistent/adb", runner);
    HttpClient http;
    SystemClock clock;
    for (auto _ : state) {
        auto result = ArtworkPipeline::run(ArtworkRunRequest{.store = store, .deviceID = deviceID, .client = client, .volumePaths = {"/sdcard"},
                                                             .artworkDirectory = art, .networkEnabled = true,
                                                             .endpoints = {.thumbnailsBaseURL = "https://127.0.0.1:9", .treeBaseURL = "https://127.0.0.1:9"},
                                                             .http = http, .clock = clock, .syncNow = false, .stop = {}});
        benchmark::DoNotOptimize(result.changed);
        state.counters["upgradeSkips"] = result.upgrade.skippedAsRecentRejection;
        state.counters["changed"] = result.changed;
    }
    fs::remove_all(root);
}
BENCHMARK(BM_ArtworkRunEverythingCached)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "none. Matching and the cached run are timed alone; they are read against the library's size (5,000 games, 10,000 catalogue names) as time per library.");
}  // namespace

BENCHMARK_MAIN();
