/*
 * Builds the command that starts RetroArch on an Android handheld, tells whether it is running,
 * and supplies the key presses and settings used around a session. A launch turns a Game and a
 * LaunchRecipe into a LaunchCommand; nothing is sent from here. The constructor also fills two
 * replaceable senders, which the network command methods call when the handheld's own shell can't
 * send and a host is known.
 */
#include "VantleLaunch/RetroArchAdapter.hpp"

#include "EmulatorRunning.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle {
namespace {

// An empty directory yields the bare file name rather than "/file", and a trailing slash isn't
// doubled: "/cores/" and "a.so" give "/cores/a.so".
std::string joined(const std::string& directory, const std::string& file) {
    if (directory.empty()) return file;
    if (directory.ends_with('/')) return directory + file;
    return directory + "/" + file;
}

std::string externalFilesFolder(const std::string& packageName) {
    return "/storage/emulated/0/Android/data/" + packageName + "/files/";
}

}  // namespace

std::string RetroArchAdapter::activityComponent(std::string_view packageName) {
    return std::string(packageName) + "/" + std::string(activityClass);
}

// A caller without a quit sender gets one that sends QUIT as a datagram, so sendNCIQuit_ can be
// called without a check.
RetroArchAdapter::RetroArchAdapter(std::string packageName, std::optional<std::string> selectedCoreFileName,
                                   QuitSender sendNCIQuit)
    : packageName_(std::move(packageName)),
      selectedCoreFileName_(std::move(selectedCoreFileName)),
      sendNCIQuit_(sendNCIQuit ? std::move(sendNCIQuit)
                               : QuitSender([](const std::string& host) { sendNCIDatagram("QUIT", host); })),
      sendDatagram_([](const std::string& command, const std::string& host) { sendNCIDatagram(command, host); }) {}

// An empty sender is ignored and the present one stays, because requestGracefulExit calls it
// unchecked.
void RetroArchAdapter::setSendNCIQuit(QuitSender sender) {
    if (sender) sendNCIQuit_ = std::move(sender);
}

void RetroArchAdapter::setDatagramSender(DatagramSender sender) {
    if (sender) sendDatagram_ = std::move(sender);
}

std::optional<std::string> RetroArchAdapter::configPath() const {
    return externalFilesFolder(packageName_) + "retroarch.cfg";
}

std::optional<std::string> RetroArchAdapter::sessionConfigPath() const {
    return externalFilesFolder(packageName_) + "vantle-session.cfg";
}

LaunchCommand RetroArchAdapter::command(const Game& game, const LaunchRecipe& recipe) const {
    // A command the resolver finds for the recipe wins outright; the package check and the extras
    // below then don't apply.
    if (auto saved = HandheldLaunchResolver::command(recipe)) return *saved;
    if (recipe.packageName.empty()) throw LaunchError::packageNotInstalled(recipe.packageName);

    LaunchCommand out;
    out.component = recipe.activityComponent;
    out.packageName = recipe.packageName;
    out.extras["ROM"] = game.romPathOrURI;
    out.extras["LIBRETRO"] = joined(recipe.coreDirectory, recipe.coreFileName);
    if (recipe.configPath) out.extras["CONFIGFILE"] = *recipe.configPath;
    return out;
}

// The wake-up key comes first, so that a sleeping handheld is awake for the Escape and Back
// presses.
std::vector<std::string> RetroArchAdapter::gracefulExitKeyEvents() const {
    return {"KEYCODE_WAKEUP", "KEYCODE_ESCAPE", "KEYCODE_ESCAPE", "KEYCODE_BACK", "KEYCODE_BACK"};
}

bool RetroArchAdapter::isRunning(ADBClientProtocol& client) const {
    // Any RetroArch activity of any RetroArch package counts.
    return emulatorRunning(client, packageName_,
                           [](const std::string& dump) { return text::containsIgnoringCase(dump, activityToken); });
}

// Applies the activity test of isRunning to a dump the caller already holds, so no client is
// needed.
std::optional<bool> RetroArchAdapter::isRunningIn(const std::string& dump, bool processFound) const {
    return emulatorRunningIn(dump, processFound,
                             [](const std::string& d) { return text::containsIgnoringCase(d, activityToken); });
}

// The datagram commands depend on network_cmd_enable. With quit_press_twice off a single quit is
// enough, and with config_save_on_exit off RetroArch doesn't write its running settings back when
// it ends.
std::vector<std::pair<std::string, std::string>> RetroArchAdapter::managedConfigPatch() const {
    return {
        {"network_cmd_enable", "true"},
        {"quit_press_twice", "false"},
        {"config_save_on_exit", "false"},
        {"pause_nonactive", "true"},
        {"menu_pause_libretro", "true"},
        {"input_menu_toggle_gamepad_combo", "2"},
        {"input_autodetect_enable", "true"},
    };
}

}  // namespace vantle
