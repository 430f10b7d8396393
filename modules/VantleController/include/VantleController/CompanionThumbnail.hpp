#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace vantle {

// The small box-art picture sent with the game named in the companion exchange: the local image
// scaled to fit 180 × 230 pixels (never enlarged), JPEG at quality 0.65, as Base64 text without
// line breaks. Pure and thread-safe; callers run it off the main thread (it decodes an image).
struct CompanionThumbnail {
    static constexpr int maxWidth = 180;
    static constexpr int maxHeight = 230;
    static constexpr int jpegQuality = 65;
    static constexpr std::size_t byteLimit = 48000;

    // Empty text (no thumbnail) for no path, an unreadable or empty image, or a JPEG of
    // `limit` bytes or more.
    static std::string make(const std::optional<std::string>& path, std::size_t limit = byteLimit);
};

}  // namespace vantle
