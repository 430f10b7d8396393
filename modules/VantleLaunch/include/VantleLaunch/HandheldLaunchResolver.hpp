#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/LaunchCommand.hpp"
#include "VantleModels/Records.hpp"
#include "VantleModels/LiveContinuity.hpp"

namespace vantle {

class ADBClientProtocol;

// Reads how the Daijishō launcher on the handheld starts one game (its player: an activity and
// an argument template) and turns it into a launch recipe whose notes hold the exact command.
// Everything read from the handheld is checked before it becomes a command. Nothing is written
// on the handheld.
class HandheldLaunchResolver {
public:
    static constexpr std::string_view commandPrefix = "handheld-command:";
    static constexpr std::string_view daijishoPackage = "com.magneticchen.daijishou";
    static constexpr std::string_view daijishoDatabase =
        "/data/data/com.magneticchen.daijishou/databases/Daijishou.db";

    // The recipe Daijishō uses for the game, or nothing when Daijishō is not installed. Reads the
    // launcher's database read-only through "su -c" and the handheld's sqlite3.
    // Throws HandheldLaunchError, the client's error of the package listing, or CancellationError
    // as soon as `stop` is triggered (the adb command under way is ended).
    static std::optional<LaunchRecipe> resolve(const Game& game, ADBClientProtocol& client, std::stop_token stop = {});
    // The same with the handheld's installed packages already read.
    static std::optional<LaunchRecipe> resolve(const Game& game, ADBClientProtocol& client,
                                               const std::vector<std::string>& installedPackages,
                                               std::stop_token stop = {});

    // The SQL that finds the game's item and player by path, file URL or document id.
    static std::string query(std::string_view romPath);
    // The shell command that runs `query` against Daijishō's database, read-only, as root.
    static std::string databaseCommand(std::string_view romPath);
    // One query output row to a recipe.
    static LaunchRecipe recipe(std::string_view queryOutput, const Game& game);
    // An activity-start argument template with "{file.path}" and "{file.uri}" filled in.
    static LaunchCommand parse(std::string_view arguments, std::string_view path, std::string_view uri);
    // The command saved in a recipe's notes, or nothing when it holds none.
    static std::optional<LaunchCommand> command(const LaunchRecipe& recipe);

    // The log command that lists RetroArch's start-up lines of a process; nothing for pid < 1.
    static std::optional<std::string> runningLogCommand(int64_t pid);
    // The recipe of a game already running in RetroArch, from the running task and its log.
    static LaunchRecipe runningRecipe(const Game& game, const RunningTaskObservation& task, std::string_view log);

    // Upper-case hexadecimal of the bytes, and back (nothing for odd length, a bad digit or bytes
    // that are not UTF-8).
    static std::string hexEncoded(std::string_view text);
    static std::optional<std::string> hexDecoded(std::string_view hex);
    // Shell-like word splitting of a template (quotes, backslashes).
    static std::vector<std::string> tokenize(std::string_view arguments);
};

}  // namespace vantle
