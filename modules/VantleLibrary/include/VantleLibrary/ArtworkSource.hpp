#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vantle {

// Where a game's box art came from. The text is what the library records as the game's artwork
// source; a text names a source only on an exact, case-sensitive match.
enum class ArtworkSource { esde, daijishou, retroarch, libretro };

inline constexpr std::array<ArtworkSource, 4> allArtworkSources{ArtworkSource::esde, ArtworkSource::daijishou,
                                                                ArtworkSource::retroarch, ArtworkSource::libretro};

std::string_view toStoredText(ArtworkSource source);
std::optional<ArtworkSource> artworkSourceFromStoredText(std::string_view text);

}  // namespace vantle
