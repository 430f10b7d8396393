// Reconnecting a stored handheld over Wi-Fi, and forgetting one.

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "DeviceLinkBackground.hpp"
#include "VantleController/DeviceLinkError.hpp"
#include "VantleADB/ReconnectCandidates.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

bool isConnectFailureText(const std::optional<std::string>& message) {
    return message && (text::startsWith(*message, "Connect to") || message->find("Connect to ") != std::string::npos);
}


// Writes the save-backup rows of the handheld's games, with the game each belongs to, as JSON to
// the handheld's list; answers the list's path, or none when it had no backups. Throws when the
// rows cannot be read or the list cannot be written.
std::optional<std::filesystem::path> keepBackupRows(VantleDatabase& store, const Device& device) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& game : store.games(*device.id)) {
        if (!game.id) continue;
        for (const auto& backup : store.backups(*game.id)) {
            rows.push_back({{"game", game.displayName},
                            {"system", std::string(toStoredText(game.system))},
                            {"romPath", game.romPathOrURI},
                            {"remotePath", backup.remotePath},
                            {"localPath", backup.localPath},
                            {"createdAt", std::chrono::duration<double>(backup.createdAt.time_since_epoch()).count()},
                            {"sizeBytes", backup.sizeBytes}});
        }
    }
    if (rows.empty()) return std::nullopt;
    const auto path = DeviceLink::forgottenBackupsList(*device.id);
    nlohmann::json list{{"device", device.displayName}, {"serial", device.serial}, {"backups", rows}};
    if (device.hardwareSerial) list["hardwareSerial"] = *device.hardwareSerial;
    std::filesystem::create_directories(path.parent_path());
    const auto temporary = path.string() + ".tmp";
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << list.dump(2) << '\n';
        file.flush();
        if (!file) throw std::runtime_error("could not write " + temporary);
    }
    std::filesystem::rename(temporary, path);
    return path;
}

}  // namespace

std::filesystem::path DeviceLink::forgottenBackupsList(int64_t deviceID) {
    return SessionCoordinator::backupsDirectory() / "Forgotten handhelds" / ("device-" + std::to_string(deviceID) + ".json");
}

std::string DeviceLink::nameOf(const Device& device) const {
    return device.resolvedName(options_.handheld ? options_.handheld->identifyDevice(device) : std::nullopt);
}

void DeviceLink::clearNoticeIfAbout(int64_t id) {
    if (connectNoticeDeviceID_ != id) return;
    coordinator_.setConnectNotice(std::nullopt);
    setConnectNoticeDeviceID(std::nullopt);
}

void DeviceLink::clearStaleConnectFailure() {
    if (isConnectFailureText(coordinator_.errorMessage())) coordinator_.setErrorMessage(std::nullopt);
}

void DeviceLink::reconnect(const Device& device, bool userInitiated) {
    if (coordinator_.deviceIsLive(device)) {
        if (connectNoticeDeviceID_ == device.id) {
            coordinator_.setConnectNotice(std::nullopt);
            setConnectNoticeDeviceID(std::nullopt);
        }
        clearStaleConnectFailure();
        return;
    }
    if (!device.id) return;
    const int64_t id = *device.id;
    if (userInitiated) {
        setConnectNoticeDeviceID(id);
        coordinator_.setConnectNotice("Reconnecting to " + nameOf(device) + "…");
    }
    if (reconnectingDevices_.contains(id)) return;
    auto reconnecting = reconnectingDevices_;
    reconnecting.insert(id);
    setReconnectingDevices(reconnecting);
    reconnectAttemptedAt_[id] = now();
    runReconnect(device, userInitiated);
}

void DeviceLink::runReconnect(const Device& device, bool userInitiated) {
    std::shared_ptr<ADBServing> adb;
    try {
        adb = coordinator_.ensureADB();
    } catch (...) {
        reconnectFailed(device, userInitiated, std::current_exception());
        return;
    }
    const bool adbHasMDNS = adbCanPair_.value_or(true);
    background<std::vector<ADBServiceEndpoint>>(
        [adb, adbHasMDNS](std::stop_token stop) {
            if (!adbHasMDNS) return std::vector<ADBServiceEndpoint>{};
            try {
                return adb->mdnsServices(stop);
            } catch (const std::exception&) {
                return std::vector<ADBServiceEndpoint>{};
            }
        },
        [this, adb, device, userInitiated](std::vector<ADBServiceEndpoint> announced) {
            std::vector<ADBServiceEndpoint> endpoints;
            for (const auto& endpoint : mergeEndpoints(announced, bonjour_->endpoints())) {
                if (endpoint.kind == "connect" || endpoint.serviceName.find("_adb-tls-connect") != std::string::npos)
                    endpoints.push_back(endpoint);
            }
            std::optional<int> lastPort;
            if (device.lastConnectPort && *device.lastConnectPort > 0 && *device.lastConnectPort <= 65535)
                lastPort = static_cast<int>(*device.lastConnectPort);
            std::vector<std::pair<std::string, int>> targets;
            for (const auto& target : ReconnectCandidates::plan(device.hardwareSerial, device.serial, device.lastHost,
                                                                lastPort, endpoints, userInitiated))
                targets.emplace_back(target.host, target.port);
            if (targets.empty()) {
                if (userInitiated) {
                    setConnectNoticeDeviceID(*device.id);
                    coordinator_.setConnectNotice("Couldn’t find a connection for " + nameOf(device) +
                                                  " on this network.");
                }
                reconnectEnded(device, userInitiated, false);
                return;
            }
            reconnectTargets(device, userInitiated, adb, std::move(targets), 0, nullptr);
        });
}

void DeviceLink::reconnectTargets(const Device& device, bool userInitiated, std::shared_ptr<ADBServing> adb,
                                  std::vector<std::pair<std::string, int>> targets, std::size_t index,
                                  std::exception_ptr last) {
    if (index >= targets.size()) {
        reconnectFailed(device, userInitiated, last);
        return;
    }
    const std::string host = targets[index].first;
    const int port = targets[index].second;
    background<ConnectAnswer>(
        [adb, host, port](std::stop_token stop) -> ConnectAnswer {
            try {
                return {adb->connect(host, port, stop), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [this, device, userInitiated, adb, targets, index](ConnectAnswer answer) {
            if (answer.first) {
                auto live = liveSerialsOf(coordinator_.adbStates());
                live.insert(*answer.first);
                // An automatic reconnect only records the handheld; the library sync is the
                // person's (or the first connection's) to ask for.
                reconcileOnce(*answer.first, live, userInitiated, [this, device, userInitiated](const std::optional<Device>&) {
                    clearNoticeIfAbout(*device.id);
                    emit coordinator_.libraryRefreshRequested();
                    reconnectEnded(device, userInitiated, true);
                });
                return;
            }
            const std::exception_ptr failure = answer.second;
            background<ListAnswer>(
                [adb](std::stop_token stop) -> ListAnswer {
                    try {
                        return adb->devices(stop);
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                },
                [this, device, userInitiated, adb, targets, index, failure](ListAnswer list) {
                    if (list) coordinator_.setADBStates(*list);
                    if (coordinator_.deviceIsLive(device)) {  // back by another way (USB)
                        emit coordinator_.libraryRefreshRequested();
                        reconnectEnded(device, userInitiated, true);
                        return;
                    }
                    // A Wireless debugging port this adb cannot use: said so, and not kept offline.
                    const std::string address = targets[index].first + ":" + std::to_string(targets[index].second);
                    if (keptOffline(address)) {
                        const auto why = std::make_exception_ptr(
                            DeviceLinkError::tlsPortNeedsNewerADB(address, adbVersion_.value_or(std::string())));
                        dropOfflineAddress(adb, address, [this, device, userInitiated, adb, targets, index, why] {
                            reconnectTargets(device, userInitiated, adb, targets, index + 1, why);
                        });
                        return;
                    }
                    reconnectTargets(device, userInitiated, adb, targets, index + 1, failure);
                });
        });
}

void DeviceLink::reconnectFailed(const Device& device, bool userInitiated, std::exception_ptr error) {
    bool needsNewerADB = false;
    if (error) {
        try {
            std::rethrow_exception(error);
        } catch (const DeviceLinkError& failure) {
            needsNewerADB = failure.kind() == DeviceLinkError::Case::tlsPortNeedsNewerADB;
        } catch (const std::exception& failure) {
            if (auto issue = SetupIssue::fromError(failure)) coordinator_.raiseIssue(*issue);
        } catch (...) {
            // Not a std::exception: nothing in it to word; the handheld not being live is
            // concluded below, and said to a person who asked.
        }
    }
    auto conclude = [this, device, userInitiated, needsNewerADB] {
        if (coordinator_.deviceIsLive(device)) {
            clearNoticeIfAbout(*device.id);
            clearStaleConnectFailure();
            reconnectEnded(device, userInitiated, true);
            return;
        }
        // Only the person's own request hears of the failure; automatic attempts back off quietly.
        if (userInitiated) {
            setConnectNoticeDeviceID(*device.id);
            coordinator_.setConnectNotice(
                needsNewerADB ? "Couldn’t reconnect to " + nameOf(device) +
                                    ": its Wireless debugging port needs adb 30 or newer. Plug it in by USB and "
                                    "choose “Switch to Wi-Fi” in Add Device."
                              : "Couldn’t reconnect to " + nameOf(device) + ". The handheld isn’t accepting a connection.");
        }
        reconnectEnded(device, userInitiated, false);
    };
    std::shared_ptr<ADBServing> adb;
    try {
        adb = coordinator_.ensureADB();
    } catch (const std::exception&) {
        conclude();
        return;
    }
    background<ListAnswer>(
        [adb](std::stop_token stop) -> ListAnswer {
            try {
                return adb->devices(stop);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        [this, conclude](ListAnswer list) {
            if (list) coordinator_.setADBStates(*list);
            conclude();
        });
}

void DeviceLink::reconnectEnded(const Device& device, bool userInitiated, bool succeeded) {
    const int64_t id = *device.id;
    auto reconnecting = reconnectingDevices_;
    reconnecting.erase(id);
    setReconnectingDevices(reconnecting);
    if (succeeded) automaticFailures_.erase(id);
    else if (!userInitiated) ++automaticFailures_[id];
}

// MARK: Forget

void DeviceLink::forget(const Device& device) {
    if (!device.id) return;
    // A session still open on the handheld (a quit waiting for it to answer, to back its saves
    // up, among them) keeps it: its rows are what that session ends in.
    if (const auto game = coordinator_.currentGame();
        game && game->deviceID == *device.id && (coordinator_.hasArmedSession() || coordinator_.state().isActive())) {
        coordinator_.setErrorMessage(forgetRefusedText(nameOf(device)));
        return;
    }
    std::shared_ptr<VantleDatabase> store;
    try {
        store = coordinator_.ensureStore();
    } catch (const std::exception&) {
        return;  // the database issue is raised
    }
    // Its sync, Sync Now and artwork runs stop first, before its rows go: none of them goes on
    // writing for a record that is being deleted.
    coordinator_.stopLibraryWorkOf(*device.id);
    // The handheld's games go with it, and so would the rows of their save backups, whose files
    // stay on disk: the rows are kept in a list beside the files first. Both on a worker: a long
    // import holding the database makes it wait, never the window.
    struct Forgotten {
        std::optional<std::filesystem::path> kept;
        std::optional<std::string> unlisted;  // why the backups could not be listed (nothing deleted)
    };
    background<Forgotten>(
        [store, device](std::stop_token) {
            Forgotten outcome;
            try {
                outcome.kept = keepBackupRows(*store, device);
            } catch (const std::exception& error) {
                outcome.unlisted = error.what();
                return outcome;
            }
            try {
                store->deleteDevice(*device.id);
            } catch (const std::exception&) {
                // Still listed after the reload: that is what the person sees.
            }
            return outcome;
        },
        [this, device](Forgotten outcome) { forgotten(device, outcome.kept, outcome.unlisted); });
}

std::string DeviceLink::forgetRefusedText(const std::string& name) {
    return name + " can't be forgotten while a session of its game is open. Quit the game, or Force Stop it, first.";
}

void DeviceLink::forgotten(const Device& device, const std::optional<std::filesystem::path>& kept,
                           const std::optional<std::string>& unlisted) {
    if (unlisted) {
        logLine("[devices] ", "kept " + nameOf(device) + ": its save backups could not be listed (" + *unlisted + ")");
        emit coordinator_.libraryRefreshRequested();
        return;
    }
    if (kept) {
        coordinator_.setRecoveryNotice("Save backups of " + nameOf(device) + " are kept in " +
                                       SessionCoordinator::backupsDirectory().string() + " (listed in " +
                                       kept->string() + ").");
    }
    // Its connections stay as they are; while they last the handheld is not adopted again. Once
    // one drops out and comes back (plugged in, connected anew), it is adopted as new.
    std::vector<std::string> serials{device.serial};
    if (device.hardwareSerial) serials.push_back(*device.hardwareSerial);
    if (device.lastHost && device.lastConnectPort)
        serials.push_back(*device.lastHost + ":" + std::to_string(*device.lastConnectPort));
    for (const auto& serial : serials) {
        Forgotten entry;
        entry.deviceID = *device.id;
        for (const auto& listed : cycleList_) {
            if (listed.serial == serial) entry.transportID = listed.transportID;
        }
        forgottenSerials_[serial] = entry;
        reconciledSerials_.erase(serial);
        unresolvedIdentityAt_.erase(serial);
        adoptionRetries_.erase(serial);
        coordinator_.setIdentityUnanswered(serial, false);
    }
    automaticFailures_.erase(*device.id);
    publishForgotten();
    emit deviceForgotten(*device.id);
    emit coordinator_.libraryRefreshRequested();
}

void DeviceLink::addForgottenAgain(const std::string& serial) {
    const auto found = forgottenSerials_.find(serial);
    if (found == forgottenSerials_.end()) return;
    releaseForgotten({found->second.deviceID}, liveSerialsOf(cycleList_));
    refreshDiscovery();
}

void DeviceLink::releaseForgotten(const std::set<std::int64_t>& deviceIDs, const std::set<std::string>& live) {
    bool released = false;
    for (auto it = forgottenSerials_.begin(); it != forgottenSerials_.end();) {
        if (!deviceIDs.contains(it->second.deviceID)) {
            ++it;
            continue;
        }
        // Still ready: asked who it is with the adoption's retries, whatever adb's list does.
        if (live.contains(it->first)) adoptionRetries_.insert(it->first);
        it = forgottenSerials_.erase(it);
        released = true;
    }
    if (released) publishForgotten();
}

void DeviceLink::publishForgotten() {
    std::set<std::string> serials;
    for (const auto& [serial, entry] : forgottenSerials_) serials.insert(serial);
    coordinator_.setForgottenSerials(serials);
}

}  // namespace vantle
