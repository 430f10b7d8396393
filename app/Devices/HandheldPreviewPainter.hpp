#pragma once

// Paints a laid-out handheld (HandheldPreviewLayout) with QPainter: the painted device for the light
// or dark scheme, or the stencil, a flat plate with the screen and the controls cut out of it.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QString>
#include <functional>
#include <optional>
#include <set>

#include "Devices/HandheldPreviewLayout.hpp"

namespace vantle::app {

struct HandheldPreviewPaint {
    bool dark = false;
    QColor accent{10, 132, 255};
    std::set<HandheldControl> lit;
    std::optional<HandheldControl> selected;
    // The control whose button has the keyboard focus (a 3-point ring).
    std::optional<HandheldControl> focused;
    // The key line under the selected control's title on the screen face, without the leading
    // "PC KEY  "; none for a control without a key action.
    std::function<std::optional<QString>(HandheldControl)> keyName;
    // The stencil plate's colour (the secondary label colour of the scheme).
    QColor plate;
};

// The secondary label colour: black at 50 % in light, white at 55 % in dark.
QColor handheldPlateColour(bool dark);

// Paints the whole layout with the painter's transform as the layout's point space.
void paintHandheldPreview(QPainter& painter, const HandheldPreviewLayout& layout, const HandheldPreviewPaint& paint);

// The stencil of a layout (which must be a stencil layout) in an ARGB32 premultiplied image of
// `scale` pixels per point: the plate, with every hole cut by destination-out.
QImage renderHandheldStencil(const HandheldPreviewLayout& layout, const QColor& plate, double scale);

// The three stops of the shell gradient.
std::array<QColor, 3> handheldShellPaint(bool light);

}  // namespace vantle::app
