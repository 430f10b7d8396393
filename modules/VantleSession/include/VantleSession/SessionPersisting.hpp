#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VantleModels/Records.hpp"
#include "VantleSupport/DiskTrouble.hpp"
#include "VantleSupport/Clock.hpp"

namespace vantle {

// What the session engine reads from and writes to the library. Every call is synchronous, may be
// made from any thread, and throws the store's error when the library fails. DatabaseSessionStore
// is the library database behind it; tests may keep rows in memory.
class SessionPersisting {
public:
    virtual ~SessionPersisting() = default;

    virtual std::optional<Game> game(int64_t id) = 0;
    virtual std::optional<Device> device(const std::string& serial) = 0;
    // Every stored handheld, by id.
    virtual std::vector<Device> devices() = 0;
    virtual std::optional<LaunchRecipe> recipe(int64_t id) = 0;
    // The recipes of one system, or all of them.
    virtual std::vector<LaunchRecipe> recipes(std::optional<GameSystem> system) = 0;
    // The sessions of a game (or all), newest first.
    virtual std::vector<Session> sessions(std::optional<int64_t> gameID) = 0;
    // Stores a new session row; answers it with its id.
    virtual Session recordSession(const Session& session) = 0;
    virtual void endSession(int64_t id, WallTime endedAt, SessionExitKind exitKind,
                            std::optional<int64_t> saveBackupID, const std::optional<std::string>& lastFramePath) = 0;
    virtual void updateSessionSaveBackup(int64_t id, std::optional<int64_t> saveBackupID) = 0;
    virtual SaveBackup recordBackup(const SaveBackup& backup) = 0;
    virtual PlayEvent recordPlayEvent(const PlayEvent& event) = 0;
    // Writes the status always; the time and the play seconds only when given.
    virtual void updateGamePlayState(int64_t id, std::optional<WallTime> lastPlayedAt, GameStatus status,
                                     std::optional<int64_t> totalPlaySeconds) = 0;
    virtual void updateLastFrame(int64_t id, const std::optional<std::string>& path) = 0;
    virtual ConfigObservation recordConfigObservation(const ConfigObservation& observation) = 0;
    // Clears a game's missing mark.
    virtual void clearMissing(int64_t id) = 0;
    // What keeps this PC's disk from taking the rows a play writes, as far as looking can tell
    // (a library file opened for reading only, a read-only file system, a full disk); none when
    // writing looks possible, and for rows kept in memory.
    virtual std::optional<disk::Trouble> writeTrouble() { return std::nullopt; }
};

}  // namespace vantle
