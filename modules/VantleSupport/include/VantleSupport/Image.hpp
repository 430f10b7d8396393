#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace vantle {

// An 8-bit RGBA picture held in memory, rows top to bottom with no padding. Encoding and decoding
// of PNG and the other common formats happen here and nowhere else; no display is needed.
class Image {
public:
    struct Pixel {
        std::uint8_t r = 0, g = 0, b = 0, a = 0;
        bool operator==(const Pixel&) const = default;
    };

    Image() = default;
    // A picture of the given size whose pixels are `rgba` (width * height * 4 bytes). Throws
    // std::invalid_argument when the size and the byte count disagree.
    Image(int width, int height, std::vector<std::uint8_t> rgba);
    // A picture of the given size filled with one colour.
    static Image filled(int width, int height, Pixel colour);

    int width() const { return width_; }
    int height() const { return height_; }
    bool isEmpty() const { return width_ <= 0 || height_ <= 0; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }
    std::uint8_t* mutableRow(int y) { return rgba_.data() + static_cast<std::size_t>(y) * width_ * 4; }
    Pixel pixel(int x, int y) const;

    // PNG bytes of the picture; none for an empty picture or when encoding fails.
    std::optional<std::vector<std::uint8_t>> encodedPNG() const;
    // JPEG bytes at `quality` (0 to 100; transparent parts turn black); none for an empty picture
    // or when encoding fails.
    std::optional<std::vector<std::uint8_t>> encodedJPEG(int quality) const;
    // The picture resampled (smoothly) to exactly `width` × `height`; empty for a size below 1.
    Image scaled(int width, int height) const;
    // Writes the PNG to `path`, replacing a file there only once the new one is complete; false,
    // with the earlier file untouched, when encoding or writing fails.
    bool writePNG(const std::filesystem::path& path) const;

    // Decodes PNG, JPEG or another format Qt reads; none when the bytes are not a picture.
    static std::optional<Image> decode(std::span<const std::uint8_t> bytes);
    static std::optional<Image> read(const std::filesystem::path& path);

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> rgba_;
};

}  // namespace vantle
