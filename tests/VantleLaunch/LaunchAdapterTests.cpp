/*
 * Checks the two adapters that turn a game and its recipe into a launch command, and that later
 * tell from the device whether the emulator runs. A command saved in the recipe's notes comes
 * first; without one, RetroArch gets extras for ROM, core and configuration, while the intent
 * adapter places the game as a kind taken from the notes or the package name says. For the running
 * check both read the activity dump, fall back on the process id only when the dump has an unknown
 * shape, and retry a failed read once. A scripted client supplies the dumps and process ids and
 * records the commands.
 */
#include <gtest/gtest.h>

#include "LaunchTestValues.hpp"
#include "ScriptedClient.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"
#include "VantleLaunch/IntentLaunchAdapter.hpp"
#include "VantleLaunch/LaunchError.hpp"
#include "VantleLaunch/RetroArchAdapter.hpp"

// Its own namespace: in a unity build this file shares a compilation with the suite's others.
namespace launch_adapter_tests {

using namespace vantle;
using testsupport::ScriptedClient;

namespace {

Game game(std::string rom, GameSystem system = GameSystem::snes) { return testsupport::gameAt(std::move(rom), system); }

// Without a configPath the command must have no CONFIGFILE extra at all, which is why the default
// is nullopt and not an empty string.
LaunchRecipe retroArchRecipe(std::string coreDirectory, std::optional<std::string> configPath = std::nullopt) {
    LaunchRecipe recipe;
    recipe.name = "RetroArch SNES";
    recipe.system = GameSystem::snes;
    recipe.packageName = "com.retroarch.aarch64";
    recipe.activityComponent = RetroArchAdapter::activityComponent();
    recipe.coreFileName = "snes9x_libretro_android.so";
    recipe.coreDirectory = std::move(coreDirectory);
    recipe.configPath = std::move(configPath);
    return recipe;
}

LaunchRecipe nativeRecipe(std::string packageName, std::optional<std::string> notes, std::string component = "") {
    LaunchRecipe recipe;
    recipe.packageName = std::move(packageName);
    // Reads the name from the recipe because the parameter has just been moved from and can no
    // longer be relied on.
    recipe.activityComponent = component.empty() ? recipe.packageName + "/.Main" : component;
    recipe.notes = std::move(notes);
    return recipe;
}

// These header lines make a dump recognisable. With them, a missing activity is proof that the
// emulator is not running; without them, the process id has to decide.
const std::string recognisableDump = "ACTIVITY MANAGER ACTIVITIES (dumpsys activity activities)\nDisplay #0 (activities from top to bottom):\n";

}  // namespace

TEST(RetroArchAdapter, LaunchCommandCarriesROMCoreAndConfiguration) {
    const RetroArchAdapter adapter;
    // The archive member after "#" must stay in the ROM extra, since RetroArch opens the file
    // inside the archive itself. The intent adapter cuts it off.
    const auto g = game("/storage/emulated/0/ROMs/pack.zip#Mario World.sfc");
    const std::string core = "/data/data/com.retroarch.aarch64/cores/snes9x_libretro_android.so";
    // With or without a trailing slash, the directory and file name are joined by exactly one
    // slash.
    for (const std::string directory : {"/data/data/com.retroarch.aarch64/cores", "/data/data/com.retroarch.aarch64/cores/"}) {
        const auto command = adapter.command(g, retroArchRecipe(directory));
        const std::map<std::string, std::string> extras{{"ROM", g.romPathOrURI}, {"LIBRETRO", core}};
        EXPECT_EQ(command.extras, extras);
        EXPECT_EQ(command.component, "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture");
        EXPECT_EQ(command.packageName, "com.retroarch.aarch64");
        EXPECT_FALSE(command.data || command.action || command.mimeType);
    }
    // An empty directory passes the file name alone. Joining it anyway would give a path at the
    // root, /snes9x_libretro_android.so.
    EXPECT_EQ(adapter.command(g, retroArchRecipe("")).extras.at("LIBRETRO"), "snes9x_libretro_android.so");
    EXPECT_EQ(adapter.command(g, retroArchRecipe("/c", "/cfg/x.cfg")).extras.at("CONFIGFILE"), "/cfg/x.cfg");

    auto empty = retroArchRecipe("/c");
    empty.packageName.clear();
    // A try block instead of EXPECT_THROW, because the error's value and text are checked as well.
    // ADD_FAILURE catches the case where nothing is thrown.
    try {
        adapter.command(g, empty);
        ADD_FAILURE() << "no error";
    } catch (const LaunchError& error) {
        EXPECT_EQ(error, LaunchError::packageNotInstalled(""));
        EXPECT_EQ(error.message(), "Not installed on the handheld: ");
    }
}

TEST(RetroArchAdapter, SavedHandheldCommandWins) {
    LaunchCommand saved;
    saved.component = "com.retroarch/com.retroarch.browser.retroactivity.RetroActivityFuture";
    saved.packageName = "com.retroarch";
    saved.extras = {{"ROM", "/r.sfc"}, {"LIBRETRO", "x"}};
    // The core directory here and the other game passed below differ from the saved values on
    // purpose: none of them may leak into the command.
    auto recipe = retroArchRecipe("/ignored");
    // Package and component must equal the saved ones, or the saved command is rejected.
    recipe.packageName = saved.packageName;
    recipe.activityComponent = saved.component;
    recipe.notes = std::string(HandheldLaunchResolver::commandPrefix) + saved.toJSON();
    EXPECT_EQ(RetroArchAdapter().command(game("/other.sfc"), recipe), saved);
    EXPECT_EQ(IntentLaunchAdapter("com.retroarch").command(game("/other.sfc"), recipe), saved);

    // Now only the package differs. The mismatch raises an error instead of quietly falling back
    // to a command built from the recipe.
    recipe.packageName = "com.retroarch.aarch64";
    EXPECT_THROW(RetroArchAdapter().command(game("/other.sfc"), recipe), HandheldLaunchError);
}

TEST(RetroArchAdapter, PathsKeysAndPatch) {
    // The paths below contain the package name, so each RetroArch package gets its own
    // configuration and session file.
    const RetroArchAdapter adapter("com.retroarch.ra32", "mgba_libretro_android.so");
    EXPECT_EQ(adapter.packageName(), "com.retroarch.ra32");
    EXPECT_EQ(adapter.processName(), "com.retroarch.ra32");
    EXPECT_EQ(adapter.configPath(), "/storage/emulated/0/Android/data/com.retroarch.ra32/files/retroarch.cfg");
    EXPECT_EQ(adapter.sessionConfigPath(), "/storage/emulated/0/Android/data/com.retroarch.ra32/files/vantle-session.cfg");
    // The vectors are compared in order: the wake-up key has to come before the keys meant for the
    // emulator.
    EXPECT_EQ(adapter.gracefulExitKeyEvents(),
              (std::vector<std::string>{"KEYCODE_WAKEUP", "KEYCODE_ESCAPE", "KEYCODE_ESCAPE", "KEYCODE_BACK", "KEYCODE_BACK"}));
    EXPECT_TRUE(adapter.supportsKeyboardEscapeExit());
    // The order of the pairs counts here too. Turning off quit_press_twice lets a single quit
    // press end RetroArch, and turning off config_save_on_exit keeps it from writing the session's
    // settings back when it leaves.
    const std::vector<std::pair<std::string, std::string>> patch{
        {"network_cmd_enable", "true"},  {"quit_press_twice", "false"},
        {"config_save_on_exit", "false"}, {"pause_nonactive", "true"},
        {"menu_pause_libretro", "true"}, {"input_menu_toggle_gamepad_combo", "2"},
        {"input_autodetect_enable", "true"}};
    EXPECT_EQ(adapter.managedConfigPatch(), patch);

    // Other emulators have no configuration that is managed here, so paths and patch are empty and
    // leaving relies on the back key alone.
    const IntentLaunchAdapter intent("org.ppsspp.ppsspp");
    EXPECT_FALSE(intent.configPath());
    EXPECT_FALSE(intent.sessionConfigPath());
    EXPECT_FALSE(intent.supportsKeyboardEscapeExit());
    EXPECT_EQ(intent.gracefulExitKeyEvents(), (std::vector<std::string>{"KEYCODE_BACK", "KEYCODE_BACK"}));
    EXPECT_TRUE(intent.managedConfigPatch().empty());
    EXPECT_TRUE(intent.savePathCandidates(game("/x.iso"), nullptr).empty());
}

TEST(RetroArchAdapter, IsRunningReadsTheActivityDump) {
    struct Case {
        const char* name;
        std::optional<std::string> dump;  // nothing: the shell call fails
        std::optional<std::int64_t> pid;
        bool running;
    };
    // For RetroArch, a mention of its activity's package path anywhere in the dump is enough, even
    // in a line that is no ActivityRecord. In a recognisable dump its absence outweighs a live
    // process id such as 4242, because a process can outlive its activity. Only a dump of unknown
    // shape, an error text or an empty one, lets the process id decide.
    const Case cases[] = {
        {"activity in dump", recognisableDump + "  * ActivityRecord{1 u0 com.retroarch.ra32/com.retroarch.browser.retroactivity.RetroActivityFuture t9}\n", std::nullopt, true},
        {"lower-case mention", recognisableDump + "  mLastPausedActivity: x/com.retroarch.browser.retroactivity\n", std::nullopt, true},
        {"recognisable without it", recognisableDump + "  ResumedActivity: ActivityRecord{2 u0 com.android.launcher3/.Launcher t1}\n", 4242, false},
        {"unknown shape, process runs", "Can't find service: activity", 4242, true},
        {"unknown shape, no process", "", std::nullopt, false},
    };
    for (const auto& c : cases) {
        ScriptedClient client([&](const std::string&) -> std::string {
            if (!c.dump) throw ADBError::unreachable("scripted");
            return *c.dump;
        });
        client.pidofAnswer = [&](const std::string&) { return c.pid; };
        EXPECT_EQ(RetroArchAdapter().isRunning(client), c.running) << c.name;
        // A dump that arrives is read once, whatever its shape; only a failed call is repeated.
        // The process lookup goes through its own hook and so does not show up among the commands.
        EXPECT_EQ(client.commands, std::vector<std::string>{"dumpsys activity activities"});
    }
    // A dump that cannot be read is read again: one flaky reply is not an answer. When the second
    // read fails too, whether RetroArch runs is unknown: the read's error, never "running".
    for (const bool secondReadWorks : {true, false}) {
        int reads = 0;
        ScriptedClient client([&](const std::string&) -> std::string {
            // The counter stands first in the condition, so it advances on each call. The first
            // read fails in both rounds, the second only when secondReadWorks is false.
            if (++reads == 1 || !secondReadWorks) throw ADBError::unreachable("scripted");
            return recognisableDump + "  ResumedActivity: ActivityRecord{2 u0 com.android.launcher3/.Launcher t1}\n";
        });
        if (secondReadWorks) {
            EXPECT_FALSE(RetroArchAdapter().isRunning(client));
        } else {
            EXPECT_THROW(RetroArchAdapter().isRunning(client), ADBError);
        }
        EXPECT_EQ(client.commands, (std::vector<std::string>{"dumpsys activity activities", "dumpsys activity activities"}));
    }
    // The dump arrives but has an unknown shape, and then the process lookup fails. This gives
    // "not running", unlike two failed dump reads, which raise the error.
    ScriptedClient failingPidof([](const std::string&) { return std::string("?"); });
    failingPidof.pidofAnswer = [](const std::string&) -> std::optional<std::int64_t> { throw ADBError::offline("x"); };
    EXPECT_FALSE(RetroArchAdapter().isRunning(failingPidof));
}

TEST(IntentLaunchAdapter, IntentKindFromNotesThenPackage) {
    // The first line of the notes that is not blank decides, if it names a kind exactly; otherwise
    // the package name does. So "native:bootpath" in the wrong case, or a native line after
    // another entry, leaves com.dsemu.drastic at viewData. Package names are matched with care for
    // case and for whole names where they are short: org.mm.j and org.mm.jr are known, org.mm.jx
    // is not.
    const std::tuple<const char*, std::optional<std::string>, NativeIntent> cases[] = {
        {"org.ppsspp.ppsspp", "native:autoStartPath", NativeIntent::autoStartPath},
        {"org.ppsspp.ppsspp", "\n\nnative:gamePath\nmore", NativeIntent::gamePath},
        {"org.dolphinemu.handheld", std::nullopt, NativeIntent::autoStartFile},
        {"org.mm.jr", std::nullopt, NativeIntent::autoStartFile},
        {"org.mm.j", std::nullopt, NativeIntent::autoStartFile},
        {"org.mm.jx", std::nullopt, NativeIntent::viewData},
        {"org.yuzu.yuzu_emu.ea", std::nullopt, NativeIntent::techData},
        {"org.sudachi.sudachi_emu", std::nullopt, NativeIntent::techData},
        {"com.dsemu.drastic", std::nullopt, NativeIntent::viewData},
        {"xyz.aethersx2.tturnip", std::nullopt, NativeIntent::bootPath},
        {"org.Dolphinemu.x", std::nullopt, NativeIntent::viewData},
        {"org.dolphinemu.handheld", "native:AutoStartFile", NativeIntent::autoStartFile},
        {"com.dsemu.drastic", "native:bootpath", NativeIntent::viewData},
        {"com.dsemu.drastic", "playlist:explicit-core\nnative:bootPath", NativeIntent::viewData},
    };
    for (const auto& [package, notes, kind] : cases) {
        EXPECT_EQ(IntentLaunchAdapter::intent(nativeRecipe(package, notes)), kind) << package << " " << notes.value_or("-");
    }
}

TEST(IntentLaunchAdapter, GamePlacedAsTheIntentKindSays) {
    // The space in the name tells the two forms apart: kinds that pass a URL must show %20, while
    // autoStartPath passes the path untouched.
    const auto g = game("/storage/emulated/0/ROMs/PSP/Game One.iso", GameSystem::psp);
    const std::string url = "file:///storage/emulated/0/ROMs/PSP/Game%20One.iso";
    struct Case {
        NativeIntent kind;
        std::map<std::string, std::string> extras;
        std::optional<std::string> data, action, mimeType;
    };
    // Empty braces for data, action and MIME type mean unset, not an empty string. The kinds
    // autoStartFile and autoStartPath share one extra name and differ only in its value, and
    // techData alone also sets an action and a MIME type.
    const Case cases[] = {
        {NativeIntent::bootPath, {{"bootPath", url}}, {}, {}, {}},
        {NativeIntent::autoStartFile, {{"AutoStartFile", url}}, {}, {}, {}},
        {NativeIntent::autoStartPath, {{"AutoStartFile", g.romPathOrURI}}, {}, {}, {}},
        {NativeIntent::viewData, {}, url, {}, {}},
        {NativeIntent::gamePath, {{"GamePath", url}}, {}, {}, {}},
        {NativeIntent::techData, {}, url, "android.nfc.action.TECH_DISCOVERED", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        // The kind travels through the notes as its stored text, so this also checks that each
        // kind can be read back from what toStoredText() writes.
        const auto recipe = nativeRecipe("org.ppsspp.ppsspp", "native:" + std::string(toStoredText(c.kind)),
                                         "org.ppsspp.ppsspp/.PpssppActivity");
        const auto command = IntentLaunchAdapter("org.ppsspp.ppsspp").command(g, recipe);
        SCOPED_TRACE(std::string(toStoredText(c.kind)));
        EXPECT_EQ(command.component, "org.ppsspp.ppsspp/.PpssppActivity");
        EXPECT_EQ(command.packageName, "org.ppsspp.ppsspp");
        EXPECT_EQ(command.extras, c.extras);
        EXPECT_EQ(command.data, c.data);
        EXPECT_EQ(command.action, c.action);
        EXPECT_EQ(command.mimeType, c.mimeType);
    }
}

TEST(IntentLaunchAdapter, ROMFormsBecomeURIs) {
    const std::pair<const char*, const char*> cases[] = {
        {"content://com.android.externalstorage.documents/document/primary%3Ax.iso#member", "content://com.android.externalstorage.documents/document/primary%3Ax.iso"},
        {"file:///sdcard/a b.iso", "file:///sdcard/a b.iso"},
        {"/storage/emulated/0/Ünï 'x' $(y)#z.iso", "file:///storage/emulated/0/%C3%9Cn%C3%AF%20'x'%20$(y)"},
        {"/a/b?c[d]%e.iso", "file:///a/b%3Fc%5Bd%5D%25e.iso"},
    };
    for (const auto& [rom, uri] : cases) {
        const auto command = IntentLaunchAdapter("com.dsemu.drastic").command(game(rom), nativeRecipe("com.dsemu.drastic", "native:viewData"));
        EXPECT_EQ(command.data, uri) << rom;
    }
    // An empty package is refused even though the recipe names a component.
    EXPECT_THROW(IntentLaunchAdapter("").command(game("/x"), nativeRecipe("", std::nullopt, "/x")), LaunchError);
}

TEST(IntentLaunchAdapter, RunningMeansARecordOfExactlyThisPackage) {
    // The activity's class lies under another name than its package, so only the part before the
    // slash can identify the emulator.
    const std::string jrRunning = recognisableDump +
        "    * ActivityRecord{5a1 u0 org.mm.jr/org.dolphinemu.dolphinemu.ui.main.MainActivity t14}\n";
    struct Case {
        const char* package;
        std::optional<std::string> dump;
        std::optional<std::int64_t> pid;
        bool running;
    };
    // The package must match in full, from the start of the component to its slash: org.mm.j,
    // org.mm and mm.jr all occur inside org.mm.jr and must not match. It also has to stand in an
    // ActivityRecord, so a focus line alone does not count, even with process 99 alive.
    const Case cases[] = {
        {"org.mm.jr", jrRunning, std::nullopt, true},
        // A prefix of the running package is another emulator.
        {"org.mm.j", jrRunning, 99, false},
        {"org.mm", jrRunning, std::nullopt, false},
        {"mm.jr", jrRunning, std::nullopt, false},
        {"org.mm.j", recognisableDump + "  ActivityRecord{5a1 u0 org.mm.j/org.dolphinemu.x t1}\n", std::nullopt, true},
        {"org.mm.j", recognisableDump + "  mFocusedApp=org.mm.j/org.dolphinemu.x\n", 99, false},
        {"org.mm.j", "garbage", 7, true},
        {"org.mm.j", "garbage", std::nullopt, false},
    };
    for (const auto& c : cases) {
        ScriptedClient client([&](const std::string&) -> std::string {
            if (!c.dump) throw ADBError::timeout("dumpsys activity activities", 15);
            return *c.dump;
        });
        client.pidofAnswer = [&](const std::string&) { return c.pid; };
        EXPECT_EQ(IntentLaunchAdapter(c.package).isRunning(client), c.running) << c.package << " / " << c.dump.value_or("(fails)");
    }
    // An unreadable dump is read again, and a second failure leaves the answer unknown.
    for (const bool secondReadWorks : {true, false}) {
        int reads = 0;
        // The counter is shared by both checks on this client. The first check uses up the failing
        // read and its retry, so the second one gets its dump at once, as read number three.
        ScriptedClient client([&](const std::string&) -> std::string {
            if (++reads == 1 || !secondReadWorks) throw ADBError::timeout("dumpsys activity activities", 15);
            return jrRunning;
        });
        if (secondReadWorks) {
            EXPECT_TRUE(IntentLaunchAdapter("org.mm.jr").isRunning(client));
            EXPECT_FALSE(IntentLaunchAdapter("org.mm.j").isRunning(client));
        } else {
            // Two failed reads must surface as an error, because answering "not running" would
            // present an unknown state as a fact.
            EXPECT_THROW(IntentLaunchAdapter("org.mm.j").isRunning(client), ADBError);
        }
    }
}

}  // namespace launch_adapter_tests
