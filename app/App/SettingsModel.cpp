/*
 * Answers the settings window's questions from the preferences, games and devices passed in, and
 * keeps nothing between calls. A page is stored as text: select writes the word rawValue gives,
 * pageFromRawValue turns it back, and selection picks the page to show, which is General for a
 * missing or unknown word. tabIndex and pageForTab carry a page to the tab bar and back. The other
 * functions supply defaults for unset preferences, count games, match devices with adb states and
 * build texts.
 */
#include "App/SettingsModel.hpp"

namespace vantle::app {

const char* SettingsModel::rawValue(SettingsPage page) {
    switch (page) {
    case SettingsPage::general: return "general";
    case SettingsPage::appIcon: return "appIcon";
    case SettingsPage::controls: return "controls";
    case SettingsPage::handheld: return "handheld";
    case SettingsPage::library: return "library";
    }
    return "general";
}

std::optional<SettingsPage> SettingsModel::pageFromRawValue(const std::string& text) {
    // A page missing from this list would still be stored by select but read back as nullopt. The
    // match is exact, so "Library" is not "library".
    for (const auto page : {SettingsPage::general, SettingsPage::appIcon, SettingsPage::controls,
                            SettingsPage::handheld, SettingsPage::library}) {
        if (text == rawValue(page)) return page;
    }
    return std::nullopt;
}

SettingsPage SettingsModel::selection(const Preferences& preferences) {
    const auto stored = preferences.text(lastPaneKey);
    const auto page = stored ? pageFromRawValue(*stored) : std::nullopt;
    if (!page || *page == SettingsPage::controls || *page == SettingsPage::handheld) return SettingsPage::general;
    return *page;
}

void SettingsModel::select(Preferences& preferences, SettingsPage page) { preferences.setText(lastPaneKey, rawValue(page)); }

void SettingsModel::rewriteOnShowing(Preferences& preferences) {
    const auto stored = preferences.text(lastPaneKey);
    const auto page = stored ? pageFromRawValue(*stored) : std::nullopt;
    // An unknown text is left as stored; selection reads it as General anyway.
    if (page && (*page == SettingsPage::controls || *page == SettingsPage::handheld)) {
        select(preferences, SettingsPage::general);
    }
}

int SettingsModel::tabIndex(SettingsPage page) {
    switch (page) {
    case SettingsPage::appIcon: return 1;
    case SettingsPage::library: return 2;
    default: return 0;
    }
}

SettingsPage SettingsModel::pageForTab(int index) {
    // An index outside 0 to 2, such as the -1 of an empty tab widget, also gives General.
    return index == 1 ? SettingsPage::appIcon : index == 2 ? SettingsPage::library : SettingsPage::general;
}

std::string SettingsModel::closeAction(const Preferences& preferences) {
    return preferences.text(closeActionKey).value_or("handheld");
}

bool SettingsModel::hideLoadSplash(const Preferences& preferences) {
    return preferences.boolValue(hideSplashKey).value_or(true);
}

int SettingsModel::missingCovers(const std::vector<Game>& gamesMissingArtwork,
                                 const std::map<int64_t, std::set<GameSystem>>& excludedEngines) {
    int count = 0;
    for (const auto& game : gamesMissingArtwork) {
        const auto it = excludedEngines.find(game.deviceID);
        // Exclusion is per handheld: a system excluded on device 1 still counts for a game on
        // device 2.
        if (it != excludedEngines.end() && it->second.count(game.system)) continue;
        ++count;
    }
    return count;
}

std::vector<Device> SettingsModel::connected(const std::vector<Device>& devices,
                                             const std::vector<ADBDeviceState>& states) {
    std::vector<Device> out;
    for (const auto& device : devices) {
        for (const auto& state : states) {
            if (state.serial == device.serial) {
                if (state.status == ADBDeviceStatus::device) out.push_back(device);
                // The first state with this serial decides, ready or not, so a device is added at
                // most once.
                break;
            }
        }
    }
    return out;
}

std::string SettingsModel::libraryFootnote(bool anyConnected) {
    return anyConnected ? "Artwork is pulled automatically when a handheld syncs."
                        : "Connect a handheld and artwork is pulled automatically.";
}

std::string aboutVersionLine(const std::string& shortVersion, const std::string& build) {
    if (shortVersion.empty()) return build;
    if (build.empty()) return "Version " + shortVersion;
    return "Version " + shortVersion + " (" + build + ")";
}

}  // namespace vantle::app
