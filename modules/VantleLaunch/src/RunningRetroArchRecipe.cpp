// Rebuilding the launch recipe of a game that already runs in RetroArch, from the running task's
// intent extras and RetroArch's own start-up lines in the handheld's log.

#include <map>
#include <set>

#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

struct LogMarker {
    std::string_view text;
    char close;  // the value runs up to the last one of these on the line, if any
    std::string_view key;
};

// RetroArch writes its start-up environment in two wordings: "[ENV]: config file: [path]" up to
// 1.1x, and "[ENV] Config file: "path"." in newer releases. Both are read.
constexpr LogMarker markers[] = {
    {"[ENV]: config file: [", ']', "CONFIGFILE"},
    {"[ENV]: libretro path: [", ']', "LIBRETRO"},
    {"[ENV]: auto-start game [", ']', "ROM"},
    {"[ENV] Config file: \"", '"', "CONFIGFILE"},
    {"[ENV] Libretro path: \"", '"', "LIBRETRO"},
    {"[ENV] Auto-start game \"", '"', "ROM"},
};

std::string mappedStorage(std::string_view path) {
    if (path.starts_with("/sdcard/")) return "/storage/emulated/0/" + std::string(path.substr(8));
    return std::string(path);
}

// Double-quoted template word: backslashes doubled, double quotes escaped.
std::string dq(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

[[noreturn]] void fail(std::string_view message) { throw HandheldLaunchError::unresolved(message); }

}  // namespace

std::optional<std::string> HandheldLaunchResolver::runningLogCommand(int64_t pid) {
    if (pid < 1) return std::nullopt;
    return "logcat -d -t 5000 --pid=" + std::to_string(pid) + " -v threadtime -s RetroArch";
}

LaunchRecipe HandheldLaunchResolver::runningRecipe(const Game& game, const RunningTaskObservation& task,
                                                   std::string_view log) {
    if (!task.pid || !task.component || task.ambiguous) fail(HandheldLaunchError::unpreservableArguments);
    const int64_t pid = *task.pid;

    std::map<std::string, std::set<std::string>> logged;
    for (const auto& line : text::linesDroppingEmpty(log)) {
        const auto fields = text::whitespaceTokens(line);
        if (fields.size() < 6) continue;
        const auto linePID = text::parseInt64(fields[2]);
        if (!linePID || *linePID != pid || fields[2].front() == '+' || fields[2].front() == '-') continue;
        if (line.find("RetroArch") == std::string::npos) continue;
        for (const auto& marker : markers) {
            const auto at = line.find(marker.text);
            if (at == std::string::npos) continue;
            const std::string rest = line.substr(at + marker.text.size());
            const auto close = rest.rfind(marker.close);
            logged[std::string(marker.key)].insert(close == std::string::npos ? rest : rest.substr(0, close));
        }
    }

    std::map<std::string, std::string> extras = task.intentExtras;
    for (const auto& [key, values] : logged) {
        if (values.size() != 1) fail(HandheldLaunchError::unpreservableArguments);
        const std::string& value = *values.begin();
        const auto existing = extras.find(key);
        if (existing != extras.end() && existing->second != value) fail(HandheldLaunchError::unpreservableArguments);
        extras[key] = value;
    }

    const auto rom = extras.find("ROM");
    const auto libretro = extras.find("LIBRETRO");
    const auto configFile = extras.find("CONFIGFILE");
    if (rom == extras.end() || mappedStorage(rom->second) != mappedStorage(game.romPathOrURI) ||
        libretro == extras.end() || configFile == extras.end()) {
        fail(HandheldLaunchError::unverifiedRunningGame);
    }

    const std::string arguments = "-n " + dq(*task.component) + " -e ROM {file.path} -e LIBRETRO " +
                                  dq(libretro->second) + " -e CONFIGFILE " + dq(configFile->second);
    const std::string row = hexEncoded(rom->second) + "|" +
                            hexEncoded("Running RetroArch \u00B7 " + libretro->second) + "|" +
                            hexEncoded(arguments) + "|0|0|0";
    return recipe(row, game);
}

}  // namespace vantle
