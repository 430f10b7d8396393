// Library store speed, each next to the same work done bare with SQLite's C API on the same kind
// of file: creating a new library file, one batch upsert of 10,000 scanned games (new, and a
// rescan of the same games), and the library snapshot of 10,000 games with its artwork checks.
// Files live in a folder under the system's temporary folder, on a real disk, so that the syncs
// of a commit are paid as on the user's library.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SideBySide.hpp"
#include "VantleStore/LibraryQueries.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "BenchFigures.hpp"

using namespace vantle;
using bench::secondsSince;
using Steady = std::chrono::steady_clock;

namespace {

// scan() makes this many games and each SetItemsProcessed call multiplies by it. The "10k" in the
// benchmark names is plain text, so a new value here needs new names there.
constexpr int gameCount = 10'000;

// The folder is made on the first call, and later calls return the same path. main deletes it with
// everything in it.
std::filesystem::path benchFolder() {
    static const std::filesystem::path folder = [] {
        // mkdtemp writes the chosen name over the six X's in this buffer, so the string has to be
        // writable, and the same string is then the folder's path.
        std::string pattern = (std::filesystem::temp_directory_path() / "vantle-store-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// std::filesystem::remove returns false for a file that isn't there instead of throwing, so
// makeUpsertFile can call this before the database exists.
void removeDatabase(const std::filesystem::path& file) {
    std::filesystem::remove(file);
    std::filesystem::remove(file.string() + "-journal");
}

// Creates the file when it is absent. The caller owns the handle and has to close it with
// sqlite3_close.
sqlite3* openBare(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        std::abort();
    }
    return db;
}

// Ends the process on an SQL error, after printing the statement and SQLite's message, so callers
// have no result to check.
void execBare(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql.c_str(), sqlite3_errmsg(db));
        std::abort();
    }
}

// Touches every column of the current row, as a caller that reads the whole row would.
std::size_t touchRow(sqlite3_stmt* s) {
    // Despite its name the sum mixes integer values with text lengths; it gives the reads a result
    // that is used. A row of integer 5, text "abc" and a NULL adds 5 + 3 + 0 = 8.
    std::size_t bytes = 0;
    const int columns = sqlite3_column_count(s);
    for (int c = 0; c < columns; ++c) {
        switch (sqlite3_column_type(s, c)) {
            case SQLITE_INTEGER:
                bytes += static_cast<std::size_t>(sqlite3_column_int64(s, c));
                break;
            case SQLITE_FLOAT:
                bytes += static_cast<std::size_t>(sqlite3_column_double(s, c));
                break;
            case SQLITE_TEXT:
                // The sum needs just the length, so DoNotOptimize keeps the fetched text pointer
                // in use as well.
                benchmark::DoNotOptimize(sqlite3_column_text(s, c));
                bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, c));
                break;
            // NULLs and blobs add nothing.
            default:
                break;
        }
    }
    return bytes;
}

// The result depends on deviceID alone, so two calls with the same id give the same games. Game 5
// is an snes game with fingerprint "crc32:1000005". The index is part of each path, so no two
// games of one scan share a device and path, the pair the upsert conflicts on.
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

// MARK: Creating a new library file

// The schema a new library ends with, statement by statement, as SQLite keeps it.
const std::vector<std::string>& finalSchema() {
    // Runs once: a store builds the file and closes at the end of its own block, and then the bare
    // handle reads the schema back from it.
    static const std::vector<std::string> statements = [] {
        const auto file = benchFolder() / "schema.sqlite";
        { VantleDatabase store(file); }
        std::vector<std::string> sql;
        sqlite3* db = openBare(file);
        sqlite3_stmt* s = nullptr;
        // Rows without SQL are indexes SQLite makes by itself, and names starting with "sqlite_"
        // are reserved, so neither can be replayed as a statement. Rowid order replays the rest as
        // they were recorded, with a table ahead of its indexes.
        sqlite3_prepare_v2(db,
                           "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL AND substr(name, 1, 7) <> 'sqlite_' "
                           "ORDER BY rowid",
                           -1, &s, nullptr);
        while (sqlite3_step(s) == SQLITE_ROW) sql.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
        sqlite3_finalize(s);
        sqlite3_close(db);
        removeDatabase(file);
        return sql;
    }();
    return statements;
}

// Opening a file that does not exist yet until it holds the whole schema: the store (which
// brings it through its named migrations) against the final schema created in one transaction.
void BM_NewLibraryFileSideBySide(benchmark::State& state) {
    // Fetched ahead of the rounds, so that the store opened inside finalSchema() falls in no
    // measured time.
    const auto& schema = finalSchema();
    // Both lambdas count up this one number, so every round gets a file name not used before and
    // really creates its file.
    int run = 0;
    bench::sideBySide(
        state,
        [&] {
            const auto file = benchFolder() / ("bare-new-" + std::to_string(run++) + ".sqlite");
            const auto start = Steady::now();
            sqlite3* db = openBare(file);
            execBare(db, "PRAGMA foreign_keys = ON");
            execBare(db, "BEGIN IMMEDIATE");
            for (const auto& statement : schema) execBare(db, statement);
            execBare(db, "COMMIT");
            // Closing is inside the measured time, because the store's side also destroys its
            // store before its clock is read.
            sqlite3_close(db);
            const double seconds = secondsSince(start);
            removeDatabase(file);
            return seconds;
        },
        [&] {
            const auto file = benchFolder() / ("vantle-new-" + std::to_string(run++) + ".sqlite");
            const auto start = Steady::now();
            { VantleDatabase store(file); }
            // Read after the block above has ended, so the store's destructor is counted and the
            // file removal below is not.
            const double seconds = secondsSince(start);
            removeDatabase(file);
            return seconds;
        });
    state.counters["schema_statements"] = static_cast<double>(schema.size());
}
BENCHMARK(BM_NewLibraryFileSideBySide)->Unit(benchmark::kMillisecond)->Iterations(20);

// MARK: Batch upsert

// The statement a scan's new game is stored with, as the store writes it.
constexpr const char* bareUpsert = R"(INSERT INTO games
  (device_id, display_name, system, rom_path_or_uri, launch_recipe_id, last_played_at, total_play_seconds,
   fingerprint, last_frame_path, provenance, status, directory)
VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
ON CONFLICT(device_id, rom_path_or_uri) DO UPDATE SET
  display_name = excluded.display_name, system = excluded.system, fingerprint = excluded.fingerprint,
  directory = excluded.directory, provenance = excluded.provenance, missing_since = NULL
RETURNING *)";

// A library file with one handheld, and that handheld's scan.
struct UpsertFile {
    std::filesystem::path file;
    std::vector<Game> games;
};

// Leaves a file with one device and no games, and returns games that carry the id this file gave
// the device. File and games therefore belong together. The store closes on return, before a timed
// run opens the file.
UpsertFile makeUpsertFile(const std::string& name) {
    UpsertFile made{benchFolder() / name, {}};
    removeDatabase(made.file);
    VantleDatabase store(made.file);
    Device d;
    d.serial = "RP5USB01";
    d.displayName = "Retroid Pocket 5";
    made.games = scan(*store.upsertDevice(d).id);
    return made;
}

// One transaction of prepared INSERT … ON CONFLICT … RETURNING * statements, every returned row
// read whole.
double bareUpsertRun(const UpsertFile& target) {
    sqlite3* db = openBare(target.file);
    execBare(db, "PRAGMA foreign_keys = ON");
    const auto start = Steady::now();
    execBare(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, bareUpsert, -1, &s, nullptr) != SQLITE_OK) std::abort();
    std::size_t bytes = 0;
    for (const Game& g : target.games) {
        // The texts below are bound with SQLITE_STATIC, so SQLite keeps the pointers and makes no
        // copy. These views and the game must stay valid until the statement has been stepped; the
        // next pass binds all twelve parameters again.
        const std::string_view system = toStoredText(g.system), provenance = toStoredText(g.provenance),
                               status = toStoredText(g.status);
        sqlite3_bind_int64(s, 1, g.deviceID);
        sqlite3_bind_text(s, 2, g.displayName.data(), static_cast<int>(g.displayName.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 3, system.data(), static_cast<int>(system.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 4, g.romPathOrURI.data(), static_cast<int>(g.romPathOrURI.size()), SQLITE_STATIC);
        // Parameters 5, 6 and 9 are the recipe, last played time and last frame path. They are
        // NULL whatever the game holds, and the conflict clause leaves these columns out, so a
        // rescan keeps their stored values.
        sqlite3_bind_null(s, 5);
        sqlite3_bind_null(s, 6);
        sqlite3_bind_int64(s, 7, g.totalPlaySeconds);
        // The fingerprint, and the directory below, are dereferenced untested; scan() sets both on
        // every game.
        sqlite3_bind_text(s, 8, g.fingerprint->data(), static_cast<int>(g.fingerprint->size()), SQLITE_STATIC);
        sqlite3_bind_null(s, 9);
        sqlite3_bind_text(s, 10, provenance.data(), static_cast<int>(provenance.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 11, status.data(), static_cast<int>(status.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 12, g.directory->data(), static_cast<int>(g.directory->size()), SQLITE_STATIC);
        while (sqlite3_step(s) == SQLITE_ROW) bytes += touchRow(s);
        // A stepped statement refuses new bindings until it is reset.
        sqlite3_reset(s);
    }
    // sqlite3_close refuses a connection that still has unfinalized statements.
    sqlite3_finalize(s);
    // The commit is inside the clock, so its syncs are part of the figure.
    execBare(db, "COMMIT");
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(bytes);
    sqlite3_close(db);
    return seconds;
}

// The return value is computed before the store is destroyed, so closing is left out here, just as
// the bare side closes after reading its clock.
double vantleUpsertRun(const UpsertFile& target) {
    VantleDatabase store(target.file);
    const auto start = Steady::now();
    benchmark::DoNotOptimize(store.upsertGames(target.games));
    return secondsSince(start);
}

// A first scan: 10,000 games new to the library.
void BM_UpsertNewGames10kSideBySide(benchmark::State& state) {
    int run = 0;
    bench::sideBySide(
        state,
        [&] {
            // A fresh file for each round means that every game takes the insert path. Building
            // and removing it fall outside the returned seconds.
            const auto target = makeUpsertFile("bare-upsert-" + std::to_string(run++) + ".sqlite");
            const double seconds = bareUpsertRun(target);
            removeDatabase(target.file);
            return seconds;
        },
        [&] {
            const auto target = makeUpsertFile("vantle-upsert-" + std::to_string(run++) + ".sqlite");
            const double seconds = vantleUpsertRun(target);
            removeDatabase(target.file);
            return seconds;
        });
    // Counts one side's games per iteration: 20 iterations give 200,000 items.
    state.SetItemsProcessed(state.iterations() * gameCount);
}
BENCHMARK(BM_UpsertNewGames10kSideBySide)->Unit(benchmark::kMillisecond)->Iterations(20);

// A rescan: the same 10,000 games again, each one already stored.
void BM_UpsertRescan10kSideBySide(benchmark::State& state) {
    const auto bareTarget = makeUpsertFile("bare-rescan.sqlite");
    const auto vantleTarget = makeUpsertFile("vantle-rescan.sqlite");
    // These two runs fill the files and their times are dropped. From then on each game meets its
    // own row, so the rounds measure the update path.
    bareUpsertRun(bareTarget);
    vantleUpsertRun(vantleTarget);
    bench::sideBySide(
        state, [&] { return bareUpsertRun(bareTarget); }, [&] { return vantleUpsertRun(vantleTarget); });
    state.SetItemsProcessed(state.iterations() * gameCount);
    removeDatabase(bareTarget.file);
    removeDatabase(vantleTarget.file);
}
BENCHMARK(BM_UpsertRescan10kSideBySide)->Unit(benchmark::kMillisecond)->Iterations(20);

// MARK: Library snapshot

// The library of 10,000 games on two handhelds, with recipes and observations. Four games in five
// have an artwork path, and the artwork file exists for three of those four.
std::filesystem::path libraryFile() {
    // Built once and then left on disk, so the store and the bare side read the same rows and
    // artwork files.
    static const std::filesystem::path file = [] {
        const auto path = benchFolder() / "library.sqlite";
        const auto artwork = benchFolder() / "Artwork";
        std::filesystem::create_directories(artwork);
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
            // Odd indexes move to the second handheld, 5,000 games on each. Indexes 0, 3, 6 up to
            // 9,999 get the recipe, which makes 3,334.
            if (i % 2) games[i].deviceID = devices[1];
            if (i % 3 == 0) games[i].launchRecipeID = recipe;
        }
        const auto stored = store.upsertGames(games);
        for (const Game& game : stored) {
            // With ids 1 to 10,000, the 2,000 multiples of 5 get no path. Of the other 8,000, the
            // 2,000 multiples of 4 get a path but no file, and 6,000 get both.
            if (*game.id % 5 == 0) continue;
            const auto image = artwork / (std::to_string(*game.id) + ".png");
            store.updateGameArtwork(*game.id, image.string(), std::string("libretro"));
            // Three letters are enough, since BareSnapshot::run tests the file with stat and
            // doesn't open it.
            if (*game.id % 4 != 0) std::ofstream(image) << "png";
        }
        store.dbQueue().write([](sql::Database& db) {
            // Id 7 gets the time 1700000007. Id 679 is 7 × 97, so both updates change it.
            db.execute("UPDATE games SET last_played_at = 1700000000 + id, status = 'Active' WHERE id % 7 = 0");
            db.execute("UPDATE games SET missing_since = 1700000000 WHERE id % 97 = 0");
        });
        // Even steps record "present" on the first handheld and odd steps "absent" on the second,
        // each one second after the last.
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

// The same six queries stepped with the bare C API, touching every column of every row, and the
// same file-system test of every game's artwork path.
struct BareSnapshot {
    sqlite3* db = nullptr;
    // Kept in the order of libraryQueries::all. Its first entry has to be the query that returns
    // artwork_path, as the constructor and run() both rely on index 0.
    std::vector<sqlite3_stmt*> statements;
    int artworkColumn = -1;

    // Statements are prepared once here, outside the clock, and reused by each run().
    BareSnapshot() {
        db = openBare(libraryFile());
        for (std::string_view sql : libraryQueries::all) {
            sqlite3_stmt* s = nullptr;
            if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK) {
                std::abort();
            }
            statements.push_back(s);
        }
        // Looked up by name, so the query's columns may be reordered; if the name is gone, the
        // constructor aborts.
        for (int c = 0; c < sqlite3_column_count(statements[0]); ++c) {
            if (std::string_view(sqlite3_column_name(statements[0], c)) == "artwork_path") artworkColumn = c;
        }
        if (artworkColumn < 0) std::abort();
    }
    ~BareSnapshot() {
        // Statements go before the connection, which would not close while they exist.
        for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
        sqlite3_close(db);
    }

    std::size_t run() {
        std::size_t bytes = 0, missing = 0;
        for (std::size_t i = 0; i < statements.size(); ++i) {
            sqlite3_stmt* s = statements[i];
            while (sqlite3_step(s) == SQLITE_ROW) {
                bytes += touchRow(s);
                // Rows of the later queries are read but have no artwork to test.
                if (i != 0) continue;
                const auto* path = reinterpret_cast<const char*>(sqlite3_column_text(s, artworkColumn));
                struct stat info {};
                // A NULL path, a failed stat and a directory each count as missing.
                if (!path || ::stat(path, &info) != 0 || S_ISDIR(info.st_mode)) ++missing;
            }
            // Rewinds the statement so that the next run() starts at its first row, and ends its
            // read of the file.
            sqlite3_reset(s);
        }
        benchmark::DoNotOptimize(bytes);
        return missing;
    }
};

void BM_LibrarySnapshot10kSideBySide(benchmark::State& state) {
    VantleDatabase store(libraryFile());
    BareSnapshot bare;
    // Each round overwrites its side's count, so the check at the end compares the last round of
    // each.
    std::size_t bareMissing = 0, vantleMissing = 0;
    bench::sideBySide(
        state,
        [&] {
            const auto start = Steady::now();
            bareMissing = bare.run();
            return secondsSince(start);
        },
        [&] {
            const auto start = Steady::now();
            auto snapshot = store.librarySnapshot();
            // Taken while the snapshot is still alive, so freeing it is not counted.
            const double seconds = secondsSince(start);
            vantleMissing = snapshot.missingArtwork.size();
            return seconds;
        });
    // Times are comparable only if both sides did the same checks, so differing counts turn the
    // result into an error.
    if (bareMissing != vantleMissing) state.SkipWithError("the two sides found different artwork missing");
    state.counters["missing_artwork"] = static_cast<double>(vantleMissing);
    state.SetItemsProcessed(state.iterations() * gameCount);
}
BENCHMARK(BM_LibrarySnapshot10kSideBySide)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "the same work done with SQLite's C API on the same kind of file, beside each round.");
}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize takes out the flags it knows; whatever is left ends the program with 1 before any
    // benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code remove_all reports a failure here instead of throwing, so leftover files
    // don't change the exit code.
    std::error_code ignored;
    // The stores and handles were locals of functions that have returned, so they are closed by
    // now. If no benchmark needed the folder, this call creates it and removes it again.
    std::filesystem::remove_all(benchFolder(), ignored);
    return 0;
}
