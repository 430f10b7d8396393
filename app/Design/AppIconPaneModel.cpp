/*
 * Turns catalog rows and the current appearance settings into what the icon pane shows, and a
 * click on its control back into an icon mode. Each function works from its arguments alone and
 * keeps no state, so calls may come in any order. The two control mappings undo each other for
 * system, light and dark only: the icon mode app is shown as the app appearance, and a click never
 * gives app back.
 */
#include "Design/AppIconPaneModel.hpp"

#include "VantleSupport/Text.hpp"

namespace vantle::app {

std::vector<IconSection> AppIconPaneModel::sections(const std::vector<AppIconRow>& rows, IconGroupFilter filter,
                                                    const std::string& query) {
    // A query of blanks only becomes empty here and then filters nothing out.
    const std::string needle = text::trimmed(query);
    std::vector<IconSection> out;
    for (const auto& row : rows) {
        if (filter != IconGroupFilter::all && row.group != rawValue(filter)) continue;
        if (!needle.empty()) {
            // One joined text, so a match may span two names: "b c" finds the system "A B" whose
            // light icon is named "C".
            const std::string haystack = row.system + " " + row.light.name + " " + row.dark.name;
            if (!text::containsIgnoringCaseAndDiacritics(haystack, needle)) continue;
        }
        // Only the last section is compared, so kept rows of groups A, A, B, A give three
        // sections, the last a second A. If the search drops the B row, all three A rows share one
        // section. A section is opened only with a row to put in it, so none is empty.
        if (out.empty() || out.back().group != row.group) out.push_back(IconSection{row.group, {}});
        out.back().rows.push_back(row);
    }
    return out;
}

bool AppIconPaneModel::isCurrentIcon(AppIconMode mode, SystemIconStyle style, IconSide side) {
    if (style != SystemIconStyle::regular) return false;
    if (mode == AppIconMode::app || mode == AppIconMode::system) return true;
    // Compares two truths: mode dark with side dark is false == false, hence current; mode light
    // with side dark is true == false, hence not.
    return (mode == AppIconMode::light) == (side == IconSide::light);
}

std::string AppIconPaneModel::appearanceDescription(AppIconMode mode, SystemIconStyle style) {
    if (style != SystemIconStyle::regular) {
        const char* name = style == SystemIconStyle::clear ? "Clear" : style == SystemIconStyle::tinted ? "Tinted" : "Custom";
        return std::string("The desktop's ") + name + " icons override this. Your choices stay saved.";
    }
    switch (mode) {
    case AppIconMode::app: return "The icon follows Vantle’s appearance. Both choices stay saved.";
    case AppIconMode::system: return "System switches between your light and dark icons with the desktop.";
    case AppIconMode::light: return "Always use your light icon. Your dark icon stays saved.";
    case AppIconMode::dark: return "Always use your dark icon. Your light icon stays saved.";
    }
    return {};
}

AppAppearanceMode AppIconPaneModel::controlValue(AppIconMode mode, AppAppearanceMode appAppearance) {
    switch (mode) {
    case AppIconMode::system: return AppAppearanceMode::system;
    case AppIconMode::light: return AppAppearanceMode::light;
    case AppIconMode::dark: return AppAppearanceMode::dark;
    case AppIconMode::app: return appAppearance;
    }
    return AppAppearanceMode::system;
}

AppIconMode AppIconPaneModel::modeForControl(AppAppearanceMode value) {
    switch (value) {
    case AppAppearanceMode::system: return AppIconMode::system;
    case AppAppearanceMode::light: return AppIconMode::light;
    case AppAppearanceMode::dark: return AppIconMode::dark;
    }
    return AppIconMode::system;
}

}  // namespace vantle::app
