/*
 * Lets the session engine work on the library database through the SessionPersisting interface.
 * Each override forwards to one shared VantleDatabase and adds no cache, lock, retry or check of
 * its own. Whatever holds for threads, transactions and missing rows is therefore decided by the
 * database.
 */
#pragma once

#include <memory>

#include "VantleSession/SessionPersisting.hpp"
#include "VantleStore/VantleDatabase.hpp"

namespace vantle {

// The library database as the session engine's storage: each call is the database operation of
// the same name, its result and its errors passed through unchanged. The store module comes
// before this one, so the database cannot name this interface itself; this adapter joins them.
class DatabaseSessionStore final : public SessionPersisting {
public:
    // The pointer must not be null, since every forwarding call dereferences it unchecked. Sharing
    // it keeps the database alive as long as this adapter.
    explicit DatabaseSessionStore(std::shared_ptr<VantleDatabase> database) : database_(std::move(database)) {}

    // A reference to the member, valid only while the adapter lives; copy the pointer to hold the
    // database longer.
    const std::shared_ptr<VantleDatabase>& database() const { return database_; }

    std::optional<Game> game(int64_t id) override { return database_->game(id); }
    std::optional<Device> device(const std::string& serial) override { return database_->device(serial); }
    std::vector<Device> devices() override { return database_->devices(); }
    std::optional<LaunchRecipe> recipe(int64_t id) override { return database_->recipe(id); }
    // An absent filter is handed on as absent, here and in sessions(), and not replaced by a
    // default.
    std::vector<LaunchRecipe> recipes(std::optional<GameSystem> system) override {
        return database_->recipes(system);
    }
    std::vector<Session> sessions(std::optional<int64_t> gameID) override { return database_->sessions(gameID); }
    Session recordSession(const Session& session) override { return database_->recordSession(session); }
    // saveBackupID may still be none here: a quit records the end before it backs the saves up,
    // and updateSessionSaveBackup() can set the id on the row afterwards.
    void endSession(int64_t id, WallTime endedAt, SessionExitKind exitKind, std::optional<int64_t> saveBackupID,
                    const std::optional<std::string>& lastFramePath) override {
        database_->endSession(id, endedAt, exitKind, saveBackupID, lastFramePath);
    }
    void updateSessionSaveBackup(int64_t id, std::optional<int64_t> saveBackupID) override {
        database_->updateSessionSaveBackup(id, saveBackupID);
    }
    SaveBackup recordBackup(const SaveBackup& backup) override { return database_->recordBackup(backup); }
    PlayEvent recordPlayEvent(const PlayEvent& event) override { return database_->recordPlayEvent(event); }
    void updateGamePlayState(int64_t id, std::optional<WallTime> lastPlayedAt, GameStatus status,
                             std::optional<int64_t> totalPlaySeconds) override {
        database_->updateGamePlayState(id, lastPlayedAt, status, totalPlaySeconds);
    }
    void updateLastFrame(int64_t id, const std::optional<std::string>& path) override {
        database_->updateLastFrame(id, path);
    }
    ConfigObservation recordConfigObservation(const ConfigObservation& observation) override {
        return database_->recordConfigObservation(observation);
    }
    void clearMissing(int64_t id) override { database_->clearMissing(id); }
    // Asked of the database at each call; nothing is remembered here, so an earlier answer is
    // never repeated from this class.
    std::optional<disk::Trouble> writeTrouble() override { return database_->writeTrouble(); }

private:
    std::shared_ptr<VantleDatabase> database_;
};

}  // namespace vantle
