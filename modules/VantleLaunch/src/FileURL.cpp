#include "VantleLaunch/FileURL.hpp"

namespace vantle {

std::string percentEncoded(std::string_view text, std::string_view allowed) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3 / 2);
    for (unsigned char c : text) {
        // A zero byte is escaped even when the caller's set contains it. A multi-byte UTF-8
        // character outside the set becomes one escape per byte.
        if (c != 0 && allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string fileURLString(std::string_view path) {
    static constexpr std::string_view pathAllowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/";
    // Appended piece by piece: g++ 12 at -O2 warns (falsely) about `"/" + std::string(...)`.
    std::string absolute;
    if (!path.starts_with('/')) absolute += '/';
    absolute += path;
    std::string url = "file://";
    url += percentEncoded(absolute, pathAllowed);
    return url;
}

}  // namespace vantle
