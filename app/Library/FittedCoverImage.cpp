#include "Library/FittedCoverImage.hpp"

#include <QCache>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <vector>

namespace vantle::app {
namespace {

void boxPass(std::vector<float>& data, int width, int height, int radius, bool horizontal) {
    const int length = horizontal ? width : height;
    const int lines = horizontal ? height : width;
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
            for (int k = -radius; k <= radius; ++k) sum += at(std::clamp(k, 0, length - 1))[c];
            for (int i = 0; i < length; ++i) {
                line[static_cast<std::size_t>(i) * 4 + c] = sum / static_cast<float>(span);
                sum += at(std::min(i + radius + 1, length - 1))[c] - at(std::max(i - radius, 0))[c];
            }
        }
        for (int i = 0; i < length; ++i) std::copy_n(&line[static_cast<std::size_t>(i) * 4], 4, at(i));
    }
}

}  // namespace

QImage FittedCoverImage::blurred(const QImage& image, int radius, double saturation, double brightness) {
    if (image.isNull()) return {};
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
            double rgb[3] = {p[0] + brightness, p[1] + brightness, p[2] + brightness};
            const double luma = 0.2126 * rgb[0] + 0.7152 * rgb[1] + 0.0722 * rgb[2];
            for (int c = 0; c < 3; ++c) {
                const double v = luma + (rgb[c] - luma) * saturation;
                row[x * 4 + c] = static_cast<uchar>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
            }
            row[x * 4 + 3] = static_cast<uchar>(std::lround(std::clamp(p[3], 0.0f, 1.0f) * 255));
        }
    }
    return out;
}

QImage FittedCoverImage::backdrop(const QImage& image, double blur, double saturation, double brightness) {
    if (image.isNull()) return {};
    static QCache<QString, QImage> cache(96);
    const QString key = QStringLiteral("%1|%2|%3|%4")
                            .arg(image.cacheKey())
                            .arg(blur)
                            .arg(saturation)
                            .arg(brightness);
    if (QImage* hit = cache.object(key)) return *hit;
    // Scaled so that the blur radius becomes about 3 pixels: a few dozen pixels on the long side.
    const double factor = blur > 3 ? 3.0 / blur : 1.0;
    const int width = std::max(4, static_cast<int>(std::lround(image.width() * factor)));
    const int height = std::max(4, static_cast<int>(std::lround(image.height() * factor)));
    const QImage small = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    auto* result = new QImage(blurred(small, blur > 0 ? 3 : 0, saturation, brightness));
    const QImage copy = *result;
    cache.insert(key, result);
    return copy;
}

QRectF FittedCoverImage::fitted(const QSizeF& content, const QRectF& frame) {
    if (content.isEmpty()) return frame;
    const QSizeF size = content.scaled(frame.size(), Qt::KeepAspectRatio);
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                  size.height());
}

QRectF FittedCoverImage::filling(const QSizeF& content, const QRectF& frame) {
    if (content.isEmpty()) return frame;
    const QSizeF size = content.scaled(frame.size(), Qt::KeepAspectRatioByExpanding);
    return QRectF(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                  size.height());
}

void FittedCoverImage::paint(QPainter& painter, const QRectF& frame) const {
    if (image_.isNull()) return;
    painter.save();
    painter.setClipRect(frame, Qt::IntersectClip);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QSizeF size = image_.size();
    const QRectF cover = fitted(size, frame);
    // Only where the cover leaves bands does the blurred enlargement show.
    if (cover.width() < frame.width() - 0.5 || cover.height() < frame.height() - 0.5) {
        painter.drawImage(filling(size, frame), backdrop(image_, blur_, saturation_, brightness_));
    }
    painter.drawImage(cover, image_);
    painter.restore();
}

}  // namespace vantle::app
