#pragma once

#include <QColor>
#include <functional>
#include <QImage>
#include <QRectF>

class QPainter;
class QWidget;

namespace vantle::app {

// The cover drawing shared by the box-art tile and the cover card: the whole cover fitted into the
// frame (keeping its proportions) over a blurred, brightness-shifted, saturation-scaled enlargement
// of itself that fills the rest of the frame. Paints on the UI thread and never blurs there: the
// blurred copy (made once per picture and parameters at a few dozen pixels, since a blur of that
// radius loses nothing more) comes from CoverBackdrops, which makes it on a worker; until it is
// ready the bands show a plain colour sampled from the cover.
class FittedCoverImage {
public:
    FittedCoverImage(QImage image, double blur, double saturation, double brightness)
        : image_(std::move(image)), blur_(blur), saturation_(saturation), brightness_(brightness) {}

    // Draws into `frame`, clipped to it. A null image draws nothing. When the blurred backdrop is
    // not ready yet, it is asked for and `repaint` (if given) is updated once it is.
    void paint(QPainter& painter, const QRectF& frame, QWidget* repaint = nullptr) const;

    // The drawing itself with the backdrop `backdropOf` gives for the cover (a null image: the
    // plain colour), for callers that make the backdrop themselves (a worker drawing a card).
    static void paintWith(QPainter& painter, const QRectF& frame, const QImage& image,
                          const std::function<QImage(const QImage&)>& backdropOf, double saturation,
                          double brightness);

    // The small blurred, adjusted copy that is drawn enlarged behind the cover. The work itself:
    // for worker threads (CoverBackdrops); each call made on the application's main thread is
    // counted in `backdropsMadeOnMainThread`.
    static QImage backdrop(const QImage& image, double blur, double saturation, double brightness);
    static long backdropsMadeOnMainThread();

    // The stand-in for the backdrop while it is being made: the mean of a grid of the cover's
    // pixels, with the same brightness shift and saturation scale.
    static QColor plainBackdrop(const QImage& image, double saturation, double brightness);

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
