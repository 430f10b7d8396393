/*
 * Converts artwork sources to the text kept in the store and back, using one table for both
 * directions.
 */
#include "VantleLibrary/ArtworkSource.hpp"

namespace vantle {

std::string_view toStoredText(ArtworkSource source) {
    switch (source) {
    case ArtworkSource::esde: return "ES-DE";
    case ArtworkSource::daijishou: return "Daijish\xC5\x8D";
    case ArtworkSource::retroarch: return "RetroArch";
    case ArtworkSource::libretro: return "libretro-thumbnails";
    }
    return "ES-DE";
}

// Compares with toStoredText's exact output, so other spellings or letter case give nullopt.
std::optional<ArtworkSource> artworkSourceFromStoredText(std::string_view text) {
    for (ArtworkSource source : allArtworkSources) {
        if (toStoredText(source) == text) return source;
    }
    return std::nullopt;
}

}  // namespace vantle
