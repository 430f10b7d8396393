#include "VantleSupport/Image.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QSaveFile>
#include <QThread>

#include <cstring>
#include <stdexcept>

#include "QImagePixels.hpp"

namespace vantle {

namespace {

// Qt takes the first thread that calls into it for the application's main thread, and moves what it
// makes for reading and writing pictures (the image-format plugins and their loader) to that thread.
// In a process with no QApplication made on its main thread before any work starts (a benchmark, an
// engine test), that would be the first worker to encode or decode a picture, such as the stream's
// last frame saved as the game ends. Once that worker ends, the plugins belong to a thread that is
// gone, and at exit, as Qt deletes them, the count of what still refers to that thread reaches zero
// one object early: Qt frees the thread's record and the next plugin writes into freed heap. Asking
// for the current thread while the program starts, which is on its main thread, makes that thread
// Qt's main thread; it lasts until exit, so the plugins never outlive the thread they belong to.
[[maybe_unused]] const bool mainThreadIsQts = QThread::currentThread() != nullptr;

}  // namespace

Image::Image(int width, int height, std::vector<std::uint8_t> rgba)
    : width_(width), height_(height), rgba_(std::move(rgba)) {
    if (width < 0 || height < 0 ||
        rgba_.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        throw std::invalid_argument("image size and pixel bytes disagree");
    }
}

Image Image::filled(int width, int height, Pixel colour) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = colour.r;
        rgba[i + 1] = colour.g;
        rgba[i + 2] = colour.b;
        rgba[i + 3] = colour.a;
    }
    return Image(width, height, std::move(rgba));
}

Image::Pixel Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) throw std::out_of_range("pixel outside the image");
    const std::uint8_t* p = rgba_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
    return Pixel{p[0], p[1], p[2], p[3]};
}

std::optional<std::vector<std::uint8_t>> Image::encodedPNG() const {
    if (isEmpty()) return std::nullopt;
    // QImage only borrows the pixels here; save() reads them before this function returns.
    const QImage view(rgba_.data(), width_, height_, width_ * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !view.save(&buffer, "PNG")) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> Image::encodedJPEG(int quality) const {
    if (isEmpty()) return std::nullopt;
    const QImage view(rgba_.data(), width_, height_, width_ * 4, QImage::Format_RGBA8888);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !view.save(&buffer, "JPEG", quality)) return std::nullopt;
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Image Image::scaled(int width, int height) const {
    if (isEmpty() || width < 1 || height < 1) return {};
    const QImage view(rgba_.data(), width_, height_, width_ * 4, QImage::Format_RGBA8888);
    return detail::imageFromQImage(view.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)).value_or(Image{});
}

bool Image::writePNG(const std::filesystem::path& path) const {
    const auto png = encodedPNG();
    if (!png) return false;
    // Written beside the target and renamed over it only when whole: a failed or interrupted write
    // leaves the picture that was there before.
    QSaveFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::WriteOnly)) return false;
    const auto written = file.write(reinterpret_cast<const char*>(png->data()), static_cast<qint64>(png->size()));
    // Left uncommitted, the temporary file is removed when `file` goes.
    return written == static_cast<qint64>(png->size()) && file.commit();
}

std::optional<Image> Image::decode(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(bytes.data(), static_cast<int>(bytes.size()))) return std::nullopt;
    return detail::imageFromQImage(image);
}

std::optional<Image> Image::read(const std::filesystem::path& path) {
    QImage image;
    if (!image.load(QString::fromStdString(path.string()))) return std::nullopt;
    return detail::imageFromQImage(image);
}

namespace detail {

std::optional<Image> imageFromQImage(const QImage& source) {
    if (source.isNull()) return std::nullopt;
    QImage converted = source.convertToFormat(QImage::Format_RGBA8888);
    if (converted.isNull()) return std::nullopt;
    const int width = converted.width();
    const int height = converted.height();
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::memcpy(rgba.data() + rowBytes * y, converted.constScanLine(y), rowBytes);
    }
    return Image(width, height, std::move(rgba));
}

}  // namespace detail

}  // namespace vantle
