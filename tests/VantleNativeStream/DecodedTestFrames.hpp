#pragma once

#include <cstdint>
#include <vector>

#include "H264TestStream.hpp"
#include "VantleNativeStream/H264Decoder.hpp"

namespace vantle::testing {

// Decoded frames of the test pattern (red, green, blue and white quadrants; `textured` adds fine
// detail), from libx264 through the stream's decoder.
inline std::vector<VideoFrame> decodedTestFrames(int width, int height, int count, bool textured = false,
                                                 std::int64_t bitRate = 8'000'000) {
    const auto stream = encodeTestStream(width, height, count, 60, "ultrafast", bitRate, textured);
    std::vector<VideoFrame> frames;
    H264Decoder decoder;
    decoder.setOnFrame([&](const VideoFrame& f) { frames.push_back(f); });
    decoder.decode(stream.config, true, 0);
    for (const auto& unit : stream.units) decoder.decode(unit.data, false, unit.pts);
    return frames;
}

}  // namespace vantle::testing
