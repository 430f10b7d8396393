// Library store speed: one batch upsert of 10,000 games, and the library snapshot of 10,000
// games next to a bare sqlite3_step loop over the same queries on the same file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "VantleStore/LibraryQueries.hpp"
#include "VantleStore/VantleDatabase.hpp"

using namespace vantle;

namespace {

constexpr int gameCount = 10'000;

std::filesystem::path benchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-store-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

std::vector<Game> scan(int64_t deviceID) {
    std::vector<Game> games;
    games.reserve(gameCount);
    const GameSystem systems[] = {GameSystem::gba, GameSystem::snes, GameSystem::genesis, GameSystem::psp};
    for (int i = 0; i < gameCount; ++i) {
        Game g;
        g.deviceID = deviceID;
        g.system = systems[i % 4];
        g.displayName = "Game Title Number " + std::to_string(i) + " (USA, Europe)";
        g.romPathOrURI = "/storage/emulated/0/ROMs/" + std::string(toStoredText(g.system)) + "/Game Title Number " +
                         std::to_string(i) + " (USA, Europe).zip";
        g.directory = "/storage/emulated/0/ROMs/" + std::string(toStoredText(g.system));
        g.fingerprint = "crc32:" + std::to_string(1000000 + i);
        g.provenance = Provenance::observed;
        g.status = GameStatus::unplayed;
        games.push_back(std::move(g));
    }
    return games;
}

void BM_UpsertGames10k(benchmark::State& state) {
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const auto file = benchFolder() / ("upsert-" + std::to_string(run++) + ".sqlite");
        auto store = std::make_unique<VantleDatabase>(file);
        Device d;
        d.serial = "RP5USB01";
        d.displayName = "Retroid Pocket 5";
        const int64_t device = *store->upsertDevice(d).id;
        const auto games = scan(device);
        state.ResumeTiming();
        benchmark::DoNotOptimize(store->upsertGames(games));
        state.PauseTiming();
        store.reset();
        std::filesystem::remove(file);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * gameCount);
}
BENCHMARK(BM_UpsertGames10k)->Unit(benchmark::kMillisecond);

// The library of 10,000 games on two handhelds, with artwork paths, recipes and observations.
std::filesystem::path libraryFile() {
    static const std::filesystem::path file = [] {
        const auto path = benchFolder() / "library.sqlite";
        VantleDatabase store(path);
        std::vector<int64_t> devices;
        for (const char* serial : {"RP5USB01", "192.168.1.20:5555"}) {
            Device d;
            d.serial = serial;
            d.displayName = serial;
            devices.push_back(*store.upsertDevice(d).id);
        }
        LaunchRecipe r;
        r.name = "RetroArch mGBA";
        r.version = 1;
        r.system = GameSystem::gba;
        r.packageName = "com.retroarch.aarch64";
        r.activityComponent = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
        r.coreFileName = "mgba_libretro_android.so";
        r.coreDirectory = "/data/data/com.retroarch.aarch64/cores/";
        r.provenance = Provenance::observed;
        const int64_t recipe = *store.upsertRecipe(r).id;
        auto games = scan(devices[0]);
        for (std::size_t i = 0; i < games.size(); ++i) {
            if (i % 2) games[i].deviceID = devices[1];
            if (i % 3 == 0) games[i].launchRecipeID = recipe;
        }
        const auto stored = store.upsertGames(games);
        store.dbQueue().write([](sql::Database& db) {
            db.execute(
                "UPDATE games SET artwork_path = '/home/user/.local/share/Vantle/Artwork/' || id || '.png', "
                "artwork_source = 'libretro' WHERE id % 5 <> 0");
            db.execute("UPDATE games SET last_played_at = 1700000000 + id, status = 'Active' WHERE id % 7 = 0");
            db.execute("UPDATE games SET missing_since = 1700000000 WHERE id % 97 = 0");
        });
        for (int i = 0; i < 50; ++i) {
            store.recordConfigObservation({std::nullopt, devices[i % 2], "package.com.retroarch.aarch64",
                                           i % 2 ? "absent" : "present", fromSeconds(1700000000 + i),
                                           Provenance::observed});
        }
        store.setEngineExcluded(devices[0], GameSystem::psp, true);
        return path;
    }();
    return file;
}

void BM_LibrarySnapshot10k(benchmark::State& state) {
    VantleDatabase store(libraryFile());
    const auto exists = [](const std::string&) { return true; };
    for (auto _ : state) {
        auto snapshot = store.librarySnapshot(exists);
        benchmark::DoNotOptimize(snapshot);
    }
    state.SetItemsProcessed(state.iterations() * gameCount);
}
BENCHMARK(BM_LibrarySnapshot10k)->Unit(benchmark::kMillisecond);

// The same six queries stepped with the bare C API, touching every column of every row.
void BM_BareStepLoop10k(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(libraryFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    std::vector<sqlite3_stmt*> statements;
    for (std::string_view sql : libraryQueries::all) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) std::abort();
        statements.push_back(s);
    }
    for (auto _ : state) {
        std::size_t bytes = 0;
        for (sqlite3_stmt* s : statements) {
            const int columns = sqlite3_column_count(s);
            while (sqlite3_step(s) == SQLITE_ROW) {
                for (int c = 0; c < columns; ++c) {
                    switch (sqlite3_column_type(s, c)) {
                        case SQLITE_INTEGER:
                            bytes += static_cast<std::size_t>(sqlite3_column_int64(s, c));
                            break;
                        case SQLITE_FLOAT:
                            bytes += static_cast<std::size_t>(sqlite3_column_double(s, c));
                            break;
                        case SQLITE_TEXT:
                            benchmark::DoNotOptimize(sqlite3_column_text(s, c));
                            bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
                            break;
                        default:
                            break;
                    }
                }
            }
            sqlite3_reset(s);
        }
        benchmark::DoNotOptimize(bytes);
    }
    for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * gameCount);
}
BENCHMARK(BM_BareStepLoop10k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
