#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/GameSystem.hpp"
#include "VantleModels/Records.hpp"

namespace vantle::ArtworkNaming {

// The naming rules that bridge a library game and the names frontends and the libretro thumbnail
// server store its art under. All pure; the fixed tables are built once, on first use, from any
// thread.

// Lower-case extensions that name a ROM: every system's, plus "zip".
const std::set<std::string>& romExtensionSet();
// "png", "jpg", "jpeg", "webp".
const std::set<std::string>& imageExtensions();
// Words that never identify a game on their own.
const std::set<std::string>& stopTokens();
// The characters a libretro thumbnail name cannot hold, each written as "_": the thumbnail
// repository's own list &*/:"<>?\| plus the backtick, which its older README named in place of
// the double quote (names made under either rule are found).
std::string_view libretroForbiddenCharacters();

// The stem of a ROM path or content URI: the last component of the part before "#", with known
// ROM extensions removed from the end ("Game (USA).gba.zip" -> "Game (USA)").
std::string romStem(std::string_view romPath);
// The stem of the archive member after "#", or none.
std::optional<std::string> archiveMemberStem(std::string_view romPath);
// The names the game's art may be stored under, best first, no two equal ignoring case.
std::vector<std::string> candidateStems(const Game& game);
// The candidate stems widened with the region suffixes "(USA)", "(Japan)", "(Europe)", "(World)"
// for names without "(", "[" or "{".
std::vector<std::string> networkTitles(const Game& game);
// The text with each character libretro names cannot hold replaced by "_".
std::string libretroSanitized(std::string_view title);

// ES-DE media folder names and libretro playlist names of a system, tried first to last.
const std::vector<std::string>& esdeSystemDirs(GameSystem system);
const std::vector<std::string>& libretroPlaylists(GameSystem system);

// The folded form: cleaned title, apostrophes dropped, punctuation as spaces, lower case, single
// spaces, no leading "the ", "ii"/"iii" written "2"/"3".
std::string foldedStem(std::string_view name);
// The words of a text split at spaces, empty pieces dropped.
std::vector<std::string> tokens(std::string_view text);
// Contains "(demo", "(beta", "(proto" or "(sample", ignoring case.
bool isMarkedVariant(std::string_view name);
// How many last words two word lists share.
int commonSuffixCount(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Adds a name (trimmed) unless it is empty or equal ignoring case to one already in the list.
void appendUnique(std::vector<std::string>& list, std::string_view name);

// Picks from `fileStems` the one that belongs to the game named by `queries`, or none. Callers
// matching many games against one list build a StemCatalog once and call its pickBest instead.
std::optional<std::string> pickBestStem(const std::vector<std::string>& queries,
                                        const std::vector<std::string>& fileStems, bool againstCompleteCatalog);

}  // namespace vantle::ArtworkNaming
