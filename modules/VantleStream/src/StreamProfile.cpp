/*
 * Maps a stream profile to its text name and its size, frame rate and bit rate limits, and reads
 * the name back.
 */
#include "VantleStream/StreamProfile.hpp"

namespace vantle {

std::string_view rawValue(StreamProfile profile) {
    // Any profile other than p720 gets the 1080p values, here and in maxSize and videoBitRate.
    return profile == StreamProfile::p720 ? "720p60" : "1080p60";
}

std::optional<StreamProfile> streamProfileFromRawValue(std::string_view text) {
    // Searching through rawValue keeps both directions in step; the match is exact, so "720p"
    // gives nullopt.
    for (auto profile : allStreamProfiles) {
        if (rawValue(profile) == text) return profile;
    }
    return std::nullopt;
}

int maxSize(StreamProfile profile) { return profile == StreamProfile::p720 ? 1280 : 1920; }

int maxFPS(StreamProfile) { return 60; }

std::string_view videoBitRate(StreamProfile profile) { return profile == StreamProfile::p720 ? "8M" : "16M"; }

}  // namespace vantle
