/*
 * Places the controls of the drawn handheld pad and maps a point on its D-pad to a direction.
 * Coordinates grow rightwards and downwards, so up has the smaller y. The arm frames are relative
 * to the D-pad square, and frame() moves them into the pad's own coordinates.
 */
#include "VantleNativeStream/HandheldPadMetrics.hpp"

#include <cmath>

namespace vantle::HandheldPadMetrics {

namespace {

// Returns the square that encloses the circle, since frames are given by their top-left corner.
Rect circle(Point centre, double diameter) {
    return {centre.x - diameter / 2, centre.y - diameter / 2, diameter, diameter};
}

Rect face(double dx, double dy) {
    return circle({actionCenter.x + dx, actionCenter.y + dy}, faceDiameter);
}

Rect inCluster(Rect arm) { return {dpadClusterFrame.x + arm.x, dpadClusterFrame.y + arm.y, arm.width, arm.height}; }

}  // namespace

// For a square of 90 and arms 30 thick, inset is 30 and length 43, so the down arm starts at y 47.
// Controls outside the D-pad get an empty rectangle.
Rect dpadArmFrame(HandheldControl control) {
    // Each arm reaches from its edge of the square to 2 points short of the centre.
    const double inset = (dpadSize - dpadArmThickness) / 2;
    const double length = dpadSize / 2 - 2;
    switch (control) {
        case HandheldControl::dpadUp: return {inset, 0, dpadArmThickness, length};
        case HandheldControl::dpadDown: return {inset, dpadSize - length, dpadArmThickness, length};
        case HandheldControl::dpadLeft: return {0, inset, length, dpadArmThickness};
        case HandheldControl::dpadRight: return {dpadSize - length, inset, length, dpadArmThickness};
        default: return {};
    }
}

Rect frame(HandheldControl control) {
    switch (control) {
        case HandheldControl::triggerL: return {8, 0, 84, 30};
        case HandheldControl::triggerR: return {136, 0, 84, 30};
        case HandheldControl::shoulderL: return {8, 34, 84, 30};
        case HandheldControl::shoulderR: return {136, 34, 84, 30};
        case HandheldControl::leftStick: return circle({dpadCenter.x, stickCenterY}, stickDiameter);
        case HandheldControl::rightStick: return circle({actionCenter.x, stickCenterY}, stickDiameter);
        case HandheldControl::dpadUp:
        case HandheldControl::dpadDown:
        case HandheldControl::dpadLeft:
        case HandheldControl::dpadRight: return inCluster(dpadArmFrame(control));
        case HandheldControl::buttonA: return face(0, faceSpacing);
        case HandheldControl::buttonB: return face(faceSpacing, 0);
        case HandheldControl::buttonX: return face(-faceSpacing, 0);
        case HandheldControl::buttonY: return face(0, -faceSpacing);
        case HandheldControl::start: return {122, 308, 44, 20};
        case HandheldControl::select: return {62, 308, 44, 20};
    }
    return {};
}

// The point is relative to the square's top-left corner. With a side of 100, (55, 55) lies in the
// dead zone and gives nothing, while (56, 50) gives right. An exact diagonal goes to the vertical
// arm: (60, 40) gives up. Points outside the square still get a direction.
std::optional<HandheldControl> dpadDirection(Point point, double side) {
    const double dx = point.x - side / 2;
    const double dy = point.y - side / 2;
    if (std::abs(dx) < 6 && std::abs(dy) < 6) return std::nullopt;
    if (std::abs(dy) >= std::abs(dx)) return dy < 0 ? HandheldControl::dpadUp : HandheldControl::dpadDown;
    return dx < 0 ? HandheldControl::dpadLeft : HandheldControl::dpadRight;
}

}  // namespace vantle::HandheldPadMetrics
