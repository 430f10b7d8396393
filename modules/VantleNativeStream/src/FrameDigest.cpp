/*
 * Hashes the luma pixels of a decoded frame row by row, so the digest depends on neither colour
 * nor row padding.
 */
#include "VantleNativeStream/FrameDigest.hpp"

#include <cstdint>
#include <span>
#include <vector>

#include "VantleADB/Crypto.hpp"
#include "VantleNativeStream/VideoFrame.hpp"

namespace vantle {

std::optional<std::string> FrameDigest::sampleSHA256(const VideoFrame& frame) {
    if (frame.layout() == VideoFrame::Layout::other) return std::nullopt;
    const int width = frame.width();
    const int height = frame.height();
    const std::uint8_t* luma = frame.plane(0);
    const int stride = frame.stride(0);
    // Also turns away negative strides, as width is at least 1 here.
    if (luma == nullptr || width < 1 || height < 1 || stride < width) return std::nullopt;
    std::vector<std::uint8_t> rows;
    rows.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // With width 1080 and stride 1088, each row adds 1080 bytes and skips 8.
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = luma + static_cast<std::ptrdiff_t>(y) * stride;
        rows.insert(rows.end(), row, row + width);
    }
    return crypto::sha256Hex(std::span<const std::uint8_t>(rows));
}

}  // namespace vantle
