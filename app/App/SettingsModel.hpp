#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VantleADB/ADBDeviceState.hpp"
#include "VantleModels/Records.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle::app {

// The settings window's pages; "controls" and "handheld" have no tab and read as General.
enum class SettingsPage { general, appIcon, controls, handheld, library };

// The decisions of the settings window, without any widget.
namespace SettingsModel {

inline constexpr const char* lastPaneKey = "app.vantle.settings.lastPane";
inline constexpr const char* closeActionKey = "vantle.gameWindowCloseAction";
inline constexpr const char* hideSplashKey = "app.vantle.appearance.hideRetroArchLoadSplash";

const char* rawValue(SettingsPage page);
std::optional<SettingsPage> pageFromRawValue(const std::string& text);
// The tab shown for the stored page: General, App Icon or Library.
SettingsPage selection(const Preferences& preferences);
// Stores a page when the user switches tabs.
void select(Preferences& preferences, SettingsPage page);
// When the window comes on screen: a stored "controls" or "handheld" becomes "general".
void rewriteOnShowing(Preferences& preferences);
// The tab index (0 General, 1 App Icon, 2 Library) of a page and back.
int tabIndex(SettingsPage page);
SettingsPage pageForTab(int index);

// "handheld" unless the user chose otherwise; the stored text as it is.
std::string closeAction(const Preferences& preferences);
// True unless a Boolean false is stored.
bool hideLoadSplash(const Preferences& preferences);

// Games without artwork that are not of a system excluded on their handheld.
int missingCovers(const std::vector<Game>& gamesMissingArtwork,
                  const std::map<int64_t, std::set<GameSystem>>& excludedEngines);
// The stored handhelds adb lists as ready, in their order.
std::vector<Device> connected(const std::vector<Device>& devices, const std::vector<ADBDeviceState>& states);
std::string libraryFootnote(bool anyConnected);

}  // namespace SettingsModel

// "Version 1.2 (45)", "Version 1.2", "45" or "" from the version and build texts.
std::string aboutVersionLine(const std::string& shortVersion, const std::string& build);

}  // namespace vantle::app
