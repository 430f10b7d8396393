#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "VantleSupport/Error.hpp"

namespace vantle {

class ADBClient;
class Preferences;

// The companion app on the handheld ("app.vantle.companion") and how this PC talks to it: explicit
// broadcasts to its receiver, sent with `am broadcast`, answered through the broadcast's result
// data as Base64 of a JSON status record. Also installs and removes the app. Holds no state; every
// exchange is shell work through the handheld's ADBClient and may run beside other commands.
class AndroidCompanion {
public:
    static constexpr std::string_view packageName = "app.vantle.companion";
    static constexpr std::string_view receiverComponent = "app.vantle.companion/.BridgeReceiver";
    static constexpr std::string_view connectionServiceComponent = "app.vantle.companion/.ConnectionService";
    static constexpr std::string_view pauseActivityComponent = "app.vantle.companion/.PauseActivity";
    // The log tag under which the app reports presses of the handheld's pause button.
    static constexpr std::string_view pauseLogTag = "VantlePause";
    // Result data longer than this is not a status reply (a real one is a few hundred bytes).
    static constexpr std::size_t maximumReplyBase64Length = 1024 * 1024;

    // The commands the app understands; nothing else is ever sent.
    enum class Action { status, setup, poll, result, pauseButton, closePause };
    // "STATUS", "SETUP", "POLL", "RESULT", "PAUSE_BUTTON", "CLOSE_PAUSE".
    static std::string_view toStoredText(Action action);
    static std::optional<Action> actionFromStoredText(std::string_view text);
    // How long a sender waits for each command: 4 s for STATUS, POLL and RESULT, else 15 s.
    static double timeoutSeconds(Action action);

    // The app's reply.
    struct Status {
        std::int64_t version = 0;
        bool enabled = false;     // with `permission`: the app has finished connection setup
        bool permission = false;
        std::string network;      // the Wi-Fi network the app holds
        std::string status;       // one line for the companion setup section
        std::optional<std::string> request;       // a request raised on the handheld for this PC
        std::optional<std::string> requestToken;
        std::optional<std::string> requestKind;   // "return": give the game back to the handheld

        bool operator==(const Status&) const = default;
    };

    class Failure : public Error {
    public:
        enum class Case { failed, usbRequired, unsupported };
        static Failure failed(const std::string& text);
        static Failure usbRequired();
        static Failure unsupported();
        Case kind() const { return kind_; }

    private:
        Failure(Case kind, const std::string& text);
        Case kind_;
    };

    // The shell command line of a broadcast: the fixed `am broadcast` prefix and the action, then
    // " --es 'key' 'value'" for every extra in ascending order of key (compared byte by byte), then
    // " --ez wireless true|false". Keys and values are quoted as every handheld command quotes them
    // (throws ADBError::unsafeValue for a value that cannot travel).
    static std::string command(Action action, const std::map<std::string, std::string>& values, bool wireless);

    // The status carried by the first "data=" of a broadcast's output, or nothing when the output
    // holds none: no data, Base64 that is not strictly valid or too long, JSON that is not the record.
    static std::optional<Status> decodeStatus(std::string_view output);

    // Sends STATUS (4 s). Nothing when the app gave no readable reply; adb failures propagate.
    static std::optional<Status> status(ADBClient& client, std::stop_token stop = {});

    // Sends SETUP with the network, unchanged (15 s); succeeds only when the app reports `enabled`
    // and `permission`. Only over USB: a network or emulator serial fails with usbRequired at once.
    static void configureRecovery(ADBClient& client, const std::string& network, std::stop_token stop = {});

    // Installs the verified companion package on a handheld attached by USB, grants its
    // permissions, sets it up for `network` and starts its service. The package comes from the
    // application's "Companion" bundle, checked with the trusted key (HandheldHelperTrust); the
    // bytes pushed are exactly the bytes that were checked.
    static void install(ADBClient& client, const std::string& network, const Preferences& preferences,
                        std::stop_token stop = {});
    // The same with a given bundle folder and Base64 public key.
    static void install(ADBClient& client, const std::string& network, const std::filesystem::path& bundleDirectory,
                        std::string_view publicKeyBase64, std::stop_token stop = {});

    // Uninstalls the app, over any connection.
    static void remove(ADBClient& client, std::stop_token stop = {});

    static constexpr std::int64_t minimumSDK = 30;
    static constexpr std::int64_t notificationGrantAboveSDK = 32;
    static constexpr double installTimeout = 45;
    static constexpr std::string_view stagingFolder = "/data/local/tmp/";
};

}  // namespace vantle
