// Which recipe a launch uses: the one the handheld's launcher selects, refused when the emulator or
// core changed since the game was last played.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "SessionTestSupport.hpp"
#include "UnusedClient.hpp"
#include "VantleLaunch/CoreMatrix.hpp"
#include "VantleLaunch/HandheldLaunchError.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

using namespace vantle;
using namespace vantle::sessiontest;
using R = HandheldLaunchResolver;

namespace {

// A handheld whose launcher (Daijishō) plays NES games with the core it is told.
class LauncherClient final : public testsupport::UnusedClient {
public:
    LauncherClient() : UnusedClient("RP5SIM0001") {}
    // Tests change this between calls to make the handheld select another core.
    std::string core = "fceumm";
    std::vector<std::string> installedPackages(std::stop_token = {}) override {
        return {std::string(R::daijishoPackage), "com.retroarch.aarch64"};
    }
    // The command is ignored: every call answers with the same single launcher row, built from the
    // current core.
    std::string shell(const std::string&, std::stop_token = {}) override {
        const std::string arguments =
            "-n com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture -e ROM {file.path} "
            "-e LIBRETRO " + core + " -e CONFIGFILE "
            "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
        // The three text fields are hex encoded, so spaces, braces or a bar inside them cannot be
        // mistaken for the bars that separate the fields.
        return R::hexEncoded("content://item") + "|" + R::hexEncoded("RetroArch NES (" + core + ")") + "|" +
               R::hexEncoded(arguments) + "|0|0|11\n";
    }
};

// Sets up a disagreement: the game's stored recipe uses nestopia, while LauncherClient selects
// fceumm unless told otherwise. Each test then varies the play history, which decides whether that
// difference matters.
class RecipeChoice : public ::testing::Test {
protected:
    void SetUp() override {
        // This is the database behind the manager's own store, so sessions recorded by a test are
        // the ones pickRecipe reads.
        database_ = store_->database();
        const auto device = database_->upsertDevice(Device{.serial = "RP5SIM0001", .displayName = "RP5"});
        LaunchRecipe recipe;
        recipe.name = "RetroArch NES (nestopia)";
        recipe.version = 1;
        recipe.system = GameSystem::nes;
        recipe.packageName = "com.retroarch.aarch64";
        recipe.coreFileName = "nestopia_libretro_android.so";
        recipe.coreDirectory = "/data/data/com.retroarch.aarch64/cores";
        recipe.configPath = "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg";
        recipe.provenance = Provenance::observed;
        // Keeps the returned recipe because it carries the id that the game refers to below.
        stored_ = database_->upsertRecipe(recipe);
        Game game;
        game.deviceID = *device.id;
        game.displayName = "Demo";
        game.system = GameSystem::nes;
        game.romPathOrURI = "/storage/emulated/0/ROMs/NES/Demo.nes";
        game.launchRecipeID = stored_.id;
        // The game has no lastPlayedAt at this point, so it counts as never played until a test
        // sets it.
        game_ = database_->upsertGames({game}).front();
    }

    // Records a session that started the given number of minutes ago, which is what decides the
    // newest one. It leaves game_.lastPlayedAt unset, so tests can vary the session notes and the
    // last play separately.
    void playedWith(const std::optional<std::string>& note, int minutesAgo) {
        Session session;
        session.gameID = *game_.id;
        session.deviceID = game_.deviceID;
        session.startedAt = clock_.now() - std::chrono::minutes(minutesAgo);
        session.resumeNote = note;
        database_->recordSession(session);
    }

    std::string refusalText() {
        // The core's display name comes from the matrix, so this text follows a change there. The
        // rest is spelled out and must match the message exactly.
        const std::string previousCore = CoreMatrix::coreDisplayName("nestopia_libretro_android.so");
        return "The handheld now selects RetroArch NES (fceumm), but Vantle previously used RetroArch NES (nestopia) (" +
               previousCore +
               "). Existing save states may be incompatible. Restore the previous player on the handheld to recover "
               "progress before switching emulators.";
    }

    // Members are initialised in the order they are declared: the clock and backup folder have to
    // come before the store and the manager that are built from them.
    ManualClock clock_;
    TempDir backups_;
    std::shared_ptr<DatabaseSessionStore> store_ = memoryStore(clock_);
    std::shared_ptr<VantleDatabase> database_;
    // The adb path does not exist, so no real adb can run. The tests hand LauncherClient to
    // pickRecipe directly.
    std::unique_ptr<SessionManager> manager_ =
        makeManager(std::make_shared<ADB>(std::optional<std::string>("/nonexistent/adb"),
                                          std::make_shared<ProcessRunner>()),
                    std::make_shared<ScriptedStream>(), store_, std::make_shared<RetroArchAdapter>(),
                    backups_.path(), clock_);
    LauncherClient client_;
    LaunchRecipe stored_;
    Game game_;
};

}  // namespace

TEST_F(RecipeChoice, ANeverPlayedGameTakesWhatTheHandheldSelects) {
    // The stored recipe says nestopia, yet fceumm is accepted even with the comparison switched
    // on, because there is no earlier play to protect.
    const auto chosen = manager_->pickRecipe(game_, client_, true);
    EXPECT_EQ(chosen.coreFileName, "fceumm_libretro_android.so");
    EXPECT_EQ(chosen.provenance, Provenance::observed);
}

TEST_F(RecipeChoice, AChangedCoreSinceTheLastPlayIsRefused) {
    // No session is recorded here, so the last play alone makes the stored nestopia recipe the one
    // to compare with.
    game_.lastPlayedAt = clock_.now();
    try {
        manager_->pickRecipe(game_, client_, true);
        // Reached only if pickRecipe did not throw; without it, an accepted core would pass the
        // test silently.
        ADD_FAILURE() << "the changed core was accepted";
    } catch (const HandheldLaunchError& error) {
        EXPECT_EQ(error.message(), refusalText());
    }
    EXPECT_NO_THROW(manager_->pickRecipe(game_, client_, false)) << "only a launch compares";
    client_.core = "nestopia";
    EXPECT_EQ(manager_->pickRecipe(game_, client_, true).coreFileName, "nestopia_libretro_android.so");
}

TEST_F(RecipeChoice, TheNewestSessionsNoteIsThePreviousRecipe) {
    LaunchRecipe fceumm = stored_;
    // Only the core file changes; the copy keeps the name "RetroArch NES (nestopia)". That it is
    // accepted below shows that the core is compared, not the recipe's name.
    fceumm.coreFileName = "fceumm_libretro_android.so";
    playedWith(nlohmann::json(stored_).dump(), 60);  // older: nestopia
    playedWith(nlohmann::json(fceumm).dump(), 5);    // newest: fceumm, as the handheld selects now
    EXPECT_NO_THROW(manager_->pickRecipe(game_, client_, true));

    // One minute ago is newer than five, so nestopia becomes the previous recipe and the same
    // selection is now refused. lastPlayedAt is still unset: a readable note is enough for the
    // comparison.
    playedWith(nlohmann::json(stored_).dump(), 1);  // newest now nestopia
    try {
        manager_->pickRecipe(game_, client_, true);
        ADD_FAILURE() << "the changed core was accepted";
    } catch (const HandheldLaunchError& error) {
        EXPECT_EQ(error.message(), refusalText());
    }
}

TEST_F(RecipeChoice, AnUnreadableNoteFallsBackToTheStoredRecipeOnlyForAPlayedGame) {
    // The note is not JSON, so no recipe can be read from it, and a session with such a note does
    // not count as a play to compare with.
    playedWith("not a recipe", 1);
    EXPECT_NO_THROW(manager_->pickRecipe(game_, client_, true)) << "no last play: nothing to compare";
    game_.lastPlayedAt = clock_.now();
    // Once a last play is set, the unreadable note gives way to the stored nestopia recipe, which
    // differs from the selected fceumm.
    EXPECT_THROW(manager_->pickRecipe(game_, client_, true), HandheldLaunchError);
}
