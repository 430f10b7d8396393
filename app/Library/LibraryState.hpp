#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Devices/AttachedHandheld.hpp"
#include "VantleADB/ADBDeviceState.hpp"
#include "VantleModels/DeviceEngineFilter.hpp"
#include "VantleModels/DeviceOwnership.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSession/SessionState.hpp"

namespace vantle::app {

// A list of games the state shares with the coordinator rather than copies: reading the state of a
// library of 20,000 games copies none of them. It reads as a constant vector; one made from a vector
// or a list of games (as tests make it) holds its own.
class SharedGames {
public:
    SharedGames() = default;
    SharedGames(std::shared_ptr<const std::vector<Game>> games) : games_(std::move(games)) {}
    SharedGames(std::vector<Game> games) : games_(std::make_shared<const std::vector<Game>>(std::move(games))) {}
    SharedGames(std::initializer_list<Game> games) : SharedGames(std::vector<Game>(games)) {}

    const std::vector<Game>& get() const { return games_ ? *games_ : none(); }
    operator const std::vector<Game>&() const { return get(); }
    std::vector<Game>::const_iterator begin() const { return get().begin(); }
    std::vector<Game>::const_iterator end() const { return get().end(); }
    std::size_t size() const { return get().size(); }
    bool empty() const { return get().empty(); }
    // The list itself, to name its games without copying them (null when empty and never set).
    const std::shared_ptr<const std::vector<Game>>& shared() const { return games_; }
    // Whether both hold the very same list (not merely equal games).
    bool sameListAs(const SharedGames& other) const { return games_ && games_ == other.games_; }

private:
    static const std::vector<Game>& none() {
        static const std::vector<Game> empty;
        return empty;
    }
    std::shared_ptr<const std::vector<Game>> games_;
};

// What the Home page and the inspector read of the coordinator, as plain values, so their decisions
// are made (and tested) without Qt. The widgets fill it from the coordinator on every change.
struct LibraryState {
    enum class Load { loading, ready, failed };
    struct RunningGame {
        Game game;
        Device device;
    };

    SessionState state;
    bool hasArmedSession = false;
    bool pickupStarting = false;
    std::optional<Game> currentGame;   // the session's game, else the pending one
    std::optional<Game> continueGame;
    Load load = Load::ready;
    std::optional<RunningGame> handheldNowPlaying;
    // Connected handhelds (ids) not yet asked what they run since they connected: whether one
    // of their games runs there is not known.
    std::set<int64_t> handheldsBeingChecked;
    std::vector<ADBDeviceState> adbStates;
    std::vector<Device> devices;
    // The handhelds adb lists that no stored record stands for (see AttachedHandheld).
    std::vector<AttachedHandheld> attached;
    SharedGames games;                 // every game of the snapshot
    SharedGames libraryGames;          // without excluded engines, in library order
    std::vector<Game> needsAttention;
    DeviceEngineFilter::Exclusions excludedEngines;
    std::set<int64_t> newlySyncedGameIDs;
    std::set<int64_t> selection;
    // Games can't be shown on this PC (a picture library is missing): why every Play stays off.
    std::optional<std::string> playOff;
    // This PC's adb can pair over Wi-Fi (adb 30 or newer, or not known yet).
    bool adbCanPair = true;

    // The coordinator's answers that depend on more than these values.
    std::function<std::string(const Device&)> deviceName;  // resolved name with the model match
    std::function<std::string(const Game&)> recipeName;
    std::function<bool(const Game&)> isReachable;
    std::function<std::optional<Device>(const Game&)> deviceFor;
    std::function<DeviceOwnership::Picture(std::optional<int64_t>)> continuityPicture;
};

// Two ids name the same game only when both are present and equal: a game without an id is never
// taken for another game without one.
inline bool sameID(const std::optional<int64_t>& a, const std::optional<int64_t>& b) { return a && b && *a == *b; }

// Preflighting, launching, streaming, exiting or backing up; otherwise whether a session is armed.
bool sessionBusy(const LibraryState& library);

}  // namespace vantle::app
