// Artwork matching at library scale: 5,000 games matched against a catalogue of 10,000 names.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleLibrary/StemCatalog.hpp"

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

}  // namespace

BENCHMARK_MAIN();
