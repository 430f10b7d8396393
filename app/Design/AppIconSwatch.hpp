#pragma once

#include <string_view>

#include "Design/AppIconCatalog.hpp"
#include "Design/Theme.hpp"

namespace vantle::app {

// Colours of the icon catalog written as hexadecimal text.
namespace AppIconSwatch {
// "#1E90FF" or "1E90FF" (blanks around it ignored) gives that opaque colour; every other form
// (three or eight digits, a doubled "#", other letters) gives the standard gray.
Theme::RGBA color(std::string_view hex);
inline constexpr Theme::RGBA gray{142, 142, 147, 255};

// The icon body inside an artwork tile of `canvas` points: canvas × 824 / 1024.
constexpr double artSize(double canvas) { return canvas * 824.0 / 1024.0; }

// The shape of a swatch of `tile` points: a rounded square (corner radius tile × 185 / 824) filled
// with a gradient through the shell colours from the top-leading to the bottom-trailing corner, and
// over its centre an ellipse of the button colour, tile × 0.34 by tile × 0.22, moved up by tile × 0.04.
struct Geometry {
    double tile = 0;
    double cornerRadius = 0;
    double ellipseWidth = 0;
    double ellipseHeight = 0;
    double ellipseLift = 0;
};
constexpr Geometry geometry(double tile) {
    return {tile, tile * 185.0 / 824.0, tile * 0.34, tile * 0.22, tile * 0.04};
}
}  // namespace AppIconSwatch

// The background tint of a card or choice button of one icon column.
namespace IconColumnStyle {
// Light side: white at 7 % (dark scheme) or 45 % (light scheme); dark side: black at 18 % (dark)
// or 3.5 % (light).
constexpr Theme::RGBA fill(IconSide side, bool darkScheme) {
    if (side == IconSide::light) return {255, 255, 255, static_cast<std::uint8_t>(darkScheme ? 18 : 115)};
    return {0, 0, 0, static_cast<std::uint8_t>(darkScheme ? 46 : 9)};
}
}  // namespace IconColumnStyle

// The group filters of the App Icon pane; a case's raw text is its title.
enum class IconGroupFilter { all, consoles, symbols, handhelds, arcade };
inline constexpr IconGroupFilter allIconGroupFilters[] = {IconGroupFilter::all, IconGroupFilter::consoles,
                                                          IconGroupFilter::symbols, IconGroupFilter::handhelds,
                                                          IconGroupFilter::arcade};
std::string_view rawValue(IconGroupFilter filter);
// Exactly one of the five titles, case included; anything else gives none.
bool iconGroupFilterFromRawValue(std::string_view text, IconGroupFilter& out);

}  // namespace vantle::app
