#include "VantleSupport/ImageFile.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageReader>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "QImagePixels.hpp"

namespace vantle {
namespace {

// A cover file larger than this is not read into memory at all.
constexpr qint64 maxFileBytes = 128LL * 1024 * 1024;

bool isJPEG(const QByteArray& data) {
    return data.size() >= 3 && static_cast<unsigned char>(data[0]) == 0xFF &&
           static_cast<unsigned char>(data[1]) == 0xD8 && static_cast<unsigned char>(data[2]) == 0xFF;
}

bool isPNG(const QByteArray& data) {
    static const char signature[] = "\x89PNG\r\n\x1a\n";
    return data.size() >= 8 && std::memcmp(data.constData(), signature, 8) == 0;
}

// A JPEG is whole when an end-of-image marker follows its last start-of-scan marker. Entropy-coded
// data never holds either marker (a 0xFF byte there is always followed by 0x00 or a restart code),
// so a file cut inside its last scan has no end marker after that scan, even when an embedded EXIF
// thumbnail earlier in the file carries end markers of its own. Bytes after the end are allowed.
bool jpegIsWhole(const QByteArray& data) {
    const qsizetype lastScan = data.lastIndexOf(QByteArrayView("\xFF\xDA", 2));
    const qsizetype lastEnd = data.lastIndexOf(QByteArrayView("\xFF\xD9", 2));
    return lastScan >= 0 && lastEnd > lastScan;
}

std::uint32_t bigEndian32(const char* p) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) | u[3];
}

// A PNG is whole when its chunk chain reaches a complete IEND chunk inside the data.
bool pngIsWhole(const QByteArray& data) {
    qsizetype offset = 8;
    while (offset + 12 <= data.size()) {
        const std::uint32_t length = bigEndian32(data.constData() + offset);
        const qsizetype end = offset + 12 + static_cast<qsizetype>(length);
        if (length > 0x7FFFFFFFu || end > data.size()) return false;
        if (std::memcmp(data.constData() + offset + 4, "IEND", 4) == 0) return true;
        offset = end;
    }
    return false;
}

std::optional<ImageHeader> headerFrom(QImageReader& reader) {
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0) return std::nullopt;
    ImageHeader header;
    header.width = size.width();
    header.height = size.height();
    header.quarterTurn = reader.transformation().testFlag(QImageIOHandler::TransformationRotate90);
    return header;
}

}  // namespace

std::optional<FileStamp> FileStamp::of(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    stamp.size = static_cast<std::uintmax_t>(info.st_size);
    stamp.modifiedNanoseconds =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(info.st_mtim.tv_nsec);
    return stamp;
}

std::optional<double> ImageHeader::displayedAspect() const {
    if (width <= 0 || height <= 0) return std::nullopt;
    return quarterTurn ? static_cast<double>(height) / width : static_cast<double>(width) / height;
}

std::optional<ImageHeader> ImageFile::readHeader(const std::filesystem::path& path) {
    QImageReader reader(QString::fromStdString(path.string()));
    return headerFrom(reader);
}

ImageFile::Result ImageFile::decodeThumbnail(const std::filesystem::path& path, int maxPixels, std::int64_t pixelCap) {
    Result result;
    const auto before = FileStamp::of(path);
    if (!before) return result;
    if (before->size > static_cast<std::uintmax_t>(maxFileBytes)) {
        result.failure = Failure::tooLarge;
        return result;
    }
    QFile file(QString::fromStdString(path.string()));
    if (!file.open(QIODevice::ReadOnly)) return result;
    QByteArray data = file.readAll();
    file.close();
    if (FileStamp::of(path) != before || static_cast<std::uintmax_t>(data.size()) != before->size) {
        result.failure = Failure::changed;
        return result;
    }
    if ((isJPEG(data) && !jpegIsWhole(data)) || (isPNG(data) && !pngIsWhole(data))) {
        result.failure = Failure::incomplete;
        return result;
    }

    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const auto header = headerFrom(reader);
    if (!header) return result;
    if (static_cast<std::int64_t>(header->width) * header->height > pixelCap) {
        result.failure = Failure::tooLarge;
        return result;
    }
    const int longer = std::max(header->width, header->height);
    const int limit = std::max(1, maxPixels);
    if (longer > limit) {
        const double scale = static_cast<double>(limit) / longer;
        reader.setScaledSize(QSize(std::max(1, static_cast<int>(std::lround(header->width * scale))),
                                   std::max(1, static_cast<int>(std::lround(header->height * scale)))));
    }
    QImage decoded;
    if (!reader.read(&decoded) || decoded.isNull()) {
        result.failure = Failure::decodeFailed;
        return result;
    }
    Image image = detail::imageFromQImage(decoded).value_or(Image{});
    if (image.isEmpty()) {
        result.failure = Failure::decodeFailed;
        return result;
    }
    result.thumbnail = Thumbnail{std::move(image), *before};
    return result;
}

}  // namespace vantle
