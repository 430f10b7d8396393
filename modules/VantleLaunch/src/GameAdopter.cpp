/*
 * Decides from an activity dump and side evidence which library game RetroArch is running. The
 * adopter first settles whether exactly one RetroArch record exists and no standalone emulator is
 * in front, then hands that record to the decision step. That step finds a ROM path, checks it
 * against RetroArch's own status reply and looks it up in the library. A game is adopted only on a
 * single full-path match whose row has an id; conflicting or weaker evidence ends as ambiguous or
 * unknown, with a reason.
 */
#include "VantleLaunch/GameAdopter.hpp"

#include <algorithm>

#include "VantleLaunch/ActivityDumpRead.hpp"
#include "VantleLaunch/DefaultRecipes.hpp"
#include "VantleLaunch/ROMIdentity.hpp"
#include "VantleLaunch/RetroArchStatusReport.hpp"
#include "VantleSupport/Regex.hpp"
#include "VantleSupport/Text.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {

const std::set<std::string>& RetroArchPackages::all() {
    static const std::set<std::string> packages = {std::string(LiveContinuityContract::retroArchPackage), "com.retroarch",
                                                   "com.retroarch.ra32"};
    return packages;
}

// Built once from the native recipes, so a package added there is recognised here without a second
// list.
const std::set<std::string>& StandaloneEmulators::packages() {
    static const std::set<std::string> packages = [] {
        std::set<std::string> out;
        for (const auto& recipe : DefaultRecipes::nativeRecipes()) out.insert(recipe.packageName);
        return out;
    }();
    return packages;
}

namespace {

enum class StatusAgreement { noEvidence, agrees, disagrees };

// Only a disagreement stops an adoption. A silent or unreadable reply, or a blank or "UNKNOWN"
// content name, counts as no evidence and leaves the ROM path to stand by itself.
StatusAgreement statusAgreement(const std::string& rom, const RetroArchStatusReport& report) {
    using Kind = RetroArchStatusReport::Kind;
    switch (report.kind) {
        case Kind::playing:
        case Kind::paused: {
            const std::string name = text::trimmed(report.contentName);
            if (name.empty() || text::equalsIgnoringCase(name, "UNKNOWN")) return StatusAgreement::noEvidence;
            return ROMIdentity::agrees(rom, report.contentName) ? StatusAgreement::agrees : StatusAgreement::disagrees;
        }
        // The caller has a ROM path in hand by now, so a report of no content contradicts it.
        case Kind::contentless:
            return StatusAgreement::disagrees;
        case Kind::silent:
        case Kind::unreadable:
            break;
    }
    return StatusAgreement::noEvidence;
}

// The set removes duplicates and sorts the ids in ascending order; rows without an id are left
// out.
std::vector<int64_t> gameIDs(const std::vector<Game>& games) {
    std::set<int64_t> ids;
    for (const auto& game : games) {
        if (game.id) ids.insert(*game.id);
    }
    return {ids.begin(), ids.end()};
}

// Lists the rows either side could mean: those matching the ROM path and, when the report has
// content, those matching the reported name. A row found both ways is listed once, because gameIDs
// removes duplicates.
std::vector<int64_t> disagreementIDs(const std::string& rom, const RetroArchStatusReport& report,
                                     const std::vector<Game>& library) {
    auto candidates = ROMIdentity::fullPathMatches(rom, library);
    if (!report.hasContent()) return gameIDs(candidates);
    // Rows the reported name denotes, by the same rule as the agreement check: RetroArch reports
    // the content without its extension, so "Metroid" lists the library's "Metroid.nes".
    for (const auto& game : library) {
        if (ROMIdentity::agrees(game.romPathOrURI, report.contentName)) candidates.push_back(game);
    }
    return gameIDs(candidates);
}

// Takes the ROM path from the first source that has one: the intent's ROM extra, then the launch
// log, then the history. Two different paths in the log end the search as ambiguous, without
// falling back to the history.
GameAdoptionVerdict decide(const ParsedActivity& record, const std::optional<std::string>& status,
                           const std::optional<std::string>& launchLog, const std::optional<std::string>& historyROMPath,
                           const std::vector<Game>& library) {
    std::string rom;
    if (const auto extra = record.intentExtras.find("ROM"); extra != record.intentExtras.end()) {
        rom = text::trimmed(extra->second);
    }
    if (rom.empty()) {
        const auto paths = GameAdopter::launchPaths(launchLog, record.resolvedPID());
        if (paths.size() >= 2) {
            return GameAdoptionVerdict::ambiguous({}, "RetroArch logged more than one content path for this process");
        }
        rom = paths.size() == 1 ? paths.front() : historyROMPath.value_or("");
    }
    const auto report = RetroArchStatusReport::parse(status);
    if (rom.empty()) {
        if (report.kind == RetroArchStatusReport::Kind::contentless) {
            return GameAdoptionVerdict::unknown("RetroArch is open but no content is loaded");
        }
        return GameAdoptionVerdict::unknown("RetroArch is running but its launch intent has no ROM extra");
    }
    // Checked before the library lookup, so that even a perfect path match is not adopted while
    // RetroArch reports other content.
    if (statusAgreement(rom, report) == StatusAgreement::disagrees) {
        auto ids = disagreementIDs(rom, report, library);
        if (report.kind == RetroArchStatusReport::Kind::contentless) {
            return GameAdoptionVerdict::ambiguous(std::move(ids), "GET_STATUS is CONTENTLESS but the launch intent names a ROM");
        }
        return GameAdoptionVerdict::ambiguous(std::move(ids), "GET_STATUS names different content than the ROM extra");
    }
    const auto matches = ROMIdentity::fullPathMatches(rom, library);
    if (matches.size() == 1) {
        const Game& game = matches.front();
        if (!game.id) return GameAdoptionVerdict::unknown("scanned library row has no id");
        return GameAdoptionVerdict::adopted(*game.id, game.system, game.romPathOrURI);
    }
    if (matches.size() >= 2) {
        return GameAdoptionVerdict::ambiguous(gameIDs(matches),
                                              std::to_string(matches.size()) + " scanned library rows match this ROM path");
    }
    // A filename match never adopts, not even a single one, since files in different folders can
    // share a name; the rows are offered as candidates instead.
    const auto byName = ROMIdentity::filenameOnlyMatches(rom, library);
    if (byName.empty()) return GameAdoptionVerdict::unknown("ROM path is not in the scanned library");
    return GameAdoptionVerdict::ambiguous(gameIDs(byName), "ROM path is not in the scanned library; only the filename matches");
}

// The process id of a RetroArch log line in the thread-time format ("date time PID TID I
// RetroArch: …") or the time format ("date time I/RetroArch( PID): …"); nothing for other lines.
std::optional<int64_t> retroArchLinePID(const std::string& line) {
    if (line.find("RetroArch:") != std::string::npos) {
        const auto tokens = text::whitespaceTokens(line);
        // Seven tokens are date, time, PID, TID, level, tag and at least one word of message,
        // which puts the PID at index 2. If that token is no number, the line is still tried in
        // the time format.
        if (tokens.size() >= 7) {
            if (auto pid = text::parseInt64(tokens[2])) return pid;
        }
    }
    static const Regex timeFormat(R"(^\S+\s+\S+\s+[VDIWEF]/RetroArch\(\s*(\d+)\):)");
    if (const auto m = timeFormat.firstMatch(line)) return text::parseInt64(m->groupOr(1));
    return std::nullopt;
}

// The path of RetroArch's launch line in either wording.
std::optional<std::string> autoStartPath(const std::string& line) {
    struct Wording {
        std::string_view opening;
        char closing;
    };
    for (const Wording& w : {Wording{"auto-start game [", ']'}, Wording{"Auto-start game \"", '"'}}) {
        const auto at = line.find(w.opening);
        if (at == std::string::npos) continue;
        const std::string rest = line.substr(at + w.opening.size());
        // The last closing mark is taken because the path may contain the same character:
        // "[/roms/Game [!].nes]" yields "/roms/Game [!].nes".
        const auto close = rest.rfind(w.closing);
        if (close == std::string::npos) continue;
        return rest.substr(0, close);
    }
    return std::nullopt;
}

}  // namespace

// Collects the distinct absolute paths that this process logged since its start. Without a log, a
// pid or a start line for that pid the result is empty, so old lines are never credited to the
// running process.
std::vector<std::string> GameAdopter::launchPaths(const std::optional<std::string>& log, std::optional<int64_t> pid) {
    if (!log || !pid) return {};
    std::vector<std::string> lines;
    for (auto& line : text::split(*log, '\n')) {
        if (!line.empty()) lines.push_back(std::move(line));
    }
    // ActivityManager's "Start proc 8978:com.retroarch/u0a85 …" (the package itself is followed by
    // "/", its siblings "com.retroarch.aarch64" and "com.retroarch.ra32" by ".").
    const std::string marker = "Start proc " + std::to_string(*pid) + ":com.retroarch";
    std::optional<std::size_t> start;
    // Searches backwards for the latest start, because Android reuses process ids and an earlier
    // process may have had the same one. The test inside the condition lets the unsigned index
    // stop at zero.
    for (std::size_t i = lines.size(); i-- > 0;) {
        const auto at = lines[i].find(marker);
        if (at == std::string::npos) continue;
        const auto next = at + marker.size();
        if (next < lines[i].size() && (lines[i][next] == '.' || lines[i][next] == '/')) {
            start = i;
            break;
        }
    }
    if (!start) return {};
    std::set<std::string> paths;
    for (std::size_t i = *start + 1; i < lines.size(); ++i) {
        std::string line = lines[i];
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (retroArchLinePID(line) != pid) continue;
        // The same path logged twice counts once, so a repeated line does not make the result
        // ambiguous.
        if (auto path = autoStartPath(line); path && text::startsWith(*path, "/")) paths.insert(*path);
    }
    return {paths.begin(), paths.end()};
}

// The order of the checks picks the reason reported: several packages come before several records,
// and both before the foreground checks. The record pointers refer into the dump's result, which
// must outlive them.
GameAdoptionVerdict GameAdopter::adopt(const AdoptionInput& input) const {
    const auto read = ActivityDumpRead::read(input.dumpsysActivity);
    std::vector<const ParsedActivity*> retroArch;
    std::set<std::string> packages;
    for (const auto& record : read.activities) {
        if (RetroArchPackages::all().count(record.packageName)) {
            retroArch.push_back(&record);
            packages.insert(record.packageName);
        }
    }
    if (packages.size() >= 2) {
        return GameAdoptionVerdict::ambiguous({}, "More than one RetroArch package has an activity record");
    }
    if (retroArch.size() >= 2) {
        return GameAdoptionVerdict::ambiguous({}, "RetroArch has " + std::to_string(retroArch.size()) + " activity records");
    }
    if (read.foregroundUnresolved) return GameAdoptionVerdict::ambiguous({}, "More than one activity is resumed");
    // A standalone emulator in front wins over a RetroArch record left in the background. Without
    // one, a lone RetroArch record is judged even when it is not in front.
    if (read.foreground && StandaloneEmulators::packages().count(read.foreground->packageName)) {
        return GameAdoptionVerdict::unsupported(read.foreground->packageName,
                                                read.foreground->packageName + " is a standalone emulator, not RetroArch");
    }
    if (retroArch.size() == 1) {
        return decide(*retroArch.front(), input.retroArchStatus, input.launchLog, input.historyROMPath, input.library);
    }
    return GameAdoptionVerdict::notRunning();
}

}  // namespace vantle
