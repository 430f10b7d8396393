/*
 * Turns an image file into base64 JPEG text, shrunk to fit the maximum box and never enlarged; a
 * missing path, an unreadable image or a failed encoding gives an empty string.
 */
#include "VantleController/CompanionThumbnail.hpp"

#include <QByteArray>

#include <algorithm>

#include "VantleSupport/Image.hpp"

namespace vantle {

std::string CompanionThumbnail::make(const std::optional<std::string>& path, std::size_t limit) {
    if (!path) return {};
    const auto image = Image::read(*path);
    if (!image || image->isEmpty()) return {};
    const double scale = std::min({double(maxWidth) / image->width(), double(maxHeight) / image->height(), 1.0});
    const int width = std::max(1, int(image->width() * scale));
    const int height = std::max(1, int(image->height() * scale));
    const Image small = image->scaled(width, height);
    const auto jpeg = small.encodedJPEG(jpegQuality);
    // The limit is held against the JPEG bytes, not the returned text: 30,000 bytes become 40,000
    // characters.
    if (!jpeg || jpeg->size() >= limit) return {};
    const QByteArray bytes(reinterpret_cast<const char*>(jpeg->data()), static_cast<qsizetype>(jpeg->size()));
    return bytes.toBase64().toStdString();
}

}  // namespace vantle
