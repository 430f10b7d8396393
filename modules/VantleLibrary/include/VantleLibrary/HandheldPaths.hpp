#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantle::HandheldPaths {

// Android shows the internal storage under several names: "/sdcard", "/storage/self/primary" and
// "/storage/emulated/0" (with "/mnt/sdcard" on older systems) are one folder. The library keeps
// one spelling, "/storage/emulated/0", the one RetroArch writes in its playlists.
inline constexpr std::string_view canonicalRoot = "/storage/emulated/0";

// The path with an internal-storage alias prefix written as the canonical root; any other path
// unchanged. Only whole path components count ("/sdcard2/x" is not internal storage).
std::string canonical(std::string_view path);
// `path` written with the internal-storage root that `like` uses (unchanged when either is
// elsewhere).
std::string respelled(std::string_view path, std::string_view like);
// Every spelling of a path on internal storage, the canonical one first; a path elsewhere alone.
std::vector<std::string> spellings(std::string_view path);

}  // namespace vantle::HandheldPaths
