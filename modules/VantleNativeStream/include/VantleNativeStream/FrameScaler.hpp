#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

// A decoded frame turned into a picture ready to paint: 32-bit pixels in the byte order B, G, R, X
// (what Qt calls RGB32 on a little-endian machine), rows top to bottom, `stride` bytes apart.
struct DisplayPicture {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::shared_ptr<std::uint8_t[]> pixels;
    std::uint64_t pts = 0;
    int sourceWidth = 0;   // the decoded frame's size
    int sourceHeight = 0;
};

// Converts and scales decoded frames in one pass. It keeps the conversion set up between frames of
// the same size, so a stream pays the set-up once. One thread at a time; not thread-safe.
class FrameScaler {
public:
    struct Target {
        int width = 0;   // 0: the source's size
        int height = 0;
        // Only the centred part of the frame with this width ÷ height is converted (a game whose
        // picture covers part of the handheld's screen); none converts the whole frame.
        std::optional<double> cropAspect;
        // Nearest-neighbour scaling (crisp pixels, for integer scaling); otherwise bilinear.
        bool sharp = false;
        bool operator==(const Target&) const = default;
    };

    FrameScaler();
    ~FrameScaler();
    FrameScaler(const FrameScaler&) = delete;
    FrameScaler& operator=(const FrameScaler&) = delete;

    // None when the frame has no pixels or the conversion fails.
    std::optional<DisplayPicture> convert(const VideoFrame& frame, const Target& target);

    struct Context;

private:
    std::unique_ptr<Context> context_;
};

}  // namespace vantle
