// Opening a library file that was damaged or replaced: the input is the file's bytes. A file the
// store cannot use is refused with StoreError::unusableFile and left exactly as it was; a file it
// opens can be read through every query without anything but the store's and SQLite's errors.
//
// VANTLE_FUZZ_WRITE_SEED=<file> writes a small valid library to <file> and exits: the seed.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "FuzzSupport.hpp"
#include "VantleStore/StoreError.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace fs = std::filesystem;

namespace {

// Holds the temporary folder that the initializer creates and each input reuses. An input is
// written there as a database file and opened; a refusal is checked and ends the input, while a
// successful open leads on to the queries, each group of which may fail with an error of its own.
// The folder is removed when the process exits.
fs::path folder;

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Removes SQLite's side files along with the database, the empty suffix standing for the file
// itself. A journal or write-ahead log left by one input could otherwise be applied to the next.
// Removing a file that does not exist is no error.
void clear(const fs::path& file) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(file.string() + suffix);
}

// Fills the tables in the order their links need: each stored record is read back with its id,
// which the next ones refer to, as the game does to the device and the recipe, and the session to
// both game and device.
void writeSeed(const fs::path& file) {
    clear(file);
    using namespace std::chrono;
    const vantle::WallTime at{seconds(1'765'000'000)};
    vantle::VantleDatabase store(file);
    vantle::Device device;
    device.serial = "192.168.1.20:37099";
    device.hardwareSerial = "RP4PRO0001";
    device.displayName = "Pocket";
    device.model = "Retroid Pocket 4 Pro";
    device.pairedAt = at;
    device = store.upsertDevice(device);
    vantle::LaunchRecipe recipe;
    recipe.name = "RetroArch Nestopia";
    recipe.version = 1;
    recipe.system = vantle::GameSystem::nes;
    recipe.packageName = "com.retroarch.aarch64";
    recipe.activityComponent = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";
    recipe.coreFileName = "nestopia_libretro_android.so";
    recipe.coreDirectory = "/data/data/com.retroarch.aarch64/cores";
    recipe = store.upsertRecipe(recipe);
    vantle::Game game;
    game.deviceID = *device.id;
    game.displayName = "Alter Ego";
    game.system = vantle::GameSystem::nes;
    game.romPathOrURI = "/storage/emulated/0/ROMs/nes/Alter Ego.nes";
    game.launchRecipeID = recipe.id;
    game = store.upsertGames({game}).front();
    vantle::Session session;
    session.gameID = *game.id;
    session.deviceID = *device.id;
    session.startedAt = at;
    session = store.recordSession(session);
    store.endSession(*session.id, at + minutes(20), vantle::SessionExitKind::graceful, std::nullopt, std::nullopt);
    vantle::Shelf shelf;
    shelf.name = "Favourites";
    shelf.cap = 6;
    shelf = store.createShelf(shelf);
    store.addToShelf(*shelf.id, *game.id);
    vantle::ContinuitySnapshot snapshot;
    snapshot.deviceID = *device.id;
    snapshot.updatedAt = at;
    store.upsertContinuity(snapshot);
}

// Accepts vantle::Error and nothing else; another exception escapes and ends the run as a finding.
// Wrapping queries separately lets the later ones run after an earlier one fails.
template <typename Read>
void tolerate(Read read) {
    try {
        read();
    } catch (const vantle::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* seed = std::getenv("VANTLE_FUZZ_WRITE_SEED")) {
        writeSeed(seed);
        // Exits before a temporary folder is made, so seed writing leaves only the library behind.
        std::exit(0);
    }
    // mkdtemp replaces the X's in place, so it needs a writable string, which afterwards holds the
    // real name.
    std::string pattern = (fs::temp_directory_path() / "vantle-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    folder = pattern;
    std::atexit([] {
        // The overload with an error code does not throw on a failed removal, as an exception
        // leaving an exit handler would terminate the process.
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = folder / "vantle.sqlite";
    clear(file);
    const std::string original(vantle::fuzz::text(data, size));
    {
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before the store opens it.
        std::ofstream(file, std::ios::binary) << original;
    }
    // Declared outside the try so the queries can use it; it is destroyed on return, before the
    // next input clears the file.
    std::unique_ptr<vantle::VantleDatabase> store;
    try {
        store = std::make_unique<vantle::VantleDatabase>(file);
    } catch (const vantle::StoreError& error) {
        // A StoreError of another kind counts as a finding here.
        vantle::fuzz::require(error.kind() == vantle::StoreError::Case::unusableFile, "a refused file is unusable");
        vantle::fuzz::require(contents(file) == original, "a refused file is left exactly as it was");
        return 0;
    } catch (const vantle::Error&) {
        return 0;
    }
    tolerate([&] { (void)store->librarySnapshot([](const std::string&) { return false; }); });
    // An error on one device ends this whole loop, but not the groups after it.
    tolerate([&] {
        for (const auto& device : store->devices()) {
            (void)store->configObservations(*device.id);
            (void)store->continuity(*device.id);
        }
    });
    tolerate([&] {
        for (const auto& game : store->games()) (void)store->backups(*game.id);
    });
    tolerate([&] {
        for (const auto& shelf : store->shelves()) (void)store->shelfItems(*shelf.id);
    });
    tolerate([&] { (void)store->sessions(); });
    tolerate([&] { (void)store->openSessions(); });
    tolerate([&] { (void)store->playEvents(); });
    tolerate([&] { (void)store->continuitySnapshots(); });
    tolerate([&] { (void)store->recipes(); });
    return 0;
}
