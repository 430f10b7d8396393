/*
 * Knows how the libretro thumbnail collection is addressed: it builds the listing path and picture
 * URLs for a system and reads the names out of a listing. Both addresses start from the first
 * playlist name of the system, and a system without one gives no address. The listing path holds
 * no host, so the caller puts it behind treeBaseURL, which fromPreferences() strips of trailing
 * slashes to avoid a double one.
 */
#include "VantleLibrary/LibretroThumbnails.hpp"

#include <nlohmann/json.hpp>

#include "VantleLibrary/ArtworkNaming.hpp"
#include "VantleSupport/Preferences.hpp"

namespace vantle {

LibretroEndpoints LibretroEndpoints::fromPreferences(const Preferences& preferences) {
    LibretroEndpoints endpoints;
    auto read = [&](const char* key, std::string& into) {
        // A missing or empty preference leaves the default endpoint in place.
        if (auto value = preferences.text(key); value && !value->empty()) {
            into = *value;
            while (!into.empty() && into.back() == '/') into.pop_back();
        }
    };
    read(thumbnailsKey, endpoints.thumbnailsBaseURL);
    read(treeKey, endpoints.treeBaseURL);
    return endpoints;
}

namespace LibretroThumbnails {

std::optional<std::string> githubRepo(GameSystem system) {
    const auto& playlists = ArtworkNaming::libretroPlaylists(system);
    if (playlists.empty()) return std::nullopt;
    std::string repo = playlists.front();
    for (char& c : repo) {
        // Repository names use underscores where playlist names have spaces: "Nintendo - Game Boy"
        // becomes "Nintendo_-_Game_Boy". boxartURL() keeps the spaces and encodes them instead.
        if (c == ' ') c = '_';
    }
    return repo;
}

std::optional<std::string> treePath(GameSystem system) {
    auto repo = githubRepo(system);
    if (!repo) return std::nullopt;
    return "/repos/libretro-thumbnails/" + *repo + "/git/trees/master?recursive=1";
}

LibretroTreeListing parseGitHubTree(std::string_view body) {
    LibretroTreeListing listing;
    // With exceptions turned off, bad JSON comes back as a discarded value, and the listing is
    // returned with valid unset.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return listing;
    auto tree = json.find("tree");
    if (tree == json.end() || !tree->is_array()) return listing;
    listing.valid = true;
    if (auto flag = json.find("truncated"); flag != json.end() && flag->is_boolean()) listing.truncated = flag->get<bool>();
    static const std::string folder = "Named_Boxarts/";
    for (const auto& item : *tree) {
        if (!item.is_object()) continue;
        auto path = item.find("path");
        if (path == item.end() || !path->is_string()) continue;
        const auto& p = path->get_ref<const std::string&>();
        if (p.compare(0, folder.size(), folder) != 0 || p.size() < 4) continue;
        std::string tail = p.substr(p.size() - 4);
        // Lower-casing lets ".PNG" pass as well; the cast to unsigned char is needed because
        // tolower is undefined for negative values.
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail != ".png") continue;
        // "Named_Boxarts/Tetris (World).png" is cut to "Tetris (World).png" here and to "Tetris
        // (World)" on the next line.
        auto name = p.substr(p.rfind('/') + 1);
        name = name.substr(0, name.size() - 4);
        if (!name.empty()) listing.names.push_back(std::move(name));
    }
    return listing;
}

std::string percentEncoded(std::string_view text) {
    static const char* hex = "0123456789ABCDEF";
    static const std::string_view kept = "-._~()[]'!";
    std::string out;
    for (unsigned char c : text) {
        // Bytes of multi-byte characters are encoded; ASCII letters and digits stay.
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            kept.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // The high four bits pick the first digit and the low four the second, so a space,
            // 0x20, becomes "%20". A slash is encoded too, which keeps a title within one path
            // segment.
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> boxartURL(std::string_view baseURL, GameSystem system, std::string_view title) {
    const auto& playlists = ArtworkNaming::libretroPlaylists(system);
    if (playlists.empty()) return std::nullopt;
    auto sanitized = ArtworkNaming::libretroSanitized(title);
    if (sanitized.empty()) return std::nullopt;
    std::string base(baseURL);
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/" + percentEncoded(playlists.front()) + "/Named_Boxarts/" + percentEncoded(sanitized) + ".png";
}

}  // namespace LibretroThumbnails

}  // namespace vantle
