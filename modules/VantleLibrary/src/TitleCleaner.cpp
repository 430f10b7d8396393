#include "VantleLibrary/TitleCleaner.hpp"

#include <vector>

#include "AsciiLower.hpp"
#include "VantleModels/GameSystem.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"

namespace vantle::TitleCleaner {

namespace {

bool isOpener(char c) { return c == '(' || c == '[' || c == '{'; }
char closerOf(char c) { return c == '(' ? ')' : c == '[' ? ']' : '}'; }

// The index of the closer matching the opener at `start`, groups nested inside it included;
// npos when the group never closes.
std::size_t matchingCloser(std::string_view s, std::size_t start) {
    std::vector<char> expected{closerOf(s[start])};
    for (std::size_t i = start + 1; i < s.size(); ++i) {
        const char c = s[i];
        if (isOpener(c)) {
            expected.push_back(closerOf(c));
        } else if (c == expected.back()) {
            expected.pop_back();
            if (expected.empty()) return i;
        }
    }
    return std::string_view::npos;
}

const Regex& discGroup() {
    static const Regex regex(R"(^\((?:disc|disk|cd)\s*(\d+)(?:\s*of\s*\d+)?\)$)", Regex::Options{.caseInsensitive = true});
    return regex;
}

std::string withoutGroups(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!isOpener(s[i])) {
            out += s[i];
            continue;
        }
        const std::size_t end = matchingCloser(s, i);
        if (end == std::string_view::npos) {
            out += s[i];
            continue;
        }
        const auto group = s.substr(i, end - i + 1);
        if (auto disc = discGroup().firstMatch(group)) {
            out += " (Disc " + disc->groupOr(1) + ") ";
        } else {
            out += ' ';
        }
        i = end;
    }
    return out;
}

// "_" becomes a space; a dot joining two words ("Sonic.The.Hedgehog") becomes a space, a dot
// followed by white space ends an abbreviation and stays ("Dr. Mario").
std::string separatorsAsSpaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            out += ' ';
        } else if (c == '.') {
            const bool endsWord = i + 1 < s.size() && (s[i + 1] == ' ' || s[i + 1] == '\t');
            const bool afterWord = !out.empty() && out.back() != ' ';
            out += (endsWord && afterWord) ? '.' : ' ';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

const std::set<std::string>& strippedExtensions() {
    static const std::set<std::string> set = [] {
        std::set<std::string> s{"zip"};
        for (const auto& info : gameSystemTable) {
            for (const auto& ext : info.romExtensions) {
                if (!ext.empty()) s.emplace(ext);
            }
        }
        return s;
    }();
    return set;
}

std::string lastComponent(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "pack.zip#Game.nes" names a member of an archive; a "#" elsewhere is part of the name.
    const auto hash = name.rfind('#');
    if (hash != std::string_view::npos && hash + 1 < name.size()) {
        const std::string archive = asciiLower(name.substr(0, hash));
        for (const std::string_view ext : {".zip", ".7z", ".rar"}) {
            if (archive.size() > ext.size() && archive.ends_with(ext)) return std::string(name.substr(hash + 1));
        }
    }
    return std::string(name);
}

std::string clean(std::string_view input) {
    std::string name = lastComponent(input);
    for (;;) {
        const auto dot = name.rfind('.');
        if (dot == std::string::npos) break;
        if (!strippedExtensions().contains(asciiLower(name.substr(dot + 1)))) break;
        name.erase(dot);
    }
    const std::string fallback = name;

    static const Regex spaces(R"(\s+)");
    std::string title = spaces.replaceAll(separatorsAsSpaces(withoutGroups(name)), " ");
    title = text::trimmed(title);
    // A dot left at the very end belonged to an abbreviation whose next word was a removed group
    // ("Super Mario Bros. (USA)").
    while (!title.empty() && (title.back() == '.' || title.back() == ' ')) title.pop_back();
    if (title.empty()) return fallback;
    return title;
}

std::string withoutDiscTag(std::string_view title) {
    static const Regex disc(R"(\s*\((?:disc|disk|cd)\s*\d+(?:\s*of\s*\d+)?\))", Regex::Options{.caseInsensitive = true});
    std::string out = text::trimmed(disc.replaceAll(std::string(title), ""));
    return out.empty() ? std::string(title) : out;
}

}  // namespace vantle::TitleCleaner
