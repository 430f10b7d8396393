/*
 * Keeps one set of accessibility flags for the whole process and derives the library's colours
 * from a palette and those flags. The environment is read once, at first use; current() returns a
 * copy, so a change takes effect only through setCurrent().
 */
#include "Library/LibraryLook.hpp"

#include "Design/LivePalette.hpp"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace vantle::app {
namespace {

// Just the exact text "1" turns a flag on; "true" or an unset variable leaves it off.
bool envFlag(const char* name) {
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

LibraryLook& stored() {
    // The values follow the order in which the struct declares its members.
    static LibraryLook look{envFlag("VANTLE_INCREASED_CONTRAST"), envFlag("VANTLE_REDUCE_TRANSPARENCY"),
                            envFlag("VANTLE_REDUCE_MOTION")};
    return look;
}

}  // namespace

LibraryLook LibraryLook::current() { return stored(); }

void LibraryLook::setCurrent(const LibraryLook& look) { stored() = look; }

bool LibraryLook::isDark(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

QColor LibraryLook::withAlpha(QColor colour, double alpha) {
    colour.setAlphaF(static_cast<float>(alpha));
    return colour;
}

QColor LibraryLook::secondary(const QPalette& palette) { return secondaryTextColour(palette); }

QColor LibraryLook::coverBorder(const QPalette& palette) const {
    if (increasedContrast) return secondary(palette);
    return isDark(palette) ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 26);
}

QColor LibraryLook::secondaryCopy(const QPalette& palette) const {
    return withAlpha(primary(palette), increasedContrast ? 1.0 : 0.78);
}

}  // namespace vantle::app
