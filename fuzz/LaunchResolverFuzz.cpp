// What the handheld's launcher database answers about a game (hexadecimal fields separated by "|",
// one of them an activity-start argument template). The input is read as a whole answer, and as a
// template inside a well-formed answer.

#include <string>

#include "FuzzSupport.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/LaunchCommand.hpp"
#include "VantleModels/Records.hpp"

using R = vantle::HandheldLaunchResolver;

namespace {

void readRecipe(std::string_view output, const vantle::Game& game) {
    try {
        const auto recipe = R::recipe(output, game);
        (void)R::command(recipe);
    } catch (const vantle::Error&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = vantle::fuzz::text(data, size);
    vantle::Game game;
    game.id = 3;
    game.deviceID = 1;
    game.displayName = "Alter Ego";
    game.system = vantle::GameSystem::snes;
    game.romPathOrURI = "/storage/emulated/0/ROMs/snes/Alter Ego.sfc";

    readRecipe(input, game);
    readRecipe(R::hexEncoded("content://item") + "|" + R::hexEncoded("Player") + "|" + R::hexEncoded(input) + "|0|0|11\n",
               game);
    try {
        (void)R::tokenize(input);
    } catch (const vantle::Error&) {
    }
    try {
        (void)R::parse(input, game.romPathOrURI, "content://com.android.externalstorage.documents/document/primary%3AROMs");
    } catch (const vantle::Error&) {
    }
    if (const auto decoded = R::hexDecoded(input)) {
        vantle::fuzz::require(R::hexDecoded(R::hexEncoded(*decoded)) == decoded, "hexadecimal reads back");
    }
    return 0;
}
