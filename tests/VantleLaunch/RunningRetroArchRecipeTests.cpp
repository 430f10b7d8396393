/*
 * Checks how a launch recipe is rebuilt for a RetroArch that is already running, from two pieces
 * of evidence: the task seen on the handheld and the text of its log. No client takes part,
 * because the tests hand both in as plain values. A test passes a library game, a task and a log
 * to runningRecipe and compares the recipe's fields or the failure it raises. Where the later
 * launch matters, the recipe goes on through command, which shows what that start would carry.
 */
#include <gtest/gtest.h>

#include "LaunchTestValues.hpp"
#include "TestSupport.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace running_retro_arch_recipe_tests {

using namespace vantle;
using R = HandheldLaunchResolver;
using E = HandheldLaunchError;

namespace {

constexpr const char* component = "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";

Game game(std::string rom) { return testsupport::gameAt(std::move(rom), GameSystem::nes); }

// A complete observation by default, so that a test can take away or change one field and know
// which one caused the refusal. The pid has to equal the default in line(), or the log lines would
// belong to another process.
RunningTaskObservation task(std::map<std::string, std::string> extras = {}) {
    RunningTaskObservation t;
    t.packageName = "com.retroarch.aarch64";
    t.component = component;
    t.pid = 4242;
    t.intentExtras = std::move(extras);
    return t;
}

// A threadtime line of the process.
std::string line(std::string_view message, int pid = 4242, std::string_view tag = "RetroArch") {
    // The threadtime order is date, time, pid, thread id, level, tag and message; 4260 is the
    // thread, so it must not be taken for the process.
    return "05-01 08:25:35.206  " + std::to_string(pid) + "  4260 I " + std::string(tag) + ": " +
           std::string(message) + "\n";
}

}  // namespace

TEST(RunningRetroArchRecipe, LogCommand) {
    EXPECT_EQ(R::runningLogCommand(4242), "logcat -d -t 5000 --pid=4242 -v threadtime -s RetroArch");
    // A pid of zero or below names no single process, so no command is built for it.
    EXPECT_FALSE(R::runningLogCommand(0));
    EXPECT_FALSE(R::runningLogCommand(-3));
}

TEST(RunningRetroArchRecipe, RebuiltFromIntentAndLog) {
    // The same config path logged twice counts as one value. The two lines naming /other.cfg would
    // contradict it, but one has another pid and the other another tag, so both must be passed
    // over. The last line holds the pid and the tag as words without the threadtime columns, and
    // must be passed over as well.
    const std::string log = line("[ENV]: config file: [/storage/emulated/0/RetroArch/retroarch.cfg]") +
                            line("[ENV]: config file: [/storage/emulated/0/RetroArch/retroarch.cfg]") +
                            line("[ENV]: libretro path: [/data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so]") +
                            line("[ENV]: config file: [/other.cfg]", 999) +
                            line("[ENV]: config file: [/other.cfg]", 4242, "Other") +
                            "short line 4242 RetroArch\n";
    // The library and the intent spell the same file differently, /storage/emulated/0 against
    // /sdcard, and must still be matched as one game.
    const auto recipe = R::runningRecipe(game("/storage/emulated/0/ROMs/nes/Tetris.nes"),
                                         task({{"ROM", "/sdcard/ROMs/nes/Tetris.nes"}}), log);
    EXPECT_EQ(recipe.name, "Running RetroArch \u00B7 /data/data/com.retroarch.aarch64/cores/nestopia_libretro_android.so");
    EXPECT_EQ(recipe.coreFileName, "nestopia_libretro_android.so");
    EXPECT_EQ(recipe.coreDirectory, "/data/data/com.retroarch.aarch64/cores");
    EXPECT_EQ(recipe.configPath, "/storage/emulated/0/RetroArch/retroarch.cfg");
    EXPECT_EQ(recipe.provenance, Provenance::observed);
    const auto saved = R::command(recipe);
    ASSERT_TRUE(saved);
    // The launch reopens the library's own path.
    EXPECT_EQ(saved->extras.at("ROM"), "/storage/emulated/0/ROMs/nes/Tetris.nes");
    EXPECT_EQ(saved->component, component);
}

TEST(RunningRetroArchRecipe, NewerRetroArchWording) {
    // RetroArch 1.2x logs "[ENV] Config file: "…"." (see the Android 15 capture).
    const std::string log = line("[ENV] Config file: \"/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg\".") +
                            line("[ENV] Libretro path: \"fceumm_libretro_android.so\".") +
                            line("[ENV] Auto-start game \"/storage/6C1F-6D76/Roms/nes/Te\"tris\".");
    // The task carries no ROM extra, so the auto-start line alone proves which game runs. Its name
    // contains a quote: ending the value at the first inner quote would give
    // "/storage/6C1F-6D76/Roms/nes/Te" and the match would fail.
    const auto recipe = R::runningRecipe(game("/storage/6C1F-6D76/Roms/nes/Te\"tris"), task(), log);
    EXPECT_EQ(recipe.coreFileName, "fceumm_libretro_android.so");
    // The log gives a bare core file name here, so the folder expected is the cores folder inside
    // the package's own data.
    EXPECT_EQ(recipe.coreDirectory, "/data/data/com.retroarch.aarch64/cores");
    EXPECT_EQ(recipe.configPath, "/storage/emulated/0/Android/data/com.retroarch.aarch64/files/retroarch.cfg");
}

TEST(RunningRetroArchRecipe, RealOldFormatLogNamesOnlyTheCoresFolder) {
    // A real log of RetroArch started without content: "libretro path" is the cores folder.
    const std::string log = testsupport::realFixture("logcat/retroarch-env-oldformat-androidtv8-issue8031.txt");
    // The intent names the right game, which leaves the core as the reason for the refusal. A log
    // without a core line gives unverifiedRunningGame in the table further down; the different
    // error here means that a path was found but names no core file.
    auto t = task({{"ROM", "/storage/emulated/0/x.nes"}});
    t.pid = 8978;
    t.component = "com.retroarch/com.retroarch.browser.retroactivity.RetroActivityFuture";
    EXPECT_EQ(testsupport::resolverFailure([&] { R::runningRecipe(game("/storage/emulated/0/x.nes"), t, log); }),
              E::incompleteRetroArchPlayer);
}

TEST(RunningRetroArchRecipe, RefusesWhatItCannotVerify) {
    // Together these two lines are a sufficient log for the game below, so a case fails because of
    // the one thing it changes.
    const std::string config = line("[ENV]: config file: [/c.cfg]");
    const std::string core = line("[ENV]: libretro path: [/data/data/com.retroarch.aarch64/cores/a_libretro_android.so]");
    const auto g = game("/storage/emulated/0/a.nes");
    struct Case {
        std::string name;
        RunningTaskObservation task;
        std::string log;
        std::string_view message;
    };
    auto noPID = task({{"ROM", g.romPathOrURI}});
    noPID.pid.reset();
    auto noComponent = task({{"ROM", g.romPathOrURI}});
    noComponent.component.reset();
    auto ambiguous = task({{"ROM", g.romPathOrURI}});
    ambiguous.ambiguous = true;
    // The expected errors fall into three groups. A task that is not fully identified, or sources
    // that contradict each other, give unpreservableArguments; a missing or different ROM, core or
    // config gives unverifiedRunningGame; a config path that is not absolute gives
    // incompleteRetroArchPlayer.
    const Case cases[] = {
        {"no pid", noPID, config + core, E::unpreservableArguments},
        {"no component", noComponent, config + core, E::unpreservableArguments},
        {"ambiguous", ambiguous, config + core, E::unpreservableArguments},
        {"two configs", task({{"ROM", g.romPathOrURI}}), config + core + line("[ENV]: config file: [/d.cfg]"),
         E::unpreservableArguments},
        {"log contradicts intent", task({{"ROM", g.romPathOrURI}, {"CONFIGFILE", "/d.cfg"}}), config + core,
         E::unpreservableArguments},
        {"rom in log differs", task({{"ROM", g.romPathOrURI}}),
         config + core + line("[ENV]: auto-start game [/storage/emulated/0/b.nes]"), E::unpreservableArguments},
        {"no rom", task(), config + core, E::unverifiedRunningGame},
        {"other game", task({{"ROM", "/storage/emulated/0/b.nes"}}), config + core, E::unverifiedRunningGame},
        {"no core", task({{"ROM", g.romPathOrURI}}), config, E::unverifiedRunningGame},
        {"no config", task({{"ROM", g.romPathOrURI}}), core, E::unverifiedRunningGame},
        {"relative config", task({{"ROM", g.romPathOrURI}}), core + line("[ENV]: config file: [retroarch.cfg]"),
         E::incompleteRetroArchPlayer},
    };
    for (const auto& c : cases) EXPECT_EQ(testsupport::resolverFailure([&] { R::runningRecipe(g, c.task, c.log); }), c.message) << c.name;

    // Other intent extras never reach the rebuilt command, so they do not refuse the hand-over.
    const auto recipe = R::runningRecipe(g, task({{"ROM", g.romPathOrURI}, {"IME", "x"}}), config + core);
    EXPECT_FALSE(R::command(recipe)->extras.contains("IME"));
}

TEST(RunningRetroArchRecipe, QuotesAndBackslashesSurviveTheTemplate) {
    const std::string log = line("[ENV]: config file: [/cfg/a\"b\\c].cfg]") +
                            line("[ENV]: libretro path: [/data/data/com.retroarch.aarch64/cores/a_libretro_android.so]");
    // Ending the value at the first bracket would cut the path to /cfg/a"b\c, and the quote and
    // the backslash must come through without added escapes.
    const auto recipe = R::runningRecipe(game("/storage/emulated/0/a.nes"), task({{"ROM", "/storage/emulated/0/a.nes"}}), log);
    // The value runs to the last "]" of the line.
    EXPECT_EQ(recipe.configPath, "/cfg/a\"b\\c].cfg");
}

}  // namespace running_retro_arch_recipe_tests
