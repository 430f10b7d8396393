#pragma once

#include <optional>
#include <string>

namespace vantle {

class VideoFrame;

// A fingerprint of one decoded picture, for telling whether two pictures are the same.
class FrameDigest {
public:
    FrameDigest() = delete;

    // SHA-256 (64 lower-case hexadecimal digits) of the picture's luma plane, row by row over the
    // picture's width: the padding at the end of each row is left out, so the same picture in buffers
    // of different strides gives the same digest. None for an empty picture or a layout without a
    // luma plane.
    static std::optional<std::string> sampleSHA256(const VideoFrame& frame);
};

}  // namespace vantle
