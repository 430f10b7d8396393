/*
 * Paints a handheld's stencil into a square, both for the live widget and for an offscreen image.
 * The two paths meet in paintHandheldBlockout(), which lays the profile out as a stencil, has it
 * rendered to an image at device resolution and draws that image centred.
 */
#include "Devices/HandheldBlockout.hpp"

#include <QPaintDevice>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "Design/SettingsKit.hpp"
#include "Devices/HandheldPreviewLayout.hpp"
#include "Devices/HandheldPreviewPainter.hpp"

namespace vantle::app {

void paintHandheldBlockout(QPainter& painter, const HandheldLayoutProfile& profile, const QRectF& square, bool dark) {
    const HandheldPreviewLayout layout = layoutHandheldPreview(profile, true);
    // The tighter side decides: a 576 × 277.5 stencil in a 48-point square gets s = 1/12 and is
    // drawn 48 × 23.125. The floor of 1.0 prevents a division by zero.
    const double s = std::min(square.width() / std::max(layout.width, 1.0), square.height() / std::max(layout.height, 1.0));
    if (s <= 0) return;
    const double w = layout.width * s, h = layout.height * s;
    const QRectF target(square.center().x() - w / 2, square.center().y() - h / 2, w, h);
    // The layer is made at the device's pixel size so that the holes stay crisp: the painter's own
    // scale times the pixels per point of what it paints on (2 on a HiDPI screen).
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // abs() handles a mirrored painter, whose m11 is negative.
    const double device = std::max(1.0, std::abs(painter.transform().m11()) * ratio);
    const QImage layer = renderHandheldStencil(layout, handheldPlateColour(dark), s * device);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, layer);
    painter.restore();
}

HandheldBlockout::HandheldBlockout(const HandheldLayoutProfile& profile, double size, QWidget* parent)
    : QWidget(parent), profile_(profile), size_(size) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The size hint depends on size_ alone, so a new profile needs a repaint but no new layout pass.
void HandheldBlockout::setProfile(const HandheldLayoutProfile& profile) {
    if (profile == profile_) return;
    profile_ = profile;
    update();
}

QSize HandheldBlockout::sizeHint() const {
    const int side = std::max(0, int(std::ceil(size_)));
    return {side, side};
}

QSizeF HandheldBlockout::naturalSize(const HandheldLayoutProfile& profile) {
    const HandheldPreviewLayout layout = layoutHandheldPreview(profile, true);
    return {layout.width, layout.height};
}

// Fits the widget's actual shorter side; size_ only feeds the size hint.
void HandheldBlockout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double side = std::min<double>(width(), height());
    const QRectF square((width() - side) / 2, (height() - side) / 2, side, side);
    paintHandheldBlockout(painter, profile_, square, isDarkScheme(this));
}

QImage HandheldBlockout::render(const HandheldLayoutProfile& profile, double size, bool dark, double pixelRatio) {
    const int side = std::max(1, int(std::ceil(size * pixelRatio)));
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (size <= 0) return image;
    QPainter painter(&image);
    // The image keeps its own pixel ratio of 1, so this scale alone turns points into pixels. For
    // size 20 at ratio 2 the image is 40 × 40, and the paint routine sees a device scale of 2
    // once, not twice.
    painter.scale(pixelRatio, pixelRatio);
    paintHandheldBlockout(painter, profile, QRectF(0, 0, size, size), dark);
    return image;
}

}  // namespace vantle::app
