/*
 * Draws a picture whole inside a frame and fills any bands left beside it with an enlarged,
 * blurred copy of the same picture. The path runs from paint to paintWith, which fits the picture,
 * asks a callback for the backdrop if there are bands, and paints the mean colour when the
 * callback has none yet. The backdrop itself is made by shrinking the picture and handing it to
 * blurred. Both the blur and the mean colour go through the same adjustment, so the change from
 * one to the other keeps the tone.
 */
#include "Library/FittedCoverImage.hpp"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "Library/CoverBackdrops.hpp"

namespace vantle::app {
namespace {

// Raised only on the application's main thread but readable from any thread, hence atomic.
std::atomic<long> madeOnMainThread{0};

// The brightness shift, then the saturation scale about the luminance, of one colour in [0, 1].
void adjust(double rgb[3], double saturation, double brightness) {
    for (int c = 0; c < 3; ++c) rgb[c] += brightness;
    // Taken after the shift and before any clamping, so that a saturation of 0 leaves three equal
    // channels.
    const double luma = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
    // With a saturation of 0.5 and no shift, pure red (1, 0, 0) has a luma of 0.2126 and becomes
    // about (0.61, 0.11, 0.11).
    for (int c = 0; c < 3; ++c) rgb[c] = std::clamp(luma + (rgb[c] - luma) * saturation, 0.0, 1.0);
}

// Averages each pixel with its neighbours along one axis, using a running sum, so the cost does
// not grow with the radius. The data holds four floats a pixel, row after row without gaps.
void boxPass(std::vector<float>& data, int width, int height, int radius, bool horizontal) {
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
    // Results are gathered here first: the sum still has to subtract original values behind the
    // current pixel, which writing in place would have replaced.
    std::vector<float> line(static_cast<std::size_t>(length) * 4);
    for (int l = 0; l < lines; ++l) {
        auto at = [&](int i) -> float* {
            const int x = horizontal ? i : l;
            const int y = horizontal ? l : i;
            return &data[(static_cast<std::size_t>(y) * width + x) * 4];
        };
        for (int c = 0; c < 4; ++c) {
            float sum = 0;
            const int span = 2 * radius + 1;
            // Positions outside the line repeat its edge pixel, so the divisor is the same
            // everywhere. With radius 3 and length 4 the first sum takes pixels 0, 0, 0, 0, 1, 2,
            // 3.
            for (int k = -radius; k <= radius; ++k) sum += at(std::clamp(k, 0, length - 1))[c];
            for (int i = 0; i < length; ++i) {
                line[static_cast<std::size_t>(i) * 4 + c] = sum / static_cast<float>(span);
                // Moves the window on by one: with radius 3, going from pixel 5 to 6 adds pixel 9
                // and drops pixel 2.
                sum += at(std::min(i + radius + 1, length - 1))[c] - at(std::max(i - radius, 0))[c];
            }
        }
        for (int i = 0; i < length; ++i) std::copy_n(&line[static_cast<std::size_t>(i) * 4], 4, at(i));
    }
}

}  // namespace

QImage FittedCoverImage::blurred(const QImage& image, int radius, double saturation, double brightness) {
    if (image.isNull()) return {};
    // Fixes the byte order to red, green, blue, alpha, which the loops below and adjust rely on.
    const QImage source = image.convertToFormat(QImage::Format_RGBA8888);
    const int width = source.width();
    const int height = source.height();
    std::vector<float> data(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const uchar* row = source.constScanLine(y);
        for (int x = 0; x < width * 4; ++x) data[static_cast<std::size_t>(y) * width * 4 + x] = row[x] / 255.0f;
    }
    if (radius > 0) {
        for (int pass = 0; pass < 3; ++pass) {
            boxPass(data, width, height, radius, true);
            boxPass(data, width, height, radius, false);
        }
    }
    QImage out(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* row = out.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const float* p = &data[(static_cast<std::size_t>(y) * width + x) * 4];
            double rgb[3] = {p[0], p[1], p[2]};
            adjust(rgb, saturation, brightness);
            for (int c = 0; c < 3; ++c) row[x * 4 + c] = static_cast<uchar>(std::lround(rgb[c] * 255));
            // Alpha is blurred but not colour-adjusted, so it needs its own clamp: the running
            // float sum can drift slightly past 1 or below 0.
            row[x * 4 + 3] = static_cast<uchar>(std::lround(std::clamp(p[3], 0.0f, 1.0f) * 255));
        }
    }
    return out;
}

QImage FittedCoverImage::backdrop(const QImage& image, double blur, double saturation, double brightness) {
    if (image.isNull()) return {};
    if (const auto* app = QCoreApplication::instance(); app && QThread::currentThread() == app->thread()) {
        ++madeOnMainThread;
    }
    // Scaled so that the blur radius becomes about 3 pixels: a few dozen pixels on the long side.
    const double factor = blur > 3 ? 3.0 / blur : 1.0;
    // A blur of 52 on a 320 by 400 picture gives 18 by 23 pixels. The minimum of 4 keeps a very
    // narrow picture from rounding to a side of 0.
    const int width = std::max(4, static_cast<int>(std::lround(image.width() * factor)));
    const int height = std::max(4, static_cast<int>(std::lround(image.height() * factor)));
    // Rounding may bend the proportions a little; paintWith places the result by the cover's own
    // size, which stretches them back.
    const QImage small = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return blurred(small, blur > 0 ? 3 : 0, saturation, brightness);
}

long FittedCoverImage::backdropsMadeOnMainThread() { return madeOnMainThread.load(); }

QColor FittedCoverImage::plainBackdrop(const QImage& image, double saturation, double brightness) {
    if (image.isNull()) return Qt::black;
    double sum[3] = {0, 0, 0};
    constexpr int grid = 5;
    for (int gy = 0; gy < grid; ++gy) {
        for (int gx = 0; gx < grid; ++gx) {
            // Samples the middle of each grid cell: at a width of 100, columns 10, 30, 50, 70 and
            // 90. The largest is nine tenths of the side rounded down, so it stays inside even a
            // picture one pixel wide.
            const QColor c = image.pixelColor((gx * 2 + 1) * image.width() / (2 * grid),
                                              (gy * 2 + 1) * image.height() / (2 * grid));
            sum[0] += c.redF();
            sum[1] += c.greenF();
            sum[2] += c.blueF();
        }
    }
    double rgb[3] = {sum[0] / (grid * grid), sum[1] / (grid * grid), sum[2] / (grid * grid)};
    adjust(rgb, saturation, brightness);
    return QColor::fromRgbF(static_cast<float>(rgb[0]), static_cast<float>(rgb[1]), static_cast<float>(rgb[2]));
}

QRectF FittedCoverImage::fitted(const QSizeF& content, const QRectF& frame) {
    if (content.isEmpty()) return frame;
    // A 300 by 400 picture in a 100 by 100 frame becomes 75 by 100, starting 12.5 from the left.
    const QSizeF size = content.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                  size.height());
}

QRectF FittedCoverImage::filling(const QSizeF& content, const QRectF& frame) {
    if (content.isEmpty()) return frame;
    // The same picture here becomes 100 by about 133 and sticks out above and below, so the caller
    // has to set a clip.
    const QSizeF size = content.scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                  size.height());
}

void FittedCoverImage::paint(QPainter& painter, const QRectF& frame, QWidget* repaint) const {
    paintWith(
        painter, frame, image_,
        [&](const QImage& image) {
            return CoverBackdrops::shared().backdropOrRequest(image, {blur_, saturation_, brightness_}, repaint);
        },
        saturation_, brightness_);
}

void FittedCoverImage::paintWith(QPainter& painter, const QRectF& frame, const QImage& image,
                                 const std::function<QImage(const QImage&)>& backdropOf, double saturation,
                                 double brightness) {
    if (image.isNull()) return;
    painter.save();
    // Narrows whatever clip the painter already has instead of replacing it, so a caller's own
    // clip still holds.
    painter.setClipRect(frame, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QSizeF size = image.size();
    const QRectF cover = fitted(size, frame);
    // Only where the cover leaves bands does the blurred enlargement show.
    if (cover.width() < frame.width() - 0.5 || cover.height() < frame.height() - 0.5) {
        // Asked for only inside this branch, so a cover that matches the frame to within half a
        // pixel never starts a blur.
        const QImage blurred = backdropOf(image);
        if (blurred.isNull()) painter.fillRect(frame, plainBackdrop(image, saturation, brightness));
        else painter.drawImage(filling(size, frame), blurred);
    }
    painter.drawImage(cover, image);
    painter.restore();
}

}  // namespace vantle::app
