#pragma once

#include <optional>

#include "VantleNativeStream/HandheldControl.hpp"

// The reference geometry of a drawn handheld pad: 228 × 340 points, origin top left, y downward.
namespace vantle::HandheldPadMetrics {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};
struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

inline constexpr Size padSize{228, 340};
inline constexpr Rect shellFrame{0, 72, 228, 268};
inline constexpr double shellCornerRadius = 28;
inline constexpr Rect screenFrame{18, 84, 192, 62};
inline constexpr double faceDiameter = 32;
inline constexpr double faceSpacing = 40;
inline constexpr double dpadSize = 72;
inline constexpr double dpadArmThickness = 28;
inline constexpr double stickDiameter = 40;
inline constexpr Point actionCenter{164, 268};
inline constexpr Point dpadCenter{46, 268};
inline constexpr double stickCenterY = 176;
// The square of side dpadSize centred on dpadCenter.
inline constexpr Rect dpadClusterFrame{dpadCenter.x - dpadSize / 2, dpadCenter.y - dpadSize / 2, dpadSize, dpadSize};

// The rectangle of a control in pad coordinates.
Rect frame(HandheldControl control);
// The rectangle of a d-pad arm inside the cluster square; the zero rectangle for other controls.
Rect dpadArmFrame(HandheldControl control);
// The arm of a square d-pad of the given side that a point falls on; none in the centre.
std::optional<HandheldControl> dpadDirection(Point point, double side);

}  // namespace vantle::HandheldPadMetrics
