#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace vantle {

// The quality a stream runs at; each profile fixes the longest side, frame rate and bit rate.
enum class StreamProfile { p720, p1080 };

inline constexpr std::array<StreamProfile, 2> allStreamProfiles{StreamProfile::p720, StreamProfile::p1080};

// "720p60" and "1080p60".
std::string_view rawValue(StreamProfile profile);
// Exactly one of the two raw values; any other text gives none.
std::optional<StreamProfile> streamProfileFromRawValue(std::string_view text);

// Longest side of the picture in pixels: 1280 or 1920.
int maxSize(StreamProfile profile);
// Frames per second: 60 for both.
int maxFPS(StreamProfile profile);
// Video bit rate as the text the programs take: "8M" or "16M".
std::string_view videoBitRate(StreamProfile profile);

}  // namespace vantle

template <>
struct std::hash<vantle::StreamProfile> {
    std::size_t operator()(vantle::StreamProfile profile) const noexcept {
        return std::hash<std::string_view>{}(vantle::rawValue(profile));
    }
};
