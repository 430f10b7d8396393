/*
 * Checks the syntax of text from the handheld without touching the device: the path check walks
 * bytes and components, while the others match anchored patterns built on first use.
 */
#include "HandheldInput.hpp"

#include "VantleSupport/Regex.hpp"

namespace vantle::handheld_input {

bool isSafeAbsolutePath(std::string_view path) {
    if (!path.starts_with('/')) return false;
    for (unsigned char c : path) {
        if (c < 0x20 || c == 0x7F) return false;
    }
    // Whole components are compared, so "/a/../b" is refused but "/a/..b" passes. After the last
    // component start becomes size + 1, which ends the loop.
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
