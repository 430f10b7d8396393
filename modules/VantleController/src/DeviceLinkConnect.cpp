// The connect sheet's roads: pairing, waiting for a handheld's services, connecting by address.

#include <algorithm>
#include <cctype>
#include <stop_token>

#include "DeviceLinkBackground.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleController/DeviceLinkError.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

// The host adb service, or none once `done` has been told why it cannot be had.
template <class Done>
std::shared_ptr<ADBServing> adbOrTell(SessionCoordinator& coordinator, Done& done) {
    try {
        return coordinator.ensureADB();
    } catch (...) {
        done(std::nullopt, std::current_exception());
        return nullptr;
    }
}

}  // namespace

namespace {


// A typed host: a host name or an IPv4 or IPv6 address, as adb takes it on its command line. The
// text goes to adb as one argument; refusing anything else keeps option-like or odd text (a
// leading "-", spaces, control characters, a second address) from reaching it.
std::optional<std::string> addressProblem(const std::string& host, int port) {
    if (port < 1 || port > 65535) return "the port must be a number from 1 to 65535";
    if (host.empty()) return "the host is empty";
    if (host.size() > 253) return "the host is too long";
    if (host.front() == '-' || host.front() == '.') return "the host must start with a letter or a digit";
    // An IPv6 address in brackets, as adb writes it before the port ("[fe80::1%wlan0]:5555").
    if (host.front() == '[') {
        const bool bracketed = host.size() > 2 && host.back() == ']' &&
                               std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
                                   const auto u = static_cast<unsigned char>(c);
                                   return std::isalnum(u) || c == ':' || c == '.' || c == '%';
                               });
        if (!bracketed) return "an IPv6 address goes between \"[\" and \"]\"";
        return std::nullopt;
    }
    const bool allowed = std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '.' || c == '-' || c == ':' || c == '%' || c == '_';
    });
    if (!allowed) return "the host may hold only letters, digits, \".\", \"-\" and \":\"";
    return std::nullopt;
}

// Why a connect failed, as few words as adb gives: the system's reason from adb's "failed to
// connect to 'H:P': Connection refused" (some builds put a space before the colon), else adb's own
// reason, else the error's whole text.
std::string connectReason(const ADBError& error) {
    if (error.kind() != ADBError::Case::connectFailed) return error.what();
    const std::string& said = error.reason();
    constexpr std::string_view opening = "failed to connect to '";
    if (text::startsWith(said, opening)) {
        const auto quote = said.find('\'', opening.size());
        const auto colon = quote == std::string::npos ? std::string::npos : said.find(':', quote);
        if (colon != std::string::npos) {
            std::string reason = text::trimmed(std::string_view(said).substr(colon + 1));
            if (!reason.empty()) return reason;
        }
    }
    return said.empty() ? std::string(error.what()) : said;
}

}  // namespace

void DeviceLink::storedDevice(const std::string& serial, std::function<void(std::optional<Device>)> done) {
    std::shared_ptr<VantleDatabase> store;
    try {
        store = coordinator_.ensureStore();
    } catch (const std::exception&) {
        done(std::nullopt);
        return;
    }
    background<std::optional<Device>>(
        [store, serial](std::stop_token) -> std::optional<Device> {
            try {
                return store->device(serial);
            } catch (const std::exception&) {
                return std::nullopt;
            }
        },
        std::move(done));
}

void DeviceLink::pair(const std::string& host, int pairingPort, const std::string& code,
                      std::function<void(std::exception_ptr)> done) {
    if (auto problem = addressProblem(host, pairingPort)) {
        done(std::make_exception_ptr(DeviceLinkError::invalidAddress(*problem)));
        return;
    }
    if (adbCanPair_ == false) {
        done(std::make_exception_ptr(DeviceLinkError::pairingUnsupported()));
        return;
    }
    std::shared_ptr<ADBServing> adb;
    try {
        adb = coordinator_.ensureADB();
    } catch (...) {
        done(std::current_exception());
        return;
    }
    // The code goes to adb on its standard input (the adb service sees to it), and nowhere else.
    background<std::exception_ptr>(
        [adb, host, pairingPort, code](std::stop_token stop) -> std::exception_ptr {
            try {
                adb->pair(host, pairingPort, code, stop);
                return nullptr;
            } catch (...) {
                return std::current_exception();
            }
        },
        [done](std::exception_ptr failure) { done(failure); });
}

void DeviceLink::waitForPairingEndpoint(const std::string& name, double timeoutSeconds, EndpointDone done,
                                        std::stop_token cancel) {
    if (adbCanPair_ == false) {
        done(std::nullopt, std::make_exception_ptr(DeviceLinkError::pairingUnsupported()));
        return;
    }
    const auto adb = adbOrTell(coordinator_, done);
    if (!adb) return;
    const Clock* clock = options_.clock;
    Sleeper* sleeper = options_.waitSleeper;
    background<EndpointAnswer>(
        [adb, name, timeoutSeconds, clock, sleeper, cancel](std::stop_token stop) -> EndpointAnswer {
            // Ends when the link goes or when the caller gives up, whichever comes first.
            std::stop_source either;
            const std::stop_callback linkGone(stop, [&either] { either.request_stop(); });
            const std::stop_callback callerGaveUp(cancel, [&either] { either.request_stop(); });
            try {
                return {adb->waitForEndpoint(
                            timeoutSeconds, 1.0, [&](const ADBServiceEndpoint& e) { return isPairingEndpoint(e, name); },
                            either.get_token(), clock ? *clock : SystemClock::shared(),
                            sleeper ? *sleeper : SystemSleeper::shared()),
                        nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [done](EndpointAnswer answer) { done(answer.first, answer.second); });
}

void DeviceLink::connectPairedDevice(const std::string& host, const std::optional<std::string>& serviceName,
                                     double timeoutSeconds, DeviceDone done) {
    const auto adb = adbOrTell(coordinator_, done);
    if (!adb) return;
    const Clock* clock = options_.clock;
    Sleeper* sleeper = options_.waitSleeper;
    const bool adbHasMDNS = adbCanPair_.value_or(true);
    background<EndpointAnswer>(
        [adb, host, serviceName, timeoutSeconds, clock, sleeper, adbHasMDNS](std::stop_token stop) -> EndpointAnswer {
            if (!adbHasMDNS) return {std::nullopt, nullptr};
            try {
                return {adb->waitForEndpoint(
                            timeoutSeconds, 1.0,
                            [&](const ADBServiceEndpoint& e) { return isPairedConnectEndpoint(e, host, serviceName); },
                            stop, clock ? *clock : SystemClock::shared(), sleeper ? *sleeper : SystemSleeper::shared()),
                        nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [this, adb, host, done](EndpointAnswer answer) {
            if (answer.first) {
                connect(answer.first->host, answer.first->port, done);
                return;
            }
            // Not announced in time: maybe adb already lists a network connection on that host.
            background<ListAnswer>(
                [adb](std::stop_token stop) -> ListAnswer {
                    try {
                        return adb->devices(stop);
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                },
                [this, host, done](ListAnswer list) {
                    const auto states = list.value_or(std::vector<ADBDeviceState>{});
                    const auto found = std::find_if(states.begin(), states.end(), [&](const ADBDeviceState& entry) {
                        return entry.status == ADBDeviceStatus::device && text::startsWith(entry.serial, host + ":");
                    });
                    if (found == states.end()) {
                        done(std::nullopt, nullptr);
                        return;
                    }
                    const std::string serial = found->serial;
                    reconcileOnce(serial, liveSerialsOf(states), false, [this, serial, done](const std::optional<Device>& device) {
                        if (device) {
                            done(device, nullptr);
                            return;
                        }
                        for (const auto& stored : coordinator_.devices()) {
                            if (stored.serial == serial) {
                                done(stored, nullptr);
                                return;
                            }
                        }
                        done(std::nullopt, nullptr);
                    });
                });
        });
}

void DeviceLink::connect(const std::string& host, int connectPort, DeviceDone done) {
    if (auto problem = addressProblem(host, connectPort)) {
        done(std::nullopt, std::make_exception_ptr(DeviceLinkError::invalidAddress(*problem)));
        return;
    }
    const auto adb = adbOrTell(coordinator_, done);
    if (!adb) return;
    background<ConnectAnswer>(
        [adb, host, connectPort](std::stop_token stop) -> ConnectAnswer {
            try {
                return {adb->connect(host, connectPort, stop), nullptr};
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [this, adb, host, connectPort, done](ConnectAnswer answer) {
            // An adb without TLS that met a Wireless debugging port says "failed to connect" (or,
            // the next time, "already connected") and keeps the address as an offline transport.
            const bool adbWithoutTLS = adbCanPair_ == false;
            if (answer.first && !adbWithoutTLS) {
                connectSucceeded(*answer.first, done);
                return;
            }
            const std::exception_ptr failure = answer.second;
            const std::optional<std::string> connected = answer.first;
            Sleeper* sleeper = options_.waitSleeper ? options_.waitSleeper : &SystemSleeper::shared();
            background<ListAnswer>(
                [adb, connected, sleeper, key = host + ":" + std::to_string(connectPort)](std::stop_token stop) -> ListAnswer {
                    try {
                        auto list = adb->devices(stop);
                        // A classic port that answered "connected" can be listed offline for the
                        // moment its handshake takes: it is looked at once more before it is judged.
                        const auto offline = [&] {
                            return std::any_of(list.begin(), list.end(), [&](const ADBDeviceState& entry) {
                                return entry.serial == key && entry.status == ADBDeviceStatus::offline;
                            });
                        };
                        if (connected && offline() && sleeper->sleepFor(std::chrono::seconds(1), stop))
                            list = adb->devices(stop);
                        return list;
                    } catch (const std::exception&) {
                        return std::nullopt;
                    }
                },
                [this, adb, host, connectPort, failure, connected, adbWithoutTLS, done](ListAnswer list) {
                    if (list) coordinator_.setADBStates(*list);
                    const std::string key = host + ":" + std::to_string(connectPort);
                    if (adbWithoutTLS && keptOffline(key)) {
                        const std::string version = adbVersion_.value_or(std::string());
                        dropOfflineAddress(adb, key, [key, version, done] {
                            done(std::nullopt, std::make_exception_ptr(DeviceLinkError::tlsPortNeedsNewerADB(key, version)));
                        });
                        return;
                    }
                    if (connected) {
                        connectSucceeded(*connected, done);
                        return;
                    }
                    // The connection came up regardless (adb's answer was lost): it is this handheld.
                    if (liveSerialsOf(coordinator_.adbStates()).contains(key)) {
                        connectSucceeded(key, done);
                        return;
                    }
                    // Failed, even when the same handheld is ready over USB: the Wi-Fi connection
                    // the person asked for does not exist.
                    done(std::nullopt, failure);
                });
        });
}

bool DeviceLink::keptOffline(const std::string& address) const {
    if (adbCanPair_ != false) return false;
    const auto& states = coordinator_.adbStates();
    return std::any_of(states.begin(), states.end(), [&](const ADBDeviceState& entry) {
        return entry.serial == address && entry.status == ADBDeviceStatus::offline;
    });
}

void DeviceLink::dropOfflineAddress(const std::shared_ptr<ADBServing>& adb, const std::string& address,
                                    std::function<void()> then) {
    // Dropped again, so adb and the views are left as they were before the attempt.
    background<bool>(
        [adb, address](std::stop_token stop) {
            adb->disconnect(address, stop);
            return true;
        },
        [this, address, then](bool) {
            auto kept = coordinator_.adbStates();
            std::erase_if(kept, [&](const ADBDeviceState& entry) { return entry.serial == address; });
            coordinator_.setADBStates(kept);
            then();
        });
}

void DeviceLink::moveToWiFi(const std::string& usbSerial, DeviceDone done) {
    const auto adb = adbOrTell(coordinator_, done);
    if (!adb) return;
    Sleeper* sleeper = options_.waitSleeper;
    background<ConnectAnswer>(
        [adb, usbSerial, sleeper](std::stop_token stop) -> ConnectAnswer {
            try {
                const auto client = adb->client(usbSerial);
                // Read first: while adbd restarts, the USB connection drops for a moment.
                const auto host = client->wifiAddress(stop);
                if (!host) throw DeviceLinkError::noWiFiAddress();
                client->restartInTCPMode(classicWiFiPort, stop);
                std::string reason;
                for (int attempt = 0; attempt < wifiConnectAttempts; ++attempt) {
                    if (attempt > 0 && !(sleeper ? *sleeper : SystemSleeper::shared()).sleepFor(std::chrono::seconds(1), stop))
                        throw CancellationError();
                    try {
                        return {adb->connect(*host, classicWiFiPort, stop), nullptr};
                    } catch (const ADBError& error) {
                        reason = connectReason(error);
                        // Refused while adbd restarts; anything else (a time-out, no route) says
                        // the address cannot be reached from here, and waiting changes nothing.
                        if (reason.find("refused") == std::string::npos) break;
                    }
                }
                throw DeviceLinkError::wifiConnectFailed(*host + ":" + std::to_string(classicWiFiPort), reason);
            } catch (...) {
                return {std::nullopt, std::current_exception()};
            }
        },
        [this, done](ConnectAnswer answer) {
            if (!answer.first) {
                done(std::nullopt, answer.second);
                return;
            }
            connectSucceeded(*answer.first, done);
        });
}

void DeviceLink::connectSucceeded(const std::string& serial, DeviceDone done) {
    auto live = liveSerialsOf(coordinator_.adbStates());
    live.insert(serial);
    reconcileOnce(serial, live, true, [this, serial, done](const std::optional<Device>& device) {
        if (device) {
            done(device, nullptr);
            return;
        }
        emit coordinator_.libraryRefreshRequested();
        storedDevice(serial, [serial, done](const std::optional<Device>& stored) {
            if (stored) done(stored, nullptr);
            else done(std::nullopt, std::make_exception_ptr(DeviceLinkError::adoptionFailed(serial)));
        });
    });
}

}  // namespace vantle
