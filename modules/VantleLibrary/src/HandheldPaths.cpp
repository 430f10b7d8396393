/*
 * Treats several roots as spellings of the same internal storage and rewrites the root of a path
 * while keeping the rest. The public functions build on aliasPrefix, whose length tells them where
 * the root ends; a path under none of the roots comes back unchanged.
 */
#include "VantleLibrary/HandheldPaths.hpp"

#include <array>

namespace vantle::HandheldPaths {

namespace {

constexpr std::array<std::string_view, 4> roots{canonicalRoot, "/sdcard", "/storage/self/primary", "/mnt/sdcard"};

// The length of the internal-storage prefix the path starts with, or 0.
std::size_t aliasPrefix(std::string_view path) {
    for (const auto root : roots) {
        // The character after the root must be a slash or the end, so "/sdcard2/a" is not taken
        // for "/sdcard".
        if (path.size() >= root.size() && path.substr(0, root.size()) == root &&
            (path.size() == root.size() || path[root.size()] == '/'))
            return root.size();
    }
    return 0;
}

}  // namespace

std::string canonical(std::string_view path) {
    const std::size_t prefix = aliasPrefix(path);
    if (prefix == 0) return std::string(path);
    return std::string(canonicalRoot) + std::string(path.substr(prefix));
}

std::string respelled(std::string_view path, std::string_view like) {
    const std::size_t prefix = aliasPrefix(path);
    const std::size_t likePrefix = aliasPrefix(like);
    // Without a known root in like there is no spelling to copy.
    if (prefix == 0 || likePrefix == 0) return std::string(path);
    return std::string(like.substr(0, likePrefix)) + std::string(path.substr(prefix));
}

std::vector<std::string> spellings(std::string_view path) {
    const std::size_t prefix = aliasPrefix(path);
    if (prefix == 0) return {std::string(path)};
    std::vector<std::string> out;
    for (const auto root : roots) out.push_back(std::string(root) + std::string(path.substr(prefix)));
    return out;
}

}  // namespace vantle::HandheldPaths
