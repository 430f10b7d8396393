#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VantleModels/ContinuityServices.hpp"
#include "VantleModels/LiveContinuity.hpp"
#include "VantleModels/Records.hpp"
#include "VantleStore/DatabaseMigrator.hpp"
#include "VantleStore/LibrarySnapshot.hpp"
#include "VantleStore/SQLiteConnection.hpp"
#include "VantleStore/StoreError.hpp"
#include "VantleSupport/Clock.hpp"
#include "VantleSupport/DiskTrouble.hpp"

namespace vantle {

// The library database: devices, games, recipes, play history, shelves, continuity snapshots
// and engine exclusions in one SQLite file. Every operation is synchronous and runs exactly one
// read block or one write transaction on the one serialized connection; a failed write leaves
// nothing behind. The store keeps no cache: callers read again for fresh data.
//
// Errors: rule violations are StoreError; SQLite's own errors (constraints, I/O) are
// sql::SQLiteError and pass through unchanged.
// What a handheld did with the stream's virtual gamepad: refused it (its server ended as the gamepad
// was made) or took it, on the Android build named by its ro.build.fingerprint.
struct GamepadVerdict {
    bool refused = false;
    std::string buildFingerprint;
    bool operator==(const GamepadVerdict&) const = default;
};

class VantleDatabase : public ContinuityPersisting {
public:
    // Opens (creating when absent, with its folder) the database file and brings it to the current
    // schema. A file that is no database, is damaged, or was written by a newer version is
    // refused with StoreError::unusableFile and left exactly as it was. A file or folder this PC
    // keeps from being opened (permission denied, a full or read-only disk while it must be created
    // or brought up to date) is refused with StoreError::inaccessibleFile, which says why and what
    // to do. A file that can only be read opens: writeTrouble() then says why nothing can be written.
    explicit VantleDatabase(const std::filesystem::path& file, const Clock& clock = SystemClock::shared());
    // The same store over a private in-memory database.
    static std::unique_ptr<VantleDatabase> inMemory(const Clock& clock = SystemClock::shared());
    // <data folder>/vantle.sqlite
    static std::filesystem::path defaultLocation();
    // The ten named migrations, in order.
    static sql::DatabaseMigrator migrator();

    ~VantleDatabase() override;

    sql::SQLiteConnection& dbQueue() { return *dbQueue_; }

    // MARK: Whether anything can be written

    // Room a write needs at the least (a page of the file and its journal, with some to spare).
    static constexpr std::uintmax_t writeRoom = 128 * 1024;
    // What keeps writes from reaching the file now, as far as looking can tell: the file opened for
    // reading only, a read-only file system, a full disk, a folder that may not be written. None
    // for a store in memory, and when writing looks possible.
    std::optional<disk::Trouble> writeTrouble();
    // What a failed write met, when it was this PC's storage (not a rule of the store).
    std::optional<disk::Trouble> troubleOf(const sql::SQLiteError& failure);
    // Writes the file for real without changing what it holds: throws what the write met (the
    // watcher of the connection is told either way).
    void probeWrites();
    // A file that could only be read when it was opened is opened again, for writing when it now
    // allows that (its permissions or its file system were put right).
    void reopenIfReadOnly() { dbQueue_->reopenForWriting(); }
    // Told after every write block, on the thread that ran it: no error when it was committed,
    // else the SQLite error that rolled it back. Set before the store is shared.
    void watchWrites(sql::SQLiteConnection::WriteWatcher watcher) { dbQueue_->watchWrites(std::move(watcher)); }
    // The file (none in memory).
    const std::optional<std::filesystem::path>& file() const { return file_; }

    // MARK: Devices and engine exclusions
    Device upsertDevice(const Device& device);
    std::optional<Device> device(const std::string& serial);
    std::optional<Device> deviceWithHardwareSerial(const std::string& hardwareSerial);
    std::vector<Device> devices();
    void updateDeviceConnection(int64_t id, const std::string& serial, const std::optional<std::string>& host,
                                std::optional<int64_t> connectPort, const std::optional<std::string>& hardwareSerial,
                                WallTime seenAt);
    void mergeDevices(int64_t winnerID, int64_t loserID);
    // Writes the Android version of the device with this id (whatever serial it has by now).
    void updateDeviceAndroidVersion(int64_t id, const std::string& version);
    void deleteDevice(int64_t id);
    void touchDeviceSeen(const std::string& serial, WallTime at);
    std::map<int64_t, std::set<GameSystem>> excludedEngines();
    void setEngineExcluded(int64_t deviceID, GameSystem system, bool excluded);
    // What the handheld did with the stream's virtual gamepad, and the Android build it did it on.
    std::optional<GamepadVerdict> gamepadVerdict(int64_t deviceID);
    // Replaces the handheld's verdict; throws StoreError::notFound for a handheld not stored.
    void setGamepadVerdict(int64_t deviceID, const GamepadVerdict& verdict, WallTime at);
    // The handheld is asked again at its next stream.
    void forgetGamepadVerdict(int64_t deviceID);

    // MARK: Games
    std::vector<Game> upsertGames(const std::vector<Game>& games);
    std::optional<Game> game(int64_t id);
    std::vector<Game> games(std::optional<int64_t> deviceID = std::nullopt);
    void updateGamePlayState(int64_t id, std::optional<WallTime> lastPlayedAt, GameStatus status,
                             std::optional<int64_t> totalPlaySeconds);
    void markMissing(int64_t deviceID, const std::string& underRoot, const std::set<std::string>& seenPaths,
                     WallTime at);
    void clearMissing(int64_t id);
    void updateGameArtwork(int64_t id, const std::optional<std::string>& path,
                           const std::optional<std::string>& source);
    void updateLastFrame(int64_t id, const std::optional<std::string>& path);
    void updateRecipe(int64_t id, std::optional<int64_t> recipeID);
    std::optional<Game> continueGame();
    std::vector<Game> needsAttention();

    // MARK: Launch recipes and configuration observations
    LaunchRecipe upsertRecipe(const LaunchRecipe& recipe);
    // Several recipes in one write transaction: all stored, or none when one fails.
    std::vector<LaunchRecipe> upsertRecipes(const std::vector<LaunchRecipe>& recipes);
    std::optional<LaunchRecipe> recipe(int64_t id);
    std::vector<LaunchRecipe> recipes(std::optional<GameSystem> system = std::nullopt);
    ConfigObservation recordConfigObservation(const ConfigObservation& observation);
    std::vector<ConfigObservation> configObservations(int64_t deviceID);

    // MARK: Sessions, save backups and play events
    Session recordSession(const Session& session);
    void endSession(int64_t id, WallTime endedAt, SessionExitKind exitKind, std::optional<int64_t> saveBackupID,
                    const std::optional<std::string>& lastFramePath);
    void updateSessionSaveBackup(int64_t id, std::optional<int64_t> saveBackupID);
    std::vector<Session> sessions(std::optional<int64_t> gameID = std::nullopt);
    std::vector<Session> openSessions();
    SaveBackup recordBackup(const SaveBackup& backup);
    std::vector<SaveBackup> backups(int64_t gameID);
    PlayEvent recordPlayEvent(const PlayEvent& event);
    std::vector<PlayEvent> playEvents(std::optional<int64_t> gameID = std::nullopt);

    // MARK: Shelves
    Shelf createShelf(const Shelf& shelf);
    std::vector<Shelf> shelves();
    std::vector<ShelfItem> shelfItems(int64_t shelfID);
    void addToShelf(int64_t shelfID, int64_t gameID);
    void removeFromShelf(int64_t shelfID, int64_t gameID);
    void moveItem(int64_t shelfID, int64_t gameID, int64_t toPosition);
    std::vector<Shelf> shelves(int64_t containingGameID);
    void deleteShelf(int64_t id);

    // MARK: Continuity
    void upsertContinuity(const ContinuitySnapshot& snapshot) override;
    std::optional<ContinuitySnapshot> continuity(int64_t deviceID) override;
    std::vector<ContinuitySnapshot> continuitySnapshots() override;
    void deleteContinuity(int64_t deviceID) override;
    void renameDevice(int64_t id, const std::string& displayName);

    // MARK: Library snapshot
    using FileExists = std::function<bool(const std::string& path)>;
    // Asks the file system whether a regular file (or a link to one) exists at the path; a path
    // that cannot be examined counts as missing.
    static bool defaultFileExists(const std::string& path);
    // Reads the whole library. Checks `stop` before every 256th game's artwork test and after the
    // last, throwing CancellationError when it was triggered.
    LibrarySnapshot librarySnapshot(const FileExists& fileExists = defaultFileExists, std::stop_token stop = {});

private:
    VantleDatabase(std::unique_ptr<sql::SQLiteConnection> connection, const Clock& clock);
    void prepare(const std::string& location);

    std::unique_ptr<sql::SQLiteConnection> dbQueue_;
    const Clock& clock_;
    std::optional<std::filesystem::path> file_;
};

}  // namespace vantle
