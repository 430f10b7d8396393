#pragma once

#include <QObject>
#include <QPointer>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Devices/ConnectRequest.hpp"
#include "VantleADB/ADBPairingQRCode.hpp"
#include "VantleADB/ADBServiceEndpoint.hpp"
#include "VantleADB/ADBDeviceState.hpp"
#include "VantleController/ADBBonjour.hpp"
#include "VantleController/SetupIssue.hpp"
#include "VantleModels/Records.hpp"

namespace vantle {
class DeviceLink;
}

namespace vantle::app {

// The state of the "Connect a Handheld" sheet and everything derived from it, without a display:
// which pairing method is chosen, where the current attempt stands, what the user typed, and from
// that where a code pairing goes and which buttons may be pressed. With a device link it also runs
// the attempts (a code pairing then its connect, the QR wait then its pairing and connect, a connect
// by address, the switch of a USB handheld to Wi-Fi), moving through the stages as the link
// answers, and follows what the link learns of this PC's adb, its network discovery and the
// handhelds on USB. The sheet's widget shows this and forwards the person's choices; every rule
// about input and every step of an attempt lives here.
//
// Main thread only: the device link answers there. A code pairing or a connect is not stopped
// when the model goes (the link finishes it and records the handheld); only its answer is
// dropped. The QR wait is the one thing the model stops: switching to code mode, "Try Again" or
// closing ends it at once, silently. The pairing code and the QR password go only to the device
// link's pair; they are never logged or put into a failure line.
//
// Typed input is checked before anything reaches adb: the pairing code is exactly six ASCII digits
// (the field keeps nothing else), a host is an IPv4 address, an IPv6 address in brackets or a host
// name (never starting with "-"), a port a whole number from 1 to 65535. Advertised services are
// outside input too: one with a host or port that fails these checks is never a pairing target.
class ConnectSheetModel final : public QObject {
    Q_OBJECT
public:
    enum class Method { code, qr };

    struct Stage {
        enum class Kind { idle, waiting, pairing, connecting, succeeded, failed };
        Kind kind = Kind::idle;
        std::optional<std::string> name;  // succeeded: the recorded handheld's name, if found yet
        std::string failure;              // failed: the one line shown
        std::string progress;             // connecting: what is under way, when not after a pairing

        static Stage idle() { return {}; }
        static Stage waiting() { return {Kind::waiting, std::nullopt, {}, {}}; }
        static Stage pairing() { return {Kind::pairing, std::nullopt, {}, {}}; }
        static Stage connecting() { return {Kind::connecting, std::nullopt, {}, {}}; }
        static Stage connecting(std::string progress) { return {Kind::connecting, std::nullopt, {}, std::move(progress)}; }
        static Stage succeeded(std::optional<std::string> name) { return {Kind::succeeded, std::move(name), {}, {}}; }
        static Stage failed(std::string text) { return {Kind::failed, std::nullopt, std::move(text), {}}; }
        bool operator==(const Stage&) const = default;
    };

    // Where a code pairing goes.
    struct PairTarget {
        std::string host;
        int port = 0;
        std::optional<std::string> serviceName;  // the advertised instance name; none when typed
        bool operator==(const PairTarget&) const = default;
    };

    // The sheet as it opens: code mode, idle, empty code, the request's address, a fresh QR code.
    explicit ConnectSheetModel(const ConnectRequest& request, ADBPairingQRCode qr = ADBPairingQRCode());
    // The same, with the device link that runs its attempts: takes what the link knows of this PC
    // (the advertised services, whether adb can pair, the network discovery, the handheld on USB)
    // and follows its changes.
    ConnectSheetModel(DeviceLink& link, const ConnectRequest& request);
    // Ends a QR wait; an attempt under way goes on without it.
    ~ConnectSheetModel() override;

    Method method() const { return method_; }
    const Stage& stage() const { return stage_; }
    const std::string& code() const { return code_; }
    const ADBPairingQRCode& qr() const { return qr_; }

    // Typed text of the code field, reduced to its ASCII digits and cut to six: letters and other
    // numerals vanish, a seventh digit drops, "12 34 56" becomes "123456". Returns the kept code.
    const std::string& setCode(std::string_view typed);
    // A method change ends a QR wait (waiting → idle); every other stage stays, a failure included.
    void setMethod(Method method);
    void setStage(Stage stage) { stage_ = std::move(stage); }
    // "Try Again" of a failed QR attempt: idle, with a new QR code.
    void tryAgain(ADBPairingQRCode fresh = ADBPairingQRCode());

    // The attempts, each through the device link (none: they do nothing). Each says `changed` at
    // every new stage, and `succeeded` once it ends on a handheld.
    // Pair: the code pairing with the pairing target, then the connect to the paired handheld.
    void pair();
    // Connect: the typed address and connect port, for a handheld paired before.
    void connectOnly();
    // Switch to Wi-Fi (adb without pairing): the handheld on USB is moved to Wi-Fi and connected.
    void moveToWiFi();
    // The segments' choice: switches the method, ends a QR wait, starts one in QR mode. Refused
    // (false) while an attempt is under way or done, and QR where adb cannot pair.
    bool chooseMethod(Method method);
    // "Try Again": a failed attempt ends; in QR mode a new code is made and waited for.
    void retry();
    // The sheet is closing: the QR wait ends and every later answer of it is dropped. Returns the
    // words to say as it closes (a handheld that was connected already and is reached again makes
    // no new connection for the main window to tell), once.
    std::string close();
    // Answers of the device link that arrived for a QR attempt that had ended already (the method
    // switched, "Try Again", the sheet closing) and were dropped unseen.
    int droppedAnswers() const { return droppedAnswers_; }
    // The line a failed step shows; none for a cancelled QR wait. In the QR flow adb's timeout means
    // that nobody scanned the code. A refused pairing or connect is said in the person's words with
    // what to do; adb's own words go to the log.
    static std::optional<std::string> failureLine(std::exception_ptr failure, bool qrFlow);

    std::string manualHost;
    std::string manualPairingPort;
    std::string manualConnectPort;
    bool showManual = false;
    // The advertised wireless-debugging services, as the device link last saw them.
    std::vector<ADBServiceEndpoint> endpoints;
    // What this PC can do, as the device link knows it: whether its adb can pair (none until
    // known) and the version adb reported, and whether its network discovery hears the handhelds.
    std::optional<bool> adbCanPair;
    std::string adbVersion;
    // A handheld ready over USB, which can be switched to Wi-Fi with adb's `tcpip`.
    struct USBHandheld {
        std::string serial;
        std::string name;
        bool operator==(const USBHandheld&) const = default;
    };
    std::optional<USBHandheld> usbHandheld;
    // The first ready USB entry of adb's list (not a network serial), named as its stored record.
    static std::optional<USBHandheld> firstUSBHandheld(const std::vector<ADBDeviceState>& states,
                                                       const std::vector<Device>& devices);
    // Whether this PC's adb can pair, as the setup issues tell it (the Wi-Fi pairing one is up when not).
    static bool adbCanPairIn(const std::vector<SetupIssue>& issues);
    // The one line of the empty dock and tray: pairing is offered only where this PC's adb can pair.
    static std::string addHandheldPrompt(bool adbCanPair);
    NetworkDiscovery discovery = NetworkDiscovery::unknown;

    // This PC's adb is known to be one without pairing: the sheet leads with that and its way out,
    // and offers only what works (USB, and connecting a handheld paired before by its address).
    bool pairingUnavailable() const { return adbCanPair == false; }
    // The network discovery is off and nothing has been found: the sheet says so instead of
    // listening, and leads to the address fields.
    bool discoveryOffShown() const;

    // The first advertised pairing service with a usable address (on the typed host, when one is typed).
    std::optional<ADBServiceEndpoint> discoveredPairing() const;
    // The discovered service, else the typed host and pairing port when both are valid, else none.
    std::optional<PairTarget> pairTarget() const;
    bool canPair() const;
    // The typed host and connect port, when both are valid.
    std::optional<std::pair<std::string, int>> connectOnlyTarget() const;
    bool canConnectOnly() const { return connectOnlyTarget().has_value(); }
    // Pairing, connecting or succeeded: the picker, the fields and Pair/Connect are off.
    bool controlsLocked() const;
    bool isBusy() const;  // pairing or connecting

    // Texts of the sheet.
    std::string stepOneText() const;           // what to turn on on the handheld (rich text)
    std::string stepTwoText() const;           // the dialog to open on the handheld (rich text)
    std::string discoveryHint() const;         // "Found the handheld at …", "Listening for …" or why it can't
    // With an adb that cannot pair: the heading, the way out (rich text) and what works meanwhile.
    std::string noPairingTitle() const;
    std::string noPairingText() const;
    // Without pairing: where the switch stands (who is on USB) and how to reach one switched before.
    std::string usbText() const;
    static constexpr std::string_view meanwhileText =
        "Switched from USB this way before, and not restarted since? Connect it by its IP address and port 5555 "
        "(the port its Wireless debugging screen shows needs adb 30 or newer):";
    static constexpr std::string_view moveToWiFiTitle = "Switch to Wi-Fi";
    std::optional<std::string> addressProblem() const;  // why a typed address is refused
    std::string dismissTitle() const;          // "Cancel", "Close" or "Done"
    std::string statusText() const;            // the status line; empty when idle
    std::optional<std::string> spinnerLabel() const;  // "Pairing handheld", "Connecting handheld"

    static constexpr int delayedCloseMs = 1400;
    static constexpr double pairedConnectTimeoutSeconds = 15;
    static constexpr double qrScanTimeoutSeconds = 120;
    static constexpr std::string_view noScanText =
        "No scan detected — reopen “Pair device with QR code” on the handheld and try again.";

    // The checks, on their own.
    static std::string filterCode(std::string_view typed);
    static bool isPairingCode(std::string_view code);
    // Optional sign, then one or more ASCII digits and nothing else, within 64 bits.
    static std::optional<std::int64_t> parseWholeInteger(std::string_view text);
    // A whole number from 1 to 65535.
    static std::optional<int> parsePort(std::string_view text);
    // An IPv4 address, an IPv6 address in brackets ("[fe80::1%wlan0]") or a host name.
    static bool isValidHost(std::string_view host);

signals:
    // The stage, the method, what the link knows or a connect port filled in changed: the sheet
    // shows it again.
    void changed();
    // The attempt ended on a handheld (or, after a pairing, on one not found yet): the sheet closes
    // a moment later.
    void succeeded();

private:
    // Takes what the device link knows of this PC's adb, its network discovery and the handheld on USB.
    void readAbilities();
    void moveTo(Stage stage);
    void fail(std::exception_ptr failure, bool qrFlow);
    // What a connect by address or a switch to Wi-Fi ends with: the handheld it reached, or why not.
    std::function<void(const std::optional<Device>&, std::exception_ptr)> connectionOutcome();
    void waitForScan();
    void stopQRWait();
    // The attempt ended on this handheld (none: paired, not found yet).
    void reached(const std::optional<Device>& device);
    // The handhelds connected as an attempt starts: one of them reached again is said as the sheet closes.
    void noteConnectedHandhelds();

    Method method_ = Method::code;
    Stage stage_;
    std::string code_;
    ADBPairingQRCode qr_;

    QPointer<DeviceLink> link_;
    bool classicPortOffered_ = false;  // the connect port was filled with 5555 once
    // The QR wait: its stop source, and the number of the attempt whose answers count.
    std::stop_source qrStop_;
    std::uint64_t qrAttempt_ = 0;
    bool closing_ = false;
    int droppedAnswers_ = 0;
    std::set<int64_t> connectedBefore_;
    std::string sayOnClose_;
};

}  // namespace vantle::app
