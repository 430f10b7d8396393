#include "VantleLaunch/ROMIdentity.hpp"

#include <cctype>

#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle::ROMIdentity {
namespace {

// Characters a URL may hold as they are (RFC 3986 unreserved and reserved ones), besides "%"
// escapes and non-ASCII text.
bool isURLCharacter(unsigned char c) {
    if (c >= 0x80 || std::isalnum(c)) return true;
    return std::string_view("-._~:/?#[]@!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

// The decoded path of a "file:" URL, or nothing when the text does not parse as a URL. A "#"
// starts the fragment and "?" the query; neither belongs to the path.
std::optional<std::string> fileURLPath(std::string_view text) {
    std::string url;
    for (const char ch : text) {
        if (ch == ' ') {
            url += "%20";
        } else {
            url += ch;
        }
    }
    for (std::size_t i = 0; i < url.size(); ++i) {
        const auto c = static_cast<unsigned char>(url[i]);
        if (!isURLCharacter(c)) return std::nullopt;
        if (c == '%' && (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
                         !std::isxdigit(static_cast<unsigned char>(url[i + 2])))) {
            return std::nullopt;
        }
    }
    std::string rest = url.substr(5);  // after "file:"
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (text::startsWith(rest, "//")) {
        const auto slash = rest.find('/', 2);
        const std::string authority = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
        // A bracket in the host is only allowed around an address literal ("[::1]").
        if (authority.find_first_of("[]") != std::string::npos &&
            (authority.front() != '[' || authority.find(']') == std::string::npos)) {
            return std::nullopt;
        }
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
    }
    // Brackets are only allowed around a host address, never in a path.
    if (rest.find_first_of("[]") != std::string::npos) return std::nullopt;
    auto decoded = text::percentDecoded(rest);
    if (!decoded) return std::nullopt;
    return decoded;
}

std::string stem(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    static const Regex extension(R"([\p{L}\p{N}]{1,5})");
    if (!extension.matches(std::string_view(name).substr(dot + 1))) return name;
    return name.substr(0, dot);
}

}  // namespace

std::string canonical(std::string_view path) {
    std::string s = text::trimmed(path);
    const std::string lower = text::lowercased(s);
    bool decoded = false;
    if (text::startsWith(lower, "file:")) {
        if (auto p = fileURLPath(s)) {
            s = std::move(*p);
            decoded = true;
        } else if (text::startsWith(lower, "file://")) {
            s = s.substr(7);
        }
    }
    if (!decoded) {
        if (auto p = text::percentDecoded(s)) s = std::move(*p);
    }
    for (auto at = s.find("//"); at != std::string::npos; at = s.find("//")) s.erase(at, 1);
    while (s.size() >= 2 && s.back() == '/') s.pop_back();
    const std::string lowered = text::lowercased(s);
    if (lowered == "/sdcard" || text::startsWith(lowered, "/sdcard/")) s = "/storage/emulated/0" + s.substr(7);
    return text::lowercased(s);
}

std::string lastComponent(std::string_view path) {
    const std::string c = canonical(path);
    std::string last;
    for (const auto& piece : text::split(c, '/')) {
        if (!piece.empty()) last = piece;
    }
    return last.empty() ? c : last;
}

std::set<std::string> exactNames(std::string_view path) {
    std::set<std::string> names;
    const std::string name = lastComponent(path);
    if (!name.empty()) names.insert(name);
    if (const auto hash = name.find('#'); hash != std::string::npos) {
        const std::string archive = name.substr(0, hash), member = name.substr(hash + 1);
        if (!archive.empty()) names.insert(archive);
        if (!member.empty()) names.insert(member);
    }
    return names;
}

std::vector<Game> fullPathMatches(std::string_view rom, const std::vector<Game>& library) {
    std::vector<Game> out;
    const std::string target = canonical(rom);
    if (target.empty()) return out;
    for (const auto& game : library) {
        if (canonical(game.romPathOrURI) == target) out.push_back(game);
    }
    return out;
}

std::vector<Game> filenameOnlyMatches(std::string_view rom, const std::vector<Game>& library) {
    std::vector<Game> out;
    const std::string target = canonical(rom);
    const std::string name = lastComponent(rom);
    if (!text::startsWith(target, "/") || text::graphemeCount(name) < 2) return out;
    for (const auto& game : library) {
        const std::string path = canonical(game.romPathOrURI);
        if (text::startsWith(path, "/") && path != target && lastComponent(game.romPathOrURI) == name) {
            out.push_back(game);
        }
    }
    return out;
}

bool agrees(std::string_view rom, std::string_view statusName) {
    if (text::trimmed(statusName).empty()) return false;
    if (canonical(rom) == canonical(statusName)) return true;
    const std::string n = lastComponent(statusName);
    const auto names = exactNames(rom);
    if (names.count(n)) return true;
    // RetroArch reports content by its file name without the extension, so a name is compared
    // with each ROM name's stem even when it has dots of its own ("Super Mario Bros. 3 (USA)").
    for (const auto& name : names) {
        if (stem(name) == n) return true;
    }
    return false;
}

}  // namespace vantle::ROMIdentity
