/*
 * Draws a cover over its blurred backdrop into a new transparent image, clipped to rounded
 * corners, then dims it and strokes the border. The border comes after the dimming, so it keeps
 * its full strength.
 */
#include "Library/CoverCardArt.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "Library/FittedCoverImage.hpp"

namespace vantle::app::CoverCardArt {
namespace {

// The cover card's backdrop look.
constexpr double blur = 18;
constexpr double saturation = 1.0;
constexpr double brightness = -0.3;

}  // namespace

QImage render(const QImage& cover, QSize size, double pixelRatio, const Look& look) {
    // The negated comparison also turns away a NaN ratio, which a test for <= 0 would let through.
    if (cover.isNull() || size.isEmpty() || !(pixelRatio > 0)) return {};
    // Rounded up so that a fractional size is still covered: 101 points at a ratio of 1.5 take 152
    // pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * pixelRatio)),
                       static_cast<int>(std::ceil(size.height() * pixelRatio)));
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.setDevicePixelRatio(pixelRatio);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame(QPointF(0, 0), QSizeF(size));
    QPainterPath shape;
    shape.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.save();
    painter.setClipPath(shape);
    // This is a worker: the backdrop is made right here.
    FittedCoverImage::paintWith(
        painter, frame, cover, [](const QImage& image) { return FittedCoverImage::backdrop(image, blur, saturation, brightness); },
        saturation, brightness);
    painter.restore();
    if (look.opacity < 1) {
        // The art dims as one picture (bands and cover together), as the card does.
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        // DestinationIn scales what is already drawn by the fill's alpha and ignores its colour:
        // 0.72 becomes 184 of 255.
        painter.fillRect(frame, QColor(0, 0, 0, static_cast<int>(std::lround(std::clamp(look.opacity, 0.0, 1.0) * 255))));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    if (look.border.alpha() > 0) {
        painter.setPen(QPen(look.border, 1));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so the line lies wholly inside the frame and is not cut
        // at the image's edge.
        painter.drawRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius, cornerRadius);
    }
    return out;
}

}  // namespace vantle::app::CoverCardArt
