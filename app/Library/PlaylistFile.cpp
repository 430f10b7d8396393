/*
 * Loads a chosen playlist into memory and passes it on only when it is within the size cap and is
 * well-formed UTF-8. A result without text or error means that opening or reading failed.
 */
#include "Library/PlaylistFile.hpp"

#include <fstream>
#include <iterator>

namespace vantle::app::PlaylistFile {

bool isValidUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte tells how many bytes follow and gives the top bits. E2 82 AC has two to
        // follow: 2, then 0x82, then 0x20AC.
        if ((b & 0xE0) == 0xC0) { extra = 1; cp = b & 0x1F; }
        else if ((b & 0xF0) == 0xE0) { extra = 2; cp = b & 0x0F; }
        else if ((b & 0xF8) == 0xF0) { extra = 3; cp = b & 0x07; }
        else return false;
        // i + extra is the index of the last byte needed, so a sequence cut off by the end of the
        // text is refused.
        if (i + extra >= s.size()) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and points past U+10FFFF are not UTF-8.
        if ((extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

Result read(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return {};
    // A file of exactly 8 MiB passes.
    if (size > maxBytes) return {std::nullopt, "Playlist unreadable: the file is larger than 8 MiB."};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(size));
    // Read at most one byte past the cap: a file that grew meanwhile is still refused.
    char buffer[65536];
    while (in && bytes.size() <= maxBytes) {
        in.read(buffer, sizeof buffer);
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    // Reaching the end of the file sets other flags than bad(), which means a real read error.
    if (in.bad()) return {};
    if (bytes.size() > maxBytes) return {std::nullopt, "Playlist unreadable: the file is larger than 8 MiB."};
    if (!isValidUTF8(bytes)) return {std::nullopt, "Playlist unreadable: the file is not UTF-8 text."};
    return {std::move(bytes), std::nullopt};
}

}  // namespace vantle::app::PlaylistFile
