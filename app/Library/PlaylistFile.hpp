#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vantle::app {

// A RetroArch playlist chosen on this PC, read for the import: at most 8 MiB and UTF-8 text.
// Reads the file; call it off the main thread.
namespace PlaylistFile {

inline constexpr std::uintmax_t maxBytes = 8u * 1024u * 1024u;

struct Result {
    std::optional<std::string> contents;  // the text, when it passed
    std::optional<std::string> error;     // a one-line reason shown as the error notice
    // Neither: the file could not be read at all (it is ignored, as a cancelled choice).
};

Result read(const std::filesystem::path& path);
bool isValidUTF8(std::string_view bytes);

}  // namespace PlaylistFile
}  // namespace vantle::app
