#pragma once

#include <set>
#include <string>
#include <string_view>

namespace vantle::TitleCleaner {

// Every system's ROM extensions plus "zip": the extensions a title loses (lower case, no dot).
const std::set<std::string>& strippedExtensions();

// The title shown for a ROM file name or path. Takes the last path component (for an archive
// member "pack.zip#Game.nes" the member's name), drops ROM extensions from the end ("Game.gba.zip"
// → "Game"; a "#" counts only after an archive name), removes parenthesised, bracketed and braced groups (nested ones whole), turns "_" and
// word-joining dots into spaces while a dot that ends an abbreviation inside the title stays
// ("Dr. Mario", "Super Mario Bros. 3"), and collapses white space. A disc number group
// "(Disc N)" stays so that the discs of one game can be told apart. When nothing is left, the
// name without its extensions is returned.
std::string clean(std::string_view name);

// A cleaned title without its disc number group: "Final Fantasy VII (Disc 1)" → "Final Fantasy
// VII". Artwork is one picture for all discs of a game, so its names are matched without it.
std::string withoutDiscTag(std::string_view title);

// The last path component of a path (after the last "/"); an archive member path gives the
// member's name when it has one.
std::string lastComponent(std::string_view path);

}  // namespace vantle::TitleCleaner
