// Logcat text: RetroArch's launch lines read for adoption, and the running game's recipe read from
// its log.

#include <optional>
#include <string>

#include "FuzzSupport.hpp"
#include "VantleLaunch/GameAdopter.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleModels/Records.hpp"

// The log goes through two readers. launchPaths runs with no pid and with two fixed ones, outside
// any try, so whatever it throws is a finding; runningRecipe may refuse the text with
// vantle::Error.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string log(vantle::fuzz::text(data, size));
    for (const std::optional<int64_t> pid : {std::optional<int64_t>(), std::optional<int64_t>(4321),
                                             std::optional<int64_t>(12345)}) {
        const auto paths = vantle::GameAdopter::launchPaths(log, pid);
        // Strict less-than between neighbours rules out duplicates as well as disorder; a list of
        // zero or one path passes without a comparison.
        for (std::size_t i = 1; i < paths.size(); ++i) {
            vantle::fuzz::require(paths[i - 1] < paths[i], "launch paths are distinct and sorted");
        }
    }
    (void)vantle::GameAdopter::launchPaths(std::nullopt, std::nullopt);

    vantle::Game game;
    game.id = 7;
    game.deviceID = 1;
    game.displayName = "Game";
    game.system = vantle::GameSystem::nes;
    game.romPathOrURI = "/storage/emulated/0/ROMs/nes/Game.nes";
    vantle::RunningTaskObservation task;
    task.packageName = "com.retroarch";
    task.component = "com.retroarch/.browser.retroactivity.RetroActivityFuture";
    // The same pid as one of those given to launchPaths above.
    task.pid = 4321;
    try {
        (void)vantle::HandheldLaunchResolver::runningRecipe(game, task, log);
    } catch (const vantle::Error&) {
    }
    return 0;
}
