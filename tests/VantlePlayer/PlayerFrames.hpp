#pragma once

#include <vector>

#include "../VantleNativeStream/H264TestStream.hpp"
#include "VantleNativeStream/H264Decoder.hpp"

namespace vantle::testing {

// Decoded frames of the test pattern, from libx264 through the stream's decoder.
inline std::vector<VideoFrame> decodedTestFrames(int width, int height, int count, bool textured = false) {
    const auto stream = encodeTestStream(width, height, count, 60, "ultrafast", 8'000'000, textured);
    std::vector<VideoFrame> frames;
    H264Decoder decoder;
    decoder.setOnFrame([&](const VideoFrame& f) { frames.push_back(f); });
    decoder.decode(stream.config, true, 0);
    for (const auto& unit : stream.units) decoder.decode(unit.data, false, unit.pts);
    return frames;
}

}  // namespace vantle::testing
