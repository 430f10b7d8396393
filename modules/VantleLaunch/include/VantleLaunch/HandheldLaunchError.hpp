/*
 * Carries a launch failure as a finished sentence and keeps the resolver's fixed sentences beside
 * it. An error is made through unresolved, since the constructor is private, and holds its own
 * copy of the text. There is no error code: the message alone tells one failure from another, so
 * two constants with the same wording could not be told apart by comparison.
 */
#pragma once

#include <string>
#include <string_view>

#include "VantleSupport/Error.hpp"

namespace vantle {

// A launch that could not be resolved from the handheld, with a user-ready sentence. Two errors are
// equal when their messages are.
class HandheldLaunchError : public Error {
public:
    // Accepts any text, not just the constants below.
    static HandheldLaunchError unresolved(std::string_view message) { return HandheldLaunchError(message); }

    // Two errors made separately from noMapping are equal; one from noMapping and one from
    // conflictingMappings are not.
    bool operator==(const HandheldLaunchError& other) const { return message() == other.message(); }

    // The messages of the launch resolver.
    static constexpr std::string_view unreadableDatabase =
        "Couldn't read Daijish\u014D's player for this game. Open it on the handheld and use Play on PC for "
        "the running game, or reconnect with launcher access.";
    // shortError has no wording for this type and its fallback adds no full stop, so each sentence
    // here brings its own.
    static constexpr std::string_view unmatchablePath =
        "This game's path can't be matched to Daijish\u014D yet. Open it on the handheld first.";
    static constexpr std::string_view unrecognizedStorage = "Unrecognized handheld storage path.";
    static constexpr std::string_view unmatchableStorage =
        "This storage path can't be matched to Daijish\u014D yet.";
    static constexpr std::string_view noMapping =
        "Daijish\u014D has no exact player mapping for this game. Open it on the handheld first.";
    static constexpr std::string_view conflictingMappings =
        "Daijish\u014D has conflicting mappings for this game. Select its player on the handheld first.";
    // Adjacent literals are joined with nothing between them, so the space before the closing
    // quote of the first piece keeps "the" and "handheld" apart.
    static constexpr std::string_view unsupportedMapping =
        "Daijish\u014D's selected player or alternate-ROM mapping isn't supported yet. Open the game on the "
        "handheld first.";
    static constexpr std::string_view unpreservableArguments =
        "The handheld's player uses launch arguments Vantle can't preserve yet. Open the game on the handheld "
        "first.";
    static constexpr std::string_view unsupportedPlaceholder =
        "The handheld player uses an unsupported launch placeholder.";
    static constexpr std::string_view unverifiableRetroArchArguments =
        "This RetroArch player adds configuration arguments Vantle can't verify yet. Open it on the handheld "
        "first.";
    static constexpr std::string_view unsupportedLifecycle =
        "Vantle doesn't support this handheld player's lifecycle yet. Open it on the handheld directly.";
    static constexpr std::string_view incompleteRetroArchPlayer =
        "The handheld's RetroArch player doesn't identify both its core and configuration.";
    static constexpr std::string_view unsupportedCoreIdentifier =
        "Unsupported RetroArch core identifier in the handheld's player.";
    static constexpr std::string_view invalidSavedMapping =
        "The saved handheld launch mapping is invalid. Re-read the handheld's player.";
    static constexpr std::string_view unverifiedRunningGame =
        "Couldn't verify the running game's core and configuration. The game was left untouched on the "
        "handheld.";

private:
    // The view is copied into a string, so the caller's text need not outlive the call.
    explicit HandheldLaunchError(std::string_view message) : Error(std::string(message)) {}
};

}  // namespace vantle
