#pragma once

#include <string_view>

#include "Design/Theme.hpp"

namespace vantle::app {

// Colours of the icon catalog written as hexadecimal text.
namespace AppIconSwatch {
// "#1E90FF" or "1E90FF" (blanks around it ignored) gives that opaque colour; every other form
// (three or eight digits, a doubled "#", other letters) gives the standard gray.
Theme::RGBA color(std::string_view hex);
inline constexpr Theme::RGBA gray{142, 142, 147, 255};
}  // namespace AppIconSwatch

// The group filters of the App Icon pane; a case's raw text is its title.
enum class IconGroupFilter { all, consoles, symbols, handhelds, arcade };
inline constexpr IconGroupFilter allIconGroupFilters[] = {IconGroupFilter::all, IconGroupFilter::consoles,
                                                          IconGroupFilter::symbols, IconGroupFilter::handhelds,
                                                          IconGroupFilter::arcade};
std::string_view rawValue(IconGroupFilter filter);
// Exactly one of the five titles, case included; anything else gives none.
bool iconGroupFilterFromRawValue(std::string_view text, IconGroupFilter& out);

}  // namespace vantle::app
