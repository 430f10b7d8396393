#pragma once

// Where every piece of the drawn handheld sits: shells (or stencil plates), screens, the hinge, the
// d-pad, the face buttons, the sticks, the shoulder buttons and the menu buttons, in points with y
// growing downwards, for one layout profile. Plain geometry, no toolkit: the preview view paints
// these pieces and uses the control pieces as its click targets.

#include <optional>
#include <string>
#include <vector>

#include "VantleModels/HandheldLayoutProfile.hpp"
#include "VantleNativeStream/HandheldControl.hpp"

namespace vantle::app {

struct PreviewRect {
    double x = 0, y = 0, width = 0, height = 0;

    double centerX() const { return x + width / 2; }
    double centerY() const { return y + height / 2; }
    double right() const { return x + width; }
    double bottom() const { return y + height; }
    PreviewRect translated(double dx, double dy) const { return {x + dx, y + dy, width, height}; }
    bool operator==(const PreviewRect&) const = default;
};

struct HandheldPreviewPiece {
    enum class Kind {
        shell,         // a body half or the whole body: painted shell, or the stencil plate
        hinge,         // the clamshell's hinge capsule (painted only)
        screen,        // the main screen: screen face, or a hole
        secondScreen,  // the clamshell's decorative second screen, or a hole
        dpad,          // the 72 × 72 d-pad frame (well and cross, or the cross hole)
        dpadArm,       // one 26 × 26 arm button (painted only)
        faceButton,    // one 32-point face button, or its hole
        stick,         // a 60-point stick cap, or its hole
        shoulder,      // a shoulder or trigger button (painted only)
        menuButton,    // Select or Start, 66 × 26 (a clear space in stencil mode)
    };

    Kind kind = Kind::shell;
    PreviewRect rect;
    double radius = 0;  // corner radius of rounded pieces
    std::optional<HandheldControl> control;
    std::string label;   // face-button letter, shoulder title or menu title
    std::string symbol;  // d-pad arm chevron: "up", "down", "left", "right"
};

struct HandheldPreviewLayout {
    bool stencil = false;
    // The content frame: everything is drawn inside (0, 0, width, height).
    double width = 0;
    double height = 0;
    // The bounding box of the shells, plates and shoulder buttons.
    PreviewRect body;
    // In painting order, back to front.
    std::vector<HandheldPreviewPiece> pieces;

    // The clickable piece of a control (none in stencil mode, or when the profile lacks it).
    const HandheldPreviewPiece* piece(HandheldControl control) const;
    // The control whose click target holds the point (circles for face buttons and sticks).
    std::optional<HandheldControl> controlAt(double x, double y) const;
};

// The preview's natural width: the painted body is centred in a frame this wide (wider bodies widen
// the frame instead of spilling over it).
inline constexpr double handheldPreviewNaturalWidth = 560;

HandheldPreviewLayout layoutHandheldPreview(const HandheldLayoutProfile& profile, bool stencil);

}  // namespace vantle::app
