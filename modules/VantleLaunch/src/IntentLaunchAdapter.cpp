/*
 * Builds the launch command for standalone emulators and tells whether one is running. command()
 * prefers a command saved by HandheldLaunchResolver; otherwise intent() picks how the ROM is
 * handed over, and the matching field or extra is filled. The running checks pass recordsPackage()
 * to shared helpers, which use it to look for the adapter's package in activity dumps.
 */
#include "VantleLaunch/IntentLaunchAdapter.hpp"

#include "EmulatorRunning.hpp"
#include "VantleLaunch/FileURL.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

// The dot counts as part of a name, so "org.a" is not found inside "org.a.b".
bool isPackageCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

}  // namespace

NativeIntent IntentLaunchAdapter::intent(const LaunchRecipe& recipe) {
    // A first note line of "native:" plus a stored kind overrides the package rules. Text that
    // names no kind falls through to them.
    if (recipe.notes) {
        const auto lines = text::linesDroppingEmpty(*recipe.notes);
        if (!lines.empty() && lines.front().starts_with("native:")) {
            if (auto kind = fromStoredText<NativeIntent>(lines.front().substr(7))) return *kind;
        }
    }
    const std::string& package = recipe.packageName;
    if (package.starts_with("xyz.aethersx2")) return NativeIntent::bootPath;
    if (package.find("dolphin") != std::string::npos) return NativeIntent::autoStartFile;
    if (package == "org.mm.jr" || package == "org.mm.j") return NativeIntent::autoStartFile;
    if (package.find("sudachi") != std::string::npos || package.find("yuzu") != std::string::npos) {
        return NativeIntent::techData;
    }
    return NativeIntent::viewData;
}

LaunchCommand IntentLaunchAdapter::command(const Game& game, const LaunchRecipe& recipe) const {
    // A saved command is returned whole, so game is not consulted in that case. A damaged one
    // throws instead of falling back to the rules below.
    if (auto saved = HandheldLaunchResolver::command(recipe)) return *saved;
    if (recipe.packageName.empty()) throw LaunchError::packageNotInstalled(recipe.packageName);

    const std::string& rom = game.romPathOrURI;
    // Everything from the first "#" is cut. Without one, find() gives npos and the whole text is
    // kept.
    const std::string plainPath = rom.substr(0, rom.find('#'));
    const std::string uri =
        plainPath.starts_with("content:") || plainPath.starts_with("file:") ? plainPath : fileURLString(plainPath);

    LaunchCommand out;
    out.component = recipe.activityComponent;
    out.packageName = recipe.packageName;
    switch (intent(recipe)) {
    case NativeIntent::bootPath:
        out.extras["bootPath"] = uri;
        break;
    case NativeIntent::autoStartFile:
        out.extras["AutoStartFile"] = uri;
        break;
    // Uses the same extra as autoStartFile, but with the plain path instead of a URI.
    case NativeIntent::autoStartPath:
        out.extras["AutoStartFile"] = plainPath;
        break;
    case NativeIntent::viewData:
        out.data = uri;
        break;
    case NativeIntent::gamePath:
        out.extras["GamePath"] = uri;
        break;
    case NativeIntent::techData:
        out.data = uri;
        out.action = "android.nfc.action.TECH_DISCOVERED";
        out.mimeType = "application/octet-stream";
        break;
    }
    return out;
}

bool IntentLaunchAdapter::mentionsPackage(std::string_view line, std::string_view packageName) {
    if (packageName.empty()) return false;
    // The search resumes one character after a rejected hit, so a later one still counts. For
    // "org.mm.j" in "org.mm.jr org.mm.j", the first hit is followed by "r" and refused, and the
    // second is accepted.
    for (auto at = line.find(packageName); at != std::string_view::npos; at = line.find(packageName, at + 1)) {
        const auto end = at + packageName.size();
        const bool startsClean = at == 0 || !isPackageCharacter(line[at - 1]);
        const bool endsClean = end == line.size() || !isPackageCharacter(line[end]);
        if (startsClean && endsClean) return true;
    }
    return false;
}

bool IntentLaunchAdapter::isRunning(ADBClientProtocol& client) const {
    return emulatorRunning(client, packageName_, [&](const std::string& dump) { return recordsPackage(dump); });
}

std::optional<bool> IntentLaunchAdapter::isRunningIn(const std::string& dump, bool processFound) const {
    return emulatorRunningIn(dump, processFound, [&](const std::string& d) { return recordsPackage(d); });
}

bool IntentLaunchAdapter::recordsPackage(const std::string& dump) const {
    for (const std::string& line : text::linesDroppingEmpty(dump)) {
        // Both must stand on the same line, so a package mentioned elsewhere in the dump does not
        // count.
        if (line.find("ActivityRecord") != std::string::npos && mentionsPackage(line, packageName_)) return true;
    }
    return false;
}

}  // namespace vantle
