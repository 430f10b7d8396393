/*
 * Installs, configures, queries and removes the companion app on a handheld through adb shell
 * commands. Both install overloads supply a way to obtain a verified package to one shared
 * routine, which checks the device, pushes and installs the package, grants permissions and then
 * sends the SETUP broadcast. Requests to the app are broadcast lines built by command(), and its
 * answers come back as base64 JSON in the broadcast's printed result, read by decodeStatus().
 * Setup demands a reply that reports both enabled and permission as true, while a plain status
 * query hands back whatever could be decoded.
 */
#include "VantleADB/AndroidCompanion.hpp"

#include <array>
#include <charconv>
#include <functional>
#include <utility>

#include <nlohmann/json.hpp>

#include "BundleFiles.hpp"
#include "PrivateTemporaryFile.hpp"
#include "VantleADB/ADBClient.hpp"
#include "VantleADB/ADBError.hpp"
#include "VantleADB/ADBInvoker.hpp"
#include "VantleADB/ADBOutputParser.hpp"
#include "VantleADB/CompanionSignature.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {

namespace {

// These texts end the broadcast's action name, so changing one changes what is sent to the app.
// Both lookup directions read this table; a new Action needs a row here, or toStoredText returns
// an empty view for it.
constexpr std::array<std::pair<AndroidCompanion::Action, std::string_view>, 6> actionTexts{{
    {AndroidCompanion::Action::status, "STATUS"},
    {AndroidCompanion::Action::setup, "SETUP"},
    {AndroidCompanion::Action::poll, "POLL"},
    {AndroidCompanion::Action::result, "RESULT"},
    {AndroidCompanion::Action::pauseButton, "PAUSE_BUTTON"},
    {AndroidCompanion::Action::closePause, "CLOSE_PAUSE"},
}};

// Short names; grant() puts "android.permission." in front.
constexpr std::array<std::string_view, 4> grantedPermissions{
    "WRITE_SECURE_SETTINGS", "ACCESS_COARSE_LOCATION", "ACCESS_FINE_LOCATION", "ACCESS_BACKGROUND_LOCATION"};

const std::string setupNotFinished = "Android did not finish connection setup.";

// A colon marks a host:port serial, as adb uses for devices connected over TCP; "emulator-5554" is
// caught by its prefix.
bool isNetworkOrEmulator(const std::string& serial) {
    return serial.find(':') != std::string::npos || text::startsWith(serial, "emulator-");
}

// A JSON member that must hold the given type; nullopt when absent or of another type.
std::optional<std::int64_t> integerMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return bundle::int64Value(*it);
}

// Nothing is converted: a 1 or the string "true" gives nullopt just as a missing key does.
std::optional<bool> boolMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// An optional text member: absent or null is "no value" (`true` with an empty optional); another
// type spoils the record (`false`).
bool optionalTextMember(const nlohmann::json& object, const char* key, std::optional<std::string>& out) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// The SDK level as getprop prints it: an optional sign, then decimal digits only.
std::optional<std::int64_t> sdkLevel(const std::string& reply) {
    std::string digits = text::trimmed(reply);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.erase(0, 1);
    }
    if (digits.empty()) return std::nullopt;
    // The loop also rejects a second sign, such as "+-5", which from_chars would otherwise accept
    // as a negative number.
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 64 bits reports an error here, so it becomes nullopt rather than a
    // wrapped value. For contrast, "+30" with a trailing newline gives 30.
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return negative ? -value : value;
}

// Runs a package-manager command and fails unless it answered exactly "Success".
// The package manager writes its "Failure [...]" reason to standard output and exits 1, so the
// whole result is read here rather than through ADBClient::shell, which keeps only standard error
// of a failed command.
void requirePackageManagerSuccess(ADBClient& client, const std::string& command, double timeoutSeconds,
                                  const std::string& failurePrefix, std::stop_token stop) {
    const ADBInvoker invoker{client.executablePath(), *client.runner(), client.serial()};
    RunOptions options;
    options.stop = std::move(stop);
    const auto result =
        invoker.run({"-s", client.serial(), "shell", command}, timeoutSeconds, "shell " + command, options);
    std::string output = adbNormalizedOutput(result.stdoutText);
    // Both signs of success are needed; exit code 0 with any other text still fails.
    if (result.exitCode == 0 && text::trimmed(output) == "Success") return;
    // Standard output is the preferred reason, then standard error, then the exit code. A command
    // that exits 1 and prints nothing is reported as the prefix followed by "exit status 1".
    if (result.exitCode != 0 && text::isBlank(output)) {
        output = text::trimmed(result.stderrText);
        if (output.empty()) output = "exit status " + std::to_string(result.exitCode);
    }
    throw AndroidCompanion::Failure::failed(failurePrefix + output);
}

void grant(ADBClient& client, std::string_view permission, std::stop_token stop) {
    client.shell("pm grant " + std::string(AndroidCompanion::packageName) + " android.permission." +
                     std::string(permission),
                 ADBClient::defaultTimeout, std::move(stop));
}

// Runs the checks that can refuse the install (serial, SDK level, network name) before it asks for
// the package, so a refused device is left unchanged. After the push, a failure in any step
// removes the staged file and is passed on to the caller. The package itself is not uninstalled
// when a later step, such as a grant, fails.
void installVerified(ADBClient& client, const std::string& network,
                     const std::function<CompanionSignature::VerifiedPackage()>& verifiedPackage,
                     std::stop_token stop) {
    if (isNetworkOrEmulator(client.serial())) throw AndroidCompanion::Failure::usbRequired();

    const auto sdk = sdkLevel(client.shell("getprop ro.build.version.sdk", ADBClient::defaultTimeout, stop));
    // An SDK reply that cannot be read as a number is refused like one that is too old.
    if (!sdk || *sdk < AndroidCompanion::minimumSDK) throw AndroidCompanion::Failure::unsupported();

    if (text::isBlank(network)) {
        throw AndroidCompanion::Failure::failed("Enter the Wi-Fi network this handheld should reconnect on.");
    }
    // The SETUP line is built now, so that a network name that cannot travel to the handheld is
    // refused before the package is installed and granted its permissions.
    AndroidCompanion::command(AndroidCompanion::Action::setup, {{"network", network}}, false);

    // What is pushed is the copy that was verified, never a second read of the bundle folder.
    const auto package = verifiedPackage();
    const PrivateTemporaryFile local("vantle-companion-", ".apk", package.package);

    // The random UUID keeps installs from sharing a staged path, so one cannot overwrite or remove
    // another's file.
    const std::string staging =
        std::string(AndroidCompanion::stagingFolder) + "vantle-companion-" + crypto::randomUUID() + ".apk";
    const std::string removeStaged = "rm -f " + shell::quoted(staging, "path");
    client.push(local.path().string(), staging, stop);

    try {
        requirePackageManagerSuccess(client, "pm install -r " + shell::quoted(staging, "path"),
                                     AndroidCompanion::installTimeout,
                                     "Android could not install Vantle Companion: ", stop);
        // The staged copy is no longer needed once the package manager has succeeded. A later
        // failure runs the same command again, which is harmless because rm -f accepts a missing
        // file.
        client.shell(removeStaged, ADBClient::defaultTimeout, stop);
        // Grants come before configureRecovery, which rejects a reply whose permission flag is
        // false.
        for (const auto permission : grantedPermissions) grant(client, permission, stop);
        // The comparison is strict: a device exactly at notificationGrantAboveSDK does not get
        // this grant. Dereferencing sdk is valid because an empty value was refused above.
        if (*sdk > AndroidCompanion::notificationGrantAboveSDK) grant(client, "POST_NOTIFICATIONS", stop);
        AndroidCompanion::configureRecovery(client, network, stop);
        // Reached only after configureRecovery has accepted the app's reply.
        client.shell("am start-foreground-service -n " + std::string(AndroidCompanion::connectionServiceComponent),
                     ADBClient::defaultTimeout, stop);
    } catch (...) {
        // Not tied to `stop`: a cancelled install still takes its staged file away.
        try {
            client.shell(removeStaged, ADBClient::defaultTimeout);
        } catch (...) {
            // The install's own failure, rethrown below, is what is said; a copy left staged is
            // one file in the handheld's temporary folder.
        }
        throw;
    }
}

}  // namespace

std::string_view AndroidCompanion::toStoredText(Action action) {
    for (const auto& [item, text] : actionTexts)
        if (item == action) return text;
    return {};
}

// Matches the whole text with case respected, so "STATUS" is found but "status" gives nullopt.
std::optional<AndroidCompanion::Action> AndroidCompanion::actionFromStoredText(std::string_view text) {
    for (const auto& [item, stored] : actionTexts)
        if (stored == text) return item;
    return std::nullopt;
}

double AndroidCompanion::timeoutSeconds(Action action) {
    switch (action) {
        case Action::status:
        case Action::poll:
        case Action::result: return 4;
        case Action::setup:
        case Action::pauseButton:
        case Action::closePause: return 15;
    }
    // The switch has no default, which lets compilers warn when a new action is left out; this
    // return covers values outside the enum.
    return 15;
}

AndroidCompanion::Failure::Failure(Case kind, const std::string& text) : Error(text), kind_(kind) {}

AndroidCompanion::Failure AndroidCompanion::Failure::failed(const std::string& text) { return {Case::failed, text}; }

AndroidCompanion::Failure AndroidCompanion::Failure::usbRequired() {
    return {Case::usbRequired, "Connect this handheld by USB for companion setup."};
}

AndroidCompanion::Failure AndroidCompanion::Failure::unsupported() {
    return {Case::unsupported, "Vantle Companion requires Android 11 or newer."};
}

// Builds the shell line without running it. With Action::status and no values, it ends in "-a
// app.vantle.companion.STATUS --ez wireless false". Extras follow the map's key order, so equal
// input gives an identical line.
std::string AndroidCompanion::command(Action action, const std::map<std::string, std::string>& values, bool wireless) {
    // Android keeps a newly installed app in the stopped state, where broadcasts skip it by
    // default. The include flag lets SETUP arrive before anything in the app has been started.
    std::string line = "am broadcast --receiver-foreground --include-stopped-packages -n ";
    line += receiverComponent;
    line += " -a app.vantle.companion.";
    line += toStoredText(action);
    for (const auto& [key, value] : values) {
        line += " --es ";
        // The line is parsed by the handheld's shell, so spaces or shell characters in a network
        // name must be quoted to stay one argument.
        line += shell::quoted(key, "extra key");
        line += ' ';
        line += shell::quoted(value, "extra value");
    }
    line += wireless ? " --ez wireless true" : " --ez wireless false";
    return line;
}

// Turns the printed broadcast result into a Status, or nullopt if any stage fails: finding the
// data, its length limit, base64, JSON, or the member types. A partly filled Status is never
// returned.
std::optional<AndroidCompanion::Status> AndroidCompanion::decodeStatus(std::string_view output) {
    // The opening quote is optional, and the capture stops at the first character outside the
    // base64 alphabet. From data="e30=" it takes e30=, which decodes to {} and is then refused for
    // lacking a version.
    static const Regex resultData("data=\"?([A-Za-z0-9+/=]+)");
    const auto match = resultData.firstMatch(output);
    if (!match) return std::nullopt;
    const auto base64 = match->groupOr(1);
    // The length is checked before decoding, so an oversized reply is never decoded or parsed.
    if (base64.size() > maximumReplyBase64Length) return std::nullopt;
    const auto bytes = crypto::base64Decode(base64);
    if (!bytes) return std::nullopt;

    nlohmann::json object;
    try {
        object = nlohmann::json::parse(bytes->begin(), bytes->end());
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    if (!object.is_object()) return std::nullopt;

    Status status;
    const auto version = integerMember(object, "version");
    const auto enabled = boolMember(object, "enabled");
    const auto permission = boolMember(object, "permission");
    auto network = textMember(object, "network");
    auto statusText = textMember(object, "status");
    if (!version || !enabled || !permission || !network || !statusText) return std::nullopt;
    status.version = *version;
    status.enabled = *enabled;
    status.permission = *permission;
    status.network = std::move(*network);
    status.status = std::move(*statusText);
    // A null "request" leaves the field empty, but a number there discards the whole reply.
    if (!optionalTextMember(object, "request", status.request) ||
        !optionalTextMember(object, "requestToken", status.requestToken) ||
        !optionalTextMember(object, "requestKind", status.requestKind)) {
        return std::nullopt;
    }
    return status;
}

// An undecodable reply is returned as nullopt, whereas configureRecovery treats the same case as a
// failure.
std::optional<AndroidCompanion::Status> AndroidCompanion::status(ADBClient& client, std::stop_token stop) {
    const auto reply = client.shell(command(Action::status, {}, false), timeoutSeconds(Action::status), std::move(stop));
    return decodeStatus(reply);
}

void AndroidCompanion::configureRecovery(ADBClient& client, const std::string& network, std::stop_token stop) {
    // Checked here as well as in installVerified, because this method can be called on its own.
    if (isNetworkOrEmulator(client.serial())) throw Failure::usbRequired();
    const auto reply = client.shell(command(Action::setup, {{"network", network}}, false),
                                    timeoutSeconds(Action::setup), std::move(stop));
    const auto decoded = decodeStatus(reply);
    // A decoded reply is not enough: both flags must be true, or setup counts as unfinished.
    if (!decoded || !decoded->enabled || !decoded->permission) throw Failure::failed(setupNotFinished);
}

void AndroidCompanion::install(ADBClient& client, const std::string& network, const Preferences& preferences,
                               std::stop_token stop) {
    // Passed as a callable so that the package is verified only after the device and network
    // checks pass. Capturing by reference works because installVerified calls it before returning.
    installVerified(client, network, [&] { return CompanionSignature::verifiedBundledPackage(preferences); },
                    std::move(stop));
}

void AndroidCompanion::install(ADBClient& client, const std::string& network,
                               const std::filesystem::path& bundleDirectory, std::string_view publicKeyBase64,
                               std::stop_token stop) {
    // Same flow as the other overload, but the bundle folder and public key come from the caller.
    installVerified(client, network,
                    [&] { return CompanionSignature::verifiedPackage(bundleDirectory, publicKeyBase64); },
                    std::move(stop));
}

// Has no USB check, unlike install and configureRecovery, so a network serial is accepted here. An
// answer other than "Success" is thrown as a failure carrying the package manager's text.
void AndroidCompanion::remove(ADBClient& client, std::stop_token stop) {
    requirePackageManagerSuccess(client, "pm uninstall " + std::string(packageName), ADBClient::defaultTimeout,
                                 "Android could not remove Vantle Companion: ", std::move(stop));
}

}  // namespace vantle
