#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "VantleModels/GameSystem.hpp"

namespace vantle::app {

// The geometry and the placeholder tint of a box-art tile: plain values, no display needed.
namespace BoxArtTileMetrics {

enum class Size { s, m, l, hero };

struct FrameSize {
    double width = 0;
    double height = 0;
    bool operator==(const FrameSize&) const = default;
};

// The frame of a tile: s 96 × 128, m 150 × 200, l 180 × 240; a hero tile is `artHeight` high (240
// when absent) and as wide as that height times `artworkAspect` (else the system's default ratio).
FrameSize frameSize(Size size, GameSystem system, std::optional<double> artHeight = std::nullopt,
                    std::optional<double> artworkAspect = std::nullopt);
double cornerRadius(Size size);      // 8 for s, else 10
double systemGlyphSize(Size size);   // 14 for s, else 18

// The hue (0 ..< 1) of a placeholder's tint from a hash value: |hash rem 360| / 360, the remainder
// truncated toward zero.
double placeholderHue(std::int64_t hash);
// The tint hue of a title, stable for the run.
double placeholderHue(const std::string& title);

// The key of a tile's artwork load: the path when its file exists (else empty), the width bucket,
// the serial and the boot id, joined by "-". A change of key restarts the load.
std::string artworkTaskKey(const std::string& existingPath, double width, const std::string& serial,
                           const std::string& bootID);

}  // namespace BoxArtTileMetrics
}  // namespace vantle::app
