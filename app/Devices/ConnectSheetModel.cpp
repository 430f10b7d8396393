/*
 * Runs the attempts that bring a handheld onto this PC's adb over Wi-Fi, and turns typed input and
 * link state into targets, stages and texts. An attempt passes its guards, notes which handhelds
 * are connected, moves to a busy stage and hands the work to the device link, whose callbacks
 * carry it on to reached or fail. A QR attempt puts a wait in front, and its callbacks also
 * compare an attempt number, so answers to an ended wait are ignored. Stage, method and attempt
 * number are shared without locks, so calls and answers must come on one thread.
 */
#include "Devices/ConnectSheetModel.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "VantleADB/ADBError.hpp"
#include "VantleController/DeviceLink.hpp"
#include "VantleController/SessionCoordinator.hpp"
#include "VantleController/ShortError.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/Log.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle::app {

namespace {

bool isASCIIDigit(char c) { return c >= '0' && c <= '9'; }
bool isASCIIAlnum(char c) { return isASCIIDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The view is copied into a string because inet_pton needs a terminating NUL. Only a result of 1
// is a parsed address; 0 means malformed text. The shorthand forms with fewer than four numbers
// are refused.
bool isIPv4(std::string_view text) {
    in_addr address{};
    return inet_pton(AF_INET, std::string(text).c_str(), &address) == 1;
}

// "[address]" or "[address%zone]", the zone made of letters, digits, "-", "_" and ".".
bool isBracketedIPv6(std::string_view text) {
    // Four characters is the shortest possible match, "[::]".
    if (text.size() < 4 || text.front() != '[' || text.back() != ']') return false;
    std::string_view inner = text.substr(1, text.size() - 2);
    // inet_pton takes no zone, so the zone is checked by hand and cut off first: "fe80::1%wlan0"
    // is parsed as "fe80::1" once "wlan0" has passed.
    if (const auto percent = inner.find('%'); percent != std::string_view::npos) {
        const std::string_view zone = inner.substr(percent + 1);
        if (zone.empty() || !std::all_of(zone.begin(), zone.end(), [](char c) {
                return isASCIIAlnum(c) || c == '-' || c == '_' || c == '.';
            }))
            return false;
        inner = inner.substr(0, percent);
    }
    in6_addr address{};
    return inet_pton(AF_INET6, std::string(inner).c_str(), &address) == 1;
}

// Labels of 1 to 63 letters, digits and "-", not starting or ending with "-", joined by "."; at
// most 253 characters. A name whose last label is all digits would be a mistyped IPv4 address.
bool isHostName(std::string_view text) {
    if (text.empty() || text.size() > 253) return false;
    // One trailing dot, the root of a fully qualified name, is allowed. The length was tested
    // before this, so the dot counts towards the 253.
    if (text.back() == '.') text.remove_suffix(1);
    std::string_view last;
    while (!text.empty()) {
        const auto dot = text.find('.');
        const std::string_view label = text.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        if (!std::all_of(label.begin(), label.end(), [](char c) { return isASCIIAlnum(c) || c == '-'; })) return false;
        last = label;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
        // Text that still ends in a dot here had two of them: "a.." lost one above, and after the
        // label "a" nothing follows the other.
        if (text.empty()) return false;
    }
    // For the text "." the loop never runs and last stays empty. all_of is true on an empty range,
    // so that is refused as well.
    return !std::all_of(last.begin(), last.end(), isASCIIDigit);
}

std::string addressOf(const ADBError& error) { return error.host() + ":" + std::to_string(error.port()); }

// adb pair answers "Failed: Wrong password or connection was dropped." when the handheld's dialog
// refuses the code or goes away, and Vantle's own limit on a pairing that never answers is "timed
// out after …".
std::string pairingFailureLine(const ADBError& error, bool qrFlow) {
    const std::string failed = "Pairing with the handheld at " + addressOf(error) + " failed";
    const std::string& reason = error.reason();
    if (reason.find("Wrong password") != std::string::npos) {
        // The QR flow has no code to type again, so the advice is to reopen the dialog instead.
        if (qrFlow)
            return failed + ". Reopen \u201cPair device with QR code\u201d on the handheld and try again.";
        return failed + ": the code was wrong, or its pairing dialog closed. Enter the code the dialog shows now; if "
                        "it has closed, tap \u201cPair device with pairing code\u201d on the handheld again for a new "
                        "code.";
    }
    if (text::startsWith(reason, "timed out after"))
        return failed + ": it didn't answer in time. Check that it is on the same network as this PC and that its "
                        "pairing dialog is still open, then try again.";
    return failed + ". Check that it is on the same network as this PC and that its pairing dialog is still open, "
                    "then try again.";
}

std::string connectFailureLine(const ADBError& error) {
    return "Couldn't connect to the handheld at " + addressOf(error) +
           ". Check that Wireless debugging is on, that the handheld is on the same network as this PC and that the "
           "address is the one its Wireless debugging screen shows, then try again.";
}

}  // namespace

// Without a link, link_ stays null and every attempt returns at its guard, so this form serves the
// input rules and texts alone.
ConnectSheetModel::ConnectSheetModel(const ConnectRequest& request, ADBPairingQRCode qr)
    : manualHost(request.host), manualPairingPort(request.pairingPort), qr_(std::move(qr)) {}

ConnectSheetModel::ConnectSheetModel(DeviceLink& link, const ConnectRequest& request) : ConnectSheetModel(request) {
    link_ = &link;
    // The current state is read before the signals are connected, since they report later changes
    // only.
    endpoints = link.networkEndpoints();
    readAbilities();
    // Passing this as the context ends each connection when the model is destroyed, so no slot
    // runs on a dead model. The comparison keeps a repeated signal with the same services from
    // redrawing the sheet.
    connect(&link, &DeviceLink::networkEndpointsChanged, this, [this] {
        if (!link_ || endpoints == link_->networkEndpoints()) return;
        endpoints = link_->networkEndpoints();
        emit changed();
    });
    // These four signals share one slot that reads everything again, so their order doesn't matter
    // and one that changes nothing stays silent.
    connect(&link, &DeviceLink::adbCanPairChanged, this, &ConnectSheetModel::readAbilities);
    connect(&link.coordinator(), &SessionCoordinator::adbStatesChanged, this, &ConnectSheetModel::readAbilities);
    connect(&link.coordinator(), &SessionCoordinator::devicesChanged, this, &ConnectSheetModel::readAbilities);
    connect(&link, &DeviceLink::networkDiscoveryChanged, this, &ConnectSheetModel::readAbilities);
}

// Works byte by byte. Every byte of a multi-byte UTF-8 character is 0x80 or above, so such a
// character vanishes whole and leaves no fragment behind.
std::string ConnectSheetModel::filterCode(std::string_view typed) {
    std::string kept;
    for (char c : typed) {
        if (!isASCIIDigit(c)) continue;
        kept.push_back(c);
        if (kept.size() == 6) break;
    }
    return kept;
}

bool ConnectSheetModel::isPairingCode(std::string_view code) {
    return code.size() == 6 && std::all_of(code.begin(), code.end(), isASCIIDigit);
}

std::optional<std::int64_t> ConnectSheetModel::parseWholeInteger(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no "+". A second sign, as in "+-5",
    // then fails the digit check below.
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), isASCIIDigit)) return std::nullopt;
    // Parsed as the magnitude, so the most negative value fits too.
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    // from_chars reports an error when the digits exceed 64 unsigned bits, as 18446744073709551616
    // does.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (!negative && magnitude > largest) return std::nullopt;
    // The negative range reaches one further than the positive: -9223372036854775808 is accepted,
    // while the same digits without the sign are refused above.
    if (negative && magnitude > largest + 1) return std::nullopt;
    // The magnitude of the lowest value doesn't fit a signed 64-bit integer, so it can't be cast
    // and then negated; the limit is returned directly.
    if (negative) return magnitude == largest + 1 ? std::numeric_limits<std::int64_t>::min()
                                                  : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// Goes by the value and not the spelling, so "+5555" and "05555" both give 5555, while "0" and
// "65536" give none. The range check also makes the narrowing to int lossless.
std::optional<int> ConnectSheetModel::parsePort(std::string_view text) {
    const auto value = parseWholeInteger(text);
    if (!value || *value < 1 || *value > 65535) return std::nullopt;
    return static_cast<int>(*value);
}

bool ConnectSheetModel::isValidHost(std::string_view host) {
    if (host.empty() || host.front() == '-') return false;
    return isIPv4(host) || isBracketedIPv6(host) || isHostName(host);
}

const std::string& ConnectSheetModel::setCode(std::string_view typed) {
    code_ = filterCode(typed);
    return code_;
}

// Changes state only: it neither signals the link to stop nor emits changed. Callers inside the
// model pair it with stopQRWait and announce the result themselves.
void ConnectSheetModel::setMethod(Method method) {
    if (stage_.kind == Stage::Kind::waiting) stage_ = Stage::idle();
    method_ = method;
}

void ConnectSheetModel::tryAgain(ADBPairingQRCode fresh) {
    stage_ = Stage::idle();
    qr_ = std::move(fresh);
}

ConnectSheetModel::~ConnectSheetModel() { qrStop_.request_stop(); }

// Rethrows the stored exception to sort it by type, so failure must not be null. The first
// matching handler wins, which is why the specific types stand before std::exception. An empty
// result tells fail to leave the stage alone.
std::optional<std::string> ConnectSheetModel::failureLine(std::exception_ptr failure, bool qrFlow) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        if (qrFlow) return std::nullopt;
        return std::string("The operation was cancelled.");
    } catch (const ADBError& error) {
        // Outside the QR flow a timeout isn't about scanning, so it goes on to shortError below.
        if (qrFlow && error.kind() == ADBError::Case::timeout) return std::string(noScanText);
        if (error.kind() == ADBError::Case::pairingFailed || error.kind() == ADBError::Case::connectFailed) {
            // adb's own words go to the log; the person is told what happened and what to do.
            logLine("[devices] ", error.what());
            return error.kind() == ADBError::Case::pairingFailed ? pairingFailureLine(error, qrFlow)
                                                                 : connectFailureLine(error);
        }
        return shortError(error);
    } catch (const std::exception& error) {
        return shortError(error);
    } catch (...) {
        return std::string("Something went wrong.");
    }
}

// Takes a snapshot, refreshes from the link, applies what follows from the new facts, and emits
// changed at most once at the end. The method and stage are part of the snapshot because the steps
// below can change them without a signal.
void ConnectSheetModel::readAbilities() {
    if (!link_) return;
    const auto before = std::make_tuple(adbCanPair, adbVersion, discovery, usbHandheld, manualConnectPort, method_, stage_);
    adbCanPair = link_->adbCanPair();
    adbVersion = link_->adbVersion().value_or(std::string());
    discovery = link_->networkDiscovery();
    usbHandheld = firstUSBHandheld(link_->coordinator().adbStates(), link_->coordinator().devices());
    // The classic Wi-Fi port is the one an adb without pairing reaches. Offered once, when the
    // model learns it: a port the person cleared stays cleared.
    if (pairingUnavailable() && !classicPortOffered_) {
        // The flag is set even if the port isn't filled in, because the field has text or an
        // attempt is running. The offer isn't made again later.
        classicPortOffered_ = true;
        if (manualConnectPort.empty() && !controlsLocked()) manualConnectPort = std::to_string(DeviceLink::classicWiFiPort);
    }
    // No pairing: a QR wait could never end in a pairing, so it ends now and the sheet shows what
    // works instead.
    if (pairingUnavailable() && method_ == Method::qr && !controlsLocked()) {
        // The wait is outdated before the method changes, so a late scan can't start a pairing in
        // code mode; setMethod then turns waiting into idle. A QR attempt that is already pairing
        // or connecting has locked the controls and is left to finish.
        stopQRWait();
        setMethod(Method::code);
    }
    if (std::make_tuple(adbCanPair, adbVersion, discovery, usbHandheld, manualConnectPort, method_, stage_) != before)
        emit changed();
}

// Directly connected slots run inside the emit, so the stage has to be in place before it.
void ConnectSheetModel::moveTo(Stage stage) {
    setStage(std::move(stage));
    emit changed();
}

// A cancelled QR wait yields no line, so the stage stays as whoever cancelled it left it.
void ConnectSheetModel::fail(std::exception_ptr failure, bool qrFlow) {
    if (const auto line = failureLine(failure, qrFlow)) moveTo(Stage::failed(*line));
}

// Runs in two steps: the link pairs, and its answer starts the connect. Either failure ends in
// fail, and the second answer in reached.
void ConnectSheetModel::pair() {
    if (!canPair() || controlsLocked() || pairingUnavailable() || !link_) return;
    // canPair has just found a target and nothing has changed since, so the dereference holds.
    // Target and code are copied before moveTo, whose slots could alter the fields.
    const auto target = *pairTarget();
    const std::string code = code_;
    // Has to come before the work starts, or the handheld this attempt connects would count as
    // connected already.
    noteConnectedHandhelds();
    moveTo(Stage::pairing());
    QPointer<ConnectSheetModel> self(this);
    QPointer<DeviceLink> link = link_;
    // A model gone drops the answers but not the work: once paired, the handheld is still
    // connected and recorded.
    link_->pair(target.host, target.port, code, [self, link, target](std::exception_ptr failure) {
        // Both pointers turn null when their object is destroyed. Without the link there is
        // nothing left to connect with; without the model only the display steps are skipped.
        if (!link) return;
        if (failure) {
            if (self) self->fail(failure, false);
            return;
        }
        if (self) self->moveTo(Stage::connecting());
        link->connectPairedDevice(target.host, target.serviceName, pairedConnectTimeoutSeconds,
                                  [self](const std::optional<Device>& device, std::exception_ptr error) {
                                      if (!self) return;
                                      if (error) {
                                          self->fail(error, false);
                                          return;
                                      }
                                      // A missing device is no failure here: the pairing worked,
                                      // and reached shows a success without a name.
                                      self->reached(device);
                                  });
    });
}

void ConnectSheetModel::connectOnly() {
    const auto target = connectOnlyTarget();
    if (!target || controlsLocked() || !link_) return;
    // The stage then shows its own progress text, because the default connecting text speaks of a
    // finished pairing.
    noteConnectedHandhelds();
    moveTo(Stage::connecting("Connecting to " + target->first + ":" + std::to_string(target->second) + "\u2026"));
    link_->connect(target->first, target->second, connectionOutcome());
}

// Shared by connectOnly and moveToWiFi. Unlike after a pairing, an answer with neither error nor
// device counts as a failure.
std::function<void(const std::optional<Device>&, std::exception_ptr)> ConnectSheetModel::connectionOutcome() {
    QPointer<ConnectSheetModel> self(this);
    return [self](const std::optional<Device>& device, std::exception_ptr error) {
        if (!self) return;
        if (error) {
            self->fail(error, false);
            return;
        }
        if (!device) {
            self->moveTo(Stage::failed("The handheld could not be recorded."));
            return;
        }
        self->reached(device);
    };
}

void ConnectSheetModel::moveToWiFi() {
    if (!usbHandheld || controlsLocked() || !pairingUnavailable() || !link_) return;
    // Copied because usbHandheld is rewritten by readAbilities whenever the link reports a change,
    // as when the handheld leaves USB.
    const auto handheld = *usbHandheld;
    noteConnectedHandhelds();
    moveTo(Stage::connecting("Switching " + handheld.name + " to Wi-Fi\u2026"));
    link_->moveToWiFi(handheld.serial, connectionOutcome());
}

bool ConnectSheetModel::chooseMethod(Method method) {
    if (controlsLocked()) return false;
    if (pairingUnavailable() && method == Method::qr) return false;
    const bool switched = method != method_;
    // setMethod may turn waiting into idle, so the old stage is kept to tell whether the sheet
    // needs redrawing.
    const Stage before = stage_;
    setMethod(method);
    if (switched) stopQRWait();
    if (switched || stage_ != before) emit changed();
    // A failure survives the switch, and waitForScan refuses to start from one. Choosing QR after
    // a failed attempt therefore keeps the failure on show until retry.
    if (method == Method::qr && switched) waitForScan();
    return true;
}

void ConnectSheetModel::retry() {
    if (stage_.kind != Stage::Kind::failed) return;
    stopQRWait();
    // Comes before waitForScan for two reasons: the failed stage would make it return at once, and
    // it copies the QR code that is current when it starts.
    tryAgain();
    emit changed();
    if (method_ == Method::qr) waitForScan();
}

// Chains three link calls: wait for the scanned service, pair with it, connect to it. Each answer
// checks that the attempt is still current before it touches the model or starts the next call.
void ConnectSheetModel::waitForScan() {
    if (stage_.kind == Stage::Kind::failed || stage_.kind == Stage::Kind::succeeded || !link_ || closing_) return;
    stopQRWait();
    // A stop source that has been triggered can't be reset, so each wait needs a new one.
    qrStop_ = std::stop_source();
    // From 0, stopQRWait above makes the number 1 and this attempt becomes 2. Ending it makes 3,
    // so an answer that carries 2 no longer matches.
    const std::uint64_t attempt = ++qrAttempt_;
    // The callbacks keep this copy, so the password used for pairing belongs to the service name
    // that was waited for, even if qr_ is replaced meanwhile.
    const ADBPairingQRCode qr = qr_;
    moveTo(Stage::waiting());

    QPointer<ConnectSheetModel> self(this);
    QPointer<DeviceLink> link = link_;
    // Each answer counts only while this attempt is the model's current one.
    auto current = [self, attempt] {
        if (!self) return false;
        // An answer for a live model that has moved on is counted; one for a destroyed model has
        // nowhere to be counted.
        if (self->qrAttempt_ == attempt && !self->closing_) return true;
        ++self->droppedAnswers_;
        return false;
    };
    link_->waitForPairingEndpoint(
        qr.serviceName, qrScanTimeoutSeconds,
        [self, link, qr, current](const std::optional<ADBServiceEndpoint>& endpoint, std::exception_ptr error) {
            if (!current() || !link) return;
            if (error || !endpoint) {
                // An answer with neither error nor endpoint is treated as a timeout, which
                // failureLine turns into noScanText. The 120 repeats qrScanTimeoutSeconds.
                self->fail(error ? error : std::make_exception_ptr(ADBError::timeout("mdns services", 120)), true);
                return;
            }
            // Noted after the scan and not when the wait began, since handhelds may have come or
            // gone during a wait of up to 120 seconds.
            self->noteConnectedHandhelds();
            self->moveTo(Stage::pairing());
            const ADBServiceEndpoint found = *endpoint;
            link->pair(found.host, found.port, qr.password, [self, link, found, current](std::exception_ptr failure) {
                if (!current() || !link) return;
                if (failure) {
                    self->fail(failure, true);
                    return;
                }
                self->moveTo(Stage::connecting());
                link->connectPairedDevice(found.host, found.instanceName(), pairedConnectTimeoutSeconds,
                                          [self, current](const std::optional<Device>& device, std::exception_ptr e) {
                                              if (!current()) return;
                                              if (e) {
                                                  self->fail(e, true);
                                                  return;
                                              }
                                              self->reached(device);
                                          });
            });
        },
        qrStop_.get_token());
}

// Both parts are needed: the stop request ends a running wait, and the new number outdates an
// answer already on its way. The stage is left to the caller, and calling this with no wait
// running does no harm.
void ConnectSheetModel::stopQRWait() {
    qrStop_.request_stop();
    ++qrAttempt_;
}

// closing_ is not cleared again, so waitForScan won't start another wait on this model. The
// exchange empties the stored words, so a second call returns none.
std::string ConnectSheetModel::close() {
    closing_ = true;
    stopQRWait();
    return std::exchange(sayOnClose_, std::string());
}

// Replaces the set of the previous attempt. Records without an id are left out, since reached
// compares by id.
void ConnectSheetModel::noteConnectedHandhelds() {
    connectedBefore_.clear();
    if (!link_) return;
    auto& coordinator = link_->coordinator();
    for (const auto& device : coordinator.devices()) {
        if (device.id && coordinator.adbStatus(device) == ADBDeviceStatus::device) connectedBefore_.insert(*device.id);
    }
}

void ConnectSheetModel::reached(const std::optional<Device>& device) {
    const std::optional<std::string> name = device ? std::optional(device->displayName) : std::nullopt;
    // A handheld connected already (paired over Wi-Fi while on USB, say) is no new connection to
    // the main window, which would say nothing: the sheet says it as it closes.
    sayOnClose_ = device && device->id && connectedBefore_.contains(*device->id) ? device->displayName + " connected"
                                                                                 : std::string();
    // sayOnClose_ is set before these signals because a slot may call close straight away, which
    // takes the words.
    moveTo(Stage::succeeded(name));
    emit succeeded();
}

// The first usable match in the link's order wins. A typed host is compared as text, so a host
// name doesn't match a service advertised under its numeric address.
std::optional<ADBServiceEndpoint> ConnectSheetModel::discoveredPairing() const {
    const std::string host = text::trimmedHorizontal(manualHost);
    for (const auto& endpoint : endpoints) {
        if (endpoint.kind != "pairing") continue;
        if (!host.empty() && endpoint.host != host) continue;
        if (!isValidHost(endpoint.host) || endpoint.port < 1 || endpoint.port > 65535) continue;
        return endpoint;
    }
    return std::nullopt;
}

// A discovered service wins over the typed port, which is then ignored. Only a discovered target
// carries a service name for the connect that follows.
std::optional<ConnectSheetModel::PairTarget> ConnectSheetModel::pairTarget() const {
    if (const auto found = discoveredPairing()) return PairTarget{found->host, found->port, found->instanceName()};
    const std::string host = text::trimmedHorizontal(manualHost);
    const auto port = parsePort(manualPairingPort);
    if (host.empty() || !port || !isValidHost(host)) return std::nullopt;
    return PairTarget{host, *port, std::nullopt};
}

bool ConnectSheetModel::canPair() const { return pairTarget().has_value() && isPairingCode(code_); }

std::optional<std::pair<std::string, int>> ConnectSheetModel::connectOnlyTarget() const {
    const std::string host = text::trimmedHorizontal(manualHost);
    const auto port = parsePort(manualConnectPort);
    if (host.empty() || !port || !isValidHost(host)) return std::nullopt;
    return std::pair{host, *port};
}

// Idle, waiting and failed stay unlocked, so the person can correct a field or switch the method
// then.
bool ConnectSheetModel::controlsLocked() const {
    return stage_.kind == Stage::Kind::pairing || stage_.kind == Stage::Kind::connecting ||
           stage_.kind == Stage::Kind::succeeded;
}

bool ConnectSheetModel::isBusy() const {
    return stage_.kind == Stage::Kind::pairing || stage_.kind == Stage::Kind::connecting;
}

// While adbCanPair is still unknown, pairing counts as available, so this note can show. An
// unknown discovery state doesn't raise it.
bool ConnectSheetModel::discoveryOffShown() const {
    return !pairingUnavailable() && (discovery == NetworkDiscovery::noDaemon || discovery == NetworkDiscovery::noLibrary) &&
           !pairTarget();
}

std::string ConnectSheetModel::noPairingTitle() const {
    return "This PC's adb can't pair over Wi-Fi";
}

std::string ConnectSheetModel::noPairingText() const {
    const std::string found = adbVersion.empty() ? std::string("an older one") : "adb " + adbVersion;
    return "Wi-Fi pairing needs adb 30 or newer; this PC has " + found +
           ". Get Android SDK Platform-Tools from <b>developer.android.com/tools/releases/platform-tools</b>, "
           "unpack it, and point Vantle at its adb: set <b>VANTLE_ADB_PATH</b> to that adb, or put its folder "
           "first on your <b>PATH</b>. Then restart Vantle.";
}

// The order of adb's list decides, not that of the records. A handheld without a record is named
// by its serial.
std::optional<ConnectSheetModel::USBHandheld> ConnectSheetModel::firstUSBHandheld(
    const std::vector<ADBDeviceState>& states, const std::vector<Device>& devices) {
    for (const auto& entry : states) {
        if (entry.status != ADBDeviceStatus::device || Device::isNetworkSerial(entry.serial)) continue;
        for (const auto& device : devices) {
            if (device.serial == entry.serial) return USBHandheld{entry.serial, device.displayName};
        }
        return USBHandheld{entry.serial, entry.serial};
    }
    return std::nullopt;
}

// An empty list of issues gives true.
bool ConnectSheetModel::adbCanPairIn(const std::vector<SetupIssue>& issues) {
    return std::none_of(issues.begin(), issues.end(),
                        [](const SetupIssue& issue) { return issue.family() == SetupIssue::Family::wifiPairing; });
}

std::string ConnectSheetModel::addHandheldPrompt(bool adbCanPair) {
    return adbCanPair ? "Pair over Wi-Fi or plug in USB" : "Plug in USB \u2014 then switch it to Wi-Fi from Add Device";
}

std::string ConnectSheetModel::usbText() const {
    if (usbHandheld) return "On USB: " + usbHandheld->name;
    return "No handheld on USB yet \u2014 plug one in with USB debugging on.";
}

std::string ConnectSheetModel::stepOneText() const {
    if (pairingUnavailable())
        return "On the handheld: <b>Settings \u2192 System \u2192 Developer Options \u2192 USB debugging</b> \u2014 "
               "turn it on, plug the handheld into this PC, and allow this PC if asked.";
    return "On the handheld: <b>Settings \u2192 System \u2192 Developer Options \u2192 Wireless Debugging</b> \u2014 "
           "turn it on, and allow it on this network if asked.";
}

std::string ConnectSheetModel::stepTwoText() const {
    if (pairingUnavailable())
        return "Then choose <b>Switch to Wi-Fi</b>: Vantle runs <b>adb tcpip 5555</b> and connects to the handheld's "
               "Wi-Fi address on port 5555. Unplug it afterwards; it stays on Wi-Fi until it restarts.";
    const char* dialog = method_ == Method::code ? "Pair device with pairing code" : "Pair device with QR code";
    return std::string("Tap <b>“") + dialog + "”</b> on that screen.";
}

std::string ConnectSheetModel::discoveryHint() const {
    // Tested first, so a known target outranks the notes about discovery being off, in step with
    // discoveryOffShown.
    if (const auto target = pairTarget()) return "Found the handheld at " + target->host + " — just enter the code";
    if (discovery == NetworkDiscovery::noLibrary)
        return "Network discovery is off: the Avahi client library can't be opened, so the pairing dialog may not "
               "be found. Install it with “sudo apt install libavahi-client3 avahi-daemon” and restart Vantle — or "
               "enter the IP address and pairing port the dialog shows, below.";
    if (discovery == NetworkDiscovery::noDaemon)
        return "Network discovery is off: the Avahi daemon isn't running, so the pairing dialog may not be found. "
               "Turn it on with “sudo apt install avahi-daemon” (installed already: “sudo systemctl enable --now "
               "avahi-daemon”) — or enter the IP address and pairing port the dialog shows, below.";
    return "Listening for the pairing dialog…";
}

// Empty fields are no problem, and the first problem found is the one told. Only the host is
// trimmed, so a port typed with a space is refused.
std::optional<std::string> ConnectSheetModel::addressProblem() const {
    const std::string host = text::trimmedHorizontal(manualHost);
    if (!host.empty() && !isValidHost(host))
        return "Enter an IPv4 address, an IPv6 address in brackets or a host name.";
    if (!manualPairingPort.empty() && !parsePort(manualPairingPort))
        return "The pairing port is a number from 1 to 65535.";
    if (!manualConnectPort.empty() && !parsePort(manualConnectPort))
        return "The connect port is a number from 1 to 65535.";
    return std::nullopt;
}

// The word is "Close" during pairing or connecting because leaving the sheet doesn't cancel work
// the link has already begun.
std::string ConnectSheetModel::dismissTitle() const {
    if (stage_.kind == Stage::Kind::succeeded) return "Done";
    if (isBusy()) return "Close";
    return "Cancel";
}

std::string ConnectSheetModel::statusText() const {
    switch (stage_.kind) {
        case Stage::Kind::idle: return {};
        case Stage::Kind::waiting: return "Waiting for the handheld to scan…";
        case Stage::Kind::pairing: return "Pairing…";
        // An empty progress text marks a connect that follows a pairing; the other connects bring
        // their own words.
        case Stage::Kind::connecting: return stage_.progress.empty() ? "Paired — connecting…" : stage_.progress;
        case Stage::Kind::succeeded:
            // No name means that the pairing succeeded but its handheld isn't found yet.
            return stage_.name ? "Connected — " + *stage_.name : "Paired — the handheld will appear on its own shortly";
        case Stage::Kind::failed: return stage_.failure;
    }
    return {};
}

// Has a label for exactly the two stages that isBusy covers, so a new busy stage needs adding in
// both.
std::optional<std::string> ConnectSheetModel::spinnerLabel() const {
    if (stage_.kind == Stage::Kind::pairing) return "Pairing handheld";
    if (stage_.kind == Stage::Kind::connecting) return "Connecting handheld";
    return std::nullopt;
}

}  // namespace vantle::app
