/*
 * Turns a tile's size class, game system and artwork shape into plain numbers, and builds the text
 * key that tells one artwork load from another. No state is kept between calls.
 */
#include "Library/BoxArtTileMetrics.hpp"

#include "VantleLibrary/ArtworkCache.hpp"

#include <cstdlib>
#include <functional>

namespace vantle::app::BoxArtTileMetrics {

FrameSize frameSize(Size size, GameSystem system, std::optional<double> artHeight, std::optional<double> artworkAspect) {
    switch (size) {
    case Size::s: return {96, 128};
    case Size::m: return {150, 200};
    case Size::l: return {180, 240};
    case Size::hero: break;
    }
    // Only hero gets this far: with no height and an aspect of 0.75 the frame is 180 × 240.
    const double height = artHeight.value_or(240);
    return {height * artworkAspect.value_or(boxArtAspect(system)), height};
}

double cornerRadius(Size size) { return size == Size::s ? 8 : 10; }

double systemGlyphSize(Size size) { return size == Size::s ? 14 : 18; }

double placeholderHue(std::int64_t hash) {
    const std::int64_t remainder = hash % 360;  // truncated toward zero, as C++ defines it
    // The sign is dropped after the remainder, as negating the lowest 64-bit value would overflow:
    // -725 leaves -5, then 5 / 360.
    return static_cast<double>(remainder < 0 ? -remainder : remainder) / 360.0;
}

double placeholderHue(const std::string& title) {
    return placeholderHue(static_cast<std::int64_t>(std::hash<std::string>{}(title)));
}

std::string artworkTaskKey(const std::string& existingPath, double width, const std::string& serial,
                           const std::string& bootID) {
    return existingPath + "-" + std::to_string(ArtworkCache::widthBucket(width)) + "-" + serial + "-" + bootID;
}

}  // namespace vantle::app::BoxArtTileMetrics
