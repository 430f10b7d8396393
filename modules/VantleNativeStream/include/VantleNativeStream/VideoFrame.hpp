#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VantleSupport/Image.hpp"

namespace vantle {

// One decoded picture. Copies share the decoder's buffer (no pixels are copied), so a frame is
// cheap to pass from the decoder to the display and to keep as the last frame.
class VideoFrame {
public:
    // Pixel layouts a frame can come in: 8-bit planar Y'CbCr 4:2:0 (limited or full range), or
    // something else the decoder produced, which only toImage() reads.
    enum class Layout { yuv420p, yuvj420p, other };

    struct Storage;
    explicit VideoFrame(std::shared_ptr<const Storage> storage);

    int width() const;
    int height() const;
    // Presentation time in microseconds on the decoder's rebased timeline.
    std::uint64_t pts() const;
    Layout layout() const;
    // Planes 0 (Y), 1 (Cb), 2 (Cr) and their row strides in bytes.
    const std::uint8_t* plane(int index) const;
    int stride(int index) const;

    // The picture as RGBA; none when the conversion fails.
    std::optional<Image> toImage() const;

    const Storage& storage() const { return *storage_; }

private:
    std::shared_ptr<const Storage> storage_;
};

}  // namespace vantle
