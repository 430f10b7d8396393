#pragma once

#include <string_view>

// Conservative checks for values read from the handheld (launcher templates, logs, playlists)
// before they become part of a launch.
namespace vantle::handheld_input {

// Starts with "/", has no control character and no ".." component.
bool isSafeAbsolutePath(std::string_view path);
// A plain core file name: letters, digits, "_", "." and "-", not starting with "." or "-",
// ending in ".so".
bool isSafeCoreFileName(std::string_view name);
// An intent extra key: letters, digits, "_" and ".".
bool isSafeExtraKey(std::string_view key);
// An intent action: letters, digits, "_" and ".".
bool isSafeAction(std::string_view action);
// A MIME type "type/subtype" of letters, digits, ".", "+", "_", "-" (and "*" in the subtype).
bool isSafeMimeType(std::string_view mimeType);

}  // namespace vantle::handheld_input
