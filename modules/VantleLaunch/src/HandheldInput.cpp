#include "HandheldInput.hpp"

#include "VantleSupport/Regex.hpp"

namespace vantle::handheld_input {

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c >> 5) == 0x6) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c >> 4) == 0xE) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c >> 3) == 0x1E) {
            length = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next >> 6) != 0x2) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

bool isSafeAbsolutePath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

bool isSafeCoreFileName(std::string_view name) {
    static const Regex pattern("^[A-Za-z0-9_][A-Za-z0-9_.-]*\\.so$");
    return pattern.matches(name);
}

bool isSafeExtraKey(std::string_view key) {
    static const Regex pattern("^[A-Za-z0-9_.]+$");
    return pattern.matches(key);
}

bool isSafeAction(std::string_view action) { return isSafeExtraKey(action); }

bool isSafeMimeType(std::string_view mimeType) {
    static const Regex pattern("^[A-Za-z0-9][A-Za-z0-9.+_-]*/[A-Za-z0-9*][A-Za-z0-9.+_*-]*$");
    return pattern.matches(mimeType);
}

}  // namespace vantle::handheld_input
