#pragma once

#include <QImage>
#include <QRectF>

class QPainter;

namespace vantle::app {

// The cover drawing shared by the box-art tile and the cover card: the whole cover fitted into the
// frame (keeping its proportions) over a blurred, brightness-shifted, saturation-scaled enlargement
// of itself that fills the rest of the frame. Paints on the UI thread; the blurred copy is computed
// once per picture and parameters at a few dozen pixels (a blur of that radius loses nothing more)
// and kept in a small cache.
class FittedCoverImage {
public:
    FittedCoverImage(QImage image, double blur, double saturation, double brightness)
        : image_(std::move(image)), blur_(blur), saturation_(saturation), brightness_(brightness) {}

    // Draws into `frame`, clipped to it. A null image draws nothing.
    void paint(QPainter& painter, const QRectF& frame) const;

    // The small blurred, adjusted copy that is drawn enlarged behind the cover.
    static QImage backdrop(const QImage& image, double blur, double saturation, double brightness);

    // The rectangle of `content` proportions fitted (aspectFit) or filling (aspectFill) `frame`, centred.
    static QRectF fitted(const QSizeF& content, const QRectF& frame);
    static QRectF filling(const QSizeF& content, const QRectF& frame);

    // A separable box blur (three passes, approaching a Gaussian) of `radius` pixels, then the
    // brightness shift (added to each channel) and the saturation scale (about the luminance).
    static QImage blurred(const QImage& image, int radius, double saturation, double brightness);

private:
    QImage image_;
    double blur_;
    double saturation_;
    double brightness_;
};

}  // namespace vantle::app
