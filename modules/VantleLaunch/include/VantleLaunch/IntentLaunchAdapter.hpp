#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "VantleLaunch/LaunchAdapting.hpp"
#include "VantleModels/StoredText.hpp"

namespace vantle {

// Where a standalone emulator expects the game in its start intent.
enum class NativeIntent {
    bootPath,       // extra "bootPath" = the game's URI
    autoStartFile,  // extra "AutoStartFile" = the game's URI
    autoStartPath,  // extra "AutoStartFile" = the game's plain path
    viewData,       // data = the game's URI
    gamePath,       // extra "GamePath" = the game's URI
    techData,       // data = the game's URI, an NFC action and the octet-stream MIME type
};

template <>
struct StoredTexts<NativeIntent> {
    static constexpr std::array<std::pair<NativeIntent, std::string_view>, 6> table{{
        {NativeIntent::bootPath, "bootPath"},
        {NativeIntent::autoStartFile, "autoStartFile"},
        {NativeIntent::autoStartPath, "autoStartPath"},
        {NativeIntent::viewData, "viewData"},
        {NativeIntent::gamePath, "gamePath"},
        {NativeIntent::techData, "techData"},
    }};
};

// Standalone Android emulators (PlayStation 2, GameCube and Wii, DS, PSP, 3DS, Switch): the game
// goes into the start intent as the recipe's NativeIntent says.
class IntentLaunchAdapter final : public LaunchAdapting {
public:
    explicit IntentLaunchAdapter(std::string packageName) : packageName_(std::move(packageName)) {}

    // The recipe's "native:<kind>" notes line when its first line is one; otherwise judged by the package.
    static NativeIntent intent(const LaunchRecipe& recipe);

    const std::string& packageName() const override { return packageName_; }
    std::optional<std::string> configPath() const override { return std::nullopt; }
    LaunchCommand command(const Game& game, const LaunchRecipe& recipe) const override;
    std::vector<std::string> gracefulExitKeyEvents() const override { return {"KEYCODE_BACK", "KEYCODE_BACK"}; }
    // A readable activity dump answers whether an activity record of exactly this package is in it;
    // an unreadable one counts as running; a dump of unknown shape falls back to pidof.
    bool isRunning(ADBClientProtocol& client) const override;
    std::optional<bool> isRunningIn(const std::string& dump, bool processFound) const override;
    // Standalone emulators are left by their Back presses; nothing is sent here.
    void requestGracefulExit(ADBClientProtocol&, const std::optional<std::string>&) override {}
    std::vector<std::string> savePathCandidates(const Game&, const RetroArchConfig*) const override { return {}; }
    std::vector<std::pair<std::string, std::string>> managedConfigPatch() const override { return {}; }

    // Whether `line` names `packageName` as a whole package (not as the start of a longer one).
    static bool mentionsPackage(std::string_view line, std::string_view packageName);

private:
    bool recordsPackage(const std::string& dump) const;

    std::string packageName_;
};

}  // namespace vantle
