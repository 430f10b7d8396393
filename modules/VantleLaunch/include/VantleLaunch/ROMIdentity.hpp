#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VantleModels/Records.hpp"

namespace vantle {

// Comparing ROM paths as the handheld and the library write them: letter case, percent-encoding,
// "file:" URLs, doubled and trailing slashes and the "/sdcard" alias do not matter.
namespace ROMIdentity {

// Trimmed, decoded, slashes tidied, "/sdcard" mapped to "/storage/emulated/0", lower-cased.
std::string canonical(std::string_view path);
// The last non-empty component of the canonical form (the canonical form when there is none).
std::string lastComponent(std::string_view path);
// The last component and, for an archive member ("pack.zip#Game.gb"), the names on both sides
// of the first "#".
std::set<std::string> exactNames(std::string_view path);
// Library games whose path is the same file.
std::vector<Game> fullPathMatches(std::string_view rom, const std::vector<Game>& library);
// Library games elsewhere with the same file name (names of at least two characters).
std::vector<Game> filenameOnlyMatches(std::string_view rom, const std::vector<Game>& library);
// Does RetroArch's content name (which it gives without the file's extension) denote this ROM?
bool agrees(std::string_view rom, std::string_view statusName);

}  // namespace ROMIdentity

}  // namespace vantle
