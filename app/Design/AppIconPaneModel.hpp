#pragma once

#include <string>
#include <vector>

#include "Design/AppIconCatalog.hpp"
#include "Design/AppIconSwatch.hpp"
#include "Design/AppearancePreferences.hpp"

namespace vantle::app {

// A run of consecutive catalog rows of one group, as the App Icon pane lists them.
struct IconSection {
    std::string group;
    std::vector<AppIconRow> rows;
    std::string id() const { return group + "-" + (rows.empty() ? std::string() : rows.front().id); }
};

// The App Icon pane's decisions.
namespace AppIconPaneModel {
// The rows kept by the group filter and the search text (system and variant names, ignoring case
// and diacritics), cut into sections of consecutive rows of one group.
std::vector<IconSection> sections(const std::vector<AppIconRow>& rows, IconGroupFilter filter, const std::string& query);
// Whether the icon of a side is the one in use under the icon mode.
bool isCurrentIcon(AppIconMode mode, SystemIconStyle style, IconSide side);
// The line under the two selected-icon cards.
std::string appearanceDescription(AppIconMode mode, SystemIconStyle style);
// The icon-appearance control's value for an icon mode (`app` shows the app appearance).
AppAppearanceMode controlValue(AppIconMode mode, AppAppearanceMode appAppearance);
// What a click on the control writes.
AppIconMode modeForControl(AppAppearanceMode value);
}  // namespace AppIconPaneModel

}  // namespace vantle::app
