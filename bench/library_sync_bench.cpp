// The library sync of a large library on the simulated handheld (5,000 ROMs in 30 folders, three
// playlists of 2,000 entries) against the bare adb calls it needs (the same listings and pulls run
// alone), and the import of 10,000 scanned ROMs into the store.
// Needs the target handheld-sim built in the same build tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ProcessRunner.hpp"
#include "VantleLibrary/HandheldLibrary.hpp"
#include "VantleLibrary/ScannedGameImporter.hpp"
#include "VantleStore/VantleDatabase.hpp"
#include "BenchFigures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vantle;

// Measures how long a library sync and a ROM import take against a simulated handheld that is
// filled once per run. The first benchmark to ask for the shared library builds it: a temporary
// state folder, a device added through the simulator's control tool, ROM files and playlists
// written straight into that device's file tree, and an ADBClient pointed at the simulator's adb.
// Each benchmark then opens its own SQLite store in that folder, stores the device, and runs
// HandheldLibrary or ScannedGameImporter against it. The device must be stored first, because the
// importer is given the id from the returned record.
const std::string kBin = std::string(VANTLE_BINARY_DIR) + "/handheld-sim/bin/";
constexpr const char* kSerial = "BENCHLIB01";
const char* const kExtensions[] = {"gba", "sfc", "nes", "md", "gb", "gbc", "n64", "sms", "gg", "pce"};
const char* const kPlaylists[] = {"Nintendo - Game Boy Advance.lpl", "Nintendo - Game Boy.lpl",
                                  "Sega - Mega Drive - Genesis.lpl"};

// The stream is a temporary, so the file is flushed and closed when the statement ends, before any
// adb call can read it.
void write(const fs::path& file, const std::string& contents) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << contents;
}

// One state folder with one handheld holding the library, for the whole program.
struct Library {
    fs::path root;
    std::shared_ptr<ProcessRunner> runner = std::make_shared<ProcessRunner>();
    std::unique_ptr<ADBClient> client;

    Library() {
        std::string pattern = (fs::temp_directory_path() / "library-sync-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the pattern is a mutable string
        // and not a path.
        root = mkdtemp(pattern.data());
        // Set before the first simulator command runs, since a child process can only inherit what
        // is already in the environment.
        setenv("VANTLE_SIM_HOME", (root / "sim").c_str(), 1);
        fs::create_directories(root / "sim");
        runner->run(kBin + "handheld-sim-ctl", {"init"}, 60);
        runner->run(kBin + "handheld-sim-ctl", {"add-device", "--id", "bench", "--serial", kSerial}, 60);
        // The tool's answer is used as a path, so trailing newlines are stripped; one left in
        // would become part of the folder name.
        std::string fsRoot = runner->run(kBin + "handheld-sim-ctl", {"fs-root", "bench"}, 60).stdoutText;
        while (!fsRoot.empty() && fsRoot.back() == '\n') fsRoot.pop_back();
        // The right-hand side has no leading slash: joining an absolute path would discard fsRoot
        // and point at the host's own root.
        const fs::path sdcard = fs::path(fsRoot) / "storage/emulated/0";
        for (int i = 0; i < 5000; ++i) {
            // The folder number also picks the extension, so each folder holds a single kind of
            // ROM. For i = 37, f is 7 and the file is roms/set7/Game 37 (USA).sms; set17 and set27
            // hold .sms files too.
            const int f = i % 30;
            write(sdcard / "roms" / ("set" + std::to_string(f)) /
                      ("Game " + std::to_string(i) + " (USA)." + kExtensions[f % 10]),
                  "rom");
        }
        for (int p = 0; p < 3; ++p) {
            std::string items;
            for (int i = 0; i < 2000; ++i) {
                // The separator goes before every entry but the first, because JSON allows no
                // trailing comma.
                if (!items.empty()) items += ",\n";
                // The entries name files under Playlisted, which this setup does not create; only
                // the playlists mention them. For p = 1 and i = 0 the path is
                // /storage/emulated/0/Playlisted/1/Entry 0.zip.
                items += R"({"path": "/storage/emulated/0/Playlisted/)" + std::to_string(p) + "/Entry " +
                         std::to_string(i) + R"(.zip", "label": "Entry )" + std::to_string(i) +
                         R"(", "core_path": "DETECT", "crc32": "DETECT"})";
            }
            write(sdcard / "RetroArch/playlists" / kPlaylists[p], R"({"items": [)" + items + "]}");
        }
        client = std::make_unique<ADBClient>(kSerial, kBin + "adb", runner);
    }
    ~Library() {
        // The error_code overload reports a failed removal instead of throwing, which inside a
        // destructor would end the program.
        std::error_code error;
        fs::remove_all(root, error);
    }
    // Removing a file that does not exist is no error, so the first call with a name works too.
    // Callers let the previous store go out of scope before asking for the same name again.
    std::unique_ptr<VantleDatabase> freshStore(const std::string& name) {
        fs::remove(root / name);
        return std::make_unique<VantleDatabase>(root / name);
    }
};

Library& library() {
    // Built on the first call and destroyed at program exit. Benchmarks call this before their
    // timing loop, so the slow setup stays out of the figures.
    static Library instance;
    return instance;
}

Device storedDevice(VantleDatabase& store) {
    return store.upsertDevice(Device{.serial = kSerial, .displayName = "Bench"});
}

// A full sync into an empty library.
void BM_FirstSync(benchmark::State& state) {
    auto& lib = library();
    for (auto _ : state) {
        // Creating the store and the device row is not timed. Timing is running again when the
        // loop body ends, so destroying the handheld object and closing the store do count.
        state.PauseTiming();
        auto store = lib.freshStore("first.sqlite");
        const Device device = storedDevice(*store);
        HandheldLibrary handheld(*lib.client, *store, SystemClock::shared(), lib.root);
        state.ResumeTiming();
        benchmark::DoNotOptimize(handheld.sync(device));
    }
}
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->Iterations(3);

// A sync with nothing changed since the last one.
void BM_UnchangedSync(benchmark::State& state) {
    auto& lib = library();
    auto store = lib.freshStore("again.sqlite");
    const Device device = storedDevice(*store);
    HandheldLibrary handheld(*lib.client, *store, SystemClock::shared(), lib.root);
    // Fills the store before the loop; without it the first timed round would be a full sync.
    handheld.sync(device);
    for (auto _ : state) benchmark::DoNotOptimize(handheld.sync(device));
}
BENCHMARK(BM_UnchangedSync)->Unit(benchmark::kMillisecond)->Iterations(3);

// The adb calls a sync needs, alone: the same listings and the same pulls.
void BM_BareListingsAndPulls(benchmark::State& state) {
    auto& lib = library();
    // Three parent folders, the thirty ROM folders, then the candidate playlist folders. The setup
    // wrote under storage/emulated/0, so these paths rely on the handheld resolving /sdcard to it.
    std::vector<std::string> folders{"/storage", "/sdcard", "/sdcard/roms"};
    for (int f = 0; f < 30; ++f) folders.push_back("/sdcard/roms/set" + std::to_string(f));
    for (const auto& folder : HandheldLibrary::playlistFolders("/sdcard")) folders.push_back(folder);
    for (auto _ : state) {
        for (const auto& folder : folders) {
            // A failed listing still made its adb call, so its time counts and the loop moves on
            // to the next folder.
            try {
                benchmark::DoNotOptimize(lib.client->listFiles(folder));
            } catch (const std::exception&) {
                // missing playlist folders answer "not found", as in the sync
            }
        }
        for (const char* playlist : kPlaylists) {
            const fs::path copy = lib.root / "bare.lpl";
            lib.client->pull(std::string("/sdcard/RetroArch/playlists/") + playlist, copy.string());
            // Removed so that each pull creates its file anew; the removal is part of the timed
            // round.
            fs::remove(copy);
        }
    }
}
BENCHMARK(BM_BareListingsAndPulls)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 scanned ROMs written into an empty library, then again with nothing changed.
std::vector<ScannedROM> scannedROMs() {
    std::vector<ScannedROM> roms;
    for (int i = 0; i < 10000; ++i) {
        // The number in the file name keeps every path unique, while i % 40 spreads the games 250
        // to a folder: i = 83 gives set3/Game 83.gba. The fields are filled by position, so their
        // order must match ScannedROM.
        roms.push_back(ScannedROM{"Game " + std::to_string(i), GameSystem::gba,
                                  "/sdcard/roms/gba/set" + std::to_string(i % 40) + "/Game " + std::to_string(i) + ".gba",
                                  1024, std::nullopt, Provenance::observed, std::nullopt, std::nullopt});
    }
    return roms;
}

void BM_Import10000(benchmark::State& state) {
    auto& lib = library();
    const auto roms = scannedROMs();
    for (auto _ : state) {
        // Every round needs an empty store, or later rounds would measure the unchanged import
        // instead.
        state.PauseTiming();
        auto store = lib.freshStore("import.sqlite");
        const Device device = storedDevice(*store);
        state.ResumeTiming();
        benchmark::DoNotOptimize(ScannedGameImporter(*store).importROMs(roms, *device.id));
    }
}
BENCHMARK(BM_Import10000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Import10000Unchanged(benchmark::State& state) {
    auto& lib = library();
    const auto roms = scannedROMs();
    auto store = lib.freshStore("import-again.sqlite");
    const Device device = storedDevice(*store);
    // This untimed import puts all the rows in place, so the loop meets only games already stored.
    ScannedGameImporter(*store).importROMs(roms, *device.id);
    for (auto _ : state) benchmark::DoNotOptimize(ScannedGameImporter(*store).importROMs(roms, *device.id));
}
BENCHMARK(BM_Import10000Unchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

namespace {
// What these figures are measured against.
const bool bareSide = vantle::bench::describeBareSide(
    "BM_BareListingsAndPulls, in its own row (not interleaved): the same listings and pulls through adb alone, against BM_FirstSync and BM_UnchangedSync. The imports (BM_Import10000*) have none: read against 10,000 games.");
}  // namespace

// Supplies main, which runs the benchmarks registered during static initialisation. If a filter
// leaves none to run, the simulated library is never built.
BENCHMARK_MAIN();
