/*
 * Exercises the resolver that reads a handheld launcher's database to learn which player a game is
 * bound to, and turns that into a launch recipe. The tests follow the data: query() and
 * databaseCommand() build the SQL and its shell wrapping, recipe() takes one row of output apart,
 * tokenize() and parse() cover the argument template in that row, and command() reads the result
 * back from the recipe's notes. resolve() then runs the whole chain against a scripted client that
 * records the shell commands it is given. Rows are built by hand with the query's hex coding and
 * column order. Refusals are checked by exact message, so choosing the wrong one fails too.
 */
#include <gtest/gtest.h>

#include "LaunchTestValues.hpp"
#include "ScriptedClient.hpp"
#include "VantleLaunch/HandheldLaunchResolver.hpp"

using namespace vantle;
using R = HandheldLaunchResolver;
using E = HandheldLaunchError;

namespace {

// The part before the slash is the package name that recipes built from this component must
// report.
constexpr const char* retroArchComponent =
    "com.retroarch.aarch64/com.retroarch.browser.retroactivity.RetroActivityFuture";

Game game(std::string rom, GameSystem system = GameSystem::snes) { return testsupport::gameAt(std::move(rom), system); }

// Builds one output line in the query's column order: URI, player name and arguments in hex, then
// the alternate-ROM flag, the primary item's id and the item's own id in plain digits. Hex keeps a
// "|" or a line break inside a value from being taken for a separator. The default tail, 0|0|11,
// is item 11 with the alternate-ROM flag off.
std::string row(std::string_view uri, std::string_view name, std::string_view arguments,
                std::string_view tail = "0|0|11") {
    return R::hexEncoded(uri) + "|" + R::hexEncoded(name) + "|" + R::hexEncoded(arguments) + "|" + std::string(tail);
}

}  // namespace

// The resolver's messages as the user reads them ("Play on PC": this PC is the computer Vantle runs on).
TEST(HandheldLaunchResolver, MessagesReadAsWritten) {
    // The left side is a string_view, so the comparison below is by content and not by address.
    // Every later test compares against these constants, which makes this table the one place that
    // pins the wording itself.
    const std::pair<std::string_view, const char*> rows[] = {
        {E::unreadableDatabase,
         "Couldn't read Daijishō's player for this game. Open it on the handheld and use Play on PC for the running "
         "game, or reconnect with launcher access."},
        {E::unmatchablePath, "This game's path can't be matched to Daijishō yet. Open it on the handheld first."},
        {E::unrecognizedStorage, "Unrecognized handheld storage path."},
        {E::unmatchableStorage, "This storage path can't be matched to Daijishō yet."},
        {E::noMapping, "Daijishō has no exact player mapping for this game. Open it on the handheld first."},
        {E::conflictingMappings, "Daijishō has conflicting mappings for this game. Select its player on the handheld first."},
        {E::unsupportedMapping,
         "Daijishō's selected player or alternate-ROM mapping isn't supported yet. Open the game on the handheld first."},
        {E::unpreservableArguments,
         "The handheld's player uses launch arguments Vantle can't preserve yet. Open the game on the handheld first."},
        {E::unsupportedPlaceholder, "The handheld player uses an unsupported launch placeholder."},
        {E::unverifiableRetroArchArguments,
         "This RetroArch player adds configuration arguments Vantle can't verify yet. Open it on the handheld first."},
        {E::unsupportedLifecycle, "Vantle doesn't support this handheld player's lifecycle yet. Open it on the handheld directly."},
        {E::incompleteRetroArchPlayer, "The handheld's RetroArch player doesn't identify both its core and configuration."},
        {E::unsupportedCoreIdentifier, "Unsupported RetroArch core identifier in the handheld's player."},
        {E::invalidSavedMapping, "The saved handheld launch mapping is invalid. Re-read the handheld's player."},
        {E::unverifiedRunningGame,
         "Couldn't verify the running game's core and configuration. The game was left untouched on the handheld."},
    };
    for (const auto& [message, written] : rows) EXPECT_EQ(message, written);
}

TEST(HandheldLaunchResolver, QueryMatchesPathFileURLAndDocumentID) {
    // The /sdcard alias is rewritten to /storage/emulated/0 before the three spellings are built,
    // so all of them name the same file. In the last one instr() counts from 1 and "/document/"
    // has 10 characters, so adding 10 lands on the first character of the document id. A match at
    // position 1 gives substr from 11. The instr()>0 guard keeps URIs without that segment from
    // being cut at an arbitrary place.
    EXPECT_EQ(R::query("/sdcard/Roms/a b.zip"),
              "SELECT hex(i.uri),hex(r.name),hex(r.am_start_arguments),\n"
              "i.use_disjoint_set_primary_playable_item,coalesce(i.disjoint_set_primary_playable_item_id,0),i.id\n"
              "FROM PlayableItemEntity i\n"
              "LEFT JOIN PlatformEntity p ON p.id=i.attached_platform_id\n"
              "LEFT JOIN PlayerEntity r ON r.id=CASE WHEN i.use_custom_player=1 THEN i.custom_player_id ELSE "
              "p.default_player_id END\n"
              "WHERE i.uri='/storage/emulated/0/Roms/a b.zip' OR i.uri='file:///storage/emulated/0/Roms/a%20b.zip'\n"
              "OR (instr(i.uri,'/document/')>0 AND substr(i.uri,instr(i.uri,'/document/')+10)="
              "'primary%3ARoms%2Fa%20b.zip');");

    // On a removable volume the volume's own name takes the place of "primary" in the document id.
    // Its slashes are still encoded as %2F and the colon as %3A.
    const auto removable = R::query("/storage/1234-ABCD/Roms/x.sfc");
    EXPECT_NE(removable.find("='1234-ABCD%3ARoms%2Fx.sfc');"), std::string::npos);

    // Quotes are doubled for SQL; the document id keeps "'" unencoded, as the launcher writes it.
    const auto quoted = R::query("/storage/emulated/0/It's Ünï.sfc");
    // The plain path is compared as raw text, so only the quote changes and the non-ASCII letters
    // stay as they are.
    EXPECT_NE(quoted.find("i.uri='/storage/emulated/0/It''s Ünï.sfc'"), std::string::npos);
    // Percent-encoding works on UTF-8 bytes: Ü is the two bytes C3 9C and becomes %C3%9C. The
    // quote is doubled after encoding, otherwise the SQL string would end early.
    EXPECT_NE(quoted.find("'file:///storage/emulated/0/It''s%20%C3%9Cn%C3%AF.sfc'"), std::string::npos);
    EXPECT_NE(quoted.find("'primary%3AIt''s%20%C3%9Cn%C3%AF.sfc'"), std::string::npos);
}

TEST(HandheldLaunchResolver, QueryRefusesPathsItCannotMatch) {
    // The third path gives its length because it holds a NUL: 20 characters up to the last slash,
    // then a, NUL and b make 23. Without the length the string would end after the a and be an
    // ordinary path. The two storage messages differ in cause: a /storage path without both a
    // volume and something below it is unrecognized, while a root outside /storage, or the bare
    // alias, is unmatchable.
    const std::pair<std::string, std::string_view> cases[] = {
        {"Roms/x.sfc", E::unmatchablePath},
        {"/storage/emulated/0/pack.zip#x.sfc", E::unmatchablePath},
        {std::string("/storage/emulated/0/a\0b", 23), E::unmatchablePath},
        {"content://com.android.externalstorage.documents/document/primary%3Ax", E::unmatchablePath},
        {"/storage/1234-ABCD", E::unrecognizedStorage},
        {"/storage/1234-ABCD/", E::unrecognizedStorage},
        {"/storage//Roms/x", E::unrecognizedStorage},
        {"/mnt/media_rw/x.sfc", E::unmatchableStorage},
        {"/sdcard", E::unmatchableStorage},
    };
    // The init-capture gives the lambda an ordinary reference, because not every compiler accepts
    // capturing a structured binding directly.
    for (const auto& [path, message] : cases) EXPECT_EQ(testsupport::resolverFailure([&, &path = path] { R::query(path); }), message) << path;
}

TEST(HandheldLaunchResolver, DatabaseCommandQuotesTwice) {
    // The SQL is quoted once for the shell that su starts and the whole command once more for the
    // outer shell. Each inner single quote therefore appears as '"'"': close the quote, add a
    // quoted quote, open again. With one layer missing, the SQL would be split into words or end
    // at its first string literal.
    const std::string command = R::databaseCommand("/storage/emulated/0/a'b.sfc");
    EXPECT_TRUE(command.starts_with(
        "su -c 'sqlite3 -readonly /data/data/com.magneticchen.daijishou/databases/Daijishou.db '\"'\"'SELECT"));
}

TEST(HandheldLaunchResolver, HexRoundTripAndRejections) {
    // Encoding gives upper-case digits, two for each UTF-8 byte: a is 61, the slash is 2F and ü is
    // C3 BC. Decoding accepts either case.
    EXPECT_EQ(R::hexEncoded("a/ü"), "612FC3BC");
    EXPECT_EQ(R::hexDecoded("612fC3bc"), "a/ü");
    // Empty input decodes to an empty string, which is a value and not a failure. Rows with an
    // empty field depend on this difference.
    EXPECT_EQ(R::hexDecoded(""), "");
    EXPECT_FALSE(R::hexDecoded("6"));
    EXPECT_FALSE(R::hexDecoded("6G"));
    EXPECT_FALSE(R::hexDecoded("C3"));    // cut UTF-8
    EXPECT_FALSE(R::hexDecoded("C0AF"));  // overlong "/"
}

TEST(HandheldLaunchResolver, TokenizerSplitsLikeAShell) {
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"-e ROM {file.path}", {"-e", "ROM", "{file.path}"}},
        {"  a\t b\u00A0c ", {"a", "b", "c"}},
        {R"(a"b c"d)", {"ab cd"}},
        {R"("" '')", {"", ""}},
        {R"('a\b "c"')", {R"(a\b "c")"}},
        {R"("a\"b\\c")", {R"(a"b\c)"}},
        {R"(a\ b)", {"a b"}},
        {"", {}},
    };
    for (const auto& [text, words] : cases) EXPECT_EQ(R::tokenize(text), words) << text;
    // An open quote or a trailing backslash leaves the last word undefined, so the text is refused
    // instead of being split on a guess.
    for (const char* broken : {"\"open", "'open", "trailing\\"}) {
        EXPECT_EQ(testsupport::resolverFailure([&] { R::tokenize(broken); }), E::unpreservableArguments) << broken;
    }
}

TEST(HandheldLaunchResolver, TemplateBecomesACommand) {
    // The second argument fills {file.path} and the third fills {file.uri}, wherever they occur,
    // also in the middle of a word as in the title. Both -e and --es add string extras, while -n,
    // -a, -d and -t set the component, action, data and MIME type. The package name is cut from
    // the component at the slash.
    const auto command = R::parse(
        "-n xyz.aethersx2.android/.EmulationActivity -a android.intent.action.VIEW -e bootPath {file.uri} "
        "--es title \"{file.path} (PS2)\" -d {file.uri} -t application/octet-stream",
        "/storage/emulated/0/PS2/Game One.iso", "content://x/Game%20One.iso");
    EXPECT_EQ(command.component, "xyz.aethersx2.android/.EmulationActivity");
    EXPECT_EQ(command.packageName, "xyz.aethersx2.android");
    EXPECT_EQ(command.action, "android.intent.action.VIEW");
    EXPECT_EQ(command.data, "content://x/Game%20One.iso");
    EXPECT_EQ(command.mimeType, "application/octet-stream");
    const std::map<std::string, std::string> extras{{"bootPath", "content://x/Game%20One.iso"},
                                                    {"title", "/storage/emulated/0/PS2/Game One.iso (PS2)"}};
    EXPECT_EQ(command.extras, extras);
}

TEST(HandheldLaunchResolver, TemplatesItCannotPreserveAreRefused) {
    // A valid component to start from, so that a case built on it is refused for what follows and
    // not for its target.
    const std::string n = std::string("-n ") + retroArchComponent;
    // Whatever cannot be carried over exactly is refused instead of dropped: a repeated -n or
    // extra key, an option without its value, an option of another type such as --ez, and
    // characters outside the accepted set in a component, key, action or MIME type. A template
    // that never refers to the game is refused too, since it would start the same fixed file for
    // every game. In the last case the placeholder is filled and one stray brace is left, which
    // counts as an unknown placeholder.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", E::unpreservableArguments},
        {n + " -e ROM /fixed/path", E::unpreservableArguments},
        {n + " -n " + retroArchComponent + " -e ROM {file.path}", E::unpreservableArguments},
        {n + " -e ROM {file.path} -e ROM {file.uri}", E::unpreservableArguments},
        {n + " -e ROM {file.path} -e LIBRETRO", E::unpreservableArguments},
        {n + " -e ROM {file.path} -n", E::unpreservableArguments},
        {n + " -e ROM {file.path} --ez flag true", E::unpreservableArguments},
        {"-e ROM {file.path}", E::unpreservableArguments},
        {"-n com.retroarch.aarch64 -e ROM {file.path}", E::unpreservableArguments},
        {"-n 'com.retroarch;reboot/x' -e ROM {file.path}", E::unpreservableArguments},
        {n + " -e ROM {file.path} -e 'K;rm' v", E::unpreservableArguments},
        {n + " -e ROM {file.path} -a 'a b'", E::unpreservableArguments},
        {n + " -e ROM {file.path} -t 'text/plain;x'", E::unpreservableArguments},
        {n + " -e ROM {file.path} -e CORE {core.path}", E::unsupportedPlaceholder},
        {n + " -e ROM {file.path}}", E::unsupportedPlaceholder},
    };
    for (const auto& [arguments, message] : cases) {
        EXPECT_EQ(testsupport::resolverFailure([&, &arguments = arguments] { R::parse(arguments, "/storage/emulated/0/x.sfc", "file:///x.sfc"); }), message)
            << arguments;
    }
    // A brace in the game's own path cannot be told apart from a placeholder.
    EXPECT_EQ(testsupport::resolverFailure([&] { R::parse(n + " -e ROM {file.path}", "/storage/emulated/0/{x}.sfc", ""); }),
              E::unsupportedPlaceholder);
}

TEST(HandheldLaunchResolver, RetroArchRowBecomesAnObservedRecipe) {
    // The path holds quotes, spaces and a shell expression, and the template puts its placeholder
    // in double quotes. The ROM extra must come out unchanged, which works only if the template is
    // split into words before the path is put in. The other way round, the path's own quotes would
    // be eaten.
    const auto g = game("/storage/emulated/0/ROMs/SNES/Mario's \"World\" $(reboot).sfc");
    const std::string arguments = std::string("-n ") + retroArchComponent +
                                  " -e ROM \"{file.path}\" -e LIBRETRO snes9x -e CONFIGFILE "
                                  "/storage/emulated/0/RetroArch/config/x.cfg";
    // The line break at the end is what a real query prints, and it must not count as a second
    // row.
    const auto recipe = R::recipe(row("content://item", "RetroArch SNES", arguments) + "\n", g);
    EXPECT_FALSE(recipe.id);
    EXPECT_EQ(recipe.name, "RetroArch SNES");
    EXPECT_EQ(recipe.version, 1);
    EXPECT_EQ(recipe.system, GameSystem::snes);
    EXPECT_EQ(recipe.packageName, "com.retroarch.aarch64");
    EXPECT_EQ(recipe.activityComponent, retroArchComponent);
    // A bare core name is completed to a file name, snes9x becoming snes9x_libretro_android.so,
    // and its directory is derived from the package.
    EXPECT_EQ(recipe.coreFileName, "snes9x_libretro_android.so");
    EXPECT_EQ(recipe.coreDirectory, "/data/data/com.retroarch.aarch64/cores");
    EXPECT_EQ(recipe.configPath, "/storage/emulated/0/RetroArch/config/x.cfg");
    EXPECT_EQ(recipe.provenance, Provenance::observed);
    // The notes carry the whole command as JSON behind a prefix that command() looks for. Keys are
    // sorted, slashes are escaped, and the unset action, data and MIME type are left out, so the
    // same command gives the same text.
    EXPECT_EQ(recipe.notes,
              "handheld-command:{\"component\":\"com.retroarch.aarch64\\/"
              "com.retroarch.browser.retroactivity.RetroActivityFuture\",\"extras\":{"
              "\"CONFIGFILE\":\"\\/storage\\/emulated\\/0\\/RetroArch\\/config\\/x.cfg\","
              "\"LIBRETRO\":\"snes9x\","
              "\"ROM\":\"\\/storage\\/emulated\\/0\\/ROMs\\/SNES\\/Mario's \\\"World\\\" $(reboot).sfc\"},"
              "\"packageName\":\"com.retroarch.aarch64\"}");

    // Reading the notes back must undo both the JSON escaping and the prefix, down to the quotes
    // in the path.
    const auto saved = R::command(recipe);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->extras.at("ROM"), g.romPathOrURI);
}

TEST(HandheldLaunchResolver, RetroArchCoreForms) {
    const auto g = game("/storage/emulated/0/x.sfc");
    // The values are wrapped in single quotes so that an empty one remains a word. Unquoted, an
    // empty core would vanish and the next option would slide into its place, testing a different
    // refusal.
    const auto recipeFor = [&](std::string_view libretro, std::string_view config = "/c/retroarch.cfg") {
        const std::string arguments = "-n com.retroarch/com.retroarch.browser.retroactivity.RetroActivityFuture "
                                      "-e ROM {file.path} -e LIBRETRO '" +
                                      std::string(libretro) + "' -e CONFIGFILE '" + std::string(config) + "'";
        return R::recipe(row("u", "P", arguments), g);
    };
    // A full path is split at its last slash and the directory is kept as given, here under
    // /data/user/0 and not the /data/data default used for bare names.
    auto absolute = recipeFor("/data/user/0/com.retroarch/cores/bsnes_libretro_android.so");
    EXPECT_EQ(absolute.coreFileName, "bsnes_libretro_android.so");
    EXPECT_EQ(absolute.coreDirectory, "/data/user/0/com.retroarch/cores");
    // Launchers also pass the core's file name alone.
    auto fileOnly = recipeFor("fceumm_libretro_android.so");
    EXPECT_EQ(fileOnly.coreFileName, "fceumm_libretro_android.so");
    EXPECT_EQ(fileOnly.coreDirectory, "/data/data/com.retroarch/cores");

    // A missing or unusable half of the pair is incomplete: no core, a core path ending in a
    // slash, or a configuration path that is relative or climbs with "..". A core that is present
    // but has an unacceptable name or path is unsupported instead. For that reason ".." gives a
    // different message in each of the two values.
    const std::pair<std::pair<std::string, std::string>, std::string_view> refusals[] = {
        {{"", "/c/retroarch.cfg"}, E::incompleteRetroArchPlayer},
        {{"snes9x", "retroarch.cfg"}, E::incompleteRetroArchPlayer},
        {{"snes9x", "/c/../x.cfg"}, E::incompleteRetroArchPlayer},
        {{"/data/user/0/com.retroarch/cores/", "/c/retroarch.cfg"}, E::incompleteRetroArchPlayer},
        {{"snes-9x", "/c/retroarch.cfg"}, E::unsupportedCoreIdentifier},
        {{"snes9x.so.bak", "/c/retroarch.cfg"}, E::unsupportedCoreIdentifier},
        {{"/data/x/$(reboot).so", "/c/retroarch.cfg"}, E::unsupportedCoreIdentifier},
        {{"/data/../cores/a.so", "/c/retroarch.cfg"}, E::unsupportedCoreIdentifier},
    };
    for (const auto& [values, message] : refusals) {
        EXPECT_EQ(testsupport::resolverFailure([&, &values = values] { recipeFor(values.first, values.second); }), message) << values.first;
    }
    // Only ROM, LIBRETRO and CONFIGFILE may reach RetroArch.
    EXPECT_EQ(testsupport::resolverFailure([&] {
                  R::recipe(row("u", "P",
                                std::string("-n ") + retroArchComponent +
                                    " -e ROM {file.path} -e LIBRETRO snes9x -e CONFIGFILE /c.cfg -e APPENDCONFIG /x"),
                            g);
              }),
              E::unverifiableRetroArchArguments);
    // Without a CONFIGFILE extra at all.
    EXPECT_EQ(testsupport::resolverFailure([&] {
                  R::recipe(row("u", "P", std::string("-n ") + retroArchComponent + " -e ROM {file.path} -e LIBRETRO x"),
                            g);
              }),
              E::incompleteRetroArchPlayer);
}

TEST(HandheldLaunchResolver, StandalonePlayersMustBeKnownEmulators) {
    const auto g = game("/storage/emulated/0/PSP/Game One.iso", GameSystem::psp);
    // A standalone emulator has no core or configuration, so those recipe fields stay empty and
    // the saved command alone holds what is needed to launch.
    const auto recipe =
        R::recipe(row("u", "PPSSPP", "-n org.ppsspp.ppsspp/.PpssppActivity -d {file.uri} -a android.intent.action.VIEW"), g);
    EXPECT_EQ(recipe.packageName, "org.ppsspp.ppsspp");
    EXPECT_TRUE(recipe.coreFileName.empty());
    EXPECT_TRUE(recipe.coreDirectory.empty());
    EXPECT_FALSE(recipe.configPath);
    const auto saved = R::command(recipe);
    ASSERT_TRUE(saved);
    // The data is the URI from the launcher's row, "u", and not one rebuilt from the game's path.
    EXPECT_EQ(saved->data, "u");

    // The package alone is not enough: the right package with another activity is refused just
    // like a package that is not known.
    EXPECT_EQ(testsupport::resolverFailure([&] { R::recipe(row("u", "P", "-n org.ppsspp.ppsspp/.OtherActivity -d {file.uri}"), g); }),
              E::unsupportedLifecycle);
    EXPECT_EQ(testsupport::resolverFailure([&] { R::recipe(row("u", "P", "-n com.example.emu/.Main -d {file.uri}"), g); }),
              E::unsupportedLifecycle);
}

TEST(HandheldLaunchResolver, RowsThatAreNotOneUsableMapping) {
    const auto g = game("/storage/emulated/0/x.sfc");
    const std::string good = std::string("-n ") + retroArchComponent + " -e ROM {file.path} -e LIBRETRO a -e CONFIGFILE /c";
    // A row needs exactly six fields, so a tail of two numbers (five fields) or four (seven) is
    // refused. Two rows conflict even when they are identical. In the last case the flag is on and
    // the primary item, 5, is not the item itself, 11, so the launcher would start another ROM.
    const std::pair<std::string, std::string_view> cases[] = {
        {"", E::noMapping},
        {"\n\n", E::noMapping},
        {row("u", "P", good) + "\n" + row("u", "P", good), E::conflictingMappings},
        {row("u", "P", good, "0|0"), E::unsupportedMapping},
        {row("u", "P", good, "0|0|1|2"), E::unsupportedMapping},
        {"ZZ|" + R::hexEncoded("P") + "|" + R::hexEncoded(good) + "|0|0|1", E::unsupportedMapping},
        {row("u", "", good), E::unsupportedMapping},
        {row("u", "P", ""), E::unsupportedMapping},
        {row("u", "P", good, "1|5|11"), E::unsupportedMapping},
    };
    for (const auto& [output, message] : cases) EXPECT_EQ(testsupport::resolverFailure([&, &output = output] { R::recipe(output, g); }), message) << output;

    // An item that is its own primary, or has none, is fine.
    EXPECT_NO_THROW(R::recipe(row("u", "P", good, "1|11|11"), g));
    // The query turns a missing primary id into 0, so 0 with the flag on means that no other item
    // was chosen.
    EXPECT_NO_THROW(R::recipe(row("u", "P", good, "1|0|11"), g));
    // Empty fields are fields: an item without a URI still has six.
    EXPECT_NO_THROW(R::recipe(row("", "P", good), g));
}

TEST(HandheldLaunchResolver, SavedCommandIsReadBackFromTheNotes) {
    // Missing notes, or notes with another prefix, mean that there is no saved command. That is an
    // empty result and not an error, so a caller can build a command in another way.
    LaunchRecipe recipe;
    recipe.packageName = "com.retroarch.aarch64";
    recipe.activityComponent = retroArchComponent;
    EXPECT_FALSE(R::command(recipe));
    recipe.notes = "native:viewData";
    EXPECT_FALSE(R::command(recipe));

    LaunchCommand saved;
    saved.component = retroArchComponent;
    saved.packageName = "com.retroarch.aarch64";
    saved.extras = {{"ROM", "/r.sfc"}, {"CONFIGFILE", "/old.cfg"}};
    recipe.notes = "handheld-command:" + saved.toJSON();
    EXPECT_EQ(R::command(recipe), saved);

    // The recipe's own configuration path wins over the one stored in the notes, so changing it
    // needs no rewrite of the saved JSON. While it was unset, the stored /old.cfg was returned as
    // it stood.
    recipe.configPath = "/new.cfg";
    EXPECT_EQ(R::command(recipe)->extras.at("CONFIGFILE"), "/new.cfg");

    // Once the prefix is there, the rest must be a complete command for the recipe's own package
    // and component, or it is an error. The plain texts are wrapped in std::string because all
    // elements of the braced list must have one type.
    for (const std::string& notes : {std::string("handheld-command:{"), std::string("handheld-command:"),
                                    "handheld-command:" + [&] {
                                        auto other = saved;
                                        other.packageName = "com.retroarch";
                                        return other.toJSON();
                                    }(),
                                    "handheld-command:" + [&] {
                                        auto other = saved;
                                        other.component = "com.retroarch.aarch64/.Other";
                                        return other.toJSON();
                                    }()}) {
        recipe.notes = notes;
        EXPECT_EQ(testsupport::resolverFailure([&] { R::command(recipe); }), E::invalidSavedMapping) << notes;
    }
}

TEST(HandheldLaunchResolver, ResolveAsksTheLauncherOnlyWhenInstalled) {
    const auto g = game("/sdcard/ROMs/x.sfc");
    // The beta package shares the launcher's name as a prefix but must not count as the launcher.
    // With no match nothing is run, and the result is empty instead of an error.
    testsupport::ScriptedClient absent;
    absent.packages = {"com.retroarch.aarch64", "com.magneticchen.daijishou.beta"};
    EXPECT_FALSE(R::resolve(g, absent));
    EXPECT_TRUE(absent.commands.empty());

    const std::string arguments = std::string("-n ") + retroArchComponent +
                                  " -e ROM {file.path} -e LIBRETRO snes9x -e CONFIGFILE /c.cfg";
    testsupport::ScriptedClient present([&](const std::string&) { return row("u", "RetroArch", arguments) + "\n"; });
    present.packages = {"com.magneticchen.daijishou"};
    const auto recipe = R::resolve(g, present);
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->coreFileName, "snes9x_libretro_android.so");
    // One command is run, built from the path as the game stores it. The /sdcard alias is resolved
    // inside the query and not by resolve().
    EXPECT_EQ(present.commands, std::vector<std::string>{R::databaseCommand("/sdcard/ROMs/x.sfc")});

    // A failed read (no root, no sqlite3, the handheld gone) is one message; the client's error is dropped.
    testsupport::ScriptedClient denied([](const std::string& command) -> std::string {
        throw ADBError::commandFailed(command, 1, "su: not found");
    });
    denied.packages = {"com.magneticchen.daijishou"};
    EXPECT_EQ(testsupport::resolverFailure([&] { R::resolve(g, denied); }), E::unreadableDatabase);
    // A path that cannot be matched is refused before anything runs.
    EXPECT_EQ(testsupport::resolverFailure([&] { R::resolve(game("/mnt/x.sfc"), denied); }), E::unmatchableStorage);
    // The count is still 1 from the denied read above, which shows that the refused path sent no
    // command.
    EXPECT_EQ(denied.commands.size(), 1u);
}
