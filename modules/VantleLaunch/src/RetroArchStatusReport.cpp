/*
 * Turns RetroArch's reply to a status request into a report of what is playing or paused. The
 * reply is cleaned, its first status line is picked out, and that line is taken apart from both
 * ends: the state word at the front, the checksum at the back, then the system and the name
 * between them. No reply or a blank one counts as silent, whereas text that does not fit the
 * pattern counts as unreadable.
 */
#include "VantleLaunch/RetroArchStatusReport.hpp"

#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

constexpr std::string_view prefix = "GET_STATUS";

// For example, "GET_STATUS PLAYING snes,Game, Part 2,crc32=1a2b3c4d" gives the playing kind,
// system "snes", name "Game, Part 2" and checksum "1a2b3c4d".
RetroArchStatusReport parseLine(const std::string& line) {
    using Kind = RetroArchStatusReport::Kind;
    if (!text::startsWith(line, prefix)) return RetroArchStatusReport::of(Kind::unreadable);
    const std::string rest = text::trimmedHorizontal(std::string_view(line).substr(prefix.size()));
    // Tested before the search for a space, because this word may stand alone and would otherwise
    // be unreadable.
    if (rest == "CONTENTLESS" || text::startsWith(rest, "CONTENTLESS ")) return RetroArchStatusReport::of(Kind::contentless);

    const auto space = rest.find(' ');
    if (space == std::string::npos) return RetroArchStatusReport::of(Kind::unreadable);
    const std::string word = rest.substr(0, space);
    std::string body = rest.substr(space + 1);
    Kind kind;
    if (word == "PLAYING") {
        kind = Kind::playing;
    } else if (word == "PAUSED") {
        kind = Kind::paused;
    } else {
        return RetroArchStatusReport::of(Kind::unreadable);
    }

    static const Regex checksum(R"(,crc32=([0-9A-Fa-f]+)\s*$)");
    std::optional<std::string> crc;
    // The pattern is anchored to the end, so similar text inside a name is left alone. Cutting the
    // checksum off first keeps it out of the name.
    if (auto m = checksum.firstMatch(body)) {
        // Seven is the length of ",crc32="; trimming removes trailing blanks that the pattern lets
        // through.
        crc = text::trimmedHorizontal(m->whole().substr(7));
        body = body.substr(0, m->offset);
    }

    body = text::trimmedHorizontal(body);
    std::optional<std::string> systemID;
    std::string name = body;
    // The first comma separates the system, so later commas stay in the name. Without a comma the
    // whole body is the name, and an empty part before it leaves the system unset.
    if (const auto comma = body.find(','); comma != std::string::npos) {
        std::string system = text::trimmedHorizontal(std::string_view(body).substr(0, comma));
        if (!system.empty()) systemID = std::move(system);
        name = text::trimmedHorizontal(std::string_view(body).substr(comma + 1));
    }
    // The quotes go first and the name is trimmed again, so a quoted name keeps no outer white space
    // and a quoted blank ("\" \"") reads as no name at all.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = text::trimmedHorizontal(std::string_view(name).substr(1, name.size() - 2));
    }
    if (name.empty()) return RetroArchStatusReport::of(Kind::unreadable);
    return RetroArchStatusReport{kind, std::move(systemID), std::move(name), std::move(crc)};
}

}  // namespace

RetroArchStatusReport RetroArchStatusReport::playing(std::optional<std::string> systemID, std::string contentName,
                                                     std::optional<std::string> crc32) {
    return {Kind::playing, std::move(systemID), std::move(contentName), std::move(crc32)};
}

RetroArchStatusReport RetroArchStatusReport::paused(std::optional<std::string> systemID, std::string contentName,
                                                    std::optional<std::string> crc32) {
    return {Kind::paused, std::move(systemID), std::move(contentName), std::move(crc32)};
}

RetroArchStatusReport RetroArchStatusReport::parse(const std::optional<std::string>& reply) {
    if (!reply) return of(Kind::silent);
    // NULs go first, since one at the end would otherwise shield white space from the trimming.
    const std::string cleaned = text::trimmed(text::withoutNULs(*reply));
    if (cleaned.empty()) return of(Kind::silent);
    for (const auto& piece : text::linesDroppingEmpty(cleaned)) {
        const std::string line = text::trimmedHorizontal(piece);
        // Lines ahead of the status line are skipped, and the first match is final even if it
        // proves unreadable.
        if (text::startsWith(line, prefix)) return parseLine(line);
    }
    return of(Kind::unreadable);
}

}  // namespace vantle
