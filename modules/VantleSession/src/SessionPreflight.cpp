// Preflight and emulator binding: what is checked before anything starts on a handheld, and which
// emulator adapter drives the session.

#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include <nlohmann/json.hpp>

#include "VantleADB/ADBError.hpp"
#include "VantleADB/Crypto.hpp"
#include "VantleADB/ShellQuoting.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/IntentLaunchAdapter.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"
#include "VantleLaunch/RetroArchConfigurationReader.hpp"
#include "VantleSession/SessionManager.hpp"
#include "TemporaryFolder.hpp"
#include "VantleSupport/Cancellation.hpp"
#include "VantleSupport/IgnoredFailure.hpp"
#include "VantleSupport/TextScan.hpp"

namespace vantle {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view unresolvedRecipe =
    "Vantle couldn't verify this game's handheld player. Open it on the handheld first, or import a playlist "
    "with an explicit core selection. Installed emulators won't be substituted.";

constexpr std::string_view unsafeConfigurationPath =
    "The emulator configuration path holds a character that can't be passed to the emulator safely. Launch was "
    "stopped to preserve the handheld's save settings.";

// The file to look up for a ROM: an archive member ("archive.zip#member") is looked up as its archive.
std::string romStatPath(const std::string& romPathOrURI) { return romPathOrURI.substr(0, romPathOrURI.find('#')); }

bool sameLaunchTarget(const LaunchRecipe& a, const LaunchRecipe& b) {
    return a.packageName == b.packageName && a.coreFileName == b.coreFileName &&
           a.coreDirectory == b.coreDirectory && a.configPath == b.configPath;
}

std::optional<LaunchRecipe> recipeFromNote(const std::optional<std::string>& note) {
    if (!note) return std::nullopt;
    try {
        return nlohmann::json::parse(*note).get<LaunchRecipe>();
    } catch (const std::exception& error) {
        // A note of another version, or none readable: the recipe is chosen anew.
        logDropped(logtag::session, "read the recipe noted with the session", error);
        return std::nullopt;
    }
}

bool isRetroArchKind(const LaunchAdapting* adapter) { return dynamic_cast<const RetroArchAdapter*>(adapter); }
bool isIntentKind(const LaunchAdapting* adapter) { return dynamic_cast<const IntentLaunchAdapter*>(adapter); }

}  // namespace

bool SessionManager::isIncludablePath(std::string_view path) {
    return path.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

SessionManager::Preflight SessionManager::preflight(const Game& passed, std::stop_token stop) {
    // 1. The game as the library has it now.
    Game game = passed;
    if (passed.id) {
        if (auto stored = store_->game(*passed.id)) game = *stored;
    }

    // 2. Its handheld.
    std::optional<Device> device;
    for (const auto& candidate : store_->devices()) {
        if (candidate.id && *candidate.id == game.deviceID) {
            device = candidate;
            break;
        }
    }
    if (!device) throw SessionError::noDeviceForGame();

    // 3. Reachable. A probe a busy machine left unanswered is asked again, as a quit asks, and one
    // that never got an answer says so rather than calling the handheld gone.
    auto client = adb_->client(device->serial);
    requireReachable(*client, *device, stop);

    // The handheld's answers for the checks below are asked in one shell call: the ROM, the
    // installed packages, and the package and core of the game's stored recipe (the recipe the
    // checks end with unless the handheld's launcher names another). The checks still fail in
    // their own order; a question the call did not answer is asked on its own.
    const std::string romPath = romStatPath(game.romPathOrURI);
    const HandheldAnswers answers = askPreflightQuestions(*client, game, romPath);

    // 4. The ROM (an archive member is looked up as its archive).
    const RemoteFileStat rom = answers.rom ? answers.rom->fileStat() : client->stat(romPath);
    if (!rom.exists) throw ADBError::pathNotFound(romPath);

    // 5. It is there, so it is no longer missing.
    if (game.id && game.missingSince) {
        try {
            store_->clearMissing(*game.id);
        } catch (const std::exception& error) {
            logDropped(logtag::session, "clear the game's missing mark", error);
        }
    }

    // 6. The recipe, and whether its names may travel in a handheld command line.
    std::function<std::vector<std::string>()> installed;
    if (answers.packages) installed = [part = *answers.packages] { return part.packages(); };
    LaunchRecipe recipe = pickRecipe(game, *client, true, installed);
    shell::requireSafePackageName(recipe.packageName);
    if (!recipe.activityComponent.empty()) shell::requireSafeComponent(recipe.activityComponent);

    // 7. The emulator is installed.
    // Android's "pm path" prints nothing and exits with status 1 for a package it does not know.
    const std::string packageCommand = packagePathCommand(recipe.packageName);
    std::string packagePaths;
    try {
        packagePaths = answers.packagePath && answers.packagePath->command == packageCommand
                           ? answers.packagePath->output()
                           : client->shell(packageCommand);
    } catch (const ADBError& error) {
        if (error.kind() != ADBError::Case::commandFailed || error.exitCode() != 1) throw;
    }
    if (packagePaths.find("package:") == std::string::npos) throw ADBError::packageNotFound(recipe.packageName);

    Preflight result{game, *device, client, recipe, std::nullopt, std::nullopt};

    // 8. A standalone emulator has no core and no configuration to read.
    if (recipe.coreFileName.empty()) return result;
    const std::string corePath = recipe.coreDirectory + "/" + recipe.coreFileName;
    bool coreMissing = false;
    try {
        const bool asked = answers.core && answers.core->command == shellbatch::statCommand(corePath);
        coreMissing = !(asked ? answers.core->fileStat() : client->stat(corePath)).exists;
    } catch (const std::exception&) {
        // A core that cannot be checked is taken as present; the launch itself will tell.
    }
    if (coreMissing) throw LaunchError::missingCore(corePath);

    // 9. The configuration this launch will use: the recipe's, else that of the adapter this
    // recipe binds (not the previous session's). RetroArch is never run without one: the
    // protective copy needs it to find the saves.
    std::optional<std::string> configPath = recipe.configPath;
    std::shared_ptr<LaunchAdapting> bound = adapterFor(recipe);
    if (!bound) bound = adapter();  // an adapter of no known kind stays bound whatever the recipe
    if (!configPath) configPath = bound->configPath();
    if (!configPath) throw SessionError::preflightFailed(SessionError::unreadableConfiguration);
    if (!isIncludablePath(*configPath)) throw SessionError::preflightFailed(std::string(unsafeConfigurationPath));
    result.configPath = configPath;

    // 10. Read it as RetroArch layers it.
    if (isRetroArchKind(defaultAdapter_.get()) || isIntentKind(defaultAdapter_.get())) {
        result.config = RetroArchConfigurationReader().read(*configPath, recipe.coreFileName, game.romPathOrURI,
                                                            *client).config();
    } else {
        result.config = pullConfig(*client, *configPath);
        if (!result.config) throw SessionError::preflightFailed(SessionError::unreadableConfiguration);
    }

    // 11. What the handheld's saving settings are.
    if (device->id) recordObservations(*device->id, *result.config);
    return result;
}

SessionManager::HandheldAnswers SessionManager::askPreflightQuestions(ADBClientProtocol& client, const Game& game,
                                                                     const std::string& romPath) {
    std::vector<std::string> commands{shellbatch::statCommand(romPath), shellbatch::packagesCommand};
    std::optional<LaunchRecipe> stored;
    try {
        if (game.launchRecipeID) stored = store_->recipe(*game.launchRecipeID);
    } catch (const std::exception&) {
        // The recipe choice reads it again and reports what went wrong.
    }
    std::optional<std::size_t> packageAt, coreAt;
    if (stored) {
        try {
            shell::requireSafePackageName(stored->packageName);
            commands.push_back(packagePathCommand(stored->packageName));
            packageAt = commands.size() - 1;
        } catch (const std::exception&) {
            // Not a name for a command line; the check refuses it in its turn.
        }
        if (!stored->coreFileName.empty()) {
            try {
                commands.push_back(shellbatch::statCommand(stored->coreDirectory + "/" + stored->coreFileName));
                coreAt = commands.size() - 1;
            } catch (const std::exception&) {
                // Not a name for a command line; the check refuses it in its turn.
            }
        }
    }
    HandheldAnswers out;
    std::vector<ShellPart> parts;
    try {
        parts = client.shellBatch(commands);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return out;  // every check asks on its own, and meets the failure there
    }
    const auto answered = [&](std::optional<std::size_t> at) -> std::optional<ShellPart> {
        if (!at || *at >= parts.size() || !parts[*at].answered) return std::nullopt;
        return parts[*at];
    };
    out.rom = answered(0);
    out.packages = answered(1);
    out.packagePath = answered(packageAt);
    out.core = answered(coreAt);
    return out;
}

std::string SessionManager::packagePathCommand(const std::string& packageName) {
    return "pm path " + shell::quoted(packageName, "package name");
}

LaunchRecipe SessionManager::pickRecipe(const Game& game, ADBClientProtocol& client, bool launching,
                                        const std::function<std::vector<std::string>()>& installed) {
    std::optional<LaunchRecipe> stored;
    if (game.launchRecipeID) stored = store_->recipe(*game.launchRecipeID);

    const auto resolved = installed ? HandheldLaunchResolver::resolve(game, client, installed())
                                    : HandheldLaunchResolver::resolve(game, client);
    if (!resolved) {
        if (stored && stored->provenance == Provenance::userProvided) return *stored;
        throw HandheldLaunchError::unresolved(unresolvedRecipe);
    }

    std::optional<LaunchRecipe> previous;
    bool fromNote = false;
    if (game.id) {
        const auto history = store_->sessions(*game.id);
        if (!history.empty()) {
            previous = recipeFromNote(history.front().resumeNote);
            fromNote = previous.has_value();
        }
    }
    if (!fromNote) previous = game.lastPlayedAt ? stored : std::nullopt;

    if (launching && previous && !sameLaunchTarget(*resolved, *previous)) {
        const std::string previousEngine = previous->coreFileName.empty()
                                               ? previous->packageName
                                               : CoreMatrix::coreDisplayName(previous->coreFileName);
        throw HandheldLaunchError::unresolved(
            "The handheld now selects " + resolved->name + ", but Vantle previously used " + previous->name + " (" +
            previousEngine +
            "). Existing save states may be incompatible. Restore the previous player on the handheld to recover "
            "progress before switching emulators.");
    }
    return *resolved;
}

std::shared_ptr<LaunchAdapting> SessionManager::adapterFor(const LaunchRecipe& recipe) const {
    if (!isRetroArchKind(defaultAdapter_.get()) && !isIntentKind(defaultAdapter_.get())) return nullptr;
    if (recipe.coreFileName.empty()) return std::make_shared<IntentLaunchAdapter>(recipe.packageName);
    const std::string package = recipe.packageName.empty() ? defaultAdapter_->packageName() : recipe.packageName;
    return std::make_shared<RetroArchAdapter>(package, recipe.coreFileName);
}

void SessionManager::bindAdapter(const LaunchRecipe& recipe) {
    auto bound = adapterFor(recipe);
    if (!bound) return;
    std::lock_guard lock(mutex_);
    adapter_ = std::move(bound);
    context_.activeRecipe = recipe;
}

std::optional<RetroArchConfig> SessionManager::pullConfig(ADBClientProtocol& client, const std::string& path) {
    try {
        TemporaryFolder folder("vantle-cfg");
        const fs::path local = folder.path() / ("vantle-cfg-" + crypto::randomUUID());
        client.pull(path, local.string());
        std::ifstream in(local, std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.good() && !in.eof()) return std::nullopt;
        const std::string contents = text.str();
        if (!text::isValidUTF8(contents)) return std::nullopt;
        return RetroArchConfig(contents);
    } catch (const std::exception& error) {
        logDropped(logtag::session, "read the emulator's configuration pulled from the handheld", error);
        return std::nullopt;
    }
}

void SessionManager::requireReachable(ADBClientProtocol& client, const Device& device, std::stop_token stop) {
    switch (client.probeReachabilityPatiently(std::move(stop))) {
        case ADBClientProtocol::Reachability::reachable:
            return;
        case ADBClientProtocol::Reachability::unreachable:
            throw SessionError::deviceUnreachable(device.serial, handheldName(device));
        case ADBClientProtocol::Reachability::unanswered:
            throw SessionError::deviceNotAnswering(device.serial, handheldName(device));
    }
}

void SessionManager::prepareDevice(const Device& device) {
    auto client = adb_->client(device.serial);
    requireReachable(*client, device);
    const auto path = adapter()->configPath();
    if (!path) return;
    const auto config = pullConfig(*client, *path);
    if (!config || !device.id) return;
    recordObservations(*device.id, *config);
}

void SessionManager::recordObservations(int64_t deviceID, const RetroArchConfig& config) {
    for (const auto& key : RetroArchConfig::observedKeys()) {
        const auto value = config.value(key);
        if (!value) continue;
        try {
            store_->recordConfigObservation(
                ConfigObservation{std::nullopt, deviceID, "retroarch.cfg." + key, *value, clock_.now(),
                                  Provenance::observed});
        } catch (const std::exception&) {
            // One observation that cannot be written does not keep the others from the library.
        }
    }
}

}  // namespace vantle
